// A child process for the keyboard tests (xdotool, xclip, Xvfb, the paste target): started with optional
// pipes to its stdin and from its stdout, killed and reaped when the object goes away, so no test can leave
// one behind or wait on one for ever.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::test {

class ChildProcess {
  public:
    struct Pipes {
        bool to_stdin = false;
        bool from_stdout = false;
        bool quiet = false;  // stdout and stderr to /dev/null (unless from_stdout)
    };

    explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Pipes{}) {}
    ChildProcess(const std::vector<std::string>& argv, Pipes pipes) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (pipes.to_stdin) {
            if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        }
        if (pipes.from_stdout) {
            if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else if (pipes.quiet) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (pipes.quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (in[0] >= 0) ::close(in[0]);
        if (out[1] >= 0) ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~ChildProcess() {
        close_stdin();
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0 && !wait_for(std::chrono::milliseconds(0))) {
            ::kill(pid_, SIGTERM);
            if (!wait_for(std::chrono::milliseconds(2000))) {
                ::kill(pid_, SIGKILL);
                wait_for(std::chrono::milliseconds(2000));
            }
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Whether the process ended within `timeout`; its exit status is then in exit_code().
    bool wait_for(std::chrono::milliseconds timeout) {
        if (exited_) return true;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int exit_code() const { return exit_code_; }
    pid_t pid() const { return pid_; }

    void write_stdin(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
            if (n <= 0) throw std::runtime_error("cannot write to the child's stdin");
            done += static_cast<std::size_t>(n);
        }
    }
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // One line of the child's stdout, without its newline; empty when none arrives within `timeout`.
    std::string read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd fd{stdout_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
    int exit_code_ = -1;
    std::string buffer_;
};

// Runs a short command to its end; false when it fails or takes longer than `timeout`.
inline bool run_command(const std::vector<std::string>& argv,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    ChildProcess child(argv);
    return child.wait_for(timeout) && child.exit_code() == 0;
}

}  // namespace corvane::test
