/*
 * Checks the prompt rules kept per application: reading them from one setting text, writing them
 * back, and picking the prompt for a window from its class names. The reader stores classes in
 * lower case, and the lookup matches a window's classes against them whatever their case.
 */
#include <gtest/gtest.h>

#include "core/app_prompts.h"

namespace corvane {
namespace {

TEST(AppPrompts, RulesAreReadAsTerminalClassesAreAndBadEntriesNamed) {
    const struct {
        const char* setting;
        // Only the first "=" splits an entry. A later entry for the same class replaces the
        // earlier one, and FIREFOX counts as firefox.
        AppPrompts rules;
        // One message for each bad entry, in order, quoting it without its outer spaces. The empty
        // piece after a last ";" brings none.
        std::vector<std::string> rejected;
    } cases[] = {
        {"", {}, {}},
        {"Thunderbird=Formal; xterm = Transcript only ;",
         {{"thunderbird", "Formal"}, {"xterm", kTranscriptOnlyPrompt}},
         {}},
        // Prompt names may hold "=", "," and spaces; only ";" ends an entry.
        {"code=Code, comments = terse", {{"code", "Code, comments = terse"}}, {}},
        {"firefox=Casual;FIREFOX=Formal", {{"firefox", "Formal"}}, {}},
        {"slack; =Formal; gedit= ;gimp=Plain",
         {{"gimp", "Plain"}},
         {"\"slack\" is not class=prompt name", "\"=Formal\" is not class=prompt name",
          "\"gedit=\" is not class=prompt name"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        std::vector<std::string> rejected;
        EXPECT_EQ(app_prompts_from(c.setting, rejected), c.rules);
        EXPECT_EQ(rejected, c.rejected);
    }
}

TEST(AppPrompts, TheSettingWrittenReadsBackAsTheRules) {
    const AppPrompts rules = {
        {"thunderbird", "Formal"}, {"xterm", kTranscriptOnlyPrompt}, {"code", "a=b, c"}};
    std::vector<std::string> rejected;
    EXPECT_EQ(app_prompts_from(app_prompts_setting(rules), rejected), rules);
    EXPECT_TRUE(rejected.empty());
    // A name that would end its entry early is not written at all.
    EXPECT_EQ(app_prompts_setting({{"gedit", "Notes; short"}, {"xterm", "Plain"}}), "xterm=Plain");
}

TEST(AppPrompts, TheFocusedWindowsFirstNamedClassDecides) {
    const AppPrompts rules = {{"mail.thunderbird", "Formal"}, {"thunderbird", "Casual"}};
    // Both classes have a rule here, so their order decides; in the next check "navigator" has
    // none and is passed over.
    EXPECT_EQ(prompt_for_application({"Mail.Thunderbird", "Thunderbird"}, rules), "Formal");
    EXPECT_EQ(prompt_for_application({"navigator", "Thunderbird"}, rules), "Casual");
    EXPECT_EQ(prompt_for_application({"navigator", "firefox"}, rules), std::nullopt);
    EXPECT_EQ(prompt_for_application({}, rules), std::nullopt);
}

}  // namespace
}  // namespace corvane
