/*
 * Checks the language table and the functions that turn its entries into list text and back into
 * codes. The table has a fixed order, with automatic detection first and the rest by name, and the
 * tests rely on positions in it. The parsing tests give odd input next to plain input, to pin down
 * what happens to unknown, repeated and empty items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/languages.h"

using corvane::kLanguages;

namespace {

TEST(LanguageTable, AutoFirstThenSortedByNameWithUniqueCodes) {
    ASSERT_EQ(kLanguages.size(), 58u);
    EXPECT_STREQ(kLanguages.front().code, "auto");
    EXPECT_STREQ(kLanguages.front().name, "Auto Detect");
    // Starts at the second entry, since "Auto Detect" stays on top whatever the names after it.
    EXPECT_TRUE(std::is_sorted(kLanguages.begin() + 1, kLanguages.end(), [](const auto& a, const auto& b) {
        return std::string(a.name) < std::string(b.name);
    }));
    // Holds strings, not pointers, so that equal codes count as one; 58 left means no duplicates.
    std::set<std::string> codes;
    for (const auto& language : kLanguages)
        codes.insert(language.code);
    EXPECT_EQ(codes.size(), 58u);
    EXPECT_STREQ(kLanguages[19].code, "de");
    EXPECT_STREQ(kLanguages.back().code, "cy");
}

TEST(LanguageTable, EntryShowsNameAndCodeOrAutoDetectForUnknownCodes) {
    EXPECT_EQ(corvane::language_entry(QStringLiteral("de")), QStringLiteral("German (de)"));
    EXPECT_EQ(corvane::language_entry(QStringLiteral("auto")), QStringLiteral("Auto Detect (auto)"));
    // An unknown code is kept in the parentheses, so it can be read back from the entry. The
    // lookup is case-sensitive, which makes "DE" unknown.
    EXPECT_EQ(corvane::language_entry(QStringLiteral("xx")), QStringLiteral("Auto Detect (xx)"));
    EXPECT_EQ(corvane::language_entry(QStringLiteral("DE")), QStringLiteral("Auto Detect (DE)"));
}

// Take "Inner ()en)": after the last "(" comes ")en)", and closing parentheses go from both ends,
// leaving "en". Spaces stay, and text without "(" is its own code.
TEST(LanguageTable, CodeIsTextAfterLastParenthesisStrippedOfClosingOnes) {
    const struct {
        const char* entry;
        const char* code;
    } cases[] = {
        {"German (de)", "de"},
        {"Auto Detect (auto)", "auto"},
        {"Auto Detect (xx)", "xx"},
        {"Odd (a(b))", "b"},
        {"no parenthesis", "no parenthesis"},
        {"Many (zh)))", "zh"},
        {"Inner ()en)", "en"},
        {"Auto Detect ()", ""},
        {"Space ( fr )", " fr "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvane::language_code_from_entry(QString::fromUtf8(c.entry)), QString::fromUtf8(c.code))
            << c.entry;
}

// Items are trimmed, empty ones skipped and repeats dropped: " german ,FR,,de " gives de and fr.
// Automatic detection is left out without being reported, and unknown items keep their spelling.
TEST(LanguageTable, OtherLanguagesByNameOrCodeInAnyCase) {
    const struct {
        const char* list;
        QStringList codes;
        QStringList unknown;
    } cases[] = {
        {"German, French", {"de", "fr"}, {}},
        {" german ,FR,,de ", {"de", "fr"}, {}},
        {"auto, Auto Detect, es", {"es"}, {}},
        {"haw", {"haw"}, {}},  // a code the table lacks is taken as given
        {"Klingon, XX, a b, en", {"en"}, {"Klingon", "XX", "a b"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        QStringList unknown;
        EXPECT_EQ(corvane::language_codes(QString::fromUtf8(c.list), unknown), c.codes) << c.list;
        EXPECT_EQ(unknown, c.unknown) << c.list;
    }
    EXPECT_EQ(corvane::language_names({QStringLiteral("de"), QStringLiteral("haw"), QStringLiteral("cy")}),
              QStringLiteral("German, haw, Welsh"));
}

}  // namespace
