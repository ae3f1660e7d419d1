// SIGTERM, SIGINT and SIGHUP taken as a close of the window: a logout or `systemctl --user stop` sends
// SIGTERM, and a take under way is then kept as closing the window keeps it.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace corvane {

class TerminationSignals : public QObject {
  public:
    // From now on one of the signals runs `close` on the UI thread, once; a second signal ends the process
    // as the signal would have without us, for a close that does not end.
    explicit TerminationSignals(std::function<void()> close, QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The signal that arrived, or 0.
    int received() const { return received_; }

  private:
    void on_signal();

    std::function<void()> close_;
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace corvane
