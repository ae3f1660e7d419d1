// Recording costs measured through the real window on the test desktop (virtual microphone, loopback fake
// service):
//   window_bench take-cpu [seconds] [runs]  CPU time of a take started with the start command, split into
//                                           its first 2 seconds (stream start, start cue) and the rest;
//                                           goal: the whole take costs at most 1.5 x what the same time
//                                           costs once the recording has settled (the rest's rate)
//   window_bench close [runs]               closing the window while a recording runs, from the close
//                                           request until the process has exited, against an idle close
//                                           (the floor); the recording file must be whole each time;
//                                           goal: under 500 ms
// Exit status 1 when a goal is missed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/main_window/corvane.h"
#include "support/fake_openai_server.h"
#include "support/modal.h"
#include "support/scratch_dir.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
    double min, median, max;
};

Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void print(const char* what, const Summary& s, const char* unit = "ms") {
    std::printf("  %-40s median %8.1f %s   min %8.1f   max %8.1f\n", what, s.median, unit, s.min, s.max);
}

double process_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return 1000.0 * static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Runs the event loop for `ms` milliseconds without polling, so the wait itself costs no CPU time.
void idle_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void use_fake_service(const test::FakeOpenAIServer& fake) {
    ::setenv("OPENAI_API_KEY", test::kFakeApiKey, 1);
    ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
}

// Boxes are counted, never shown: a polling box answerer would add CPU time of its own to the figures.
void count_boxes(Corvane& window, int& boxes) {
    window.message_boxes().hook = [&boxes](BoxKind, const QString& title, const QString& text) {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
        ++boxes;
        return true;
    };
}

int take_cpu(int argc, char** argv, double seconds, int runs) {
    QApplication app(argc, argv);
    test::ScratchDir scratch;
    test::FakeOpenAIServer fake;
    use_fake_service(fake);
    Corvane window;
    if (!window.startup_complete) return 2;
    int boxes = 0;
    count_boxes(window, boxes);
    window.delivery().set_auto_paste(false);
    window.delivery().set_auto_copy(false);
    window.show();
    idle_for(1000);

    constexpr double kStartMs = 2000.0;
    std::vector<double> start_rate, rest_rate, whole, settled_ratio;
    for (int run = 0; run < runs; ++run) {
        const double before = process_cpu_ms();
        window.dictation().toggle_recording(Mode::transcribe);
        idle_for(static_cast<int>(kStartMs));
        const double after_start = process_cpu_ms();
        idle_for(static_cast<int>(seconds * 1000.0 - kStartMs));
        const double after = process_cpu_ms();
        window.dictation().toggle_recording(Mode::transcribe);
        test::wait_until([&] { return window.dictation().processing_threads_running() == 0; }, 30000);
        idle_for(500);
        whole.push_back(after - before);
        start_rate.push_back(100.0 * (after_start - before) / kStartMs);
        rest_rate.push_back(100.0 * (after - after_start) / (seconds * 1000.0 - kStartMs));
        settled_ratio.push_back((after - before) /
                                std::max(rest_rate.back() / 100.0 * seconds * 1000.0, 0.1));
    }
    std::printf("take-cpu through the window, %.0f s takes, %d runs (CPU time of the whole process)\n",
                seconds, runs);
    print("take", summarise(whole));
    print("first 2 s (start cue), % of one core", summarise(start_rate), "%");
    print("rest of the take, % of one core", summarise(rest_rate), "%");
    const double ratio = summarise(settled_ratio).median;
    const bool ok = ratio <= 1.5 && boxes == 0;
    std::printf("  ratio take / the same time at the settled rate: %.2f; goal <= 1.5: %s\n", ratio,
                ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}

// One window in a child process of its own, closed by the same request the window manager sends, after
// `record_ms` of recording (or none at all, when negative). Writes the moment of the close request to
// `stamp_fd`; the parent times from there until the process has ended, so what the process does after
// the window has gone (threads joined, libraries torn down) counts too.
[[noreturn]] void closing_child(int argc, char** argv, const std::string& dir, int record_ms, int stamp_fd) {
    QApplication app(argc, argv);
    QDir::setCurrent(QString::fromStdString(dir));
    test::FakeOpenAIServer fake;
    use_fake_service(fake);
    int status = 0;
    {
        Corvane window;
        if (!window.startup_complete) std::_Exit(2);
        int boxes = 0;
        count_boxes(window, boxes);
        window.delivery().set_auto_paste(false);
        window.show();
        QTimer::singleShot(500, &window, [&] {
            if (record_ms >= 0) window.dictation().toggle_recording(Mode::edit);
            QTimer::singleShot(std::max(record_ms, 0), &window, [&] {
                const auto now = Clock::now().time_since_epoch().count();
                if (::write(stamp_fd, &now, sizeof now) != sizeof now) std::_Exit(2);
                window.close();
            });
        });
        QApplication::exec();
        status = boxes == 0 ? 0 : 3;
    }
    ::close(stamp_fd);
    std::exit(status);
}

struct Closed {
    double ms = 0.0;
    bool ok = false;
};

Closed time_close(int argc, char** argv, int record_ms) {
    QTemporaryDir dir;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        closing_child(argc, argv, dir.path().toStdString(), record_ms, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    Clock::rep stamp = 0;
    const bool stamped = ::read(pipe_fds[0], &stamp, sizeof stamp) == sizeof stamp;
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto ended = Clock::now();
    ::close(pipe_fds[0]);
    Closed closed;
    closed.ms = ms(ended - Clock::time_point(Clock::duration(stamp)));
    closed.ok = stamped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (record_ms >= 0) {
        // The close writes the recording: a header and whole 2048-byte blocks. (How many depends on the
        // sound server: a null sink that was idle delivers its first data up to 2 seconds late.)
        std::error_code error;
        const auto size = std::filesystem::file_size(
            QDir(dir.path()).filePath(QStringLiteral("tmp/temp_recording.wav")).toStdString(), error);
        closed.ok = closed.ok && !error && size >= 44 + 2048 && (size - 44) % 2048 == 0;
        if (!closed.ok) std::fprintf(stderr, "the recording file is not whole: %ju bytes\n", size);
    }
    return closed;
}

int close_times(int argc, char** argv, int runs) {
    std::vector<double> idle, recording;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        const Closed quiet = time_close(argc, argv, -1);
        const Closed busy = time_close(argc, argv, 2000);
        ok = ok && quiet.ok && busy.ok;
        idle.push_back(quiet.ms);
        recording.push_back(busy.ms);
    }
    std::printf("close request -> process ended, %d runs each\n", runs);
    print("idle window (floor)", summarise(idle));
    print("while recording (2 s take, file whole)", summarise(recording));
    const bool met = ok && summarise(recording).median < 500.0;
    std::printf("  goal: close while recording under 500 ms, recording file whole: %s\n",
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "take-cpu")
        return take_cpu(argc, argv, argc > 2 ? std::atof(argv[2]) : 10.0, argc > 3 ? std::atoi(argv[3]) : 3);
    if (mode == "close") return close_times(argc, argv, argc > 2 ? std::atoi(argv[2]) : 5);
    std::fprintf(stderr, "usage: window_bench take-cpu [seconds] [runs] | close [runs]\n");
    return 2;
}
