// A headless sway for the Wayland tests: its own runtime folder, an output of 1280x720, no Xwayland, and
// the key bindings a test gives. sway refuses to run as root, so under root (CI) it runs as the unprivileged
// uid 65534, and so do the clients the test starts through `as_user`.
#pragma once

#include <QProcessEnvironment>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace corvane::test {

class SwaySession {
  public:
    // `config_lines` go into sway's configuration as they are (for example "bindsym Mod4+j exec ...").
    explicit SwaySession(const std::vector<std::string>& config_lines = {});
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // Why the session is not there (sway missing, or it did not start); empty when it runs.
    const std::string& failure() const { return failure_; }
    // The folder sway's sockets live in, owned by the session's user.
    const std::string& runtime_dir() const { return runtime_dir_; }
    // A folder of the session's user for the test's own files.
    std::string scratch_dir() const { return runtime_dir_ + "/scratch"; }
    // This process's environment pointed at the session, for the Wayland clients this process starts.
    QProcessEnvironment environment() const;
    // `argv` run as the session's user inside the session, with `extra_env` ("NAME=value") added.
    std::vector<std::string> as_user(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra_env = {}) const;
    // Whether the session's user may run the program at `path` (a build tree under a private home folder
    // is out of its reach).
    bool user_can_run(const std::string& path) const;
    // Whether a window with this app_id is mapped, from sway's tree.
    bool has_window(const std::string& app_id) const;
    // Gives the session's user the file or folder `path` (nothing when not root).
    void give_to_user(const std::string& path) const;

  private:
    std::string failure_;
    std::string runtime_dir_;
    std::string wayland_display_;
    std::string swaysock_;
    std::unique_ptr<ChildProcess> sway_;
};

// A program the session's user can run: the program itself when that user can reach it, else a copy (with
// the `assets` folder beside it, when asked) in a world-readable folder under /tmp, removed with this
// object. A build tree inside a home folder only its owner may enter (root's, in CI) is out of that user's
// reach.
class ProgramForSessionUser {
  public:
    explicit ProgramForSessionUser(const std::string& program, bool with_assets = false);
    ~ProgramForSessionUser();
    ProgramForSessionUser(const ProgramForSessionUser&) = delete;
    ProgramForSessionUser& operator=(const ProgramForSessionUser&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string copy_dir_;
};

// The output of `argv` (stdout) when it exits 0 within `timeout`; nothing otherwise.
std::optional<std::string> command_output(
    const std::vector<std::string>& argv,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace corvane::test
