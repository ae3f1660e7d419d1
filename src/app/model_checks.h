// The service's model list: completions for the models window, and the check of the models in use against
// the shutdowns it announces. The list is fetched on a thread of its own; answers come back on the thread
// this object lives on, and never once it is shutting down.
#pragma once

#include <QDate>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/settings.h"
#include "base/worker_threads.h"
#include "core/model_notices.h"
#include "core/openai_api.h"

namespace corvane {

class ModelChecks : public QObject {
    Q_OBJECT
  public:
    using ListDone = std::function<void(const std::optional<std::vector<ListedModel>>&)>;

    // `client` gives the client of the moment (a changed key makes a new one).
    ModelChecks(const Settings& settings, std::function<std::shared_ptr<OpenAIClient>()> client,
                QObject* parent = nullptr);
    ~ModelChecks() override;

    // Asks for the list; `done` gets it, or nothing when it cannot be had (offline, or a service without a
    // list).
    void fetch_model_list(ListDone done);
    // The list from the latest request that got one.
    const std::optional<std::vector<ListedModel>>& listed_models() const { return listed_models_; }
    // Checks the models in use against a fresh list: `notices_due` with what the list says, or
    // `list_unavailable` when it says nothing. A check overtaken by a change of the models says nothing.
    void check_models_in_background();
    // The notices for the models in use by the list already had; nothing when there is none.
    std::optional<std::vector<ModelNotice>> notices_from_listed() const;
    // A request for the list is under way.
    bool busy() const { return threads_.running() > 0; }
    // Stops handing answers back and waits for the requests under way (they end once cancelled).
    void shut_down();

    // Today's date, for the notices; tests set another day.
    std::function<QDate()> today = [] { return QDate::currentDate(); };

  signals:
    void notices_due(const std::vector<ModelNotice>& notices);
    void list_unavailable();

  private:
    const Settings& settings_;
    std::function<std::shared_ptr<OpenAIClient>()> client_;
    std::optional<std::vector<ListedModel>> listed_models_;
    std::shared_ptr<std::atomic<bool>> shutting_down_ = std::make_shared<std::atomic<bool>>(false);
    WorkerThreads threads_;
};

}  // namespace corvane
