// Word -> screen in live mode: the real main window, built here on the test desktop, records a take played
// into the virtual microphone and streams it over the shaped link to the stand-in of the service's live
// session. Each word of the stand-in names how much of the session's audio had reached it ("t12345 ": its
// first 12.345 s); the benchmark times when each first shows in the window's text area, and when the text
// area is next painted, and sets that against the moment the audio was captured.
//
//   bench_live_words [SECONDS=60] [--rounds N=2]
//
// The first round is the program's first live take (the session's module loaded, the first connection).
//
// Alignment: sample n of the recording was captured n / 16 kHz after its first, and the first no sooner than
// the start command began (the stream is opened by it; the null sink runs on the system's clock). That start
// is taken as the recording's start, so a figure is late by at most the time the command took to open the
// stream; the first block bounds it from the other side, as no block is returned before its 64 ms are in.
// The session's audio is the recording resampled to 24 kHz with nothing left out, so its seconds are the
// recording's, less the few milliseconds the resampler holds back (which make the figures later still).
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui/main_window/corvane.h"
#include "home_link.h"
#include "shaped_link.h"
#include "support/fake_openai_server.h"
#include "support/fake_realtime_server.h"
#include "support/modal.h"
#include "support/scratch_dir.h"
#include "support/sound_server.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace corvane {
namespace {

constexpr auto kCompletion = 150ms;
// Small enough that every append of the program crosses it at least once: one word per append.
constexpr auto kWordStep = 10ms;
// Words are taken as spoken at every point of this grid of the take's audio.
constexpr double kGridSeconds = 0.1;
constexpr double kGoalMs = 1500;

// The figures; the window's console lines go to the process's own standard output, set aside.
FILE* figures_out = stdout;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Runs the event loop until `t`, as the program's own loop would run.
void idle_until(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
    if (left.count() <= 0) return;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(left);
    loop.exec();
}

// A word the stand-in sent: how much of the session's audio it names, and when it went.
struct SentWord {
    double audio_seconds;
    Clock::time_point sent_at;
};

// Shared with the stand-in's thread.
struct WordLog {
    std::mutex mutex;
    std::vector<SentWord> sent;
    long long last_ms = -1;
};

// When the text area is painted; the paint of a change is the first at or after it.
class PaintClock : public QObject {
  public:
    std::vector<Clock::time_point> paints;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) paints.push_back(Clock::now());
        return QObject::eventFilter(watched, event);
    }
};

struct Change {
    Clock::time_point at;
    QString text;
};

// What one take left to read.
struct TakeRecord {
    Clock::time_point start;  // just before the start command
    Clock::time_point started;
    std::optional<Clock::time_point> first_block;  // when the first block's level was seen
    Clock::time_point stop;
    std::vector<Change> changes;
    std::vector<Clock::time_point> paints;
    std::vector<SentWord> sent;
};

struct Stats {
    std::size_t count = 0;
    double median = 0, p90 = 0, worst = 0;
};

Stats stats(std::vector<double> values) {
    Stats s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.count = values.size();
    s.median = values[values.size() / 2];
    s.p90 = values[std::min(values.size() - 1, values.size() * 9 / 10)];
    s.worst = values.back();
    return s;
}

void print(const char* what, const Stats& s) {
    std::fprintf(figures_out, "  %-52s %4zu  median %6.0f ms  p90 %6.0f ms  worst %6.0f ms\n", what, s.count,
                 s.median, s.p90, s.worst);
}

// The figures of one take.
struct Figures {
    std::vector<double> grid_text, grid_painted;  // a word spoken at each grid point
    std::vector<double> newest_text, newest_painted, to_stand_in, stand_in_to_text;
    double start_command_ms = 0, first_block_ms = 0, stop_to_final_ms = -1;
    std::size_t words_sent = 0, words_shown = 0;
};

Clock::time_point painted_at(const TakeRecord& take, Clock::time_point change) {
    const auto found = std::lower_bound(take.paints.begin(), take.paints.end(), change);
    return found == take.paints.end() ? change : *found;
}

// The first moment each word showed in the text area, by the audio it names (in ms).
std::map<long long, Clock::time_point> first_shown(const TakeRecord& take) {
    static const QRegularExpression word(QStringLiteral("(?:^|\\s)t(\\d+)(?=\\s|$)"));
    std::map<long long, Clock::time_point> shown;
    for (const Change& change : take.changes) {
        for (auto it = word.globalMatch(change.text); it.hasNext();)
            shown.emplace(it.next().captured(1).toLongLong(), change.at);
    }
    return shown;
}

Figures figures_of(const TakeRecord& take) {
    Figures f;
    f.start_command_ms = ms(take.started - take.start);
    f.first_block_ms = take.first_block ? ms(*take.first_block - take.start) : -1.0;
    const std::map<long long, Clock::time_point> shown = first_shown(take);
    const auto captured = [&take](double audio) { return take.start + seconds(audio); };
    f.words_sent = take.sent.size();
    f.words_shown = shown.size();
    for (const SentWord& word : take.sent) {
        const auto found = shown.find(std::llround(word.audio_seconds * 1000));
        if (found == shown.end()) continue;
        f.newest_text.push_back(ms(found->second - captured(word.audio_seconds)));
        f.newest_painted.push_back(ms(painted_at(take, found->second) - captured(word.audio_seconds)));
        f.to_stand_in.push_back(ms(word.sent_at - captured(word.audio_seconds)));
        f.stand_in_to_text.push_back(ms(found->second - word.sent_at));
    }
    // A word spoken at p is on the screen once a word naming p or later is: the earliest of those.
    std::vector<std::pair<double, Clock::time_point>> by_audio;
    for (const auto& [audio_ms, at] : shown)
        by_audio.emplace_back(static_cast<double>(audio_ms) / 1000.0, at);
    for (std::size_t i = by_audio.size(); i-- > 1;)
        by_audio[i - 1].second = std::min(by_audio[i - 1].second, by_audio[i].second);
    std::size_t next = 0;
    for (int step = 1; !by_audio.empty() && step * kGridSeconds <= by_audio.back().first; ++step) {
        const double p = step * kGridSeconds;
        while (by_audio[next].first < p)
            ++next;
        f.grid_text.push_back(ms(by_audio[next].second - captured(p)));
        f.grid_painted.push_back(ms(painted_at(take, by_audio[next].second) - captured(p)));
    }
    for (const Change& change : take.changes) {
        if (change.at > take.stop && change.text.startsWith(QStringLiteral("A part of"))) {
            f.stop_to_final_ms = ms(change.at - take.stop);
            break;
        }
    }
    return f;
}

class WordsBench {
  public:
    WordsBench(double take_seconds, int rounds)
        : take_seconds_(take_seconds), rounds_(rounds), live_(fake_), link_(live_.port(), bench::kHomeLink) {
        live_.set_completion_time(kCompletion);
        live_.set_transcriber([](const std::vector<std::int16_t>& samples, int rate) {
            char text[64];
            std::snprintf(text, sizeof text, "A part of %.1f seconds.",
                          static_cast<double>(samples.size()) / std::max(rate, 1));
            return std::string(text);
        });
        live_.set_deltas(kWordStep, [log = log_](const std::vector<std::int16_t>&, double audio) {
            const auto now = Clock::now();
            const long long audio_ms = std::llround(audio * 1000);
            const std::lock_guard<std::mutex> lock(log->mutex);
            // One word per append: the rest of its steps name the same audio.
            if (audio_ms == log->last_ms) return std::string();
            log->last_ms = audio_ms;
            log->sent.push_back({audio, now});
            return "t" + std::to_string(audio_ms) + " ";
        });
        test::write_file(scratch_.file(QStringLiteral("config/.env")), "LIVE_TRANSCRIPTION=True\n");
        ::setenv("OPENAI_API_KEY", test::kFakeApiKey, 1);
        ::setenv("OPENAI_BASE_URL", ("http://127.0.0.1:" + std::to_string(link_.port()) + "/v1").c_str(), 1);
    }

    int run() {
        Corvane window;
        if (!window.startup_complete) throw std::runtime_error("the window did not start");
        window.message_boxes().hook = [this](BoxKind, const QString& title, const QString& text) {
            std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
            ++boxes_;
            return true;
        };
        window.delivery().set_auto_paste(false);
        window.delivery().set_auto_copy(false);
        window.show();
        idle_until(Clock::now() + 1s);
        const std::string take_file = scratch_.file(QStringLiteral("take.wav"));
        // A steady tone first, so the first block of the recording is heard whenever it starts.
        test::Take take;
        take.square(1.0, 4000);
        const test::Take speech = bench::speech_like_take(take_seconds_ + 1.5);
        take.samples.insert(take.samples.end(), speech.samples.begin(), speech.samples.end());
        test::write_file(take_file, take.wav());
        double worst = 0;
        for (int round = 1; round <= rounds_; ++round) {
            const Figures f = figures_of(record_take(window, take_file));
            report(round, f);
            worst = std::max(worst, stats(f.grid_painted).worst);
        }
        const bool met = worst <= kGoalMs && boxes_ == 0;
        std::fprintf(
            figures_out,
            "goal: a word on the screen within %.0f ms of being spoken (worst, painted): %s (worst %.0f "
            "ms)\n",
            kGoalMs, met ? "met" : "not met", worst);
        return met ? 0 : 1;
    }

  private:
    TakeRecord record_take(Corvane& window, const std::string& take_file) {
        TakeRecord take;
        QPlainTextEdit* area = window.transcription_text();
        PaintClock paint_clock;
        area->viewport()->installEventFilter(&paint_clock);
        const QMetaObject::Connection watch = QObject::connect(area, &QPlainTextEdit::textChanged, area, [&] {
            take.changes.push_back({Clock::now(), area->toPlainText()});
        });
        test::audio::Child player({"paplay", "-d", "speaker", take_file});
        idle_until(Clock::now() + 500ms);

        Recorder& recorder = window.recorder();
        recorder.reset_input_level();
        std::atomic<bool> starting{true};
        std::atomic<Clock::rep> first_block{0};
        std::thread level_watch([&] {
            for (const auto until = Clock::now() + 3s; starting.load() && Clock::now() < until;) {
                if (recorder.input_level() > 0.0f) {
                    first_block = Clock::now().time_since_epoch().count();
                    return;
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        take.start = Clock::now();
        window.dictation().toggle_recording(Mode::transcribe);
        take.started = Clock::now();
        idle_until(take.start + seconds(take_seconds_));
        starting = false;
        level_watch.join();
        if (first_block.load() != 0)
            take.first_block = Clock::time_point(Clock::duration(first_block.load()));
        take.stop = Clock::now();
        window.dictation().toggle_recording(Mode::transcribe);
        test::wait_until([&] { return window.dictation().processing_threads_running() == 0; }, 30000);
        idle_until(Clock::now() + 500ms);
        player.wait();
        QObject::disconnect(watch);
        area->viewport()->removeEventFilter(&paint_clock);
        take.paints = std::move(paint_clock.paints);
        const std::lock_guard<std::mutex> lock(log_->mutex);
        take.sent = std::move(log_->sent);
        log_->sent.clear();
        return take;
    }

    void report(int round, const Figures& f) const {
        std::fprintf(figures_out, "round %d%s, %.0f s take: start command %.1f ms; ", round,
                     round == 1 ? " (the program's first live take)" : "", take_seconds_, f.start_command_ms);
        if (f.first_block_ms >= 0) {
            std::fprintf(figures_out,
                         "first block seen %.1f ms after its start (the recording began at most %.1f ms "
                         "after it)\n",
                         f.first_block_ms,
                         std::max(0.0, std::min(f.start_command_ms, f.first_block_ms - 64.0)));
        } else {
            std::fprintf(figures_out, "the first block's level was not seen\n");
        }
        std::fprintf(figures_out, "  the stand-in sent %zu words, %zu showed in the text area\n",
                     f.words_sent, f.words_shown);
        print("word -> text area, a word every 0.1 s of audio", stats(f.grid_text));
        print("word -> painted, a word every 0.1 s of audio", stats(f.grid_painted));
        print("newest audio of each word -> text area", stats(f.newest_text));
        print("newest audio of each word -> painted", stats(f.newest_painted));
        print("  of which captured -> word sent by the stand-in", stats(f.to_stand_in));
        print("  of which word sent -> text area", stats(f.stand_in_to_text));
        std::fprintf(
            figures_out,
            "  floor: the link's round trip, %.0f ms (the stand-in sends a word as its audio comes)\n",
            ms(2 * bench::kHomeLink.one_way_delay));
        std::fprintf(figures_out, "  stop -> final text in the text area: %.0f ms\n", f.stop_to_final_ms);
        std::fflush(figures_out);
    }

    const double take_seconds_;
    const int rounds_;
    test::ScratchDir scratch_;
    test::FakeOpenAIServer fake_;
    std::shared_ptr<WordLog> log_ = std::make_shared<WordLog>();
    test::FakeRealtimeServer live_;
    bench::ShapedLink link_;
    int boxes_ = 0;
};

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
    try {
        double take_seconds = 60;
        int rounds = 2;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--rounds" && i + 1 < argc) {
                rounds = std::max(1, std::atoi(argv[++i]));
            } else if (std::atof(arg.c_str()) > 0) {
                take_seconds = std::atof(arg.c_str());
            } else {
                throw std::runtime_error("usage: bench_live_words [SECONDS] [--rounds N]");
            }
        }
        corvane::bench::prepare_bench_environment();
        QApplication app(argc, argv);
        // The window's console lines would bury the figures.
        const int figures = ::dup(STDOUT_FILENO);
        corvane::figures_out = figures >= 0 ? ::fdopen(figures, "w") : nullptr;
        if (corvane::figures_out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
            throw std::runtime_error("cannot set the console aside");
        corvane::WordsBench bench(take_seconds, rounds);
        return bench.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_live_words: %s\n", e.what());
        return 2;
    }
}
