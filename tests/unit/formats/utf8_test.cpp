/*
 * Checks the repair of ill-formed UTF-8 and the cutting of a text at a byte limit.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8, RepairsEachMaximalIllFormedSubpart) {
    struct Case {
        const char* label;
        std::string in;
        std::string out;
    };
    const std::string r = kFffd;
    // A sequence that starts well and breaks off is replaced as a whole: E2 82 before z gives one
    // U+FFFD. Where the second byte is already not allowed after the first, as A0 after ED, each
    // byte gets its own, so ED A0 80 gives three.
    const Case cases[] = {
        {"well-formed kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"stray continuation", "a\x80z", "a" + r + "z"},
        {"truncated 3-byte sequence is one subpart", "\xE2\x82z", r + "z"},
        {"truncated at end", "z\xF0\x9F\x98", "z" + r},
        {"overlong 2-byte", "\xC0\xAF", r + r},
        {"overlong 3-byte", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"invalid lead", "\xFF\xFE", r + r},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.label;
}

TEST(Utf8, PrefixNeverCutsASequence) {
    const std::string text = "ab\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8_prefix(text, 100), text);
    // The limit counts bytes, and the text has 8: two letters, two bytes of é and four of the
    // emoji. A limit of 3 would split é, so the cut moves back to 2; a limit of 7 falls back to 4.
    EXPECT_EQ(utf8_prefix(text, 3), "ab");
    EXPECT_EQ(utf8_prefix(text, 4), "ab\xC3\xA9");
    EXPECT_EQ(utf8_prefix(text, 7), "ab\xC3\xA9");
    EXPECT_EQ(utf8_prefix(text, 0), "");
}

}  // namespace
}  // namespace corvane
