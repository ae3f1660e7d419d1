#include "utils/prompt_store_format.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct DumpCase {
    const char* label;
    PromptMap prompts;
    std::string bytes;
};

// The layout of a 4-space-indented, ASCII-only JSON writer: lower-case \u escapes, "/" and DEL as shown.
TEST(PromptStoreFormat, DumpsExactBytes) {
    const DumpCase cases[] = {
        {"empty map", {}, "{}"},
        {"one prompt", {{"Formal", "Be formal."}}, "{\n    \"Formal\": \"Be formal.\"\n}"},
        {"accents escaped", {{"Caf\xC3\xA9", "na\xC3\xAFve"}}, "{\n    \"Caf\\u00e9\": \"na\\u00efve\"\n}"},
        {"above U+FFFF as a surrogate pair",
         {{"smile", "\xF0\x9F\x98\x80"}},
         "{\n    \"smile\": \"\\ud83d\\ude00\"\n}"},
        {"controls, quotes, backslash, slash, DEL, U+2028",
         {{"c", "/ \\ \" \n\t\b\f\r \x01 \x7F \xE2\x80\xA8"}},
         "{\n    \"c\": \"/ \\\\ \\\" \\n\\t\\b\\f\\r \\u0001 \\u007f \\u2028\"\n}"},
        {"order kept, not sorted",
         {{"b", "2"}, {"a", "1"}, {"", ""}},
         "{\n    \"b\": \"2\",\n    \"a\": \"1\",\n    \"\": \"\"\n}"},
        {"ill-formed UTF-8 becomes U+FFFD", {{"bad", "x\xFFy"}}, "{\n    \"bad\": \"x\\ufffdy\"\n}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_prompt_store(c.prompts), c.bytes) << c.label;
}

TEST(PromptStoreFormat, RoundTripKeepsTextsAndOrder) {
    PromptMap prompts;
    prompts["Z last-made first"] = "Line one\r\nLine two \xE2\x82\xAC \xF0\x9F\x98\x80";
    prompts["Caf\xC3\xA9"] = "R\xC3\xA9sum\xC3\xA9 \"quoted\" \\ back";
    prompts["A"] = "";
    const PromptMap back = parse_prompt_store(dump_prompt_store(prompts));
    EXPECT_EQ(back, prompts);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back.begin()->first, "Z last-made first");
}

TEST(PromptStoreFormat, ParsesFileOrderAndHandWrittenFormatting) {
    const PromptMap prompts =
        parse_prompt_store("\xEF\xBB\xBF{\"z\":\"1\",  \"a\" : \"caf\\u00e9\",\n\"m\":\"3\"}\n");
    ASSERT_EQ(prompts.size(), 3u);
    auto it = prompts.begin();
    EXPECT_EQ(it->first, "z");
    EXPECT_EQ((++it)->first, "a");
    EXPECT_EQ(it->second, "caf\xC3\xA9");
    EXPECT_EQ((++it)->first, "m");
}

TEST(PromptStoreFormat, DuplicateNameKeepsFirstPlaceAndLastText) {
    const PromptMap prompts = parse_prompt_store(R"({"a": "1", "b": "2", "a": "3"})");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts.begin()->first, "a");
    EXPECT_EQ(prompts.at("a"), "3");
}

TEST(PromptStoreFormat, RejectsWhatIsNotAnObjectOfTexts) {
    struct Case {
        const char* bytes;
        const char* message_part;
    };
    const Case cases[] = {
        {"", "parse error"},
        {"{\"a\": \"1\",", "parse error"},
        {"{\"a\": \"1\"} trailing", "parse error"},
        {"{\"a\": \"x\xFFy\"}", "parse error"},
        {"[\"a\", \"b\"]", "not an array"},
        {"\"text\"", "not a text"},
        {"null", "not null"},
        {"{\"a\": \"1\", \"b\": 2}", "the prompt 'b' is a number, not a text"},
        {"{\"a\": {\"nested\": \"x\"}}", "the prompt 'a' is an object, not a text"},
        {"{\"a\": null}", "the prompt 'a' is null, not a text"},
    };
    for (const auto& c : cases) {
        try {
            parse_prompt_store(c.bytes);
            ADD_FAILURE() << "accepted: " << c.bytes;
        } catch (const PromptStoreError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message_part), std::string::npos) << c.bytes << " -> " << what;
            EXPECT_EQ(what.find("[json.exception"), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace corvane
