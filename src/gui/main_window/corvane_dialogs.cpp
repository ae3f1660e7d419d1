// The Settings menu's two dialogs. Each call opens a new one.
#include "gui/dialogs/adjust_models_dialog.h"
#include "gui/dialogs/manage_prompts_dialog.h"
#include "gui/main_window/corvane.h"

namespace corvane {

AdjustModelsDialog* Corvane::adjust_models() {
    return new AdjustModelsDialog(this, app_->settings(), *boxes_, app_->model_checks());
}

ManagePromptsDialog* Corvane::manage_prompts() {
    // Application-modal without a nested event loop: it takes all input while open, and the command that
    // opened it returns at once.
    return new ManagePromptsDialog(this, app_->settings(), *boxes_);
}

}  // namespace corvane
