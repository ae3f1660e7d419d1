// Every window Corvane opens lies inside the work area of its screen, title bar included. Run on the shared
// display, and (gui_small_screen_panels) on a 1366 x 768 display whose work area leaves out a 40-pixel panel
// at the top and one at the bottom.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <functional>

#include "gui/dialogs/adjust_models_dialog.h"
#include "gui/dialogs/manage_prompts_dialog.h"
#include "gui/message_boxes.h"
#include "gui/widgets/child_window.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

QRect work_area() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

bool small_screen_with_panels() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen->geometry().size() == QSize(1366, 768) && screen->availableGeometry().height() < 768;
}

// The window with the title bar the window manager puts above it.
QRect with_title_bar(const QWidget* window) {
    return QRect(window->pos(), QSize(window->width(), window->height() + title_bar_allowance(window)));
}

using SmallScreen = MainWindowTest;

TEST_F(SmallScreen, TheReservedStripIsSeen) {
    if (!on_x_display() || QGuiApplication::primaryScreen()->geometry().size() != QSize(1366, 768))
        GTEST_SKIP() << "runs on the 1366 x 768 display with panels";
    EXPECT_EQ(work_area(), QRect(0, 40, 1366, 688));
}

TEST_F(SmallScreen, MainWindowLiesInsideTheWorkArea) {
    Corvane& w = open_window();
    EXPECT_TRUE(work_area().contains(with_title_bar(&w)))
        << "window at " << w.x() << "," << w.y() << ", " << w.width() << " x " << w.height()
        << " in a work area " << work_area().height() << " high from " << work_area().y();
    // 688 pixels cannot hold the 700 of the window with its banner and a title bar.
    if (small_screen_with_panels()) {
        EXPECT_FALSE(w.banner_visible());
    }
}

TEST_F(SmallScreen, EveryChildWindowLiesInsideTheWorkArea) {
    Corvane& w = open_window();
    w.show();
    const struct {
        const char* title;
        std::function<QWidget*()> open;
    } cases[] = {
        {"Terms of Use", [&] { return w.show_terms_of_use(); }},
        {"App Version", [&] { return w.show_version(); }},
        {"Keyboard Shortcuts Status", [&] { return w.check_keyboard_shortcuts(); }},
        {"Adjust AI Models", [&] { return w.adjust_models()->dialog(); }},
        {"Prompt Management", [&] { return w.manage_prompts()->dialog(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        QPointer<QWidget> opened = c.open();
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->windowTitle(), QString::fromLatin1(c.title));
        const QRect frame = with_title_bar(opened);
        EXPECT_TRUE(work_area().contains(frame))
            << "at " << frame.x() << "," << frame.y() << ", " << frame.width() << " x " << frame.height();
        opened->close();
        wait_until([&] { return opened.isNull() || !opened->isVisible(); });
    }
}

TEST_F(SmallScreen, ABoxWithALongUnbrokenRunFitsTheScreen) {
    Corvane& w = make_window();
    w.show();
    // A service's error body of 300 bytes without a space, as a failed request's box quotes it.
    const QString body =
        QStringLiteral("{\"error\":\"") + QString(280, QLatin1Char('x')) + QStringLiteral("\"}");
    bool looked = false;
    modals.while_box_shown = [&](const SeenBox& seen) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(seen.text, QStringLiteral("Error: ") + body) << "the text reads as it was given";
        EXPECT_LE(box->frameGeometry().width(), work_area().width());
        EXPECT_TRUE(work_area().contains(box->geometry()))
            << "box at " << box->x() << ", " << box->width() << " wide";
        for (const QAbstractButton* button : box->buttons()) {
            const QRect on_screen(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(work_area().contains(on_screen)) << button->text().toStdString();
        }
        looked = true;
    };
    MessageBoxes funnel(&w);
    funnel.show(BoxKind::Error, QStringLiteral("Transcription Error"), QStringLiteral("Error: ") + body, &w);
    EXPECT_TRUE(looked);
}

TEST(BreakChances, LongRunsGetAZeroWidthSpaceShortOnesNothing) {
    const QChar zw(0x200B);
    const QString fifty(kUnbrokenRun, QLatin1Char('a'));
    const struct {
        QString text, broken;
    } cases[] = {
        {QStringLiteral("short words stay"), QStringLiteral("short words stay")},
        {fifty, fifty},
        {fifty + QStringLiteral("b"), fifty + zw + QStringLiteral("b")},
        {fifty + QStringLiteral(" ") + fifty, fifty + QStringLiteral(" ") + fifty},
        {fifty + fifty + QStringLiteral("c"), fifty + zw + fifty + zw + QStringLiteral("c")},
        // A character outside the first plane is not split between its two halves.
        {QString(kUnbrokenRun - 1, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80"),
         QString(kUnbrokenRun - 1, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_break_chances(c.text), c.broken) << c.text.size();
        EXPECT_EQ(with_break_chances(c.text).remove(zw), c.text);
    }
}

}  // namespace
}  // namespace corvane::test
