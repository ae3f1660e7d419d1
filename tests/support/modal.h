// Answers modal windows in GUI tests, so no test can hang on a box nobody closes.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace corvane::test {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The texts of the button Enter presses and of the one Escape presses (empty when there is none).
    QString default_button;
    QString escape_button;
};

// Polls for the active modal window, and for message boxes shown without the focus (as a failure box is
// while another application has it), every few milliseconds while alive. Message boxes are recorded and
// answered (Yes/Ok, or the next queued answer); any other modal dialog goes to the next queued dialog
// handler, or is rejected when none is queued.
class ModalWatcher {
  public:
    ModalWatcher();
    ~ModalWatcher();

    void answer_next_box(QMessageBox::StandardButton button) { box_answers_.push_back(button); }
    void on_next_dialog(std::function<void(QDialog*)> handler) {
        dialog_handlers_.push_back(std::move(handler));
    }

    std::vector<SeenBox> boxes;
    int dialogs_seen = 0;
    // Called for each message box while it is up, before it is answered: a test can look at the rest of
    // the program's state at that moment.
    std::function<void(const SeenBox&)> while_box_shown;

  private:
    void poll();
    QTimer timer_;
    std::deque<QMessageBox::StandardButton> box_answers_;
    std::deque<std::function<void(QDialog*)>> dialog_handlers_;
    bool already_handled(QWidget* w);
    std::vector<QPointer<QWidget>> handled_;
};

// Runs the event loop until `done` holds or `timeout_ms` passes; returns `done()`.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);

}  // namespace corvane::test
