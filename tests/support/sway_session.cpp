/*
 * Runs a headless sway in a temporary folder and builds the command lines and environments that
 * reach it. The constructor writes the configuration, starts sway through as_user(), and polls for
 * a file in which sway's own `exec` line stores its environment; the display and socket names read
 * from it feed environment() and as_user() afterwards. A failed start is kept in failure_ instead
 * of being thrown, so a test must look at it first. command_output runs the short helper commands,
 * and ProgramForSessionUser copies a program to where the unprivileged user can reach it.
 */
#include "support/sway_session.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::test {
namespace {

// Serves as both user and group id. as_user() spells the same number out in its setpriv arguments,
// so the two must change together.
constexpr uid_t kSessionUid = 65534;
using Clock = std::chrono::steady_clock;

bool running_as_root() {
    return ::geteuid() == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Matches only at the start of a line: for WAYLAND_DISPLAY, the line "WAYLAND_DISPLAY=wayland-1"
// gives "wayland-1". A missing name gives an empty string, which the constructor's polling loop
// takes as not ready yet.
std::string line_value(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return {};
}

}  // namespace

// Reads the pipe until end of file, then reaps the child, with one deadline over both steps. The
// parent closes its own write end right after the spawn; otherwise end of file would never come.
// stderr is dropped.
std::optional<std::string> command_output(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds timeout) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string output;
    const auto deadline = Clock::now() + timeout;
    bool open = true;
    while (open && Clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        // A timeout and an interrupted poll both go back to the deadline check, at most about 50
        // ms late.
        if (::poll(&fd, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) {
            open = false;
        } else {
            output.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // A child that closed its output but keeps running is killed and reaped, so none is left
        // behind.
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // `open` is still true if the deadline passed before end of file, for example when a
    // grandchild holds the pipe; the output may then be incomplete and is not returned.
    if (open || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

SwaySession::SwaySession(const std::vector<std::string>& config_lines) {
    if (!command_output({"sh", "-c", "command -v sway"})) {
        failure_ = "sway is not installed";
        return;
    }
    char dir_template[] = "/tmp/corvane-sway.XXXXXX";
    if (!::mkdtemp(dir_template)) {
        failure_ = "cannot make a runtime folder";
        return;
    }
    runtime_dir_ = dir_template;
    std::filesystem::create_directory(scratch_dir());
    const std::string config = runtime_dir_ + "/config";
    const std::string session_env = runtime_dir_ + "/session-env";
    {
        std::ofstream out(config);
        // sway runs the `exec` line once it is up, so `env` there prints the WAYLAND_DISPLAY and
        // SWAYSOCK it chose. The text goes to a .part file first and is renamed, so the polling
        // loop never reads half of it.
        out << "output HEADLESS-1 resolution 1280x720\n"
            << "xwayland disable\n"
            << "exec env > " << session_env << ".part && mv " << session_env << ".part " << session_env
            << "\n";
        for (const auto& line : config_lines)
            out << line << "\n";
    }
    give_to_user(runtime_dir_);
    give_to_user(scratch_dir());
    ::chmod(runtime_dir_.c_str(), 0700);

    // as_user() leaves out the display names here because they are still empty. The inherited
    // display variables are unset, and the headless backend with the pixman software renderer
    // needs neither screen nor GPU.
    sway_ = std::make_unique<ChildProcess>(
        as_user({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "WLR_BACKENDS=headless",
                 "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "sway", "-c", config}),
        ChildProcess::Pipes{false, false, true});
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        const std::string text = read_file(session_env);
        wayland_display_ = line_value(text, "WAYLAND_DISPLAY");
        swaysock_ = line_value(text, "SWAYSOCK");
        if (!wayland_display_.empty() && !swaysock_.empty()) return;
        if (sway_->wait_for(std::chrono::milliseconds(0))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "sway did not start";
}

SwaySession::~SwaySession() {
    // Must come before the folder is removed, since sway's sockets live in it.
    sway_.reset();  // ends sway by its PID and reaps it
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
    }
}

void SwaySession::give_to_user(const std::string& path) const {
    if (running_as_root() && ::chown(path.c_str(), kSessionUid, kSessionUid) != 0) {
        // A folder the session cannot write shows up as the test's own failure.
    }
}

// Starts from this process's environment and replaces what points at an outer desktop. Unlike
// as_user(), it changes neither the user nor HOME.
QProcessEnvironment SwaySession::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime_dir_));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromStdString(wayland_display_));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("SWAYSOCK"), QString::fromStdString(swaysock_));
    environment.remove(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"));
    return environment;
}

// The order matters: setpriv switches user, then env takes NAME=value words up to the first word
// without '=', which it runs as the program. `extra_env` follows the built-in settings, so an
// entry of the same name, such as HOME, wins.
std::vector<std::string> SwaySession::as_user(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& extra_env) const {
    std::vector<std::string> command;
    if (running_as_root()) {
        command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    command.insert(command.end(),
                   {"env", "-u", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + scratch_dir()});
    if (!wayland_display_.empty()) {
        command.insert(command.end(), {"WAYLAND_DISPLAY=" + wayland_display_, "SWAYSOCK=" + swaysock_,
                                       "XDG_SESSION_TYPE=wayland"});
    }
    command.insert(command.end(), extra_env.begin(), extra_env.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

bool SwaySession::user_can_run(const std::string& path) const {
    return command_output(as_user({"test", "-x", path})).has_value();
}

bool SwaySession::has_window(const std::string& app_id) const {
    const auto tree = command_output(as_user({"swaymsg", "-t", "get_tree"}));
    // A plain text search, so the spacing must match swaymsg's JSON. The closing quote keeps "foo"
    // from matching "foobar".
    return tree && tree->find("\"app_id\": \"" + app_id + "\"") != std::string::npos;
}

// path_ stays the given program when not root, when the user can already run it, or when no folder
// can be made; copy_dir_ is then empty and the destructor removes nothing.
ProgramForSessionUser::ProgramForSessionUser(const std::string& program, bool with_assets) : path_(program) {
    if (!running_as_root()) return;
    const std::string uid = std::to_string(kSessionUid);
    if (command_output(
            {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", "test", "-x", program}))
        return;
    char folder[] = "/tmp/corvane-session-programs.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    copy_dir_ = folder;
    namespace fs = std::filesystem;
    std::error_code ignored;
    // mkdtemp makes the folder with access for its owner only, so the session's user could not
    // enter it.
    fs::permissions(copy_dir_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ignored);
    const fs::path source(program);
    path_ = (fs::path(copy_dir_) / source.filename()).string();
    fs::copy_file(source, path_, ignored);
    if (with_assets) {
        fs::copy(source.parent_path() / "assets", fs::path(copy_dir_) / "assets", fs::copy_options::recursive,
                 ignored);
    }
    // Copies are made with root's umask; every user may read them and run the program.
    for (const auto& entry : fs::recursive_directory_iterator(copy_dir_, ignored)) {
        fs::permissions(entry.path(), fs::perms::others_read | fs::perms::group_read, fs::perm_options::add,
                        ignored);
        if (entry.is_directory())
            fs::permissions(entry.path(), fs::perms::others_exec | fs::perms::group_exec,
                            fs::perm_options::add, ignored);
    }
    fs::permissions(path_, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add, ignored);
}

ProgramForSessionUser::~ProgramForSessionUser() {
    if (copy_dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(copy_dir_, ignored);
}

}  // namespace corvane::test
