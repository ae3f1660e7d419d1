/*
 * Keeps the user's settings, prompts and replacements in memory and in step with their files.
 * load_env_file puts the env file into the process environment and reads the values back from
 * there; changes are written to the file by rewriting the entries concerned. Some changes are
 * split, as with set_models for memory and save_models for the file, while others, such as
 * switch_model, do both. Prompts come from shipped files and the user's store, and load_prompts
 * has to run before apply_selected_prompt or the checks of application rules, since those look
 * names up in the loaded store.
 */
#include "app/settings.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "app/data_folders.h"
#include "app/resources.h"
#include "base/console.h"
#include "core/env_file.h"

namespace corvane {
namespace {

const char* const kFallbackPrompt =
    "You are an expert Copy Editor. When provided with text, provide a cleaned-up copy-edited version of "
    "that "
    "text in response.";
const char* const kFallbackCommandPrompt =
    "Carry out the spoken instruction on the selected text, or write the text it asks for when nothing is "
    "selected, and answer with that text only.";

// A prompt shipped in assets/; when it cannot be read, a console line says so and `fallback` stands in.
QString read_shipped_prompt(const char* relative_path, const char* what, const char* fallback, bool is_mac) {
    QFile file(QString::fromStdString(resource_path(relative_path, is_mac)));
    if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll());
    std::cout << "Error loading " << what << ": " << file.errorString().toStdString() << std::endl;
    return QString::fromLatin1(fallback);
}

// An unset variable and an empty one both come back as an empty string, so the isEmpty() tests
// below treat them alike.
QString env_value(const char* name) {
    return qEnvironmentVariable(name);
}

// A setting that counts days or takes: a whole number from 0 up; anything else is named on the console and
// the default holds.
int count_setting(const char* name, int fallback) {
    // " 30 " gives 30 and 0 is accepted. "-1", "2.5" or a number too large for an int gives the
    // fallback and a console line; a blank value gives it silently.
    const QString value = env_value(name).trimmed();
    if (value.isEmpty()) return fallback;
    bool ok = false;
    const int count = value.toInt(&ok);
    if (ok && count >= 0) return count;
    console_line(QStringLiteral("%1=%2 is not a whole number of 0 or more; using %3")
                     .arg(QLatin1String(name), value)
                     .arg(fallback));
    return fallback;
}

// The first of prompts.json.bak, prompts.json.bak.2, ... that does not exist yet, so an earlier backup is
// never overwritten.
std::string free_backup_path(const std::string& path) {
    std::string candidate = path + ".bak";
    // The unnumbered backup counts as the first: with .bak and .bak.2 present, the result ends in
    // .bak.3.
    for (int n = 2; std::filesystem::exists(candidate); ++n)
        candidate = path + ".bak." + std::to_string(n);
    return candidate;
}

}  // namespace

// These model defaults stay in force wherever load_env_file finds an empty value: language "auto",
// and no vocabulary.
Settings::Settings(bool is_mac)
    : is_mac_(is_mac),
      models_{QLatin1String(kDefaultTranscriptionModel), QLatin1String(kDefaultChatModel),
              QStringLiteral("auto"), QString()} {}

std::vector<RejectedEntries> Settings::load_env_file() {
    // This comes first because each value below is read from the environment, not from the file.
    load_env_into_environment(data_folders().env_file());
    hide_banner_on_load_ = env_value("HIDE_BANNER").toLower() == QLatin1String("true");
    // Indicator on unless switched off; the others off unless switched on.
    for (const Switch which :
         {Switch::hold_to_talk, Switch::restore_clipboard, Switch::show_indicator, Switch::close_to_tray}) {
        const QString value = env_value(switch_key(which)).toLower();
        // Unset, "0" or "no" leaves the indicator on, since only "false" turns it off; the same
        // values leave the other switches off, since they need "true". Case does not matter.
        switches_[static_cast<std::size_t>(which)] = which == Switch::show_indicator
                                                         ? value != QLatin1String("false")
                                                         : value == QLatin1String("true");
    }
    const QString format = env_value("UPLOAD_FORMAT");
    const std::optional<UploadFormat> named = upload_format_named(format.toStdString());
    upload_format_ = named.value_or(UploadFormat::ogg);
    send_app_context_ = env_value("SEND_APP_CONTEXT").toLower() == QLatin1String("true");
    deliver_raw_on_edit_failure_ =
        env_value("DELIVER_RAW_ON_EDIT_FAILURE").toLower() == QLatin1String("true");
    history_days_ = count_setting("HISTORY_DAYS", kDefaultHistoryDays);
    history_takes_ = count_setting("HISTORY_TAKES", kDefaultHistoryTakes);
    // A blank value counts as a setting left out, so ogg is used without a message.
    if (!named && !format.trimmed().isEmpty()) {
        console_line(
            QStringLiteral("UPLOAD_FORMAT %1 is not one of ogg, flac, wav; uploading as ogg").arg(format));
    }
    // The two parsers below fill these entries by position, so the order here must match
    // rejected[0] and rejected[1]. Entries without rejected lines are removed only after both have
    // run, since removal shifts the positions.
    std::vector<RejectedEntries> rejected = {{"TERMINAL_CLASSES", {}}, {"APP_PROMPTS", {}}};
    terminal_chords_ = terminal_chords_with(env_value("TERMINAL_CLASSES").toStdString(), rejected[0].lines);
    app_prompts_ = app_prompts_from(env_value("APP_PROMPTS").toStdString(), rejected[1].lines);
    rejected.erase(std::remove_if(rejected.begin(), rejected.end(),
                                  [](const RejectedEntries& entries) { return entries.lines.empty(); }),
                   rejected.end());
    // Pairs each key with the member it fills. An empty value leaves the member as it is, so a
    // later load with an emptied AI_MODEL keeps the model already in memory.
    const struct {
        const char* key;
        QString* field;
    } settings[] = {
        {"TRANSCRIPTION_MODEL", &models_.transcription_model},
        {"AI_MODEL", &models_.ai_model},
        {"WHISPER_LANGUAGE", &models_.whisper_language},
        {"TRANSCRIPTION_VOCABULARY", &models_.transcription_vocabulary},
        {"LIVE_TRANSCRIPTION_MODEL", &models_.live_transcription_model},
    };
    for (const auto& setting : settings) {
        const QString value = env_value(setting.key);
        if (!value.isEmpty()) *setting.field = value;
    }
    models_.live_transcription = env_value("LIVE_TRANSCRIPTION").toLower() == QLatin1String("true");
    return rejected;
}

// Reads the key without putting it in force; api_key_ changes through set_api_key.
QString Settings::key_from_environment() {
    return env_value("OPENAI_API_KEY").trimmed();
}

void Settings::set_api_key(const QString& key) {
    api_key_ = key;
}

// The banner setting goes out with the key, with the value seen at load. An edit made to
// HIDE_BANNER in the file since then is therefore replaced.
void Settings::save_api_key(const QString& key) const {
    line_rewrite(data_folders().env_file(), {{"OPENAI_API_KEY", key.toStdString()},
                                             {"HIDE_BANNER", hide_banner_on_load_ ? "True" : "False"}});
}

const QString& Settings::model(ModelKind kind) const {
    return kind == ModelKind::transcription ? models_.transcription_model : models_.ai_model;
}

// Changes memory only. The signal follows the assignment, so a directly connected slot that asks
// for the models gets the new ones; it is sent even when nothing differs.
void Settings::set_models(const ModelChoice& models) {
    models_ = models;
    emit choice_changed();
}

// Writes the `models` passed in, not the ones in force, and leaves memory alone.
void Settings::save_models(const ModelChoice& models) const {
    const std::string path = data_folders().env_file();
    EnvEntries updates = {{"TRANSCRIPTION_MODEL", models.transcription_model.toStdString()},
                          {"AI_MODEL", models.ai_model.toStdString()},
                          {"WHISPER_LANGUAGE", models.whisper_language.toStdString()}};
    // The vocabulary and the live model stay out of a file that never named them; one that did gets the
    // line rewritten, so that going back to none or to the default is kept.
    const EnvEntries stored = read_env_file(path);
    // An empty vocabulary adds no line to a file without one, but blanks the line in a file that
    // has it; otherwise the old words would return at the next start.
    if (!models.transcription_vocabulary.isEmpty() || find_entry(stored, "TRANSCRIPTION_VOCABULARY"))
        updates.emplace_back("TRANSCRIPTION_VOCABULARY", models.transcription_vocabulary.toStdString());
    updates.emplace_back("LIVE_TRANSCRIPTION", models.live_transcription ? "True" : "False");
    // A freshly made ModelChoice supplies the default to compare with, so the default is stated in
    // one place.
    if (models.live_transcription_model != ModelChoice().live_transcription_model ||
        find_entry(stored, "LIVE_TRANSCRIPTION_MODEL"))
        updates.emplace_back("LIVE_TRANSCRIPTION_MODEL", models.live_transcription_model.toStdString());
    parsed_rewrite(path, updates);
}

const char* Settings::model_key(ModelKind kind) {
    return kind == ModelKind::transcription ? "TRANSCRIPTION_MODEL" : "AI_MODEL";
}

// The conditional picks the member itself, not a copy, so the assignment changes models_. Memory
// and listeners are updated before the file; an exception from the write would leave the new model
// in use for this session only.
void Settings::switch_model(ModelKind kind, const QString& model) {
    (kind == ModelKind::transcription ? models_.transcription_model : models_.ai_model) = model;
    emit choice_changed();
    parsed_rewrite(data_folders().env_file(), {{model_key(kind), model.toStdString()}});
}

// Loading and saving both take the key from here, so a switch is read back under the name it was
// written with. With no default label, a compiler can warn about an enumerator that has no case.
const char* Settings::switch_key(Switch which) {
    switch (which) {
        case Switch::hold_to_talk:
            return "HOLD_TO_TALK";
        case Switch::restore_clipboard:
            return "RESTORE_CLIPBOARD";
        case Switch::show_indicator:
            return "SHOW_INDICATOR";
        case Switch::close_to_tray:
            return "CLOSE_TO_TRAY";
    }
    return "";
}

bool Settings::is_on(Switch which) const {
    // The enumerator's number is the index. A new Switch needs room in switches_, a case in
    // switch_key and a place in the loop of load_env_file.
    return switches_[static_cast<std::size_t>(which)];
}

void Settings::set_switch(Switch which, bool on) {
    switches_[static_cast<std::size_t>(which)] = on;
    // "True" and "False" read back correctly because load_env_file lowers the case before
    // comparing.
    line_rewrite(data_folders().env_file(), {{switch_key(which), on ? "True" : "False"}});
}

void Settings::save_input_device(const QString& name) const {
    line_rewrite(data_folders().env_file(), {{"INPUT_DEVICE", name.toStdString()}});
}

void Settings::save_app_prompts(const AppPrompts& rules) {
    // Set before the early return below, so clearing the rules takes effect even when the file is
    // left untouched.
    app_prompts_ = rules;
    const std::string path = data_folders().env_file();
    // A file that never named the setting is left alone when there is nothing to name.
    if (rules.empty() && !find_entry(read_env_file(path), "APP_PROMPTS")) return;
    line_rewrite(path, {{"APP_PROMPTS", app_prompts_setting(rules)}});
}

void Settings::load_prompts() {
    default_system_prompt_ =
        read_shipped_prompt("assets/DefaultPrompt.md", "default prompt", kFallbackPrompt, is_mac_);
    shipped_command_prompt_ =
        read_shipped_prompt("assets/CommandPrompt.md", "command prompt", kFallbackCommandPrompt, is_mac_);
    // The store read earlier goes first, so a large one is never held twice.
    prompts_.clear();
    // Cleared for each load, so a store repaired since the last one is no longer backed up before
    // a write.
    prompt_store_unreadable_ = false;
    // Each load goes back to Default without sending choice_changed; apply_selected_prompt brings
    // the stored choice back afterwards.
    current_prompt_name_ = QStringLiteral("Default");
    const std::string store = data_folders().prompt_store();
    std::error_code ec;
    // No store just means no saved prompts, so the unreadable mark stays off. With `ec` passed, a
    // failed lookup does not throw.
    if (!std::filesystem::exists(store, ec)) return;
    try {
        prompts_ = read_prompt_store(store);
    } catch (const std::exception& e) {
        // prompts_ is still empty here, because the assignment did not happen. The mark tells
        // write_prompts that the file on disk holds more than memory does.
        prompt_store_unreadable_ = true;
        std::cout << "Error loading prompts: " << e.what() << std::endl;
    }
}

// "Default" is tested first, so a stored prompt of that name is not used here. A selected prompt
// that has since been erased falls back to the default text.
QString Settings::get_system_prompt() const {
    if (current_prompt_name_ == QLatin1String("Default")) return default_system_prompt_;
    const auto found = prompts_.find(current_prompt_name_.toStdString());
    return found != prompts_.end() ? QString::fromStdString(found->second) : default_system_prompt_;
}

// Unlike get_system_prompt, an unknown name gives nothing, which lets callers tell a missing
// prompt from the default one. The command prompt's name does give a text, saved or shipped.
std::optional<QString> Settings::prompt_text(const QString& name) const {
    if (name == QLatin1String("Default")) return default_system_prompt_;
    if (name == QLatin1String(kCommandPromptName)) return command_prompt();
    const auto found = prompts_.find(name.toStdString());
    if (found == prompts_.end()) return std::nullopt;
    return QString::fromStdString(found->second);
}

// A user's version sits in the same store under the reserved name and wins over the shipped text;
// erasing it brings the shipped one back.
QString Settings::command_prompt() const {
    const auto saved = prompts_.find(kCommandPromptName);
    return saved != prompts_.end() ? QString::fromStdString(saved->second) : shipped_command_prompt_;
}

namespace {

// Whether a rule may name `prompt`: no copy-edit at all, or a prompt that copy-edits.
bool usable_for_applications(const Settings& settings, const std::string& prompt) {
    const QString name = QString::fromStdString(prompt);
    if (prompt == kTranscriptOnlyPrompt) return true;
    // The command prompt is ruled out by name, because prompt_text would find a text for it.
    return name != QLatin1String(Settings::kCommandPromptName) && settings.prompt_text(name).has_value();
}

}  // namespace

// Gives the prompt's name, not its text. No matching rule and an unusable one both give nothing.
std::optional<QString> Settings::app_prompt_for(const std::vector<std::string>& names) const {
    const std::optional<std::string> rule = prompt_for_application(names, app_prompts_);
    // An unusable rule was named at start, and is passed over.
    if (!rule || !usable_for_applications(*this, *rule)) return std::nullopt;
    return QString::fromStdString(*rule);
}

// Before load_prompts has run, a rule naming a saved prompt would be listed here as well.
QStringList Settings::unusable_app_prompts() const {
    QStringList unusable;
    for (const auto& [app_class, prompt] : app_prompts_) {
        if (usable_for_applications(*this, prompt)) continue;
        unusable << QStringLiteral("%1 (%2)").arg(QString::fromStdString(app_class),
                                                  QString::fromStdString(prompt));
    }
    return unusable;
}

void Settings::put_prompt(const QString& name, const QString& text) {
    // Memory changes before the write, so if writing throws, the new text is still held and goes
    // out with the next successful write.
    prompts_[name.toStdString()] = text.toStdString();
    write_prompts();
}

// Erasing an unknown name changes nothing in the map, yet the store is still written. The
// selection keeps the erased name, and get_system_prompt covers that case.
void Settings::erase_prompt(const QString& name) {
    prompts_.erase(name.toStdString());
    write_prompts();
}

void Settings::write_prompts() {
    const DataFolders folders = data_folders();
    const std::string store = folders.prompt_store();
    if (prompt_store_unreadable_) {
        // The user's file could not be read, but it is still theirs: keep a copy before replacing it.
        std::filesystem::create_directories(folders.config_dir);
        // This form of copy_file throws on failure, so the store is not replaced unless its copy
        // was made.
        std::filesystem::copy_file(store, free_backup_path(store));
        // Cleared only once the copy exists: a failed backup is tried again at the next write, and
        // a successful one is not repeated.
        prompt_store_unreadable_ = false;
    }
    write_file_atomically(store, dump_prompt_store(prompts_));
}

// Takes the name unchecked and for this session only; save_prompt_to_env is what stores it.
void Settings::select_prompt(const QString& name) {
    current_prompt_name_ = name;
    emit choice_changed();
}

void Settings::save_prompt_to_env(const QString& prompt_name) const {
    line_rewrite(data_folders().env_file(), {{"SELECTED_PROMPT", prompt_name.toStdString()}});
}

// False means the stored name is not among the loaded prompts, and the selection is then left
// alone. Default returns true without selecting anything, relying on load_prompts to have set it.
bool Settings::apply_selected_prompt() {
    const QString env_prompt = env_value("SELECTED_PROMPT");
    if (env_prompt.isEmpty() || env_prompt == QLatin1String("Default")) return true;
    if (prompts_.find(env_prompt.toStdString()) == prompts_.end()) return false;
    select_prompt(env_prompt);
    return true;
}

void Settings::load_replacements() {
    const std::string path = data_folders().replacements_file();
    // Emptied before reading, so a failed read leaves no rules from an earlier load at work.
    replacements_text_.clear();
    replacements_.clear();
    replacements_unreadable_.clear();
    try {
        replacements_text_ = read_replacements_file(path);
    } catch (const std::exception& e) {
        replacements_unreadable_ = QString::fromStdString(e.what());
        console_line(replacements_unreadable_ +
                     QStringLiteral(". No replacements are made, and the file is kept "
                                    "as it is."));
        return;
    }
    const ReplacementRules parsed = parse_replacements(replacements_text_);
    for (const ReplacementProblem& problem : parsed.problems) {
        console_line(QStringLiteral("Skipped in %1: %2 (a replacement is \"wrong => right\")")
                         .arg(QString::fromStdString(path), describe_problem(problem)));
    }
    // The rules leave out the skipped lines, while replacements_text_ keeps the whole text, faulty
    // lines included.
    replacements_ = parsed.rules;
}

void Settings::save_replacements(const QString& text) {
    // The file is written first: if that throws, memory keeps the old text and rules, which still
    // match each other.
    write_file_atomically(data_folders().replacements_file(), text.toStdString());
    replacements_text_ = text;
    replacements_ = parse_replacements(text).rules;
}

}  // namespace corvane
