#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/file_size_limit.h"
#include "support/scratch_dir.h"
#include "utils/env_file.h"

using corvane::EnvEntries;
using corvane::test::FileSizeLimit;
using corvane::test::read_file;
using corvane::test::ScratchDir;
using corvane::test::write_file;

namespace {

struct ReaderCase {
    const char* name;
    std::string text;
    EnvEntries expected;
};

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, Parses) {
    EXPECT_EQ(corvane::parse_env(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTest,
    ::testing::Values(
        ReaderCase{"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        ReaderCase{"blank_and_no_equals", "\n\nJUNK LINE\n  \nA=1", {{"A", "1"}}},
        ReaderCase{"comments", "# A=hidden\nA=1 # note\nB=x#y\n", {{"A", "1"}, {"B", "x#y"}}},
        ReaderCase{"export_and_spaces", "export A = 1 \n  export\tB=2\n", {{"A", "1"}, {"B", "2"}}},
        ReaderCase{"double_quotes", "A=\"a \\\"q\\\" #x\\n\" # c\n", {{"A", "a \"q\" #x\n"}}},
        ReaderCase{"single_quotes_literal", "A='x\\ny' \n", {{"A", "x\\ny"}}},
        ReaderCase{"value_with_equals", "URL=https://h/p?a=b=c\n", {{"URL", "https://h/p?a=b=c"}}},
        ReaderCase{"duplicate_keeps_first_place", "A=1\nB=2\nA=3\n", {{"A", "3"}, {"B", "2"}}},
        ReaderCase{"crlf", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        ReaderCase{"empty_value_and_key", "A=\n=orphan\n", {{"A", ""}}},
        ReaderCase{"invalid_utf8_passes_through", "A=\xff\xfe\xc3\n", {{"A", "\xff\xfe\xc3"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvReader, MegabytesOfGarbageDoNotCrash) {
    std::mt19937 rng(7);
    std::string garbage(3 << 20, '\0');
    for (auto& c : garbage)
        c = static_cast<char>(rng() & 0xff);
    garbage += "\nKEY=value\n";
    const EnvEntries entries = corvane::parse_env(garbage);
    const std::string* value = corvane::find_entry(entries, "KEY");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, "value");
}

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
    if (!c.before.empty()) write_file(path, c.before);
    corvane::line_rewrite(path, c.updates);
    EXPECT_EQ(read_file(path), c.after_line_rewrite);

    if (!c.before.empty())
        write_file(path, c.before);
    else
        std::filesystem::remove(path);
    corvane::parsed_rewrite(path, c.updates);
    EXPECT_EQ(read_file(path), c.after_parsed_rewrite);

    // Whatever a rewrite wrote, the reader reads back.
    for (const auto& [key, value] : c.updates) {
        const EnvEntries back = corvane::read_env_file(path);
        ASSERT_NE(corvane::find_entry(back, key), nullptr) << key;
        EXPECT_EQ(*corvane::find_entry(back, key), value);
    }
}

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
                    "TRANSCRIPTION_MODEL=\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvRewrite, CreatesOwnerOnlyFileInNewConfigDir) {
    ScratchDir scratch;
    const std::string path = scratch.file("config/.env");
    corvane::line_rewrite(path, {{"OPENAI_API_KEY", "sk-x"}});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EnvRewrite, FailedWriteKeepsOldFileWholeAndNamesFileAndCause) {
    ScratchDir scratch;
    const std::string path = scratch.file("config/.env");
    const std::string original = "OPENAI_API_KEY=sk-old\nAI_MODEL=gpt-4o\n";
    write_file(path, original);
    for (bool parsed : {false, true}) {
        std::string message;
        {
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
        EXPECT_NE(message.find("Could not write " + path + ": "), std::string::npos) << message;
        EXPECT_EQ(read_file(path), original);
        // No temporary file is left behind.
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.file("config"))) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1);
    }
}

TEST(EnvLoad, ProcessEnvironmentWinsOverFile) {
    ScratchDir scratch;
    const std::string path = scratch.file("config/.env");
    write_file(path, "CORVANE_T_FROM_FILE=file\nCORVANE_T_BOTH=file\n");
    ::setenv("CORVANE_T_BOTH", "shell", 1);
    ::unsetenv("CORVANE_T_FROM_FILE");
    corvane::load_env_into_environment(path);
    EXPECT_STREQ(std::getenv("CORVANE_T_FROM_FILE"), "file");
    EXPECT_STREQ(std::getenv("CORVANE_T_BOTH"), "shell");
    ::unsetenv("CORVANE_T_BOTH");
    ::unsetenv("CORVANE_T_FROM_FILE");
}

}  // namespace
