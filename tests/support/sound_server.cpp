/*
 * Starts command-line programs as child processes and builds the audio test helpers on them. Child
 * holds a program's pid until wait() reaps it, and run() takes one Child from start to exit
 * status. PrivateSoundServer keeps its socket, runtime folder and log in a ScratchDir, starts
 * pulseaudio as a Child, then calls pactl through run() until the server answers, so its
 * constructor returns only once clients can connect.
 */
#include "support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::test::audio {

namespace {

namespace fs = std::filesystem;

// This process's environment with `extra` ("NAME=value") replacing or adding entries.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    // Entries are compared by the text before '=': with PULSE_SERVER=unix:/a inherited and
    // PULSE_SERVER=unix:/b in `extra`, only the second is kept.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& override_entry : extra) {
            if (override_entry.substr(0, override_entry.find('=')) == name) replaced = true;
        }
        if (!replaced) env.push_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into `strings` itself, so the vector must outlive them and stay unchanged. The
// closing null marks the end of the list for posix_spawnp.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<std::string> no_sound_server_reason() {
    const int status = run({"pactl", "info"});
    if (status == 0) return std::nullopt;
    // run() gives 127 when the program cannot be started, which tells a missing pactl from a
    // silent server.
    if (status == 127) return "pactl is not installed (package pulseaudio-utils)";
    const char* server = std::getenv("PULSE_SERVER");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string("no PulseAudio server answers (PULSE_SERVER=") + (server ? server : "unset") +
           ", XDG_RUNTIME_DIR=" + (runtime ? runtime : "unset") +
           "); run the tests through scripts/run-tests.sh or inside scripts/test-env.sh";
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "corvane-audio-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // A test may have left a directory without write permission behind.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator enters a directory on the step after visiting it, so the permissions added here
    // are in place before its contents are listed.
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        if (entry.is_directory(ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
             const std::string& output_file) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(extra_env);
    std::vector<char*> c_args = c_strings(args);
    std::vector<char*> c_env = c_strings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open above, since the actions run in order: stderr then shares the opened
    // file with stdout.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int error = posix_spawnp(&pid_, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

int Child::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A reaped pid may be reused by another process, so it is forgotten here; a second wait() then
    // returns -1 and kill() does nothing.
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGKILL is signal 9, so a killed child gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Child::kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    try {
        Child child(argv, extra_env);
        return child.wait();
    } catch (const std::runtime_error&) {
        return 127;
    }
}

void make_speech_wav(const std::string& path, const std::string& text) {
    if (run({"espeak-ng", "-w", path, text}) != 0) {
        throw std::runtime_error("espeak-ng could not make " + path + " (package espeak-ng)");
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv replaces it. An empty old_ means the variable was
    // unset, which the destructor restores with unsetenv. `name` is kept as a pointer and must
    // outlive this object.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

PrivateSoundServer::PrivateSoundServer(const std::vector<std::string>& server_options) {
    const std::string runtime = dir_.file("runtime");
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string socket = dir_.file("native");
    address_ = "unix:" + socket;
    // Without daemonizing, the Child's pid is the server's own, which kill() and freeze() depend
    // on. -n leaves out the default start-up script, and the idle time of -1 keeps the server up
    // between clients.
    std::vector<std::string> argv{"pulseaudio",
                                  "-n",
                                  "--daemonize=no",
                                  "--exit-idle-time=-1",
                                  "--use-pid-file=no",
                                  "-L",
                                  "module-native-protocol-unix socket=" + socket,
                                  "-L",
                                  "module-null-sink sink_name=speaker",
                                  "-L",
                                  "module-always-sink"};
    argv.insert(argv.end(), server_options.begin(), server_options.end());
    server_.emplace(argv, std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime}, dir_.file("pulse.log"));
    const std::vector<std::string> env{"PULSE_SERVER=" + address_};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The socket appears some time after the spawn, hence the retries. If this throws, the already
    // built server_ member is destroyed, which ends the process.
    while (run({"pactl", "info"}, env) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the private PulseAudio server did not come up:\n" +
                                     read_file(dir_.file("pulse.log")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A null sink's monitor carries what is played into it, so sound sent to speaker can be
    // recorded from the default source.
    if (run({"pactl", "set-default-source", "speaker.monitor"}, env) != 0) {
        throw std::runtime_error("pactl set-default-source failed on the private server");
    }
}

PrivateSoundServer::~PrivateSoundServer() {
    kill();
}

void PrivateSoundServer::kill() {
    if (server_) {
        // SIGKILL also ends a server stopped by freeze(), so the wait() after it returns.
        server_->kill(SIGKILL);
        server_->wait();
        server_.reset();
    }
}

void PrivateSoundServer::freeze() {
    if (server_) server_->kill(SIGSTOP);
}

void PrivateSoundServer::thaw() {
    if (server_) server_->kill(SIGCONT);
}

}  // namespace corvane::test::audio
