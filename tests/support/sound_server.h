// Sound-server helpers for tests that record from and play into the virtual microphone of the test desktop.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::test::audio {

// Why audio tests cannot run here, or nothing when a PulseAudio server answers. Inside the test desktop
// (CORVANE_TEST_SINK is set) a missing server is a fault of the set-up, which the macro below reports as a
// failure instead of a skip.
std::optional<std::string> no_sound_server_reason();

// A directory of the test's own, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A child process running `argv`, with `extra_env` ("NAME=value") added to this process's environment.
// Killed (SIGKILL) and reaped on destruction if still running.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                   const std::string& output_file = "/dev/null");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    int wait();  // exit status, or 128 + signal
    void kill(int signal);

  private:
    pid_t pid_ = -1;
};

// Runs a command to its end; returns its exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

// Speech made by espeak-ng into `path` (22050 Hz mono WAV).
void make_speech_wav(const std::string& path, const std::string& text);

// Sets an environment variable for the scope, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Reads a whole file.
std::string read_file(const std::string& path);

// A PulseAudio server of the test's own, on a socket of its own: a null sink "speaker" whose monitor is the
// default source. For tests that must kill or freeze the server without touching the shared one.
class PrivateSoundServer {
  public:
    // `server_options` go to pulseaudio's command line. Throws std::runtime_error when it does not come up.
    explicit PrivateSoundServer(const std::vector<std::string>& server_options = {});
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;
    // The PULSE_SERVER value that reaches it.
    const std::string& address() const { return address_; }
    void kill();    // SIGKILL: the server is gone at once
    void freeze();  // SIGSTOP: the server stays connected but answers nothing
    void thaw();

  private:
    ScratchDir dir_;
    std::string address_;
    std::optional<Child> server_;
};

}  // namespace corvane::test::audio

// Skips the test when no sound server runs outside the test desktop; fails it inside.
#define CORVANE_REQUIRE_SOUND_SERVER()                                                         \
    do {                                                                                       \
        if (const auto corvane_no_server = ::corvane::test::audio::no_sound_server_reason()) { \
            if (std::getenv("CORVANE_TEST_SINK") != nullptr) {                                 \
                FAIL() << "The test desktop has no sound server: " << *corvane_no_server;      \
            }                                                                                  \
            GTEST_SKIP() << "No sound server: " << *corvane_no_server;                         \
        }                                                                                      \
    } while (false)
