// Windows that show all of their content, at the normal scale and (gui_layout_fit_scaled) at twice it.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include "base/placement.h"
#include "gui/widgets/link_label.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

QRect rect_in(const QWidget* child, const QWidget* window) {
    return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

bool twice_the_scale() {
    return qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2");
}

using LayoutFit = MainWindowTest;

TEST_F(LayoutFit, KeyDialogShowsItsWholeEntry) {
    Corvane& w = open_window();
    w.show();
    bool checked = false;
    modals.on_next_dialog([&](QDialog* dialog) {
        EXPECT_EQ(dialog->size(), QSize(400, 200));
        const auto* entry = dialog->findChild<QLineEdit*>(QStringLiteral("api_key_entry"));
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(dialog->rect().contains(rect_in(entry, dialog)))
            << "entry at x " << rect_in(entry, dialog).x() << ", " << entry->width() << " wide, in a dialog "
            << dialog->width() << " wide";
        // Centred, with the dialog's margin at least on either side.
        EXPECT_GE(rect_in(entry, dialog).left(), 10);
        EXPECT_LE(rect_in(entry, dialog).right(), dialog->width() - 11);
        for (const QPushButton* button : dialog->findChildren<QPushButton*>())
            EXPECT_TRUE(dialog->rect().contains(rect_in(button, dialog))) << button->text().toStdString();
        checked = true;
        dialog->reject();
    });
    w.change_api_key();
    EXPECT_TRUE(checked);
}

TEST_F(LayoutFit, ShortcutStatusWindowShowsCloseWithoutScrolling) {
    Corvane& w = open_window();
    w.show();
    QPointer<QWidget> status_window = w.check_keyboard_shortcuts();
    ASSERT_TRUE(status_window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status_window));
    EXPECT_GE(status_window->width(), 400);
    EXPECT_GE(status_window->height(), 300);
    QPushButton* close = nullptr;
    for (QPushButton* button : status_window->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Close")) close = button;
    }
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    EXPECT_TRUE(status_window->rect().contains(rect_in(close, status_window)))
        << "Close ends at y " << rect_in(close, status_window).bottom() << " of " << status_window->height();
    status_window->close();
}

TEST_F(LayoutFit, MainWindowStartsWithoutTheBannerWhereItWouldNotFit) {
    const std::string env = "OPENAI_API_KEY=sk-file\n";
    Corvane& w = open_window(env);
    const int available = QGuiApplication::primaryScreen()->availableGeometry().height();
    const int title_bar = w.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    EXPECT_LE(w.height() + title_bar, available) << "the whole window fits on the screen";
    if (twice_the_scale() && on_x_display()) {
        // 1080 pixels at twice the scale leave 540: the window with its banner needs 700.
        EXPECT_FALSE(w.banner_visible());
        EXPECT_EQ(w.height(), 440);
        EXPECT_FALSE(w.powered_by_label()->isHidden());
    } else if (on_full_hd_display()) {
        EXPECT_TRUE(w.banner_visible());
        EXPECT_EQ(w.height(), 700);
    }
    // Starting without it changes no setting, and the user can still show it.
    EXPECT_EQ(env_file(), env);
}

TEST(WindowFit, WindowFitsWhenItAndItsTitleBarDo) {
    const struct {
        int available, height, title_bar;
        bool fits;
    } cases[] = {
        {1080, 700, 30, true},  // 1920 x 1080 at 100 %
        {1040, 700, 30, true},  // with a panel
        {720, 700, 30, false},  // 1920 x 1080 at 150 %: 1050 of 1080 pixels and the title bar
        {730, 700, 30, true},   // just enough
        {729, 700, 30, false},  // one pixel short
        {540, 440, 30, true},   // the window without its banner at 200 %
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fits_in_height(c.available, c.height, c.title_bar), c.fits)
            << c.available << " for " << c.height << " + " << c.title_bar;
    }
}

}  // namespace
}  // namespace corvane::test
