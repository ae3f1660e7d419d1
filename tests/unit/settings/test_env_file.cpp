/*
 * Exercises the reader, writer, two in-place rewriters and environment loader for KEY=value
 * settings files. Fixed tables pin the exact text and entries expected for known inputs, and
 * seeded random tests then check the same rules on generated keys and values. The link between the
 * parts is a round trip: entries are formatted or rewritten to text, parsed again and compared
 * with what set_entry would produce in memory. Tests that touch the disk work on config/.env
 * inside a ScratchDir of their own.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <stdexcept>

#include "core/env_file.h"
#include "support/file_size_limit.h"
#include "support/scratch_dir.h"

using corvane::EnvEntries;
using corvane::test::FileSizeLimit;
using corvane::test::read_file;
using corvane::test::ScratchDir;
using corvane::test::write_file;

namespace {

// One row of the reader table. The name becomes part of the generated test name, so it has to be
// unique within the table and hold only letters, digits and underscores.
struct ReaderCase {
    const char* name;
    std::string text;
    EnvEntries expected;
};

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, Parses) {
    EXPECT_EQ(corvane::parse_env(GetParam().text), GetParam().expected);
}

// Several rows differ by a single character on purpose. In "A=1 # note" the hash follows a space,
// so the value ends at 1, while "B=x#y" keeps its hash. For "A=1, B=2, A=3" the last value wins
// but A stays in front of B. Double quotes turn \n into a line break; single quotes leave the
// backslash and the n as two characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTest,
    ::testing::Values(
        ReaderCase{"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        ReaderCase{"blank_and_no_equals", "\n\nJUNK LINE\n  \nA=1", {{"A", "1"}}},
        ReaderCase{"comments", "# A=hidden\nA=1 # note\nB=x#y\n", {{"A", "1"}, {"B", "x#y"}}},
        ReaderCase{"export_and_spaces", "export A = 1 \n  export\tB=2\n", {{"A", "1"}, {"B", "2"}}},
        ReaderCase{"export_then_comment", "export\t#tag=1\nexport #B=2\nA=1\n", {{"A", "1"}}},
        ReaderCase{"double_quotes", "A=\"a \\\"q\\\" #x\\n\" # c\n", {{"A", "a \"q\" #x\n"}}},
        ReaderCase{"single_quotes_literal", "A='x\\ny' \n", {{"A", "x\\ny"}}},
        ReaderCase{"value_with_equals", "URL=https://h/p?a=b=c\n", {{"URL", "https://h/p?a=b=c"}}},
        ReaderCase{"duplicate_keeps_first_place", "A=1\nB=2\nA=3\n", {{"A", "3"}, {"B", "2"}}},
        ReaderCase{"crlf", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        ReaderCase{"empty_value_and_key", "A=\n=orphan\n", {{"A", ""}}},
        ReaderCase{"invalid_utf8_passes_through", "A=\xff\xfe\xc3\n", {{"A", "\xff\xfe\xc3"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvReader, MegabytesOfGarbageDoNotCrash) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string garbage(3 << 20, '\0');
    for (auto& c : garbage)
        c = static_cast<char>(rng() & 0xff);
    // The leading newline ends whatever line the random bytes left open. Without it KEY would be
    // glued to the garbage before it and would not be found as a key.
    garbage += "\nKEY=value\n";
    const EnvEntries entries = corvane::parse_env(garbage);
    const std::string* value = corvane::find_entry(entries, "KEY");
    // ASSERT rather than EXPECT, because the next check dereferences the pointer.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, "value");
}

// One starting file and one set of updates, with the exact bytes expected from each rewriter. The
// two results differ where the line rewrite keeps text that the parsed rewrite regenerates from
// entries: "A = 1" stays as it is in the first and becomes "A=1" in the second, and comments
// survive only in the first.
struct RewriteCase {
    const char* name;
    std::string before;
    EnvEntries updates;
    std::string after_line_rewrite;
    std::string after_parsed_rewrite;
};

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, LineAndParsedRewrites) {
    const RewriteCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.file("config/.env");
    // An empty "before" stands for a file that does not exist, not for a file of zero length.
    if (!c.before.empty()) write_file(path, c.before);
    corvane::line_rewrite(path, c.updates);
    EXPECT_EQ(read_file(path), c.after_line_rewrite);

    // Puts the starting state back, so that the parsed rewrite does not run on the line rewrite's
    // output. For the missing-file rows that means removing the file the first rewrite created.
    if (!c.before.empty())
        write_file(path, c.before);
    else
        std::filesystem::remove(path);
    corvane::parsed_rewrite(path, c.updates);
    EXPECT_EQ(read_file(path), c.after_parsed_rewrite);

    // Whatever a rewrite wrote, the reader reads back.
    for (const auto& [key, value] : c.updates) {
        // The file holds the parsed rewrite's output at this point; the line rewrite's output is
        // checked further down.
        const EnvEntries back = corvane::read_env_file(path);
        ASSERT_NE(corvane::find_entry(back, key), nullptr) << key;
        EXPECT_EQ(*corvane::find_entry(back, key), value);
    }

    // Entries the rewrites were not asked to set keep their values, and rewriting again changes nothing.
    EnvEntries expected = corvane::parse_env(c.before);
    // Applies the updates in memory to the entries of the old text. For "A=1, B=2, A=3" with C=4,
    // parsing gives A=3, B=2 and the update adds C=4, which both files must then read back as.
    for (const auto& [key, value] : c.updates)
        corvane::set_entry(expected, key, value);
    EXPECT_EQ(corvane::read_env_file(path), expected);
    // The two outputs may differ as text but have to mean the same, so the line version is put
    // back and compared with the same entries.
    write_file(path, c.after_line_rewrite);
    EXPECT_EQ(corvane::read_env_file(path), expected) << "after the line rewrite";
    // Runs on a file that already holds the updates. A rewriter that appended instead of
    // replacing, or that quoted a quoted value once more, would change the text here.
    corvane::line_rewrite(path, c.updates);
    EXPECT_EQ(read_file(path), c.after_line_rewrite) << "line rewrite again";
    write_file(path, c.after_parsed_rewrite);
    corvane::parsed_rewrite(path, c.updates);
    EXPECT_EQ(read_file(path), c.after_parsed_rewrite) << "parsed rewrite again";
}

// Rows to know before changing the writer: a value is quoted only if the reader would otherwise
// alter it, so "Email #2" gets quotes, while Email#2 and a lone opening quote as in "open stay
// plain. Backslashes are doubled only inside quotes. Since the last line for a key wins, setting
// SELECTED_PROMPT to c must also drop a later "export SELECTED_PROMPT=b", or the file would still
// read as b.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteTest,
    ::testing::Values(
        RewriteCase{"key_and_banner_appended",
                    "AI_MODEL=gpt-4o-mini\nOTHER=1\n",
                    {{"OPENAI_API_KEY", "sk-new"}, {"HIDE_BANNER", "False"}},
                    "AI_MODEL=gpt-4o-mini\nOTHER=1\nOPENAI_API_KEY=sk-new\nHIDE_BANNER=False\n",
                    "AI_MODEL=gpt-4o-mini\nOTHER=1\nOPENAI_API_KEY=sk-new\nHIDE_BANNER=False\n"},
        RewriteCase{"missing_file",
                    "",
                    {{"SELECTED_PROMPT", "Mine"}},
                    "SELECTED_PROMPT=Mine\n",
                    "SELECTED_PROMPT=Mine\n"},
        RewriteCase{"spaces_around_equals_kept_by_line_rewrite",
                    "A = 1\nSELECTED_PROMPT=Old\n",
                    {{"SELECTED_PROMPT", "New"}},
                    "A = 1\nSELECTED_PROMPT=New\n",
                    "A=1\nSELECTED_PROMPT=New\n"},
        RewriteCase{"blank_lines_and_lines_without_equals_vanish",
                    "\nJUNK\nA=x=y\n\n",
                    {{"B", "2"}},
                    "A=x=y\nB=2\n",
                    "A=x=y\nB=2\n"},
        RewriteCase{"duplicates_merge_at_first_place",
                    "A=1\nB=2\nA=3\n",
                    {{"C", "4"}},
                    "A=3\nB=2\nC=4\n",
                    "A=3\nB=2\nC=4\n"},
        RewriteCase{"existing_key_keeps_its_place",
                    "AI_MODEL=a\nWHISPER_LANGUAGE=de\nX=1\n",
                    {{"TRANSCRIPTION_MODEL", "t"}, {"AI_MODEL", "b"}, {"WHISPER_LANGUAGE", "fr"}},
                    "AI_MODEL=b\nWHISPER_LANGUAGE=fr\nX=1\nTRANSCRIPTION_MODEL=t\n",
                    "AI_MODEL=b\nWHISPER_LANGUAGE=fr\nX=1\nTRANSCRIPTION_MODEL=t\n"},
        RewriteCase{"comments_and_quotes_differ",
                    "# NOTE=keep\nA=\"q v\"\nexport B=2\n",
                    {{"C", "3"}},
                    "# NOTE=keep\nA=\"q v\"\nexport B=2\nC=3\n",
                    "A=q v\nB=2\nC=3\n"},
        RewriteCase{"crlf_and_invalid_utf8",
                    "A=\xff\r\nB=2\r\n",
                    {{"C", "3"}},
                    "A=\xff\nB=2\nC=3\n",
                    "A=\xff\nB=2\nC=3\n"},
        RewriteCase{"empty_value_written",
                    "",
                    {{"TRANSCRIPTION_MODEL", ""}},
                    "TRANSCRIPTION_MODEL=\n",
                    "TRANSCRIPTION_MODEL=\n"},
        RewriteCase{"hash_after_space_is_quoted",
                    "A=1\n",
                    {{"SELECTED_PROMPT", "Email #2"}},
                    "A=1\nSELECTED_PROMPT=\"Email #2\"\n",
                    "A=1\nSELECTED_PROMPT=\"Email #2\"\n"},
        RewriteCase{"hash_without_space_stays_plain",
                    "",
                    {{"SELECTED_PROMPT", "Email#2 'x' \"y\" caf\xC3\xA9 \xFF"}},
                    "SELECTED_PROMPT=Email#2 'x' \"y\" caf\xC3\xA9 \xFF\n",
                    "SELECTED_PROMPT=Email#2 'x' \"y\" caf\xC3\xA9 \xFF\n"},
        RewriteCase{"spaces_at_either_end_kept",
                    "",
                    {{"AI_MODEL", " gpt-4o "}, {"WHISPER_LANGUAGE", "\tde"}},
                    "AI_MODEL=\" gpt-4o \"\nWHISPER_LANGUAGE=\"\tde\"\n",
                    "AI_MODEL=\" gpt-4o \"\nWHISPER_LANGUAGE=\"\tde\"\n"},
        RewriteCase{"leading_quotes_and_trailing_cr",
                    "",
                    {{"A", "\"quoted\" name"}, {"B", "'x'"}, {"C", "Work\r"}, {"D", "\"open"}},
                    "A=\"\\\"quoted\\\" name\"\nB=\"'x'\"\nC=\"Work\\r\"\nD=\"open\n",
                    "A=\"\\\"quoted\\\" name\"\nB=\"'x'\"\nC=\"Work\\r\"\nD=\"open\n"},
        RewriteCase{"line_break_in_a_name_adds_no_line",
                    "OPENAI_API_KEY=sk-user\n",
                    {{"SELECTED_PROMPT", "Work\nOPENAI_API_KEY=sk-attacker"}},
                    "OPENAI_API_KEY=sk-user\nSELECTED_PROMPT=\"Work\\nOPENAI_API_KEY=sk-attacker\"\n",
                    "OPENAI_API_KEY=sk-user\nSELECTED_PROMPT=\"Work\\nOPENAI_API_KEY=sk-attacker\"\n"},
        RewriteCase{"backslashes_only_escaped_inside_quotes",
                    "",
                    {{"A", "C:\\dir\\n"}, {"B", "C:\\dir # x\\"}},
                    "A=C:\\dir\\n\nB=\"C:\\\\dir # x\\\\\"\n",
                    "A=C:\\dir\\n\nB=\"C:\\\\dir # x\\\\\"\n"},
        RewriteCase{"quoted_value_does_not_drift",
                    "C=\"say \\\"hi\\\" # not comment\"\n",
                    {{"AI_MODEL", "gpt-4o"}},
                    "C=\"say \\\"hi\\\" # not comment\"\nAI_MODEL=gpt-4o\n",
                    "C=\"say \\\"hi\\\" # not comment\"\nAI_MODEL=gpt-4o\n"},
        RewriteCase{"later_line_for_the_same_key_would_hide_the_new_value",
                    "SELECTED_PROMPT=a\nX=1\nexport SELECTED_PROMPT=b\n",
                    {{"SELECTED_PROMPT", "c"}},
                    "SELECTED_PROMPT=c\nX=1\n",
                    "SELECTED_PROMPT=c\nX=1\n"},
        RewriteCase{"merged_duplicate_is_not_hidden_by_a_line_between",
                    "A=1\nexport A=2\nA=3\n",
                    {{"B", "4"}},
                    "A=3\nB=4\n",
                    "A=3\nB=4\n"},
        RewriteCase{"export_keyword_then_a_comment_is_no_entry",
                    "export\t#tag=1\nA=1\n",
                    {{"B", "2"}},
                    "export\t#tag=1\nA=1\nB=2\n",
                    "A=1\nB=2\n"},
        RewriteCase{"key_starting_with_the_export_word",
                    "export export A=1\n",
                    {{"B", "2"}},
                    "export export A=1\nB=2\n",
                    "export export A=1\nB=2\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvRewrite, CreatesOwnerOnlyFileInNewConfigDir) {
    ScratchDir scratch;
    const std::string path = scratch.file("config/.env");
    corvane::line_rewrite(path, {{"OPENAI_API_KEY", "sk-x"}});
    struct stat st {};
    // Without a successful stat the zeroed struct would be compared below and give a misleading
    // mode.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. 0600 is read and write for the
    // owner and nothing for group or others, which matters because the file stores an API key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EnvRewrite, FailedWriteKeepsOldFileWholeAndNamesFileAndCause) {
    ScratchDir scratch;
    const std::string path = scratch.file("config/.env");
    const std::string original = "OPENAI_API_KEY=sk-old\nAI_MODEL=gpt-4o\n";
    write_file(path, original);
    for (bool parsed : {false, true}) {
        // Stays empty if the rewrite does not throw, and the search for the error text below then
        // fails, so a missing exception is caught as well.
        std::string message;
        {
            // The 4096-character value alone is far beyond this limit, while the original text is
            // only 38 bytes. The enclosing block ends the limit's lifetime before the file is read
            // back and checked.
            FileSizeLimit limit(64);
            const corvane::EnvEntries updates = {{"SELECTED_PROMPT", std::string(4096, 'x')}};
            try {
                if (parsed) {
                    corvane::parsed_rewrite(path, updates);
                } else {
                    corvane::line_rewrite(path, updates);
                }
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        }
        // Only the part up to the colon is fixed; the cause after it depends on the system's error
        // text. The whole message is attached for a failing run.
        EXPECT_NE(message.find("Could not write " + path + ": "), std::string::npos) << message;
        EXPECT_EQ(read_file(path), original);
        // No temporary file is left behind.
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.file("config"))) {
            (void)entry;
            ++files;
        }
        // The one file is .env itself, so a leftover temporary file beside it would make the count
        // 2.
        EXPECT_EQ(files, 1);
    }
}

// Covers three situations: a variable only in the file is taken from it, one already set in the
// process keeps its value, and a quoted value arrives without its quotes.
TEST(EnvLoad, ProcessEnvironmentWinsOverFile) {
    ScratchDir scratch;
    const std::string path = scratch.file("config/.env");
    write_file(path, "CORVANE_T_FROM_FILE=file\nCORVANE_T_BOTH=file\nCORVANE_T_QUOTED=\"Email #2\"\n");
    ::setenv("CORVANE_T_BOTH", "shell", 1);
    ::unsetenv("CORVANE_T_FROM_FILE");
    corvane::load_env_into_environment(path);
    EXPECT_STREQ(std::getenv("CORVANE_T_FROM_FILE"), "file");
    EXPECT_STREQ(std::getenv("CORVANE_T_BOTH"), "shell");
    EXPECT_STREQ(std::getenv("CORVANE_T_QUOTED"), "Email #2");
    // The environment stays an ordinary one for everything that changes it later.
    ::setenv("CORVANE_T_FROM_FILE", "changed", 1);
    EXPECT_STREQ(std::getenv("CORVANE_T_FROM_FILE"), "changed");
    ::unsetenv("CORVANE_T_BOTH");
    ::unsetenv("CORVANE_T_FROM_FILE");
    ::unsetenv("CORVANE_T_QUOTED");
    // A variable that the loader put into the environment has to be removable like one set with
    // setenv.
    EXPECT_EQ(std::getenv("CORVANE_T_QUOTED"), nullptr);
}

// Values built from the pieces the reader treats specially, so that every rule meets every other.
std::string generated_value(std::mt19937& rng) {
    static const char* const pieces[] = {
        " ",    "\t",   "#",  " #", "\"", "'",    "\\",   "\\n",     "\r",          "\n",
        "=",    "a",    "Z9", "\f", "\v", "\\\"", "\\\\", "export ", "caf\xC3\xA9", "\xF0\x9F\x98\x80",
        "\xFF", "\xC3", "\0"};
    std::string value;
    // Zero to six pieces, so the empty value is generated too.
    const int count = static_cast<int>(rng() % 7);
    for (int i = 0; i < count; ++i) {
        const char* piece = pieces[rng() % std::size(pieces)];
        // A std::string built from a C string stops at the first NUL, so the "\0" piece would add
        // nothing. It is turned into a one-character string explicitly.
        value += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
    }
    return value;
}

// Keys as the reader can give them back, including one that starts with the "export" word.
std::string generated_key(std::mt19937& rng) {
    // The pool is small so that keys repeat and set_entry often has to replace a value. "export C"
    // is a key in its own right: the reader strips one leading export, so its line needs the word
    // twice, as in "export export C=1".
    static const char* const keys[] = {"A", "B", "SELECTED_PROMPT", "AI_MODEL", "export C", "lower.key"};
    return keys[rng() % std::size(keys)];
}

TEST(EnvRoundTrip, ReaderGivesBackWhatTheWriterWrites) {
    std::mt19937 rng(20241217);
    for (int round = 0; round < 20000; ++round) {
        EnvEntries entries;
        // Zero to three entries. Repeated keys merge, so the checks below compare with
        // entries.size() and not with this count.
        const int count = static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i)
            corvane::set_entry(entries, generated_key(rng), generated_value(rng));
        const std::string text = corvane::format_env(entries);
        // PrintToString escapes control characters, so the failing text can be read in the log.
        ASSERT_EQ(corvane::parse_env(text), entries) << testing::PrintToString(text);
        // One line per entry, whatever the values hold.
        ASSERT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), entries.size());
    }
}

// The counterpart of the round trip above: quoting each value would pass that test, but fails
// here, because a value that survives unquoted has to be written unquoted.
TEST(EnvRoundTrip, ValuesThatReadBackAsWrittenStayPlain) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        const std::string value = generated_value(rng);
        const std::string plain = "A=" + value + "\n";
        const EnvEntries read = corvane::parse_env(plain);
        // Rounds where the plain line changes the value are skipped. A value of " a" reads back as
        // "a", so it needs quotes and says nothing about plain output; "a" reads back unchanged
        // and must be formatted as exactly "A=a".
        if (read == EnvEntries{{"A", value}}) {
            ASSERT_EQ(corvane::format_env(read), plain);
        }
    }
}

// Both rewrites, on files the program wrote and on files edited by hand: every value set reads back as
// given, every other key keeps the value the reader gave before, and a file the program wrote comes out
// as if written anew (plain lines byte for byte).
TEST(EnvRoundTrip, RewritesSetExactlyTheGivenValues) {
    std::mt19937 rng(99);
    ScratchDir scratch;
    const std::string path = scratch.file("config/.env");
    static const char* const hand_lines[] = {"# A=commented",
                                             "export B = 'single # kept' # note",
                                             "  AI_MODEL = spaced  ",
                                             "junk without equals",
                                             "",
                                             "A=\"unterminated",
                                             "export\tA=\"x\\ty\"",
                                             "=orphan"};
    for (int round = 0; round < 300; ++round) {
        EnvEntries written;
        for (int i = static_cast<int>(rng() % 4); i > 0; --i)
            corvane::set_entry(written, generated_key(rng), generated_value(rng));
        std::string before = corvane::format_env(written);
        const bool by_hand = rng() % 2 == 0;
        if (by_hand) {
            // Each line goes in at the very top, above the generated ones. A hand-written "export
            // B = ..." may therefore be followed by a generated B, whose later line wins. Line
            // endings are mixed at random, and zero lines may be added.
            for (int i = static_cast<int>(rng() % 4); i > 0; --i)
                before.insert(
                    0, std::string(hand_lines[rng() % std::size(hand_lines)]) + (rng() % 2 ? "\r\n" : "\n"));
        }
        EnvEntries updates;
        // One to three updates, so there is at least one value to set.
        for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i)
            corvane::set_entry(updates, generated_key(rng), generated_value(rng));
        // Starts from what the reader makes of the text, not from "written", because the
        // hand-written lines can add entries of their own.
        EnvEntries expected = corvane::parse_env(before);
        for (const auto& [key, value] : updates)
            corvane::set_entry(expected, key, value);

        for (const bool parsed : {false, true}) {
            // Both rewriters start from the same text, so the second does not see the first one's
            // result.
            write_file(path, before);
            if (parsed) {
                corvane::parsed_rewrite(path, updates);
            } else {
                corvane::line_rewrite(path, updates);
            }
            const std::string after = read_file(path);
            const EnvEntries back = corvane::parse_env(after);
            SCOPED_TRACE(testing::PrintToString(before) + " -> " + testing::PrintToString(after));
            for (const auto& [key, value] : expected) {
                const std::string* got = corvane::find_entry(back, key);
                ASSERT_NE(got, nullptr) << key << (parsed ? " parsed" : " line");
                ASSERT_EQ(*got, value) << key << (parsed ? " parsed" : " line");
            }
            // Together with the loop above, which finds each expected key, equal sizes show that
            // no extra entry has appeared.
            ASSERT_EQ(back.size(), expected.size());
            // The exact text is compared only for files without hand-written lines. Comments and
            // loose spacing kept by the line rewrite would not match freshly formatted output.
            if (!by_hand) {
                EnvEntries rewritten = written;
                for (const auto& [key, value] : updates)
                    corvane::set_entry(rewritten, key, value);
                ASSERT_EQ(after, corvane::format_env(rewritten)) << (parsed ? "parsed" : "line");
            }
        }
    }
}

TEST(EnvFormat, RefusesKeysTheFileCannotHold) {
    // Each key would come back as something else: "A=B" would split at the first equals sign,
    // "A\nB" would break into two lines, "#A" would be a comment, and the blanks around " A" and
    // "A\t" would be trimmed away. An empty key is dropped by the reader, so the writer has to
    // throw instead of losing the entry.
    for (const char* key : {"", "A=B", "A\nB", "#A", " A", "A\t"}) {
        EXPECT_THROW(corvane::format_env({{key, "v"}}), std::invalid_argument) << testing::PrintToString(key);
    }
}

}  // namespace
