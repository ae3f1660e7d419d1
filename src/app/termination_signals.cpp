#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace corvane {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: a signal handler may only write() to it; the UI thread reads which signal came. One set of
// handlers serves the process.
int pipe_ends[2] = {-1, -1};

extern "C" void on_termination_signal(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], &byte, 1);
    errno = saved;
}

void set_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : kSignals)
        ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> close, QObject* parent)
    : QObject(parent), close_(std::move(close)) {
    if (pipe_ends[0] < 0 && ::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipe_ends[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { on_signal(); });
    set_handlers(on_termination_signal);
}

TerminationSignals::~TerminationSignals() {
    // A signal from now on ends the process as it would have without us.
    if (notifier_) set_handlers(SIG_DFL);
}

void TerminationSignals::on_signal() {
    unsigned char byte = 0;
    while (::read(pipe_ends[0], &byte, 1) == 1) {
        if (received_ == 0) received_ = byte;
    }
    if (received_ == 0) return;
    notifier_->setEnabled(false);
    set_handlers(SIG_DFL);
    if (close_) close_();
}

}  // namespace corvane
