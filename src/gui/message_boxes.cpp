#include "gui/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

namespace corvane {

QString with_break_chances(const QString& text) {
    QString broken;
    broken.reserve(text.size());
    int run = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            run = 0;
        } else if (run >= kUnbrokenRun && !c.isLowSurrogate()) {
            broken += QChar(0x200B);
            run = 0;
        }
        if (!c.isSpace()) ++run;
        broken += c;
    }
    return broken;
}

MessageBoxes::MessageBoxes(QWidget* owner) : QObject(owner), owner_(owner) {}

bool MessageBoxes::ask(BoxKind kind, const QString& title, const QString& text, const BoxChoice* choice) {
    return show(kind, title, text, nullptr, choice);
}

bool MessageBoxes::show(BoxKind kind, const QString& title, const QString& text, QWidget* over,
                        const BoxChoice* choice, bool quietly) {
    if (kind == BoxKind::Error) emit failure_shown(title);
    if (hook) return hook(kind, title, text);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
        case BoxKind::Error:
            icon = QMessageBox::Critical;
            break;
        case BoxKind::Warning:
            icon = QMessageBox::Warning;
            break;
        case BoxKind::Information:
            icon = QMessageBox::Information;
            break;
        case BoxKind::Question:
            icon = QMessageBox::Question;
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
    }
    if (choice) buttons = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(icon, title, with_break_chances(text), buttons, over ? over : owner_.data());
    if (choice) {
        box.button(QMessageBox::Yes)->setText(choice->accept);
        box.button(QMessageBox::No)->setText(choice->reject);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else if (kind == BoxKind::Question) {
        box.setDefaultButton(QMessageBox::No);
    }
    int answer = 0;
    if (quietly) {
        // A modal window is given the focus as it maps (the X11 platform asks for it whatever the window's
        // attributes say), so this box is a plain window that waits for its answer here as exec() would.
        box.setWindowModality(Qt::NonModal);
        box.setAttribute(Qt::WA_ShowWithoutActivating);
        QEventLoop answered;
        connect(&box, &QDialog::finished, &answered, &QEventLoop::quit);
        // Once the user turns to one of Corvane's windows, the box is an ordinary modal one again.
        connect(qApp, &QGuiApplication::focusWindowChanged, &answered, [&box](QWindow* focused) {
            // A menu opened from the tray is a passing popup, not the user turning to the window.
            if (!focused || focused == box.windowHandle() || focused->type() == Qt::Popup ||
                !box.isVisible() || box.isModal())
                return;
            box.hide();
            box.setAttribute(Qt::WA_ShowWithoutActivating, false);
            box.setWindowModality(Qt::ApplicationModal);
            box.show();
        });
        box.show();
        box.raise();
        answered.exec(QEventLoop::DialogExec);
        QAbstractButton* clicked = box.clickedButton();
        answer = clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
    } else {
        answer = box.exec();
    }
    return kind == BoxKind::Question || choice ? answer == QMessageBox::Yes : true;
}

}  // namespace corvane
