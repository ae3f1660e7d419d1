// The global keyboard facility on X11: passive key grabs on the root window, key state from the server,
// synthetic chords through the XTEST extension.
//
// The facility owns its X connection and one event thread. Chords are swallowed: the program that has the
// focus never sees a registered chord. Without a working display (DISPLAY unset, no server, or a server that
// went away) construction still succeeds and the operations throw KeyboardError saying why; add_hotkey opens
// a new connection whenever there is none, so a periodic re-registration recovers once a server answers.
// Chords registered on a lost connection stay listed (removing them succeeds) but never fire again.
//
// Threads: every Xlib call on the facility's connection happens on its event thread, which also owns all
// of the facility's state. Calls from other threads become tasks for that thread (a queue under one mutex,
// and a wake-up pipe beside the X socket in its poll) and wait for their result; calls from a callback,
// which runs on the event thread, are carried out directly. Keeping Xlib on one thread matters beyond
// tidiness: after a lost connection Xlib leaves the display locked to the thread that noticed, and any
// other thread touching it would block for good.
// So a callback must not wait for a thread that may itself be calling the facility (hand work on with a
// queued call instead), and the facility must not be destroyed from a callback. A callback already under
// way may still be running when remove_hotkey returns. The destructor waits for a running callback.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/global_keyboard.h"

namespace corvane {

class X11Keyboard final : public GlobalKeyboard {
  public:
    struct Options {
        // How long send() waits for the user to let go of every modifier before it gives up.
        std::chrono::milliseconds modifier_release_wait{1000};
        // Ask the server to report a held key as repeated presses without releases (XKB). Off, the facility
        // recognises the release+press pairs of plain autorepeat instead, as on servers without XKB.
        bool detectable_autorepeat = true;
    };

    X11Keyboard();
    explicit X11Keyboard(Options options);
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    Handle add_hotkey(const std::string& chord, Callback callback) override;
    Handle add_hotkey_with_release(const std::string& chord, Callback on_press, Callback on_release) override;
    void remove_hotkey(Handle handle) override;
    bool is_pressed(const std::string& key) override;
    void send(const std::string& chord) override;
    // The focused top-level window's WM_CLASS: the window manager's _NET_ACTIVE_WINDOW, else the input
    // focus (the window under the pointer while the focus follows it) or its nearest ancestor that has a
    // class.
    std::vector<std::string> focused_application() override;
    // Activates it through the window manager where there is one, and gives it the input focus.
    bool focus_earlier_window() override;
    // By the focused window's _NET_WM_PID.
    std::optional<bool> focus_is_ours() override;

  private:
    struct Connection;
    struct Hotkey {
        unsigned int keycode;
        unsigned int modifiers;  // as the server reports them, without NumLock and CapsLock
        std::shared_ptr<const Callback> callback;
        std::shared_ptr<const Callback> release;  // may be empty
        unsigned long connection_id;              // the connection that holds the grab
    };
    // A chord key's release not yet passed on: under plain autorepeat it may be the first half of a
    // repeat, which the press with the same time stamp shows.
    struct PendingRelease {
        unsigned int keycode;
        std::chrono::steady_clock::time_point due;
    };
    class Fd {
      public:
        explicit Fd(int fd = -1) : fd_(fd) {}
        ~Fd();
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        int get() const { return fd_; }
        void reset(int fd);

      private:
        int fd_;
    };

    // The focused top-level window with its WM_CLASS names; 0 and none when nothing is focused. Event thread.
    struct FocusedClient {
        unsigned long window = 0;
        std::vector<std::string> names;
    };
    FocusedClient focused_client();
    // focused_client(), remembering the window when it is another process's.
    FocusedClient note_focused_client();

    // Runs `task` on the event thread and hands back its result or its exception.
    template <typename Task>
    auto on_event_thread(Task task) -> decltype(task());

    // Event-thread side.
    void run_events();
    // Runs the chords' actions that came due; one that fails is reported and the others still run.
    static void run_actions(const std::vector<std::shared_ptr<const Callback>>& due);
    // How long the event loop may wait: until the first pending release is due, or for ever.
    int poll_timeout_ms() const;
    Connection& connect();
    Connection& live_connection();
    void drop_lost_connection();
    void throw_if_lost();
    void read_events(std::vector<std::shared_ptr<const Callback>>& due);
    // Moves the release callbacks owed for `keycode` into `due`.
    void release_key(unsigned int keycode, std::vector<std::shared_ptr<const Callback>>& due);
    // Releases whose wait for a repeat's press is over.
    void release_due(std::vector<std::shared_ptr<const Callback>>& due);
    void close_connection();
    void wake() const;

    const Options options_;
    Fd wake_read_;
    Fd wake_write_;
    std::thread thread_;

    // Shared with the callers' threads, under queue_mutex_.
    std::mutex queue_mutex_;
    std::vector<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::string start_failure_;  // why there is no event thread (then nothing else is used)
    // The last focused window of another process seen (at a chord, or activated by the window manager);
    // 0: none. Event thread.
    unsigned long earlier_window_ = 0;

    // The event thread's own.
    std::unique_ptr<Connection> connection_;
    unsigned long connection_id_ = 0;
    std::string failure_;  // why there is no working connection
    std::map<Handle, Hotkey> hotkeys_;
    // Release callbacks owed, by keycode, for presses that fired; and releases waiting to be told from
    // repeats.
    std::map<unsigned int, std::vector<std::shared_ptr<const Callback>>> owed_releases_;
    std::vector<PendingRelease> pending_releases_;
    Handle next_handle_ = 1;
    bool stopped_ = false;  // the connection is closed for good
};

}  // namespace corvane
