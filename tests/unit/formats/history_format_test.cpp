/*
 * Checks the bytes dump_history writes for a list of texts: a JSON array with one text to a line,
 * indented by four spaces, and no newline after the closing bracket.
 */
#include "core/history_format.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Only quotes, backslashes and control characters are escaped; everything else is written as UTF-8.
TEST(HistoryFormat, DumpsExactBytes) {
    struct Case {
        const char* label;
        std::vector<std::string> texts;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", {}, "[]"},
        {"one entry", {"Hello."}, "[\n    \"Hello.\"\n]"},
        {"accents and emoji as themselves",
         {"Caf\xC3\xA9 \xF0\x9F\x98\x80", "second"},
         "[\n    \"Caf\xC3\xA9 \xF0\x9F\x98\x80\",\n    \"second\"\n]"},
        {"controls escaped, DEL and U+2028 and slash kept",
         {"a\r\nb\t\"q\" \\ / \x01 \x7F \xE2\x80\xA8"},
         "[\n    \"a\\r\\nb\\t\\\"q\\\" \\\\ / \\u0001 \x7F \xE2\x80\xA8\"\n]"},
        {"empty text kept", {"", "x"}, "[\n    \"\",\n    \"x\"\n]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_history(c.texts), c.bytes) << c.label;
}

TEST(HistoryFormat, IllFormedUtf8IsRepairedNotDropped) {
    // 0xC3 opens a two-byte sequence that "(" cannot continue, so that byte alone becomes U+FFFD
    // and "(" stays. In the last text 0xA0 may not follow 0xED, so each of the three bytes is
    // replaced on its own.
    EXPECT_EQ(
        dump_history({"ok", "bad \xC3( end", "\xED\xA0\x80"}),
        "[\n    \"ok\",\n    \"bad \xEF\xBF\xBD( end\",\n    \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n]");
}

}  // namespace
}  // namespace corvane
