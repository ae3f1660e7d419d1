// Load time and peak memory of the settings file and the prompt store at 1, 10 and 100 MB.
//
//   loading_bench [--limit SECONDS] [SIZE_MB...]      (default: 60 s per case; 1 10 100)
//
// Every case runs in a child process of its own, so its peak resident size (VmHWM) is that of one load and
// nothing else; the memory a load takes is that peak less what the child held before it began. The floor
// is reading the same file whole into memory, measured in the same run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/env_file.h"
#include "core/prompt_store_format.h"

namespace {

using Clock = std::chrono::steady_clock;

long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What each case loads; the child runs one of these and reports "seconds peak_kb count".
std::size_t load(const std::string& kind, const std::string& path) {
    if (kind == "read") return read_whole(path).size();
    if (kind == "settings") return corvane::read_env_file(path).size();
    if (kind == "environment") {
        corvane::load_env_into_environment(path);
        return std::getenv("K0000000") != nullptr ? 1 : 0;
    }
    if (kind == "prompts") return corvane::read_prompt_store(path).size();
    throw std::invalid_argument("unknown case " + kind);
}

int run_child(const std::string& kind, const std::string& path) {
    const long start_kb = status_kb("VmRSS:");
    const auto start = Clock::now();
    const std::size_t count = load(kind, path);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.6f %ld %ld %zu\n", seconds, start_kb, status_kb("VmHWM:"), count);
    return 0;
}

// Distinct keys, one short line each, as a settings file grown by hand or by a script.
void write_settings(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    char line[64];
    for (std::size_t written = 0, n = 0; written < bytes; ++n) {
        const int length = std::snprintf(line, sizeof line, "K%07zu=value%07zu\n", n, n);
        out.write(line, length);
        written += static_cast<std::size_t>(length);
    }
}

// Many prompts of about 100 bytes each, in the store's own layout.
void write_many_prompts(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "{\n";
    char line[160];
    for (std::size_t written = 2, n = 0; written < bytes; ++n) {
        const int length = std::snprintf(line, sizeof line,
                                         "%s    \"Prompt %07zu\": \"Rewrite the text as a careful editor "
                                         "would, keeping caf\\u00e9 and the facts.\"",
                                         n == 0 ? "" : ",\n", n);
        out.write(line, length);
        written += static_cast<std::size_t>(length);
    }
    out << "\n}";
}

// One prompt whose text fills the file, with an escape every so often as real texts have.
void write_single_prompt(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "{\n    \"Huge\": \"";
    const std::string chunk = "Say it plainly and keep the meaning. \\u00e9\\n";
    for (std::size_t written = 0; written < bytes; written += chunk.size())
        out << chunk;
    out << "\"\n}";
}

struct Result {
    bool finished = false;
    double seconds = 0;
    long start_kb = 0;  // resident before loading: the program itself
    long peak_kb = 0;
};

Result run_case(const char* self, const std::string& kind, const std::string& path, double limit) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::execl(self, self, "--child", kind.c_str(), path.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(pipe_fds[1]);
    const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
    int status = 0;
    bool exited = false;
    while (Clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Result result;
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ::close(pipe_fds[0]);
        return result;
    }
    char buffer[256] = {};
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
    ::close(pipe_fds[0]);
    if (got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::size_t count = 0;
        result.finished = std::sscanf(buffer, "%lf %ld %ld %zu", &result.seconds, &result.start_kb,
                                      &result.peak_kb, &count) == 4;
    }
    return result;
}

void report(const char* label, const Result& r, const Result& floor, double file_mb, double limit) {
    if (!r.finished) {
        std::printf("  %-26s  not done after %.0f s (stopped)\n", label, limit);
        return;
    }
    const double grown_mb = static_cast<double>(r.peak_kb - r.start_kb) / 1024.0;
    std::printf("  %-26s %9.3f s %7.1fx floor   peak %7.1f MB, %7.1f MB for the load = %5.2fx file\n", label,
                r.seconds, floor.seconds > 0 ? r.seconds / floor.seconds : 0.0,
                static_cast<double>(r.peak_kb) / 1024.0, grown_mb, grown_mb / file_mb);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], argv[3]);

    double limit = 60;
    std::vector<std::size_t> sizes_mb;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
            limit = std::atof(argv[++i]);
        } else {
            sizes_mb.push_back(std::strtoul(argv[i], nullptr, 10));
        }
    }
    if (sizes_mb.empty()) sizes_mb = {1, 10, 100};

    char dir_template[] = "/tmp/corvane-loading-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return 1;
    const std::string dir = dir_template;

    struct File {
        const char* label;
        const char* kind;
        void (*write)(const std::string&, std::size_t);
        const char* extra_kind;
    };
    const File files[] = {
        {"settings, distinct keys", "settings", write_settings, "environment"},
        {"prompts, ~100 B each", "prompts", write_many_prompts, nullptr},
        {"prompts, one prompt", "prompts", write_single_prompt, nullptr},
    };
    for (const std::size_t mb : sizes_mb) {
        for (const auto& file : files) {
            const std::string path = dir + "/case";
            file.write(path, mb << 20);
            const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
            std::printf("%s, %.1f MB\n", file.label, file_mb);
            const Result floor = run_case(argv[0], "read", path, limit);
            report("floor: read the file", floor, floor, file_mb, limit);
            report("load", run_case(argv[0], file.kind, path, limit), floor, file_mb, limit);
            if (file.extra_kind != nullptr)
                report("load into the environment", run_case(argv[0], file.extra_kind, path, limit), floor,
                       file_mb, limit);
            std::fflush(stdout);
            std::filesystem::remove(path);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
