#include "gui/widgets/first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace corvane {
namespace {

class FirstFrameWatch : public QObject {
  public:
    FirstFrameWatch(QWidget* window, std::function<void()> work)
        : QObject(window), window_(window), work_(std::move(work)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle() != nullptr) {
            // The native window exists from here on; its expose event is the one that paints.
            window_->removeEventFilter(this);
            native_ = window_->windowHandle();
            native_->installEventFilter(this);
        } else if (watched == native_ && event->type() == QEvent::Expose && native_->isExposed()) {
            native_->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                const std::function<void()> work = std::move(work_);
                deleteLater();
                // Closed right at its first frame (a quick user, a session ending): nothing is left to
                // finish.
                if (window_->isVisible()) work();
            });
        }
        return false;
    }

  private:
    QWidget* window_;
    QPointer<QWindow> native_;
    std::function<void()> work_;
};

}  // namespace

void after_first_frame(QWidget* window, std::function<void()> work) {
    new FirstFrameWatch(window, std::move(work));
}

}  // namespace corvane
