// The service's model list: completions for the models dialog, and notices about models Corvane is set to use
// that the service retires.
#include <QGuiApplication>

#include <fstream>
#include <sstream>

#include "app/data_folders.h"
#include "base/console.h"
#include "core/env_file.h"
#include "core/failure_advice.h"
#include "gui/main_window/corvane.h"

namespace corvane {
namespace {

// Which model notices were shown today. Kept apart from the settings file, which holds only what the user
// set, and in the data folder, so that "once a day" holds wherever Corvane is started from.
std::string read_notice_record() {
    std::ifstream in(data_folders().model_notices_file(), std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

}  // namespace

void Corvane::mark_model_line(const std::vector<ModelNotice>& notices) {
    model_notices_shown_ = notices;
    QPalette palette = model_label_->palette();
    palette.setColor(QPalette::WindowText,
                     QColor(notices.empty() ? QStringLiteral("grey") : QStringLiteral("orange")));
    model_label_->setPalette(palette);
    model_label_->setToolTip(model_notice_tooltip(notices, app_->model_checks().today()));
}

void Corvane::show_model_notices(const std::vector<ModelNotice>& notices) {
    mark_model_line(notices);
    const QDate day = app_->model_checks().today();
    std::set<QString> shown = models_noticed_on(read_notice_record(), day);
    for (const ModelNotice& notice : notices) {
        if (!shown.insert(notice.model).second) continue;
        // Recorded before the box is up, so a check that ends while it is shown does not show it again.
        try {
            write_file_atomically(data_folders().model_notices_file(), notice_record(shown, day));
        } catch (const std::exception& e) {
            diagnostic_line(e.what());
        }
        const ModelKind kind = notice.model == app_->settings().models().transcription_model
                                   ? ModelKind::transcription
                                   : ModelKind::chat;
        // The model may have changed while an earlier notice was up.
        if (notice.model != app_->settings().model(kind)) continue;
        const QString replacement =
            replacement_model(notice.model, kind, app_->model_checks().listed_models(), day);
        if (replacement.isEmpty()) {
            message_box(BoxKind::Information, model_notice_title(notice), model_notice_text(notice, day));
            continue;
        }
        const BoxChoice choice{switch_answer(replacement), keep_answer(notice.model)};
        if (message_box(BoxKind::Information, model_notice_title(notice), model_notice_text(notice, day),
                        nullptr, &choice)) {
            switch_model(kind, replacement);
        }
    }
}

void Corvane::switch_model(ModelKind kind, const QString& replacement) {
    const char* const key = Settings::model_key(kind);
    console_line(QStringLiteral("Switched %1 from %2 to %3")
                     .arg(QLatin1String(key), app_->settings().model(kind), replacement));
    try {
        app_->settings().switch_model(kind, replacement);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("Failed to save %1: %2\nThe change holds until Corvane ends.")
                        .arg(QLatin1String(key), QString::fromStdString(e.what())));
    }
    // The new model's own standing, from the list already had; without one, only the old model's notice
    // goes.
    if (const auto notices = app_->model_checks().notices_from_listed()) {
        mark_model_line(*notices);
        return;
    }
    mark_model_line(notices_still_in_use());
}

std::vector<ModelNotice> Corvane::notices_still_in_use() const {
    std::vector<ModelNotice> still;
    for (const ModelNotice& notice : model_notices_shown_) {
        if (notice.model == app_->settings().models().transcription_model ||
            notice.model == app_->settings().models().ai_model)
            still.push_back(notice);
    }
    return still;
}

void Corvane::show_run_failure(const QString& title, const QString& text, const QString& step,
                               const QString& model, ModelKind kind, bool model_missing,
                               bool transcript_kept) {
    // A model changed since the run started is the user's newer choice, not one to replace.
    const QString replacement = model_missing && model == app_->settings().model(kind)
                                    ? replacement_model(model, kind, app_->model_checks().listed_models(),
                                                        app_->model_checks().today())
                                    : QString();
    const QString shown_text =
        with_next_step(text, replacement.isEmpty() ? step : model_switch_line(model, replacement));
    // The user is typing in another application: a box that took the keyboard would take the next keys,
    // and Enter or a space would answer it unread.
    const bool quietly = QGuiApplication::focusWindow() == nullptr;
    if (quietly) {
        notify_run_failure(title, shown_text, transcript_kept);
        status_icons_->failure_waiting(title);
    }
    const BoxChoice choice{switch_answer(replacement), keep_answer(model)};
    const bool switch_to = boxes_->show(BoxKind::Error, title, shown_text, nullptr,
                                        replacement.isEmpty() ? nullptr : &choice, quietly);
    if (quietly) status_icons_->failure_answered();
    if (!replacement.isEmpty() && switch_to) switch_model(kind, replacement);
}

void Corvane::notify_run_failure(const QString& title, const QString& text, bool transcript_kept) {
    std::vector<ActionNotification::Action> actions{{QStringLiteral("retry"), tr("Retry")}};
    if (transcript_kept) actions.push_back({QStringLiteral("copy-transcript"), tr("Copy Transcript")});
    failure_notice_->show(title, text, actions);
}

}  // namespace corvane
