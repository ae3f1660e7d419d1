#include "app/model_checks.h"

#include <QMetaObject>

#include <string>

#include "base/console.h"

namespace corvane {

ModelChecks::ModelChecks(const Settings& settings, std::function<std::shared_ptr<OpenAIClient>()> client,
                         QObject* parent)
    : QObject(parent), settings_(settings), client_(std::move(client)) {}

ModelChecks::~ModelChecks() {
    shut_down();
}

void ModelChecks::shut_down() {
    shutting_down_->store(true);
    threads_.wait_all(std::chrono::minutes(1));
}

void ModelChecks::fetch_model_list(ListDone done) {
    const std::shared_ptr<OpenAIClient> api = client_();
    const auto going_away = shutting_down_;
    threads_.start([this, api, going_away, done = std::move(done)] {
        std::optional<std::vector<ListedModel>> models;
        try {
            if (api) models = api->list_models();
        } catch (const std::exception& e) {
            if (!going_away->load())
                diagnostic_line(std::string("The model list could not be had: ") + e.what());
        }
        if (going_away->load()) return;
        // Queued with this object as context: once it is gone, the call is dropped, never run.
        QMetaObject::invokeMethod(
            this,
            [this, models = std::move(models), done] {
                if (models) listed_models_ = models;
                done(models);
            },
            Qt::QueuedConnection);
    });
}

void ModelChecks::check_models_in_background() {
    const ModelChoice asked = settings_.models();
    fetch_model_list([this, asked](const std::optional<std::vector<ListedModel>>& models) {
        // The models changed meanwhile: their own check is on its way.
        const ModelChoice& now = settings_.models();
        if (asked.transcription_model != now.transcription_model || asked.ai_model != now.ai_model) return;
        // An empty list (some compatible servers list nothing) says nothing about the models in use either.
        if (!models || models->empty()) {
            emit list_unavailable();
            return;
        }
        emit notices_due(model_notices({asked.transcription_model, asked.ai_model}, *models, today()));
    });
}

std::optional<std::vector<ModelNotice>> ModelChecks::notices_from_listed() const {
    if (!listed_models_ || listed_models_->empty()) return std::nullopt;
    const ModelChoice& models = settings_.models();
    return model_notices({models.transcription_model, models.ai_model}, *listed_models_, today());
}

}  // namespace corvane
