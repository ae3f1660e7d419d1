// How long a global chord takes from the key press to its callback, on a real X server.
//
// A second X connection presses Super, then J, through XTEST; the clock is read just before the J press is
// flushed to the server and again inside the callback. As a floor, the same is measured for a bare Xlib
// client that grabs Super+K and blocks in XNextEvent on a thread of its own. Also timed: is_pressed() from
// another thread, which is one hop to the facility's event thread and one round trip to the server.
//
// Run on a test display: . scripts/test-env.sh; corvane_test_env_start; build/bench/keyboard/keyboard_bench
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The moment the latest callback ran, handed from the callback's thread to the bench.
class Arrival {
  public:
    void mark() {
        std::lock_guard<std::mutex> lock(mutex_);
        at_ = Clock::now();
        ++count_;
        arrived_.notify_all();
    }
    // The arrival time of callback number `n` (counting from 1), or nothing after a second.
    bool wait(int n, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(1), [&] { return count_ >= n; })) return false;
        at = at_;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    Clock::time_point at_;
    int count_ = 0;
};

struct Summary {
    double median, p90, p99, max;
};

Summary summarise(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    return {at(0.5), at(0.9), at(0.99), micros.back()};
}

void print(const char* what, const Summary& s) {
    std::printf("%-38s median %7.1f us   p90 %7.1f us   p99 %7.1f us   max %7.1f us\n", what, s.median, s.p90,
                s.p99, s.max);
}

// Presses Super+key through XTEST `rounds` times; returns press-to-callback times in microseconds.
std::vector<double> time_chord(Display* presser, KeySym key, Arrival& arrival, int rounds, int& missed) {
    const KeyCode super = XKeysymToKeycode(presser, XK_Super_L);
    const KeyCode code = XKeysymToKeycode(presser, key);
    std::vector<double> micros;
    for (int i = 1; i <= rounds; ++i) {
        XTestFakeKeyEvent(presser, super, True, CurrentTime);
        XSync(presser, False);
        const Clock::time_point sent = Clock::now();
        XTestFakeKeyEvent(presser, code, True, CurrentTime);
        XFlush(presser);
        Clock::time_point arrived;
        const bool ok = arrival.wait(i, arrived);
        XTestFakeKeyEvent(presser, code, False, CurrentTime);
        XTestFakeKeyEvent(presser, super, False, CurrentTime);
        XSync(presser, False);
        if (ok) {
            micros.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
        } else {
            ++missed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return micros;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    const char* display_name = std::getenv("DISPLAY");
    if (display_name == nullptr || *display_name == '\0') {
        std::fprintf(stderr, "keyboard_bench needs an X display; DISPLAY is not set\n");
        return 2;
    }
    DisplayPtr presser(XOpenDisplay(nullptr));
    if (!presser) {
        std::fprintf(stderr, "keyboard_bench cannot open X display %s\n", display_name);
        return 2;
    }

    // The floor: a bare client that does nothing but wait for its grabbed chord.
    Arrival bare_arrival;
    DisplayPtr bare(XOpenDisplay(nullptr));
    const KeyCode k = XKeysymToKeycode(bare.get(), XK_k);
    XGrabKey(bare.get(), k, Mod4Mask, DefaultRootWindow(bare.get()), False, GrabModeAsync, GrabModeAsync);
    XSync(bare.get(), False);
    std::atomic<bool> bare_stop{false};
    std::thread bare_thread([&] {
        while (!bare_stop) {
            XEvent event;
            XNextEvent(bare.get(), &event);
            if (event.type == KeyPress && event.xkey.keycode == k) bare_arrival.mark();
        }
    });

    corvane::X11Keyboard keyboard;
    Arrival arrival;
    keyboard.add_hotkey("win+j", [&] { arrival.mark(); });

    int missed = 0;
    int bare_missed = 0;
    const std::vector<double> facility = time_chord(presser.get(), XK_j, arrival, rounds, missed);
    const std::vector<double> floor = time_chord(presser.get(), XK_k, bare_arrival, rounds, bare_missed);

    std::vector<double> query;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        keyboard.is_pressed("shift");
        query.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

    // Wake the bare client's blocking XNextEvent for the last time.
    bare_stop = true;
    XTestFakeKeyEvent(presser.get(), XKeysymToKeycode(presser.get(), XK_Super_L), True, CurrentTime);
    XTestFakeKeyEvent(presser.get(), k, True, CurrentTime);
    XTestFakeKeyEvent(presser.get(), k, False, CurrentTime);
    XTestFakeKeyEvent(presser.get(), XKeysymToKeycode(presser.get(), XK_Super_L), False, CurrentTime);
    XSync(presser.get(), False);
    bare_thread.join();

    if (facility.empty() || floor.empty()) {
        std::fprintf(stderr, "no chord arrived (facility missed %d, bare client missed %d)\n", missed,
                     bare_missed);
        return 1;
    }
    std::printf("keyboard_bench: %d presses each on %s\n", rounds, display_name);
    const Summary f = summarise(facility);
    const Summary b = summarise(floor);
    print("chord -> facility callback", f);
    print("chord -> bare Xlib client (floor)", b);
    print("is_pressed() from another thread", summarise(query));
    std::printf("facility / floor (median)              %.2f\n", f.median / b.median);
    std::printf("missed chords: facility %d, bare client %d\n", missed, bare_missed);
    std::printf("goal: chord -> callback under 5 ms at p99: %s\n",
                f.p99 < 5000.0 && missed == 0 ? "met" : "NOT met");
    return 0;
}
