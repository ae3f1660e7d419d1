/*
 * Writes whole lines to standard output or standard error and flushes each at once; both streams
 * share one mutex, so lines from different threads never mix.
 */
#include "base/console.h"

#include <cstdio>
#include <mutex>

namespace corvane {
namespace {
// Built on first use, so it is ready whenever a line is written.
std::mutex& console_mutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

void console_line(const std::string& line) {
    const std::lock_guard<std::mutex> lock(console_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void diagnostic_line(const std::string& line) {
    const std::lock_guard<std::mutex> lock(console_mutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace corvane
