/*
 * Checks how a list of the service's models turns into warnings about the models in use. A list
 * and a date give the notices, a notice gives its title, text and tooltip line, and a record of
 * the models noticed on a day is written and read back. Separate tests cover the choice of a
 * replacement model and the sorting of model ids into transcription and chat. The functions that
 * depend on the day are given it as an argument, so the tests need neither a clock nor a network
 * and share only one fixed date.
 */
#include "core/model_notices.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The day all expectations count from. Sixty days later is 2027-02-15 (14 days left in December,
// 31 in January, 15 in February), so the dates below sit exactly on the limit and one day past it.
const QDate kToday(2026, 12, 17);

TEST(ModelNotices, DueForModelsShuttingDownSoonOrMissing) {
    // An empty date means that no shutdown is announced. Such a model is listed and stays, unlike
    // one that is absent from the list altogether.
    const std::vector<ListedModel> listed = {{"whisper-1", "2027-02-15"},   {"gpt-4o", "2027-01-14"},
                                             {"gpt-4o-mini", "2027-02-16"}, {"gpt-transcribe", ""},
                                             {"o1-mini", "2026-12-01"},     {"gpt-5", "2026-12-17"}};
    struct Case {
        const char* label;
        QStringList in_use;
        std::vector<std::pair<QString, QString>> notices;  // model, shutdown date ("" when missing)
    };
    // Both ends of the rule are covered: 60 days ahead is due and 61 is not, while today and any
    // past date are due too. Rows expecting no notice prove that listed models without a near date
    // stay silent.
    const Case cases[] = {
        {"60 days ahead is due", {"whisper-1", "gpt-transcribe"}, {{"whisper-1", "2027-02-15"}}},
        {"61 days ahead is not", {"gpt-transcribe", "gpt-4o-mini"}, {}},
        {"both due", {"whisper-1", "gpt-4o"}, {{"whisper-1", "2027-02-15"}, {"gpt-4o", "2027-01-14"}}},
        {"past and today's dates are due",
         {"o1-mini", "gpt-5"},
         {{"o1-mini", "2026-12-01"}, {"gpt-5", "2026-12-17"}}},
        {"missing from the list", {"gpt-transcribe", "gpt-9"}, {{"gpt-9", ""}}},
        {"ids are case-sensitive", {"Whisper-1", "gpt-transcribe"}, {{"Whisper-1", ""}}},
        {"one notice for a model used twice", {"gpt-9", "gpt-9"}, {{"gpt-9", ""}}},
        {"an empty name gets none", {"", "gpt-transcribe"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<QString, QString>> got;
        for (const ModelNotice& n : model_notices(c.in_use, listed, kToday))
            got.emplace_back(n.model, n.shutdown.toString(Qt::ISODate));
        EXPECT_EQ(got, c.notices) << c.label;
    }
}

TEST(ModelNotices, ReplacementIsTheDefaultOfItsKindElseTheFirstListedThatStays) {
    using Listed = std::optional<std::vector<ListedModel>>;
    // gpt-live-transcribe stands before gpt-transcribe and has no shutdown date, so the first row
    // would fail if the first listed model were taken before the default was looked for.
    const Listed current = std::vector<ListedModel>{
        {"whisper-1", "2027-02-15"}, {"gpt-4o", "2027-01-14"}, {"gpt-live-transcribe", ""},
        {"gpt-transcribe", ""},      {"gpt-5.4", ""},          {"gpt-5.4-mini", ""}};
    // A compatible service: its own models, none of ours.
    const Listed groq = std::vector<ListedModel>{
        {"llama-3.3-70b", ""}, {"whisper-large-v3", "2027-01-01"}, {"whisper-large-v3-turbo", ""}};
    struct Case {
        const char* label;
        const char* model;
        ModelKind kind;
        Listed listed;
        // Empty when there is nothing to suggest, either because no other model of the kind is
        // listed or because the default is the very model to be replaced.
        const char* replacement;
    };
    // A missing list and an empty one both lead to the default, since neither says what the
    // service offers. Among listed models, one without a date goes before one with a far date even
    // when it comes later: gpt-5 is chosen over gpt-4o with 2031.
    const Case cases[] = {
        {"retiring transcription model", "whisper-1", ModelKind::transcription, current, "gpt-transcribe"},
        {"retiring chat model", "gpt-4o", ModelKind::chat, current, "gpt-5.4-mini"},
        {"no list yet: the default", "whisper-1", ModelKind::transcription, std::nullopt, "gpt-transcribe"},
        {"an empty list says nothing", "gpt-4o", ModelKind::chat, std::vector<ListedModel>{}, "gpt-5.4-mini"},
        {"default not listed: the first listed of its kind that stays, never a live model",
         "whisper-large-v3", ModelKind::transcription, groq, "whisper-large-v3-turbo"},
        {"default not listed, chat", "gpt-4o", ModelKind::chat, groq, "llama-3.3-70b"},
        {"one with no shutdown announced before one far off", "gpt-9", ModelKind::chat,
         std::vector<ListedModel>{{"gpt-4o", "2031-01-14"}, {"gpt-5", ""}}, "gpt-5"},
        {"the default itself missing", "gpt-transcribe", ModelKind::transcription,
         std::vector<ListedModel>{{"whisper-1", ""}}, "whisper-1"},
        {"nothing else of its kind", "gpt-transcribe", ModelKind::transcription,
         std::vector<ListedModel>{{"gpt-transcribe", "2027-01-01"}, {"gpt-5.4", ""}}, ""},
        {"the default without a list, when it is the model", "gpt-5.4-mini", ModelKind::chat, std::nullopt,
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replacement_model(QString::fromLatin1(c.model), c.kind, c.listed, kToday),
                  QString::fromLatin1(c.replacement))
            << c.label;
    }
}

TEST(ModelNotices, TextsNameTheModelTheDateAndWhereToChange) {
    const ModelNotice soon{"whisper-1", QDate(2027, 2, 15)};
    const ModelNotice gone{"o1-mini", QDate(2026, 12, 1)};
    // An invalid date is the mark of a model that the service does not list; title, text and
    // tooltip all depend on it.
    const ModelNotice missing{"gpt-9", QDate()};
    EXPECT_EQ(model_notice_title(soon), "Model Retirement");
    EXPECT_EQ(model_notice_title(missing), "Model Not Available");
    EXPECT_EQ(model_notice_text(soon, kToday),
              "The service shuts down the model whisper-1 on 2027-02-15; requests to it will then fail.\n\n"
              "To choose another model, use Settings > Adjust AI Models.");
    // The same kind of notice as above, but the date lies before the day passed in, which switches
    // the wording to the past.
    EXPECT_EQ(model_notice_text(gone, kToday),
              "The service shut down the model o1-mini on 2026-12-01; requests to it fail.\n\n"
              "To choose another model, use Settings > Adjust AI Models.");
    EXPECT_EQ(model_notice_text(missing, kToday),
              "The service does not offer the model gpt-9; requests to it will fail.\n\n"
              "To choose another model, use Settings > Adjust AI Models.");
    // One line per notice in the order given, with a line break between them and none at the end.
    EXPECT_EQ(model_notice_tooltip({soon, gone, missing}, kToday),
              "whisper-1 shuts down on 2027-02-15\no1-mini was shut down on 2026-12-01\n"
              "gpt-9 is not offered by the service");
    EXPECT_EQ(model_notice_tooltip({}, kToday), "");
}

TEST(ModelNotices, RecordKeepsOnlyTheDayAsked) {
    // The names go in unsorted and come out sorted, one line each. "my model" shows that a name
    // may contain a blank, so only the first blank of a line can separate date and name.
    const std::string record = notice_record({"whisper-1", "my model"}, kToday);
    EXPECT_EQ(record, "2026-12-17 my model\n2026-12-17 whisper-1\n");
    EXPECT_EQ(models_noticed_on(record, kToday), (std::set<QString>{"whisper-1", "my model"}));
    EXPECT_TRUE(models_noticed_on(record, kToday.addDays(1)).empty());
    // Only the second line counts: the first is from another day, "garbage" has no date, and the
    // last has a date but no name.
    EXPECT_EQ(models_noticed_on("2026-12-16 gpt-4o\r\n2026-12-17 gpt-4o\ngarbage\n2026-12-17 \n", kToday),
              (std::set<QString>{"gpt-4o"}));
    EXPECT_TRUE(models_noticed_on("", kToday).empty());
}

TEST(ModelNotices, TranscriptionAndChatModelsById) {
    // No row is both kinds, and several are neither. The "gpt-" start alone does not make a chat
    // model, as gpt-image-1 and gpt-4o-transcribe show, and o1-mini is told from
    // omni-moderation-latest.
    const struct {
        const char* id;
        bool transcription;
        bool chat;
    } cases[] = {
        {"whisper-1", true, false},
        {"gpt-4o-transcribe", true, false},
        {"whisper-large-v3", true, false},
        {"gpt-4o", false, true},
        {"o1-mini", false, true},
        {"text-embedding-3-small", false, false},
        {"tts-1", false, false},
        {"dall-e-3", false, false},
        {"omni-moderation-latest", false, false},
        {"gpt-image-1", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_transcription_model(c.id), c.transcription) << c.id;
        EXPECT_EQ(is_chat_model(c.id), c.chat) << c.id;
    }
}

}  // namespace
}  // namespace corvane
