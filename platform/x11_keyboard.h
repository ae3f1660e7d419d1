// The global keyboard facility on X11: passive key grabs on the root window, key state from the server,
// synthetic chords through the XTEST extension.
//
// The facility owns its X connection and one event thread. Chords are swallowed: the program that has the
// focus never sees a registered chord. Without a working display (DISPLAY unset, no server, or a server that
// went away) construction still succeeds and the operations throw KeyboardError saying why; add_hotkey tries
// to open a new connection each time, so a periodic re-registration recovers once a server answers again.
// Chords registered on a lost connection stay listed (removing them succeeds) but never fire again.
//
// Threads and locking: one mutex guards all state and every Xlib call on the facility's connection, so
// Xlib never sees two threads on it at once. The event thread holds it only while reading events, never
// while it waits (poll on the connection and on a wake-up pipe) and never while a callback runs, so
// callbacks may call back into the facility. send() releases it between its checks for held modifiers.
// A callback already under way may still be running when remove_hotkey returns. The destructor stops the
// event thread and waits for a running callback; it must not be called from a callback.
#pragma once

#include <chrono>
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
    void remove_hotkey(Handle handle) override;
    bool is_pressed(const std::string& key) override;
    void send(const std::string& chord) override;

  private:
    struct Connection;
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
    struct Hotkey {
        unsigned int keycode;
        unsigned int modifiers;  // as the server reports them, without NumLock and CapsLock
        std::shared_ptr<const Callback> callback;
        unsigned long connection_id;  // the connection that holds the grab
    };

    Connection& connect_locked();
    Connection& live_connection_locked();
    void drop_lost_connection_locked();
    void throw_if_lost_locked();
    void read_events_locked(std::vector<std::shared_ptr<const Callback>>& due);
    void run_events();
    void wake() const;

    const Options options_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    // Lost connections wait here until the event thread, which may still be polling their socket, lets go.
    std::vector<std::unique_ptr<Connection>> retired_;
    unsigned long connection_id_ = 0;
    std::string failure_;  // why there is no working connection
    std::map<Handle, Hotkey> hotkeys_;
    Handle next_handle_ = 1;
    bool stopping_ = false;
    Fd wake_read_;
    Fd wake_write_;
    std::thread thread_;
};

}  // namespace corvane
