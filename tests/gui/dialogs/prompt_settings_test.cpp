// The prompts the settings give by name, the voice commands' prompt, and the applications' prompts
// (APP_PROMPTS): read, written back, and named at start when they cannot be used.
#include "core/env_file.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

// The "Default" entry is there to be passed over: PromptTextsByName expects the shipped text for
// that name, not "Mine.".
const char* const kStore = "{\n    \"Formal\": \"Be formal.\",\n    \"Default\": \"Mine.\"\n}";

using PromptSettings = MainWindowTest;

// Settings read from config/.env and config/prompts.json as a start reads them.
std::unique_ptr<Settings> loaded_settings(std::vector<RejectedEntries>* rejected = nullptr) {
    auto settings = std::make_unique<Settings>();
    std::vector<RejectedEntries> entries = settings->load_env_file();
    // load_env_file hands back the entries it refused; a caller that passes no vector drops them
    // here.
    if (rejected) *rejected = std::move(entries);
    settings->load_prompts();
    return settings;
}

TEST_F(PromptSettings, EntriesThatAreNotRulesAreNamedInOneBoxAtStart) {
    const std::string env_file_path = scratch.file(QStringLiteral("config/.env"));
    const QString file = QString::fromStdString(env_file_path);
    // QString::arg replaces each %1 of the same number, so one arg(file) fills both paragraphs of
    // the second box.
    const struct {
        const char* env;
        QString box;  // empty: none
    } cases[] = {
        {"APP_PROMPTS=thunderbird=Default;slack\n",
         QStringLiteral("APP_PROMPTS in %1 has entries Corvane cannot use, and leaves them out:\n"
                        "\"slack\" is not class=prompt name")
             .arg(file)},
        {"TERMINAL_CLASSES=noequals\nAPP_PROMPTS= =Default\n",
         QStringLiteral("TERMINAL_CLASSES in %1 has entries Corvane cannot use, and leaves them out:\n"
                        "\"noequals\" is not class=chord\n\n"
                        "APP_PROMPTS in %1 has entries Corvane cannot use, and leaves them out:\n"
                        "\"=Default\" is not class=prompt name")
             .arg(file)},
        {"APP_PROMPTS=thunderbird=Default;xterm=Transcript only\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        window.reset();
        // A setting stays in the process's environment once loaded and would win over the file of
        // the next case.
        clear_settings_environment();
        modals.boxes.clear();
        write_file(env_file_path, c.env);
        make_window();
        // Bad entries are reported but do not stop the start.
        ASSERT_TRUE(window->startup_complete);
        if (c.box.isEmpty()) {
            EXPECT_TRUE(modals.boxes.empty());
            continue;
        }
        // One box also covers the second case, where two settings have bad entries; their
        // paragraphs are joined by an empty line.
        ASSERT_EQ(modals.boxes.size(), 1u);
        EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Settings Error"));
        EXPECT_EQ(modals.boxes[0].text, c.box);
    }
    // This looks at the window of the last case, so a case added after it changes what is expected
    // here. The rule written as "Transcript only" must come back as kTranscriptOnlyPrompt.
    EXPECT_EQ(window->settings().app_prompts(),
              (AppPrompts{{"thunderbird", "Default"}, {"xterm", kTranscriptOnlyPrompt}}));
}

TEST_F(PromptSettings, RulesNamingPromptsThatAreGoneAreNamedAtStartAndKept) {
    write_file(scratch.file(QStringLiteral("config/prompts.json")), kStore);
    // Three of the six rules can be used: "Formal" is in the store, while "Transcript only" and
    // "Default" are accepted besides it. "Gone" and "Old" are in no store, and "Voice Command"
    // exists but is refused. The unusable ones come back sorted by application, not in the order
    // of the file, where evolution precedes code.
    const std::string env =
        "APP_PROMPTS=thunderbird=Formal;evolution=Gone;xterm=Transcript only;gedit=Default;code=Old;"
        "kate=Voice Command\n";
    write_file(scratch.file(QStringLiteral("config/.env")), env);
    Corvane& w = make_window();
    ASSERT_TRUE(w.startup_complete);
    // The voice commands' prompt carries out instructions; it never copy-edits.
    EXPECT_EQ(w.settings().unusable_app_prompts(),
              (QStringList{"code (Old)", "evolution (Gone)", "kate (Voice Command)"}));
    EXPECT_EQ(w.settings().app_prompt_for({"kate"}), std::nullopt);
    EXPECT_EQ(w.settings().app_prompt_for({"Code"}), std::nullopt);
    EXPECT_EQ(w.settings().app_prompt_for({"thunderbird"}), QStringLiteral("Formal"));
    EXPECT_EQ(w.settings().app_prompt_for({"xterm"}), QStringLiteral("Transcript only"));
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Prompts for Applications"));
    EXPECT_EQ(modals.boxes[0].text,
              QStringLiteral(
                  "These applications' prompts no longer exist or do not copy-edit, and are ignored: code "
                  "(Old), evolution (Gone), kate (Voice Command)\nTo choose another prompt for an "
                  "application, name it under \"Use for "
                  "applications:\" in Settings > \"Manage Prompts\"."));
    // Ignored rules stay in the settings file byte for byte; a start reports them without
    // rewriting it.
    EXPECT_EQ(read_file(scratch.file(QStringLiteral("config/.env"))), env);
}

TEST_F(PromptSettings, SavedRulesAreReadBackFromTheSettingsFile) {
    const std::string path = scratch.file(QStringLiteral("config/.env"));
    // The four ways a save can change the file: a missing line is appended, an existing one is
    // replaced where it stands, clearing the rules leaves an empty APP_PROMPTS= line, and clearing
    // what was not there adds nothing. The name "Code, terse = yes" shows that only the first "="
    // of a rule separates class from prompt, and that a comma does not end a rule.
    const struct {
        const char* before;
        AppPrompts rules;
        const char* after;
    } cases[] = {
        {"AI_MODEL=x\n",
         {{"thunderbird", "Formal"}, {"xterm", kTranscriptOnlyPrompt}},
         "AI_MODEL=x\nAPP_PROMPTS=thunderbird=Formal;xterm=Transcript only\n"},
        {"APP_PROMPTS=a=B\nAI_MODEL=x\n",
         {{"code", "Code, terse = yes"}},
         "APP_PROMPTS=code=Code, terse = yes\nAI_MODEL=x\n"},
        {"APP_PROMPTS=a=B\n", {}, "APP_PROMPTS=\n"},
        {"AI_MODEL=x\n", {}, "AI_MODEL=x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        clear_settings_environment();
        write_file(path, c.before);
        std::unique_ptr<Settings> settings = loaded_settings();
        settings->save_app_prompts(c.rules);
        // The saved rules apply to the same Settings object at once, without loading again.
        EXPECT_EQ(settings->app_prompts(), c.rules);
        EXPECT_EQ(read_file(path), c.after);
        // Cleared a second time so that the rules below can only come from the file just written,
        // not from the environment.
        clear_settings_environment();
        std::vector<RejectedEntries> rejected;
        EXPECT_EQ(loaded_settings(&rejected)->app_prompts(), c.rules);
        // What a save writes must also be accepted by the reader, with no entry refused.
        EXPECT_TRUE(rejected.empty());
    }
}

TEST_F(PromptSettings, PromptTextsByName) {
    const std::string shipped_default = read_file(CORVANE_SOURCE_DIR "/assets/DefaultPrompt.md");
    const std::string shipped_command = read_file(CORVANE_SOURCE_DIR "/assets/CommandPrompt.md");
    // Two empty texts would compare equal and prove nothing about the shipped prompt.
    ASSERT_FALSE(shipped_command.empty());
    // A stored "Voice Command" replaces the shipped text, whereas a stored "Default" does not.
    // "Transcript only" is a valid choice for an application but has no text, and names are
    // compared with their case, so "formal" finds nothing.
    const struct {
        const char* store;
        const char* name;
        std::optional<std::string> text;
    } cases[] = {
        {kStore, "Default", shipped_default},
        {kStore, "Formal", "Be formal."},
        {kStore, "Voice Command", shipped_command},
        {kStore, "Transcript only", std::nullopt},
        {kStore, "formal", std::nullopt},
        {"{\n    \"Voice Command\": \"Do as told.\"\n}", "Voice Command", "Do as told."},
        {"", "Formal", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.store) + " / " + c.name);
        // An empty store in the table is written as an empty JSON object, so the file can still be
        // parsed.
        write_file(scratch.file(QStringLiteral("config/prompts.json")), *c.store ? c.store : "{}");
        std::unique_ptr<Settings> settings = loaded_settings();
        const std::optional<QString> text = settings->prompt_text(QString::fromUtf8(c.name));
        EXPECT_EQ(text ? std::optional<std::string>(text->toStdString()) : std::nullopt, c.text);
        // Reading *c.text needs a value, so each "Voice Command" case in the table must give a
        // text.
        if (std::string(c.name) == "Voice Command") {
            EXPECT_EQ(settings->command_prompt().toStdString(), *c.text);
        }
    }
}

}  // namespace
}  // namespace corvane::test
