// Which of the models Corvane is set to use the service is about to retire, or no longer offers, and the
// small record of the notices already shown today, so that a notice comes once a day and not at every check.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/openai_api.h"

namespace corvane {

// A model in use shutting down within this many days is worth a notice.
inline constexpr int kModelNoticeDays = 60;

// The built-in models, used when the settings file names none: the service's current file transcription
// model, and a fast chat model that copy-edits well with little reasoning.
inline constexpr const char* kDefaultTranscriptionModel = "gpt-transcribe";
inline constexpr const char* kDefaultChatModel = "gpt-5.4-mini";

// Which of the two settings a model fills.
enum class ModelKind { transcription, chat };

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

// The vocabulary entries `model` gets in its prompt only, not as keywords (vocabulary_keywords); none for a
// model that takes no keywords.
QStringList keywords_left_out(const QString& model, const QString& vocabulary);

// The line an error box adds when the service says a model does not exist.
QString model_not_found_line(const QString& model);

// The model to offer in place of `model`, which retires or which the service does not know: the built-in
// default of its kind, or, when the service lists models but not that one (or it retires too), the first
// listed model of the same kind that does not. Empty when there is nothing else to offer. With no list (not
// yet had, or a service without one) the default is offered.
QString replacement_model(const QString& model, ModelKind kind,
                          const std::optional<std::vector<ListedModel>>& listed, const QDate& today);

// The line a failure box adds when it offers `replacement` for the unknown `model`.
QString model_switch_line(const QString& model, const QString& replacement);
// The two answers of a box that offers a switch.
QString switch_answer(const QString& replacement);
QString keep_answer(const QString& model);

// The notice record: one "YYYY-MM-DD model" line per notice shown. Only the lines of `day` matter; others
// are dropped when the record is written again.
std::set<QString> models_noticed_on(const std::string& record, const QDate& day);
std::string notice_record(const std::set<QString>& models, const QDate& day);

}  // namespace corvane
