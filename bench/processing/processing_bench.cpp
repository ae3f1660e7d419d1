// Recording start and processing latencies with the fake service answering at once, on the test desktop:
//   (a) stop command -> the transcription request wholly received by the service, for a take of N seconds;
//   (b) the chat answer back in the program -> the paste chord sent.
// The client and the keyboard facility are the real ones, wrapped only to read the clock.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/fake_openai_server.h"
#include "support/modal.h"
#include "support/scratch_dir.h"
#include "utils/corvane.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

struct Stamps {
    Clock::time_point chat_returned;
    Clock::time_point paste_sent;
};

class TimedClient : public OpenAIClient {
  public:
    TimedClient(std::shared_ptr<OpenAIClient> inner, Stamps& stamps)
        : inner_(std::move(inner)), stamps_(stamps) {}
    std::string transcribe(const TranscriptionRequest& r) override { return inner_->transcribe(r); }
    std::string chat(const std::string& m, const std::vector<ChatMessage>& msgs, int max_tokens) override {
        std::string out = inner_->chat(m, msgs, max_tokens);
        stamps_.chat_returned = Clock::now();
        return out;
    }

  private:
    std::shared_ptr<OpenAIClient> inner_;
    Stamps& stamps_;
};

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
        stamps_.paste_sent = Clock::now();
    }

  private:
    std::unique_ptr<GlobalKeyboard> inner_;
    Stamps& stamps_;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    test::ScratchDir scratch;
    test::ModalWatcher modals;
    test::FakeOpenAIServer fake;
    ::setenv("OPENAI_API_KEY", test::kFakeApiKey, 1);
    ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
    Corvane window;
    if (!window.startup_complete) return 1;
    Stamps stamps;
    window.client = std::make_shared<TimedClient>(window.client, stamps);
    window.remove_hotkeys();
    window.keyboard = std::make_unique<TimedKeyboard>(std::move(window.keyboard), stamps);

    std::vector<double> to_request, to_paste, start_call;
    for (int round = 0; round < rounds; ++round) {
        const std::size_t before = fake.requests().size();
        const auto start = Clock::now();
        window.toggle_recording(QStringLiteral("edit"));
        start_call.push_back(ms(Clock::now() - start));
        test::wait_until([] { return false; }, seconds * 1000);
        const auto stop = Clock::now();
        window.toggle_recording(QStringLiteral("edit"));
        if (!test::wait_until(
                [&] {
                    return window.processing_threads.running() == 0 &&
                           window.status_label->text() == QLatin1String("Status: Idle");
                },
                30000) ||
            fake.requests().size() != before + 2 || !modals.boxes.empty()) {
            std::fprintf(stderr, "the run did not complete cleanly\n");
            return 1;
        }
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
