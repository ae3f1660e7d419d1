// Which of the models Corvane is set to use the service is about to retire, or no longer offers, and the
// small record of the notices already shown today, so that a notice comes once a day and not at every check.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <set>
#include <string>
#include <vector>

#include "platform/service/openai_client.h"

namespace corvane {

// A model in use shutting down within this many days is worth a notice.
inline constexpr int kModelNoticeDays = 60;

struct ModelNotice {
    QString model;
    QDate shutdown;  // invalid: the service's list does not name the model
};

// The models among `in_use` (empty names and repeats left out) that `listed` says shut down within
// kModelNoticeDays of `today` (or did already), or that `listed` does not name.
std::vector<ModelNotice> model_notices(const QStringList& in_use, const std::vector<ListedModel>& listed,
                                       const QDate& today);

// One line per notice, for the model line's tooltip.
QString model_notice_tooltip(const std::vector<ModelNotice>& notices, const QDate& today);
QString model_notice_title(const ModelNotice& notice);
QString model_notice_text(const ModelNotice& notice, const QDate& today);

// A transcription model by its id: it names "transcribe" or "whisper".
bool is_transcription_model(const std::string& id);
// A model one can chat with: none of the transcription, speech, image, embedding or moderation models.
bool is_chat_model(const std::string& id);

// The line an error box adds when the service says a model does not exist.
QString model_not_found_line(const QString& model);

// The notice record: one "YYYY-MM-DD model" line per notice shown. Only the lines of `day` matter; others
// are dropped when the record is written again.
std::set<QString> models_noticed_on(const std::string& record, const QDate& day);
std::string notice_record(const std::set<QString>& models, const QDate& day);

}  // namespace corvane
