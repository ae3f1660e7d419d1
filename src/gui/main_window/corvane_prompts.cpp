// The prompt store, the default prompt and the prompt selection.
#include <QFile>

#include <filesystem>
#include <iostream>

#include "app/data_folders.h"
#include "core/env_file.h"
#include "gui/main_window/corvane.h"

namespace corvane {
namespace {

const char* const kFallbackPrompt =
    "You are an expert Copy Editor. When provided with text, provide a cleaned-up copy-edited version of "
    "that "
    "text in response.";

// The first of prompts.json.bak, prompts.json.bak.2, ... that does not exist yet, so an earlier backup is
// never overwritten.
std::string free_backup_path(const std::string& path) {
    std::string candidate = path + ".bak";
    for (int n = 2; std::filesystem::exists(candidate); ++n)
        candidate = path + ".bak." + std::to_string(n);
    return candidate;
}

}  // namespace

PromptMap Corvane::load_prompts() {
    const std::string store = data_folders().prompt_store();
    prompt_store_unreadable_ = false;
    std::error_code ec;
    if (!std::filesystem::exists(store, ec)) return {};
    try {
        return read_prompt_store(store);
    } catch (const std::exception& e) {
        prompt_store_unreadable_ = true;
        std::cout << "Error loading prompts: " << e.what() << std::endl;
        return {};
    }
}

bool Corvane::save_prompts(const PromptMap& prompts_to_save) {
    const DataFolders folders = data_folders();
    const std::string store = folders.prompt_store();
    try {
        if (prompt_store_unreadable_) {
            // The user's file could not be read, but it is still theirs: keep a copy before replacing it.
            std::filesystem::create_directories(folders.config_dir);
            std::filesystem::copy_file(store, free_backup_path(store));
            prompt_store_unreadable_ = false;
        }
        write_file_atomically(store, dump_prompt_store(prompts_to_save));
        return true;
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Error"),
                    tr("Failed to save prompts: %1").arg(QString::fromStdString(e.what())));
        return false;
    }
}

void Corvane::set_default_prompt() {
    QFile file(QString::fromStdString(resource_path("assets/DefaultPrompt.md")));
    if (file.open(QIODevice::ReadOnly)) {
        default_system_prompt = QString::fromUtf8(file.readAll());
    } else {
        std::cout << "Error loading default prompt: " << file.errorString().toStdString() << std::endl;
        default_system_prompt = QString::fromLatin1(kFallbackPrompt);
    }
    // The store read earlier goes first, so a large one is never held twice.
    prompts.clear();
    prompts = load_prompts();
    current_prompt_name = QStringLiteral("Default");
}

void Corvane::apply_selected_prompt() {
    const QString env_prompt = qEnvironmentVariable("SELECTED_PROMPT");
    if (env_prompt.isEmpty() || env_prompt == QLatin1String("Default")) return;
    if (prompts.find(env_prompt.toStdString()) != prompts.end()) {
        current_prompt_name = env_prompt;
        return;
    }
    message_box(BoxKind::Warning, tr("Prompt Not Found"),
                tr("Selected prompt '%1' not found. Using default prompt.").arg(env_prompt));
}

QString Corvane::get_system_prompt() const {
    if (current_prompt_name == QLatin1String("Default")) return default_system_prompt;
    const auto found = prompts.find(current_prompt_name.toStdString());
    return found != prompts.end() ? QString::fromStdString(found->second) : default_system_prompt;
}

}  // namespace corvane
