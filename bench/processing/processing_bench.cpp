// Recording start and processing latencies with the fake service answering at once, on the test desktop:
//   (a) stop command -> the transcription request wholly received by the service, for a take of N seconds;
//   (b) the chat answer back in the program -> the paste chord sent;
//   with "long" first: the stop command -> the last segment's request received, for a half-hour take.
// The client and the keyboard facility are the real ones, wrapped only to read the clock.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/recording_segments.h"
#include "gui/main_window/corvane.h"
#include "support/fake_openai_server.h"
#include "support/generated_take.h"
#include "support/modal.h"
#include "support/scratch_dir.h"
#include "support/sound_server.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by the two wrappers below: one writes each field, and main reads both once a round has
// settled. The next round overwrites them, so a difference has to be taken before that.
struct Stamps {
    Clock::time_point chat_returned;
    Clock::time_point paste_sent;
};

// Passes every call to the wrapped client and stamps only the return of chat, where interval (b)
// begins. Transcriptions need no stamp here, because the fake service records when each request
// arrived.
class TimedClient : public OpenAIClient {
  public:
    TimedClient(std::shared_ptr<OpenAIClient> inner, Stamps& stamps)
        : inner_(std::move(inner)), stamps_(stamps) {}
    std::string transcribe(const TranscriptionRequest& r) override { return inner_->transcribe(r); }
    std::string chat(const std::string& m, const std::vector<ChatMessage>& msgs, int max_tokens) override {
        std::string out = inner_->chat(m, msgs, max_tokens);
        // Taken after the inner call returns, so the service's answering time stays out of (b). If
        // that call throws, the earlier stamp remains.
        stamps_.chat_returned = Clock::now();
        return out;
    }

  private:
    std::shared_ptr<OpenAIClient> inner_;
    Stamps& stamps_;
};

// Forwards the whole keyboard interface, so hotkeys and key state behave as with the wrapped
// object; send alone is timed.
class TimedKeyboard : public GlobalKeyboard {
  public:
    TimedKeyboard(std::unique_ptr<GlobalKeyboard> inner, Stamps& stamps)
        : inner_(std::move(inner)), stamps_(stamps) {}
    Handle add_hotkey(const std::string& c, Callback cb) override {
        return inner_->add_hotkey(c, std::move(cb));
    }
    void remove_hotkey(Handle h) override { inner_->remove_hotkey(h); }
    bool is_pressed(const std::string& k) override { return inner_->is_pressed(k); }
    void send(const std::string& chord) override {
        inner_->send(chord);
        // Stamped once the inner send has returned, so (b) includes the cost of sending. With
        // several chords in a round, the last one counts.
        stamps_.paste_sent = Clock::now();
    }

  private:
    std::unique_ptr<GlobalKeyboard> inner_;
    Stamps& stamps_;
};

// Keeps fractions: 1,500,000 ns becomes 1.5, not 1.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's rounds keep their order. With an even count it takes the
// upper of the two middle values: {1, 2, 3, 4} gives index 2, which is 3. The list must hold at
// least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A half-hour take as the recorder holds it when stopped, with pauses on the ten-minute marks so it goes in
// three segments: the stop command until the service has received the last segment's request, against a
// floor of the same three segment files sent by the same client, three at once, with nothing to write, read
// or cut.
int long_take(Corvane& window, test::FakeOpenAIServer& fake, test::ModalWatcher& modals, int rounds) {
    const test::Take take = test::minute_coded_take(30, {600, 1200});
    const std::string pcm = take.pcm();
    std::vector<std::string> blocks;
    // The last block may be shorter than 2048 bytes, since substr stops at the end of the data.
    for (std::size_t at = 0; at < pcm.size(); at += 2048)
        blocks.push_back(pcm.substr(at, 2048));
    const std::string file = take.wav();
    const PcmAudio audio = parse_pcm_wav(file);
    const std::vector<std::size_t> bounds = segment_bounds(audio);
    // Neighbouring bounds enclose one segment, so there is one fewer segment than bounds: four
    // bounds make three segments.
    std::vector<TranscriptionRequest> segments(bounds.size() - 1);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        segments[i].model = "whisper-1";
        segments[i].file_bytes = segment_wav(audio, bounds[i], bounds[i + 1]);
    }
    // Looks only at requests from index `from` on, which leaves out earlier rounds. It takes the
    // latest arrival, not the last entry's, and returns the clock's epoch if nothing new came in.
    const auto last_received = [&fake](std::size_t from) {
        Clock::time_point last{};
        const auto requests = fake.requests();
        for (std::size_t i = from; i < requests.size(); ++i)
            last = std::max(last, requests[i].received_at);
        return last;
    };

    std::vector<double> to_last, floor;
    for (int round = 0; round < rounds; ++round) {
        std::size_t before = fake.requests().size();
        const auto start = Clock::now();
        // One thread per segment, so the requests overlap. The references they capture stay valid
        // because all threads are joined within the round, and joining also means every call has
        // returned before the arrival times are read.
        std::vector<std::thread> senders;
        for (const TranscriptionRequest& segment : segments)
            senders.emplace_back([&window, &segment] { window.dictation().client()->transcribe(segment); });
        for (std::thread& sender : senders)
            sender.join();
        floor.push_back(ms(last_received(before) - start));

        // Counted again because the floor run has just added its own requests; with three
        // segments, a count of 0 before it is 3 here.
        before = fake.requests().size();
        window.dictation().set_current_button_mode(Mode::transcribe);
        window.recorder().hold_blocks(blocks);
        // Read before the stop call, so whatever that call does itself is part of the measured
        // time.
        const auto stop = Clock::now();
        window.dictation().stop_recording();
        // A round counts only if the threads have ended and the status is idle within two minutes,
        // exactly one request per segment arrived, and no dialog appeared. A missing or repeated
        // request would otherwise distort the median unnoticed.
        if (!test::wait_until(
                [&] {
                    return window.dictation().processing_threads_running() == 0 &&
                           window.status_label()->text() == QLatin1String("Status: Idle");
                },
                120000) ||
            fake.requests().size() != before + segments.size() || !modals.boxes.empty()) {
            std::fprintf(stderr, "the run did not complete cleanly\n");
            return 1;
        }
        to_last.push_back(ms(last_received(before) - stop));
    }
    std::printf("30-minute take (%zu bytes), %zu segments, %d rounds\n", file.size(), segments.size(),
                rounds);
    std::printf("stop -> last segment's request received: median %.0f ms (min %.0f, max %.0f)\n",
                median(to_last), *std::min_element(to_last.begin(), to_last.end()),
                *std::max_element(to_last.begin(), to_last.end()));
    std::printf("floor, the segments sent at once:         median %.0f ms (min %.0f, max %.0f)\n",
                median(floor), *std::min_element(floor.begin(), floor.end()),
                *std::max_element(floor.begin(), floor.end()));
    // Medians of 300 ms and 200 ms print 1.50: the program's own work adds half the bare sending
    // time.
    std::printf("ratio: %.2f\n", median(to_last) / median(floor));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool long_mode = argc > 1 && std::string(argv[1]) == "long";
    // Dropping the word "long" moves the remaining arguments down one place, so in "long 5" the 5
    // becomes argv[1] and is read as the number of rounds. Without "long", argv[1] is the take's
    // length in seconds and argv[2] the rounds.
    if (long_mode) {
        --argc;
        ++argv;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    test::ScratchDir scratch;
    test::ModalWatcher modals;
    // Created ahead of the window because its address goes into the environment before the window
    // is built.
    test::FakeOpenAIServer fake;
    ::setenv("OPENAI_API_KEY", test::kFakeApiKey, 1);
    ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
    Corvane window;
    if (!window.startup_complete) return 1;
    Stamps stamps;
    // The argument is evaluated first, so the wrapper receives the client in use up to now and
    // then takes its place.
    window.dictation().use_client(std::make_shared<TimedClient>(window.dictation().client(), stamps));
    window.triggers().remove_hotkeys();
    // The inner use_keyboard(nullptr) hands back the installed keyboard, which is wrapped; the
    // outer call then installs the wrapper.
    window.triggers().use_keyboard(
        std::make_unique<TimedKeyboard>(window.triggers().use_keyboard(nullptr), stamps));

    if (long_mode) return long_take(window, fake, modals, argc > 1 ? std::atoi(argv[1]) : 3);

    std::vector<double> to_request, to_paste, start_call;
    // Something to hear: a take without speech is not sent.
    const std::string tone = scratch.file(QStringLiteral("tone.wav"));
    // The tone has to outlast the recording. For a 10 s take it lasts 13 s, while recording runs
    // from about 0.5 s to 10.5 s after the player starts.
    test::write_file(tone, test::Take{}.square(seconds + 3.0, 8000).wav());
    for (int round = 0; round < rounds; ++round) {
        const std::size_t before = fake.requests().size();
        const test::audio::Child player({"paplay", "-d", "speaker", tone});
        // A condition that is never true turns the wait into a plain pause, here half a second for
        // the player to get going before recording starts.
        test::wait_until([] { return false; }, 500);
        const auto start = Clock::now();
        window.dictation().toggle_recording(Mode::edit);
        start_call.push_back(ms(Clock::now() - start));
        test::wait_until([] { return false; }, seconds * 1000);
        const auto stop = Clock::now();
        window.dictation().toggle_recording(Mode::edit);
        // Edit mode costs two requests per round, the transcription and then the chat, hence the
        // exact count of `before + 2`.
        if (!test::wait_until(
                [&] {
                    return window.dictation().processing_threads_running() == 0 &&
                           window.status_label()->text() == QLatin1String("Status: Idle");
                },
                30000) ||
            fake.requests().size() != before + 2 || !modals.boxes.empty()) {
            std::fprintf(stderr, "the run did not complete cleanly\n");
            return 1;
        }
        // `before` was the count at the start of the round, so it is also the index of the round's
        // first request, the transcription.
        to_request.push_back(ms(fake.requests()[before].received_at - stop));
        to_paste.push_back(ms(stamps.paste_sent - stamps.chat_returned));
    }
    std::printf("take %d s, %d rounds\n", seconds, rounds);
    std::printf("toggle -> capture stream running (the start command's own time): median %.1f ms\n",
                median(start_call));
    std::printf(
        "(a) stop -> transcription request received: median %.1f ms (min %.1f, max %.1f); goal < 100 ms\n",
        median(to_request), *std::min_element(to_request.begin(), to_request.end()),
        *std::max_element(to_request.begin(), to_request.end()));
    std::printf(
        "(b) chat answer -> paste chord sent:       median %.1f ms (min %.1f, max %.1f); goal < 20 ms\n",
        median(to_paste), *std::min_element(to_paste.begin(), to_paste.end()),
        *std::max_element(to_paste.begin(), to_paste.end()));
    return 0;
}
