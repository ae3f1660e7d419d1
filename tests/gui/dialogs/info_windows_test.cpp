/*
 * Opens the windows that the main window offers and checks how they look, where they appear and
 * that closing destroys them. A table drives the checks they have in common, with a callback per
 * window so that each is opened only after the one before has gone. Modality and stacking are
 * checked twice, through Qt's own window objects and, on X11, through the hint the server holds.
 * Two further tests look at the text inside the licence and version windows.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <QGuiApplication>

#include <functional>
#include <memory>
#include <optional>

#include "base/placement.h"
#include "gui/dialogs/adjust_models_dialog.h"
#include "gui/dialogs/manage_prompts_dialog.h"
#include "support/main_window_fixture.h"
#include "x_window_hints.h"

namespace corvane::test {
namespace {

// Whether the window manager is told to keep `window` above another window (WM_TRANSIENT_FOR), as read
// back from the X server; nullopt without an X display.
std::optional<bool> x_transient_hint(QWidget* window) {
    // Must come first: on other platforms winId() is no X window id, so the server cannot be asked
    // about it.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    return has_transient_for_hint(window->winId());
}

using ChildWindowTest = MainWindowTest;

TEST_F(ChildWindowTest, EachOpensCentredOverTheMainWindowAndClosesForGood) {
    Corvane& main = open_window();
    const struct {
        const char* title;
        std::function<QWidget*()> open;
        int width, height;
        bool fixed, modal;
    } cases[] = {
        {"Terms of Use", [&] { return main.show_terms_of_use(); }, 800, 700, false, false},
        {"App Version", [&] { return main.show_version(); }, 300, 150, false, false},
        {"Adjust AI Models", [&] { return main.adjust_models()->dialog(); }, 450, 600, false, false},
        {"Prompt Management", [&] { return main.manage_prompts()->dialog(); }, 800, 650, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A QPointer turns null when its widget is destroyed, which is how the end of the loop
        // tells a destroyed window from a hidden one.
        QPointer<QWidget> opened = c.open();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->isVisible());
        EXPECT_EQ(opened->windowTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(opened->size(), QSize(c.width, c.height));
        const Point at = centred_over(main.x(), main.y(), main.width(), main.height(), c.width, c.height);
        // A platform without a window manager (offscreen) pulls windows onto its small screen.
        if (opened->screen()->geometry().contains(QRect(QPoint(at.x, at.y), opened->size()))) {
            EXPECT_EQ(opened->pos(), QPoint(at.x, at.y));
        }
        // A fixed size shows as equal minimum and maximum sizes.
        EXPECT_EQ(opened->minimumSize() == opened->maximumSize(), c.fixed);
        EXPECT_EQ(opened->windowModality(), c.modal ? Qt::ApplicationModal : Qt::NonModal);
        // Only the modal one is kept above the main window.
        EXPECT_EQ(opened->windowHandle()->transientParent() != nullptr, c.modal);
        // This tests whether there is an answer at all, not whether the answer is yes; without an
        // X display the check is skipped.
        if (x_transient_hint(opened)) {
            // Qt sends the hint when the window is mapped; give the request time to reach the server.
            EXPECT_TRUE(wait_until([&] { return *x_transient_hint(opened) == c.modal; }, 1000));
        }
        opened->close();
        // Destruction may come after close() returns, so it is waited for.
        EXPECT_TRUE(wait_until([&] { return opened.isNull(); }));
    }
}

TEST_F(ChildWindowTest, TermsOfUseShowsTheShippedLicenceReadOnly) {
    Corvane& main = open_window();
    QWidget* first = main.show_terms_of_use();
    QWidget* second = main.show_terms_of_use();
    // Each call makes a window of its own; the first is not reused.
    EXPECT_NE(first, second);
    auto* text = first->findChild<QPlainTextEdit*>(QStringLiteral("licence_text"));
    ASSERT_NE(text, nullptr);
    const std::string licence = read_file(main.resource_path("assets/LICENSE.md"));
    // An empty file would let an empty text field pass the comparison below.
    ASSERT_FALSE(licence.empty());
    EXPECT_EQ(text->toPlainText(), QString::fromStdString(licence));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(ChildWindowTest, VersionWindowText) {
    Corvane& main = open_window();
    // Held in a QPointer because the click on Close below destroys the window, and the label and
    // button with it.
    QPointer<QWidget> opened = main.show_version();
    auto* label = opened->findChild<QLabel*>(QStringLiteral("version_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Version 1.7\n\n App by corvane.example"));
    EXPECT_TRUE(label->wordWrap());
    auto* close = opened->findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    close->click();
    EXPECT_TRUE(wait_until([&] { return opened.isNull(); }));
}

}  // namespace
}  // namespace corvane::test
