/*
 * Compares the models in use with the service's list, words the notices, picks replacements and
 * keeps the daily record. model_notices makes the ModelNotice values that the tooltip, title and
 * text functions turn into sentences; an invalid shutdown date in one stands for a model the list
 * does not name. Callers pass `today` in, so the functions read no clock and hold no state. The
 * record is plain text that notice_record writes and models_noticed_on reads back.
 */
#include "core/model_notices.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

#include "core/openai_wire.h"

namespace corvane {
namespace {

// The notice record uses this form as well as the messages, so changing it would stop
// models_noticed_on from matching records already written.
QString iso(const QDate& date) {
    return date.toString(Qt::ISODate);
}

// An empty or malformed date gives an invalid QDate, which retiring() treats as no shutdown.
QDate shutdown_of(const ListedModel& entry) {
    return QDate::fromString(QString::fromStdString(entry.shutdown_date), Qt::ISODate);
}

// Shutting down within kModelNoticeDays of `today`, or already shut down.
bool retiring(const QDate& shutdown, const QDate& today) {
    // The validity test is needed because daysTo returns 0 for an invalid date, which would count
    // as retiring. A past date gives a negative number and passes; 60 days ahead passes, 61 does
    // not.
    return shutdown.isValid() && today.daysTo(shutdown) <= kModelNoticeDays;
}

}  // namespace

std::vector<ModelNotice> model_notices(const QStringList& in_use, const std::vector<ListedModel>& listed,
                                       const QDate& today) {
    std::vector<ModelNotice> notices;
    for (const QString& model : in_use) {
        // Only models that already have a notice are found here. A repeated model without one is
        // looked up again, with the same outcome.
        if (model.isEmpty() || std::any_of(notices.begin(), notices.end(),
                                           [&](const ModelNotice& n) { return n.model == model; })) {
            continue;
        }
        const std::string id = model.toStdString();
        const auto entry =
            std::find_if(listed.begin(), listed.end(), [&](const ListedModel& m) { return m.id == id; });
        // An empty `listed` therefore gives a notice for every model named in `in_use`.
        if (entry == listed.end()) {
            notices.push_back({model, QDate()});
            continue;
        }
        const QDate shutdown = shutdown_of(*entry);
        // The date is valid whenever this adds a notice, which keeps an invalid one free to mean
        // "not listed".
        if (retiring(shutdown, today)) notices.push_back({model, shutdown});
    }
    return notices;
}

QString model_notice_tooltip(const std::vector<ModelNotice>& notices, const QDate& today) {
    QStringList lines;
    for (const ModelNotice& notice : notices) {
        // Validity comes first because daysTo gives 0 for an invalid date, which would read as
        // already shut down. On the shutdown day itself the difference is 0, so the wording is
        // already in the past tense.
        if (!notice.shutdown.isValid()) {
            lines << QCoreApplication::translate("ModelNotices", "%1 is not offered by the service")
                         .arg(notice.model);
        } else if (today.daysTo(notice.shutdown) > 0) {
            lines << QCoreApplication::translate("ModelNotices", "%1 shuts down on %2")
                         .arg(notice.model, iso(notice.shutdown));
        } else {
            lines << QCoreApplication::translate("ModelNotices", "%1 was shut down on %2")
                         .arg(notice.model, iso(notice.shutdown));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString model_notice_title(const ModelNotice& notice) {
    return notice.shutdown.isValid() ? QCoreApplication::translate("ModelNotices", "Model Retirement")
                                     : QCoreApplication::translate("ModelNotices", "Model Not Available");
}

// Follows the same three cases as the tooltip, then adds the same closing advice to each.
QString model_notice_text(const ModelNotice& notice, const QDate& today) {
    QString what;
    if (!notice.shutdown.isValid()) {
        what = QCoreApplication::translate(
                   "ModelNotices", "The service does not offer the model %1; requests to it will fail.")
                   .arg(notice.model);
    } else if (today.daysTo(notice.shutdown) > 0) {
        what =
            QCoreApplication::translate(
                "ModelNotices", "The service shuts down the model %1 on %2; requests to it will then fail.")
                .arg(notice.model, iso(notice.shutdown));
    } else {
        what = QCoreApplication::translate("ModelNotices",
                                           "The service shut down the model %1 on %2; requests to it fail.")
                   .arg(notice.model, iso(notice.shutdown));
    }
    return what + QCoreApplication::translate(
                      "ModelNotices", "\n\nTo choose another model, use Settings > Adjust AI Models.");
}

// A case-sensitive search anywhere in the id, so "gpt-transcribe" and "whisper-1" both match.
bool is_transcription_model(const std::string& id) {
    return id.find("transcribe") != std::string::npos || id.find("whisper") != std::string::npos;
}

// Works by exclusion: an id with none of these words counts as a chat model, so a new kind of
// model needs its word added here.
bool is_chat_model(const std::string& id) {
    if (is_transcription_model(id)) return false;
    for (const char* other : {"embedding", "tts", "dall-e", "image", "moderation"}) {
        if (id.find(other) != std::string::npos) return false;
    }
    return true;
}

QStringList keywords_left_out(const QString& model, const QString& vocabulary) {
    QStringList entries;
    // An empty result can thus mean that the model takes no keywords or that no entry was left
    // out.
    if (!takes_keywords_and_languages(model.toStdString())) return entries;
    for (const std::string& entry : vocabulary_keywords(vocabulary.toStdString()).left_out)
        entries << QString::fromStdString(entry);
    return entries;
}

QString model_not_found_line(const QString& model) {
    return QCoreApplication::translate(
               "ModelNotices",
               "The model %1 is not available; choose another in Settings > Adjust AI Models.")
        .arg(model);
}

namespace {

// A model of `kind` that can take a file: live (Realtime) transcription models cannot.
bool usable_as(const std::string& id, ModelKind kind) {
    if (kind == ModelKind::chat) return is_chat_model(id);
    return is_transcription_model(id) && id.find("live") == std::string::npos &&
           id.find("realtime") == std::string::npos;
}

}  // namespace

QString replacement_model(const QString& model, ModelKind kind,
                          const std::optional<std::vector<ListedModel>>& listed, const QDate& today) {
    // When the default is itself the model being replaced, it is not offered: without a list the
    // result is empty, and with one the search moves on to other models.
    const std::string fallback =
        kind == ModelKind::transcription ? kDefaultTranscriptionModel : kDefaultChatModel;
    // Some compatible services list nothing: that says nothing about the default either.
    if (!listed || listed->empty())
        return fallback == model.toStdString() ? QString() : QString::fromStdString(fallback);
    const std::string current = model.toStdString();
    // Shared by the three passes below, so none of them can offer the current model, one of the
    // wrong kind or one about to retire.
    const auto fit = [&](const ListedModel& entry) {
        return entry.id != current && usable_as(entry.id, kind) && !retiring(shutdown_of(entry), today);
    };
    // First choice: the built-in default, provided the service lists it.
    for (const ListedModel& entry : *listed) {
        if (entry.id == fallback && fit(entry)) return QString::fromStdString(fallback);
    }
    // A model with no shutdown announced at all outlasts one whose date is merely far off.
    for (const ListedModel& entry : *listed) {
        if (fit(entry) && entry.shutdown_date.empty()) return QString::fromStdString(entry.id);
    }
    // Last choice: a model with a shutdown date that retiring() does not count. In this pass and
    // the one before, the list's order decides between equals.
    for (const ListedModel& entry : *listed) {
        if (fit(entry)) return QString::fromStdString(entry.id);
    }
    return {};
}

QString model_switch_line(const QString& model, const QString& replacement) {
    return QCoreApplication::translate(
               "ModelNotices",
               "The model %1 is not available. Switch to %2, then Play > Retry Last Recording sends the "
               "recording again.")
        .arg(model, replacement);
}

QString switch_answer(const QString& replacement) {
    return QCoreApplication::translate("ModelNotices", "Switch to %1").arg(replacement);
}

QString keep_answer(const QString& model) {
    return QCoreApplication::translate("ModelNotices", "Keep %1").arg(model);
}

// The prefix is the date and one space, 11 characters, so mid(11) is the model's name. Lines of
// other days, lines with no name and the empty piece after the last newline are skipped.
std::set<QString> models_noticed_on(const std::string& record, const QDate& day) {
    std::set<QString> models;
    const QString prefix = iso(day) + QLatin1Char(' ');
    for (const QString& line : QString::fromStdString(record).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix) && line.size() > prefix.size()) models.insert(line.mid(prefix.size()));
    }
    return models;
}

// Builds the whole record anew, with every model under `day`. To keep notices already shown that
// day, the set must include what models_noticed_on returned.
std::string notice_record(const std::set<QString>& models, const QDate& day) {
    std::string record;
    for (const QString& model : models)
        record += (iso(day) + QLatin1Char(' ') + model + QLatin1Char('\n')).toStdString();
    return record;
}

}  // namespace corvane
