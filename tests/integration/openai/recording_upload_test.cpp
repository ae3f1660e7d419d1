// How a take reaches the loopback fake service: compressed, as WAV to a service that refuses the format, and
// in segments sent while it is still being recorded (fed here block by block, faster than speech).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/live_upload.h"
#include "app/recording_upload.h"
#include "core/openai_wire.h"
#include "platform/service/openai_client.h"
#include "support/fake_openai_server.h"
#include "support/generated_take.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using test::FakeOpenAIServer;
using test::FakeReply;
using test::kFakeApiKey;
using test::RecordedRequest;
using test::Take;

constexpr int kRate = 16000;

std::shared_ptr<OpenAIClient> client_of(const FakeOpenAIServer& fake) {
    OpenAIClientOptions options;
    options.base_url = fake.base_url();
    options.request_timeout = milliseconds(20'000);
    options.max_retries = 0;
    return make_openai_client(kFakeApiKey, std::move(options));
}

TranscriptionRequest form(const std::string& model = "gpt-transcribe") {
    TranscriptionRequest request;
    request.model = model;
    return request;
}

// Words the fake can read back from lossless audio: word k is a burst of square wave whose amplitude names
// it (1000 + 20 k), so a segment's transcript lists the words it holds, in order.
struct Words {
    Take take;
    int count = 0;

    Words& word(double seconds) {
        take.square(seconds, 1000 + 20 * count++);
        return *this;
    }
    Words& pause(double seconds) {
        take.silence(seconds);
        return *this;
    }
    std::string all() const {
        std::vector<std::string> words;
        for (int k = 0; k < count; ++k)
            words.push_back("w" + std::to_string(k));
        return join_transcripts(words);
    }
};

std::string words_in(const std::vector<std::int16_t>& samples, int) {
    std::vector<std::string> words;
    int last = -1;
    for (const std::int16_t s : samples) {
        const int k = (std::abs(s) - 1000) / 20;
        if (s == 0 || k == last) continue;
        last = k;
        words.push_back("w" + std::to_string(k));
    }
    return join_transcripts(words);
}

// Feeds `pcm` to `upload` in capture-sized blocks; `after_block` runs after each.
void feed(LiveUpload& upload, const std::string& pcm,
          const std::function<void(std::size_t)>& after_block = {}) {
    constexpr std::size_t kBlock = 2048;
    for (std::size_t at = 0; at < pcm.size(); at += kBlock) {
        upload.add_block(pcm.substr(at, kBlock));
        if (after_block) after_block(at + kBlock);
    }
}

bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(10'000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

TEST(RecordingUpload, TakesGoCompressedInTheChosenFormat) {
    FakeOpenAIServer fake;
    const Take take = Take{}.square(4.0, 3000).silence(0.5).square(5.5, 2000);
    const struct {
        UploadFormat format;
        const char* name;
        const char* type;
        std::size_t most_bytes;
        bool lossless;
    } cases[] = {
        {UploadFormat::ogg, "temp_recording.ogg", "audio/ogg", 10 * 5'000, false},
        {UploadFormat::flac, "temp_recording.flac", "audio/flac", 10 * 32'000, true},
        {UploadFormat::wav, "temp_recording.wav", "audio/wav", 44 + 10 * 32'000, true},
    };
    auto client = client_of(fake);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptionRequest request = form();
        request.file_bytes = take.wav();
        EXPECT_EQ(transcribe_recording(*client, request, UploadChoice{c.format}),
                  "Hello from the fake service.");
        const RecordedRequest sent = fake.requests().back();
        EXPECT_TRUE(sent.problems.empty()) << testing::PrintToString(sent.problems);
        EXPECT_EQ(sent.file_name, c.name);
        EXPECT_EQ(sent.file_type, c.type);
        EXPECT_LE(sent.file_bytes.size(), c.most_bytes);
        EXPECT_NEAR(sent.audio_seconds, 10.0, 1024.0 / kRate);
        if (c.lossless) {
            EXPECT_TRUE(sent.audio_samples == take.samples) << "the audio was changed";
        }
    }
}

TEST(RecordingUpload, AServiceThatRefusesTheFormatGetsTheSameTakeAsWavAndIsRemembered) {
    const Take take = Take{}.square(3.0, 3000);
    for (const int refusal : {400, 415}) {
        SCOPED_TRACE(refusal);
        FakeOpenAIServer fake;
        fake.set_accepted_formats({"wav", "mp3"});
        fake.set_refusal_status(refusal);
        auto client = client_of(fake);
        const UploadChoice choice{UploadFormat::ogg};
        TranscriptionRequest request = form();
        request.file_bytes = take.wav();

        EXPECT_EQ(transcribe_recording(*client, request, choice), "Hello from the fake service.");
        ASSERT_EQ(fake.requests().size(), 2u);
        EXPECT_EQ(fake.requests()[0].file_name, "temp_recording.ogg");
        EXPECT_EQ(fake.requests()[1].file_name, "temp_recording.wav");
        EXPECT_TRUE(fake.requests()[1].file_bytes == take.wav());
        EXPECT_TRUE(choice.wav_only->contains(fake.base_url()));

        // From then on WAV at once, for that service only.
        EXPECT_EQ(transcribe_recording(*client, request, choice), "Hello from the fake service.");
        ASSERT_EQ(fake.requests().size(), 3u);
        EXPECT_EQ(fake.requests()[2].file_name, "temp_recording.wav");
        EXPECT_FALSE(choice.wav_only->contains("http://127.0.0.1:1/v1"));
    }
    // Other refusals are the request's failure, and teach nothing.
    FakeOpenAIServer fake;
    fake.enqueue(
        FakeReply::error(401, "Incorrect API key provided", "invalid_request_error", "invalid_api_key"));
    auto client = client_of(fake);
    const UploadChoice choice{UploadFormat::ogg};
    TranscriptionRequest request = form();
    request.file_bytes = take.wav();
    EXPECT_THROW(transcribe_recording(*client, request, choice), ApiError);
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_FALSE(choice.wav_only->contains(fake.base_url()));
}

TEST(LiveUpload, SegmentsCutAtPausesJoinToTheWholeTakeWithNoneLostOrRepeated) {
    const struct {
        const char* name;
        Words words;
        std::size_t segments;
        // Whether every sample was sent (a silent tail is not), and whether every cut fell between words.
        bool all_audio_sent;
        bool cuts_between_words;
    } cases[] = {
        {"sentences with pauses",
         [] {
             Words w;
             for (int i = 0; i < 12; ++i)
                 w.word(1.2).word(1.3).pause(0.6);
             return w;
         }(),
         4, true, true},
        {"pauses only where the search spans are", Words{}.word(7.5).pause(0.4).word(7).pause(0.5).word(4), 2,
         true, true},
        {"no pause at all: cut inside a word", Words{}.word(15).word(14), 3, true, false},
        {"shorter than one segment: the stop sends all of it", Words{}.word(3.5).pause(1).word(3.5), 0, true,
         true},
        {"a silent end sends no tail", Words{}.word(8.8).pause(5.2), 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOpenAIServer fake;
        fake.set_audio_transcriber(words_in);
        LiveUpload upload(client_of(fake), form(), "", UploadChoice{UploadFormat::flac}, kRate);
        const std::string pcm = c.words.take.pcm();
        // Each segment reaches the service before the next is cut, as when speaking, so the order the
        // service heard them in is the take's.
        feed(upload, pcm, [&](std::size_t) {
            ASSERT_TRUE(wait_until([&] { return fake.requests().size() == upload.segments_sent(); }));
        });
        EXPECT_EQ(upload.segments_sent(), c.segments);
        const std::optional<std::string> text = upload.finish({});
        ASSERT_TRUE(text.has_value());

        // The service heard the take once, in order: its requests' audio adds up to it.
        std::vector<RecordedRequest> sent = fake.requests();
        std::sort(sent.begin(), sent.end(),
                  [](const auto& a, const auto& b) { return a.received_at < b.received_at; });
        std::vector<std::int16_t> heard;
        std::vector<std::string> texts;
        for (const RecordedRequest& r : sent) {
            heard.insert(heard.end(), r.audio_samples.begin(), r.audio_samples.end());
            texts.push_back(words_in(r.audio_samples, kRate));
        }
        if (c.all_audio_sent) {
            EXPECT_TRUE(heard == c.words.take.samples) << "audio lost or repeated";
        } else {
            EXPECT_TRUE(std::equal(heard.begin(), heard.end(), c.words.take.samples.begin()))
                << "audio lost or repeated";
        }
        EXPECT_EQ(*text, join_transcripts(texts));
        if (c.cuts_between_words) {
            EXPECT_EQ(*text, c.words.all());
        }
    }
}

TEST(LiveUpload, ASegmentIsSentWhileTheTakeGoesOnAndGivesItsTextToTheNext) {
    FakeOpenAIServer fake;
    fake.set_transcript("Spoken words.");
    Words words;
    for (int i = 0; i < 6; ++i)
        words.word(2).pause(0.6);
    LiveUpload upload(client_of(fake), form(), "Corvane", UploadChoice{UploadFormat::ogg}, kRate);
    const std::string pcm = words.take.pcm();
    bool heard_before_the_end = false;
    feed(upload, pcm, [&](std::size_t fed) {
        // Past the first segment's search span, the service hears from it before the take goes on.
        if (fed != 2048 * 200) return;
        heard_before_the_end = wait_until([&] { return !fake.requests().empty(); });
        // As when speaking, the answer comes before the next segment is cut.
        std::this_thread::sleep_for(milliseconds(500));
    });
    EXPECT_TRUE(heard_before_the_end);
    ASSERT_TRUE(upload.finish({}).has_value());
    const std::vector<RecordedRequest> sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].file_name, "temp_recording.ogg");
    EXPECT_EQ(sent[0].prompt, "Vocabulary: Corvane.");
    EXPECT_EQ(sent[1].prompt, "Vocabulary: Corvane. Spoken words.");
    // The rest, encoded while the take went on and begun again at the cut, holds what the segment did not.
    EXPECT_EQ(sent[1].file_name, "temp_recording.ogg");
    EXPECT_EQ(sent[0].audio_samples.size() + sent[1].audio_samples.size(), words.take.samples.size());
}

TEST(LiveUpload, CancelStopsEveryRequestAndNothingMoreIsSent) {
    FakeOpenAIServer fake;
    fake.enqueue(FakeReply::transcript("slow").after(milliseconds(15'000)));
    LiveUpload upload(client_of(fake), form(), "", UploadChoice{UploadFormat::ogg}, kRate);
    const std::string pcm = Take{}.square(13, 3000).pcm();
    feed(upload, pcm);
    ASSERT_TRUE(wait_until([&] { return fake.requests().size() == 1; }));
    upload.cancel();
    feed(upload, pcm);
    try {
        upload.finish({});
        ADD_FAILURE() << "a cancelled take finished";
    } catch (const ApiError& e) {
        EXPECT_STREQ(e.what(), "Request cancelled.");
    }
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(LiveUpload, AFailedSegmentLeavesTheWholeTakeToTheCaller) {
    FakeOpenAIServer fake;
    fake.enqueue(FakeReply::error(500, "The server had an error"));
    LiveUpload upload(client_of(fake), form(), "", UploadChoice{UploadFormat::ogg}, kRate);
    const std::string first = Take{}.square(13, 3000).pcm();
    feed(upload, first);
    ASSERT_TRUE(wait_until([&] { return fake.requests().size() == 1; }));
    // After the failure nothing more is cut or sent: the whole take goes again instead.
    std::this_thread::sleep_for(milliseconds(200));
    feed(upload, Take{}.square(30, 3000).pcm());
    EXPECT_EQ(upload.finish({}), std::nullopt);
    EXPECT_EQ(fake.requests().size(), 1u);

    // A take that went in one request fails with that request's failure: sending it again would be the same.
    FakeOpenAIServer refusing;
    refusing.enqueue(
        FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
    LiveUpload short_take(client_of(refusing), form(), "", UploadChoice{UploadFormat::ogg}, kRate);
    feed(short_take, Take{}.square(4, 3000).pcm());
    try {
        short_take.finish({});
        ADD_FAILURE() << "a refused take finished";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_EQ(refusing.requests().size(), 1u);
}

}  // namespace
}  // namespace corvane
