/*
 * Checks the prompt store as JSON text in both directions, and the ordered map that holds it in
 * memory. dump_prompt_store is compared with exact bytes, parse_prompt_store with maps and error
 * messages, and a round trip over fixed and generated stores ties the two together.
 * read_prompt_store is then held to the same results on real files. The order of the prompts
 * counts throughout: it comes from the file or from insertion, not from sorting, and the last test
 * follows it through erasures.
 */
#include "core/prompt_store_format.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/scratch_dir.h"

namespace corvane {
namespace {

using test::ScratchDir;
using test::write_file;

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
    // A store sorted by name would begin with "A", so this shows that the order of insertion
    // survives both the writing and the reading.
    EXPECT_EQ(back.begin()->first, "Z last-made first");
}

TEST(PromptStoreFormat, ParsesFileOrderAndHandWrittenFormatting) {
    // The input opens with a UTF-8 byte order mark, has uneven spacing and ends in a newline; all
    // of this must be accepted.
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
    // The second "a" replaces the text but does not move the name: the result is a with "3", then
    // b with "2".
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
    // A syntax error outranks a wrong type: {"a": 1 and [1, 2 fail on both counts and must be
    // reported as parse errors, so a wrong type may be reported only once the rest of the input
    // has been checked. When several values are wrong the first is named: with a as an array and c
    // as a number, the message is about a, and the object inside the array is not mentioned.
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
        {"{\"a\": [1, {\"b\": 2}], \"c\": 3}", "the prompt 'a' is an array, not a text"},
        {"{\"a\": 1", "parse error"},
        {"[1, 2", "parse error"},
    };
    for (const auto& c : cases) {
        try {
            parse_prompt_store(c.bytes);
            ADD_FAILURE() << "accepted: " << c.bytes;
        } catch (const PromptStoreError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message_part), std::string::npos) << c.bytes << " -> " << what;
            // nlohmann::json opens its exception texts with this tag, which must not show through
            // in the message.
            EXPECT_EQ(what.find("[json.exception"), std::string::npos) << what;
        }
    }
}

TEST(PromptStoreFormat, DeepNestingIsRejectedWithoutRecursion) {
    // The value is 200,000 arrays inside one another. Code that takes a stack frame for each
    // level, in parsing or in freeing the result, could run out of stack here instead of throwing.
    const std::string deep = "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
    try {
        parse_prompt_store(deep);
        ADD_FAILURE() << "accepted";
    } catch (const PromptStoreError& e) {
        EXPECT_STREQ(e.what(), "the prompt 'a' is an array, not a text");
    }
}

// Names and texts from the pieces the writer escapes, in every mix: what is written reads back the same,
// and writing it again gives the same bytes.
TEST(PromptStoreFormat, GeneratedStoresRoundTrip) {
    static const char* const pieces[] = {"a",
                                         "Z ",
                                         "\"",
                                         "\\",
                                         "/",
                                         "\n",
                                         "\r\n",
                                         "\t",
                                         "\x01",
                                         "\x7F",
                                         "caf\xC3\xA9",
                                         "\xE2\x80\xA8",
                                         "\xF0\x9F\x98\x80",
                                         "{}",
                                         ": ",
                                         ","};
    // The fixed seed gives the same stores on every run, so a failing round can be repeated.
    // Taking remainders of the raw numbers, not a standard distribution, keeps them the same
    // across standard libraries too.
    std::mt19937 rng(4242);
    auto text = [&] {
        // Zero to five pieces are joined, so empty names and texts occur as well.
        std::string out;
        for (int i = static_cast<int>(rng() % 6); i > 0; --i)
            out += pieces[rng() % std::size(pieces)];
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        PromptMap prompts;
        // Zero to four assignments are made, and a name drawn twice overwrites the earlier text,
        // so the map may hold fewer entries than were drawn.
        for (int i = static_cast<int>(rng() % 5); i > 0; --i)
            prompts[text()] = text();
        const std::string bytes = dump_prompt_store(prompts);
        const PromptMap back = parse_prompt_store(bytes);
        ASSERT_EQ(back, prompts) << bytes;
        // Comparing the bytes as well as the maps shows that the order came back too, whatever map
        // equality looks at.
        ASSERT_EQ(dump_prompt_store(back), bytes);
    }
}

TEST(PromptStoreFormat, ReadsTheFileAsTheBytesParserDoes) {
    ScratchDir scratch;
    const std::string path = scratch.file("config/prompts.json");
    PromptMap prompts;
    // This text is 3,145,728 letters and then a two-byte character, so a read that stops early
    // loses the end of the text and the prompt after it.
    prompts["Huge"] = std::string(3 << 20, 'x') + "\xC3\xA9";
    prompts["Small"] = "s";
    write_file(path, dump_prompt_store(prompts));
    EXPECT_EQ(read_prompt_store(path), prompts);

    write_file(path, "{\"a\": 1}");
    EXPECT_THROW(read_prompt_store(path), PromptStoreError);
    // The handler for PromptStoreError stands before the one for std::runtime_error because the
    // first that fits is taken: the general one placed first would also catch a store error
    // derived from it.
    try {
        read_prompt_store(scratch.file("config/missing.json"));
        ADD_FAILURE() << "read a missing file";
    } catch (const PromptStoreError&) {
        ADD_FAILURE() << "a missing file is not a malformed store";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), scratch.file("config/missing.json") + ": No such file or directory");
    }
}

// Every lookup after any mix of appends, updates and erasures finds the entry that is there, in order.
TEST(PromptMapTest, LookupsFollowAppendsAndErasures) {
    // Traced through: erasing b leaves a, c, d; assigning b again puts it at the end; assigning c
    // changes its text in place; erasing a leaves c, d, b. Each erasure moves later entries
    // forward, so a lookup that relied on an old position would find the wrong entry or none.
    PromptMap prompts{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
    EXPECT_EQ(prompts.erase("b"), 1u);
    EXPECT_EQ(prompts.erase("b"), 0u);
    prompts["b"] = "5";
    prompts["c"] = "6";
    EXPECT_EQ(prompts.erase("a"), 1u);
    const std::vector<PromptMap::value_type> expected = {{"c", "6"}, {"d", "4"}, {"b", "5"}};
    EXPECT_EQ(std::vector<PromptMap::value_type>(prompts.begin(), prompts.end()), expected);
    for (const auto& [name, text] : expected) {
        ASSERT_NE(prompts.find(name), prompts.end()) << name;
        EXPECT_EQ(prompts.find(name)->second, text);
        EXPECT_EQ(prompts.at(name), text);
    }
    EXPECT_EQ(prompts.find("a"), prompts.end());
    EXPECT_THROW(prompts.at("a"), std::out_of_range);
}

}  // namespace
}  // namespace corvane
