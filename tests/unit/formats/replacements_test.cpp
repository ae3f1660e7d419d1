/*
 * Checks the replacement rules from file to finished transcript. read_replacements_file gives the
 * text of the rules or throws with the cause, parse_replacements splits it into rules and problem
 * lines, and apply_replacements runs the rules over a transcript one after another, each on the
 * result of the one before. Since rules can feed each other, the text may grow with every step,
 * and a limit based on the length of the original text stops that.
 */
#include "core/replacements.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Turns the outcome of a call into a string, so that a missing error fails the comparison with
// "<no error>" in the output. Only std::runtime_error is caught; another exception leaves the
// helper and fails the test.
std::string text_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(Replacements, AppliedAsWholeWordsInOrder) {
    // The edge cases turn on the first and last character of the left side. A letter there must
    // not touch another letter: C++ is left alone in AC++, and Ng in Ngozi. Punctuation there has
    // no such condition, so :) is replaced directly after "ok", and e.g. matches although it ends
    // in a dot.
    const struct {
        const char* what;
        const char* rules;
        const char* transcript;
        const char* expected;
    } cases[] = {
        {"whole words", "teh => the", "teh cat saw teh dog", "the cat saw the dog"},
        {"a word inside another is left", "teh => the\nNg => NG", "tehran, Ngozi and teh Ng",
         "tehran, Ngozi and the NG"},
        {"several words", "new york => New York", "i love new york city, not newyork",
         "i love New York city, not newyork"},
        {"several words keep their inner spacing", "new york => New York", "new  york", "new  york"},
        {"punctuation next to words", "teh => the", "(teh), teh. \"teh\"! teh's",
         "(the), the. \"the\"! the's"},
        {"punctuation at the left side's edge",
         "e.g. => for example\nC++ => C plus plus\n:) => \xF0\x9F\x99\x82",
         "see e.g. this: C++ and AC++, ok:)",
         "see for example this: C plus plus and AC++, ok\xF0\x9F\x99\x82"},
        {"letters outside ASCII are word letters", "Bar => B\xC3\xA4r",
         "Bar\xC3\xA7"
         "a, Bar",
         "Bar\xC3\xA7"
         "a, B\xC3\xA4r"},
        {"a left side of letters outside ASCII", "\xC3\xA9lan => flair\n\xD0\xBF\xD1\x80\xD0\xB8 => at",
         "\xC3\x89lan x\xC3\xA9lan \xC3\xA9lan, \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
         "\xD0\xBF\xD1\x80\xD0\xB8",
         "\xC3\x89lan x\xC3\xA9lan flair, \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 at"},
        {"case as given", "corvane => Corvane", "corvane Corvane CORVANE", "Corvane Corvane CORVANE"},
        {"the right side as written", "x => \\1 $1 $& \\\\ (?i)", "a x b", "a \\1 $1 $& \\\\ (?i) b"},
        {"the right side may be empty", "um =>", "so um, yes", "so , yes"},
        {"later rules see what earlier ones made", "a => b\nb => c", "a b", "c c"},
        {"the other order", "b => c\na => b", "a b", "b c"},
        {"overlapping rules, longer first", "New York => NYC\nYork => Yorkshire", "New York, York",
         "NYC, Yorkshire"},
        {"overlapping rules, shorter first", "York => Yorkshire\nNew York => NYC", "New York, York",
         "New Yorkshire, Yorkshire"},
        {"a rule whose right side holds its left side", "Ng => Ng Ng", "Ng", "Ng Ng"},
        {"no rules", "", "teh cat", "teh cat"},
        {"malformed lines are left out", "teh the\n => x\nteh => the", "teh x", "the x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReplacementRules parsed = parse_replacements(QString::fromUtf8(c.rules));
        // One rule passes over the text once and does not search its own output: Ng => Ng Ng turns
        // Ng into Ng Ng and stops there.
        EXPECT_EQ(apply_replacements(QString::fromUtf8(c.transcript), parsed.rules).toStdString(),
                  c.expected);
    }

    // A NUL before a digit stays two characters to match, not one octal escape.
    const QString nul_zero = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("0 b");
    // The left side is the NUL and the digit 0, taken out of the text itself. It matches although
    // "a" stands right before it, since a NUL is not a word letter.
    const std::vector<Replacement> rules = {{nul_zero.mid(1, 2), QStringLiteral("-")}};
    EXPECT_EQ(apply_replacements(nul_zero, rules), QStringLiteral("a- b"));
    const QString lone_nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    // Read as one octal escape, the rule would match a NUL alone and change this text.
    EXPECT_EQ(apply_replacements(lone_nul, rules), lone_nul);
}

TEST(Replacements, GrowthStopsAtTheLimit) {
    // Each line doubles the text: 22 of them would make millions of characters of one word.
    QString lines;
    for (int i = 0; i < 22; ++i)
        lines += QStringLiteral("hello => hello hello\n");
    const ReplacementRules parsed = parse_replacements(lines + QStringLiteral("hello => bye"));
    // Equal lines are not merged: 22 doublings and the final "bye" rule make 23.
    ASSERT_EQ(parsed.rules.size(), 23u);
    bool stopped = false;
    const QString grown = apply_replacements(QStringLiteral("hello"), parsed.rules, &stopped);
    EXPECT_TRUE(stopped);
    // After n doublings the text has 2^n words, or 6 * 2^n - 1 characters with the spaces. For
    // 1,024 words that is 6,143, and for 2,048 it is 12,287, so the limit for an original of 5
    // characters lies between the two.
    EXPECT_LE(grown.size(), replacement_growth_limit(5));
    // The text the last rule within the limit left: 1,024 words; 2,048 would be over it, and no later rule
    // (not even one that shrinks the text) is applied.
    QStringList words;
    for (int i = 0; i < 1024; ++i)
        words << QStringLiteral("hello");
    EXPECT_EQ(grown, words.join(QLatin1Char(' ')));

    // Growth within the limit is not stopped.
    const std::vector<Replacement> four = {{QStringLiteral("a"), QStringLiteral("aaaa")}};
    // Each of the 3,000 spaces becomes "a ", which makes 6,000 characters. The rule turns every a
    // into four, so the result has 15,000 and must still be within the limit for 6,000.
    const QString text = QString(3000, QLatin1Char(' ')).replace(QLatin1Char(' '), QStringLiteral("a "));
    // stopped still holds true from the call above, so the check after this one shows that the
    // flag is also reset when nothing is stopped.
    EXPECT_EQ(apply_replacements(QStringLiteral("a"), four, &stopped), QStringLiteral("aaaa"));
    EXPECT_FALSE(stopped);
    EXPECT_LE(apply_replacements(text, four, &stopped).size(), replacement_growth_limit(text.size()));
    EXPECT_FALSE(stopped);
}

TEST(Replacements, EachLineIsARuleOrAProblem) {
    const ReplacementRules parsed = parse_replacements(QStringLiteral(
        "teh => the\r\n\n   \nteh the\n  => the\n\tnew  york =>  New York  \na => b => c\nx=>y\nz =>"));
    const std::vector<Replacement> rules = {{QStringLiteral("teh"), QStringLiteral("the")},
                                            {QStringLiteral("new  york"), QStringLiteral("New York")},
                                            {QStringLiteral("a"), QStringLiteral("b => c")},
                                            {QStringLiteral("x"), QStringLiteral("y")},
                                            {QStringLiteral("z"), QString()}};
    EXPECT_EQ(parsed.rules, rules);
    ASSERT_EQ(parsed.problems.size(), 2u);
    EXPECT_EQ(describe_problem(parsed.problems[0]), QStringLiteral("Line 4: \"teh the\" has no \"=>\""));
    EXPECT_EQ(describe_problem(parsed.problems[1]),
              QStringLiteral("Line 5: \"  => the\" has nothing before \"=>\""));

    EXPECT_TRUE(parse_replacements(QString()).rules.empty());
    EXPECT_TRUE(parse_replacements(QString()).problems.empty());
}

TEST(Replacements, FileIsReadWholeOrRefusedWithTheCause) {
    QTemporaryDir dir;
    // One path serves every case in turn. The streams that write it stand in braces of their own,
    // so that each is flushed and closed before the file is read.
    const std::string path = dir.filePath(QStringLiteral("replacements.txt")).toStdString();
    EXPECT_EQ(read_replacements_file(path), QString()) << "a missing file is no rules";

    { std::ofstream(path, std::ios::binary) << "teh => the\n\xC3\xA9lan => flair"; }
    EXPECT_EQ(read_replacements_file(path), QString::fromUtf8("teh => the\n\xC3\xA9lan => flair"));

    { std::ofstream(path, std::ios::binary) << "teh => the\n\xFF\xFE"; }
    // One bad byte refuses the whole file: the valid first line is not returned, and nothing is
    // replaced by U+FFFD.
    EXPECT_EQ(text_of([&] { read_replacements_file(path); }),
              "Could not read " + path + ": it is not UTF-8 text");

    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(text_of([&] { read_replacements_file(path); }), "Could not read " + path + ": it is a folder");

    // What is not a regular file is refused at once: a FIFO would wait for a writer for ever, a device
    // would never end.
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(text_of([&] { read_replacements_file(path); }),
              "Could not read " + path + ": it is not a regular file");
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
    EXPECT_EQ(text_of([&] { read_replacements_file(path); }),
              "Could not read " + path + ": it is not a regular file");
    std::filesystem::remove(path);

    // Up to 1 MB is read; a byte more is refused.
    const std::string line = "teh => the\n";
    // The division rounds down to whole lines of 11 bytes, so the loop overwrites the x filler
    // completely without changing the length.
    std::string most(static_cast<std::size_t>(kReplacementsFileLimit) / line.size() * line.size(), 'x');
    for (std::size_t at = 0; at < most.size(); at += line.size())
        most.replace(at, line.size(), line);
    // Newlines fill what is left up to the limit. They add blank lines only, and the file is then
    // exactly as large as allowed.
    most.resize(static_cast<std::size_t>(kReplacementsFileLimit), '\n');
    { std::ofstream(path, std::ios::binary) << most; }
    // The content is ASCII, so one byte becomes one QChar and the two sizes can be compared.
    EXPECT_EQ(read_replacements_file(path).size(), static_cast<qsizetype>(most.size()));
    { std::ofstream(path, std::ios::binary | std::ios::app) << "\n"; }
    EXPECT_EQ(text_of([&] { read_replacements_file(path); }),
              "Could not read " + path + ": it is larger than 1 MB");

    if (geteuid() != 0) {  // root reads any file
        std::filesystem::remove(path);
        { std::ofstream(path, std::ios::binary) << "teh => the\n"; }
        // Mode 0 takes the right to read from the owner too, so opening fails, and the system's
        // own text for the error ends the message.
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        EXPECT_EQ(text_of([&] { read_replacements_file(path); }),
                  "Could not read " + path + ": Permission denied");
    }
}

}  // namespace
}  // namespace corvane
