/*
 * Finds modal windows that a test's program opens and closes them as a user would. A timer calls
 * poll, which takes on at most one new window per tick, marks it as handled and posts its answer
 * as a separate event. wait_until keeps the event loop turning, so ticks and posted answers get
 * through while a test waits.
 */
#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>

namespace corvane::test {

ModalWatcher::ModalWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(10);
}

ModalWatcher::~ModalWatcher() {
    timer_.stop();
}

void ModalWatcher::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A box shown while another application has the focus is no modal window, and waits all the same.
    if (!modal || already_handled(modal)) {
        modal = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(window) && window->isVisible() && !already_handled(window)) {
                modal = window;
                break;
            }
        }
    }
    if (!modal) return;
    // Marked before the answer is posted: the window stays up until the click arrives, and a tick
    // in between must not use up a second answer.
    handled_.emplace_back(modal);
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // The box's text as it reads: without the break chances a long run gets.
        boxes.push_back({box->windowTitle(), QString(box->text()).remove(QChar(0x200B)), box->icon(),
                         box->defaultButton() ? box->defaultButton()->text() : QString(),
                         box->escapeButton() ? box->escapeButton()->text() : QString()});
        if (while_box_shown) while_box_shown(boxes.back());
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        // A queued answer is used up even if the box lacks that button: with No queued, a box that
        // only has Ok gets Ok clicked.
        if (!box_answers_.empty()) {
            answer = box_answers_.front();
            box_answers_.pop_front();
        }
        QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
        if (!button) button = box->button(QMessageBox::Yes);
        if (!button) button = box->button(QMessageBox::Ok);
        if (button) {
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
        }
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        ++dialogs_seen;
        if (!dialog_handlers_.empty()) {
            // Taken off the queue before it runs, so a dialog the handler itself opens gets the
            // next handler.
            auto handler = std::move(dialog_handlers_.front());
            dialog_handlers_.pop_front();
            QPointer<QDialog> guard(dialog);
            QTimer::singleShot(0, dialog, [guard, handler] {
                if (guard) handler(guard);
            });
        } else {
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
    }
}

// Needs a non-null window: entries of destroyed windows have become null and would match.
bool ModalWatcher::already_handled(QWidget* w) {
    for (const auto& seen : handled_) {
        if (seen == w) return true;
    }
    return false;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout_ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asked once more, so a condition met by the last batch of events still counts after the
    // timeout.
    return done();
}

}  // namespace corvane::test
