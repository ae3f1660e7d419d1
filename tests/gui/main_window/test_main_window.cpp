/*
 * Checks the main window's size, default texts, settings, model line and tooltips, and the helper
 * that puts work off until a window has painted its first frame. The MainWindow tests build the
 * whole window through the fixture, while the AfterFirstFrame tests use a bare widget that counts
 * its paints. Exposure, painting and tooltips need the event loop, so those tests show a window,
 * wait for it to be exposed and then poll for the result. Checks that depend on a certain display
 * or a real pointer are skipped where it is missing.
 */
#include <QCursor>
#include <QTest>
#include <QWindow>

#include "gui/widgets/first_frame.h"
#include "gui/widgets/tooltip.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

using MainWindow = MainWindowTest;

TEST_F(MainWindow, TitleSizeAndCentredPlacement) {
    Corvane& w = make_window();
    ASSERT_TRUE(w.startup_complete);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Corvane by corvane.example (Speech to Copy Edited Text)"));
    EXPECT_EQ(w.size(), QSize(600, 700));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the window must not be resizable";
    // Skipped only from here on, so the title and size are still checked on other displays.
    if (!on_full_hd_display()) GTEST_SKIP() << "placement needs the 1920x1080 test display";
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Centred on the screen: (1920 - 600) / 2 = 660 and (1080 - 700) / 2 = 190.
    EXPECT_EQ(w.pos(), QPoint(660, 190));
}

TEST_F(MainWindow, IconsFollowTheFirstFrame) {
    Corvane& w = make_window();
    ASSERT_TRUE(w.startup_complete);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Being exposed is not enough, since the icon is set only after the first frame; hence the
    // polling.
    ASSERT_TRUE(wait_until([&] { return !w.windowIcon().isNull(); }))
        << "no window icon after the first frame";
    const QList<QSize> sizes = w.windowIcon().availableSizes();
    for (int size : {16, 32, 48, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << "no " << size << " px image in the window icon";
}

// Draws nothing and counts its paint events, so a test can tell whether a frame came before the
// deferred work.
class PaintCounter : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(AfterFirstFrame, RunsOnceAfterTheFirstPaintAndNeverForAnUnshownWindow) {
    PaintCounter shown;
    shown.resize(200, 100);
    // Holds the paint count seen at each run: its size tells how often the work ran, and its first
    // value whether a frame had been painted by then.
    std::vector<int> paints_before_work;
    after_first_frame(&shown, [&] { paints_before_work.push_back(shown.paints); });
    PaintCounter never_shown;
    int never_shown_runs = 0;
    after_first_frame(&never_shown, [&] { ++never_shown_runs; });

    // Lets the event loop turn before show(), so that work queued too early would run and be
    // caught.
    QTest::qWait(50);
    EXPECT_TRUE(paints_before_work.empty()) << "ran before the window was shown";
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    ASSERT_TRUE(wait_until([&] { return !paints_before_work.empty(); }));
    EXPECT_GE(paints_before_work[0], 1) << "ran before the first frame was painted";
    // Hiding and showing exposes the window a second time, which must not start the work again.
    shown.hide();
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    // Nothing can be polled for when no run is expected, so a fixed wait gives a wrong second run
    // time to happen.
    QTest::qWait(100);
    EXPECT_EQ(paints_before_work.size(), 1u) << "ran again for a later frame";
    EXPECT_EQ(never_shown_runs, 0);
}

// Closed as the window system may close it: right after its first expose, before the queued work's turn.
class CloseOnExpose : public QObject {
  public:
    // The window is not owned and must outlive the point where the filter last sees an event.
    explicit CloseOnExpose(QWidget* window) : window_(window) {}
    bool closed = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose && !closed) {
            // Set before close(), so that an expose event arriving during the call cannot close
            // the window again.
            closed = true;
            window_->close();
        }
        // The event is passed on, so the window still handles its expose as usual after being
        // closed.
        return false;
    }

  private:
    QWidget* window_;
};

TEST(AfterFirstFrame, NothingRunsForAWindowClosedAtItsFirstFrame) {
    PaintCounter window;
    window.resize(200, 100);
    int runs = 0;
    after_first_frame(&window, [&] { ++runs; });
    window.show();
    CloseOnExpose closer(&window);
    // The native window handle exists only once show() has created it, so the filter cannot be
    // installed earlier.
    window.windowHandle()->installEventFilter(&closer);
    ASSERT_TRUE(wait_until([&] { return closer.closed; }));
    // Leaves time for work queued at the expose to run, if closing the window failed to stop it.
    QTest::qWait(100);
    EXPECT_EQ(runs, 0);
}

TEST_F(MainWindow, WidgetsAndTheirTexts) {
    Corvane& w = make_window();
    ASSERT_TRUE(w.startup_complete);
    // Stops here when there is no input device, because the next check reads the first item.
    ASSERT_GT(w.device_combo()->count(), 0);
    EXPECT_EQ(w.settings().input_device(), w.device_combo()->itemText(0));
    // A new window has no entries to move between, so all three buttons start disabled, yet they
    // must already have their icons.
    for (QPushButton* nav : {w.button_first_page(), w.button_arrow_left(), w.button_arrow_right()}) {
        EXPECT_FALSE(nav->isEnabled());
        EXPECT_FALSE(nav->icon().isNull());
    }
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_EQ(w.status_label()->palette().color(QPalette::WindowText), QColor("blue"));
    EXPECT_EQ(w.model_label()->text(), QStringLiteral("gpt-transcribe (Auto Detect), gpt-5.4-mini, Default"));
    EXPECT_EQ(w.copy_checkbox()->text(), QStringLiteral("Copy to clipboard when done"));
    EXPECT_EQ(w.paste_checkbox()->text(), QStringLiteral("Paste from clipboard when done"));
    EXPECT_TRUE(w.copy_checkbox()->isChecked() && w.delivery().auto_copy());
    EXPECT_TRUE(w.paste_checkbox()->isChecked() && w.delivery().auto_paste());
    // Unticking the box must reach the delivery object, not just change the widget.
    w.copy_checkbox()->setChecked(false);
    EXPECT_FALSE(w.delivery().auto_copy());
    EXPECT_EQ(w.record_button_transcribe()->text(), QStringLiteral("Record + Transcript (Win+Ctrl+J)"));
    EXPECT_EQ(w.record_button_edit()->text(), QStringLiteral("Record + AI Edit (Win+J)"));
    for (RoundedButton* b : {w.record_button_transcribe(), w.record_button_edit()}) {
        EXPECT_EQ(b->fg_color(), QColor("#058705"));
        EXPECT_EQ(b->corner_radius(), 20);
        EXPECT_EQ(b->height(), 35);
        EXPECT_TRUE(b->font().bold());
    }
    EXPECT_EQ(w.version(), QStringLiteral("1.7"));
    // Before the first take these hold placeholder texts, not empty strings.
    EXPECT_EQ(w.dictation().last_trancription(), QStringLiteral("NO LATEST TRANSCRIPTION"));
    EXPECT_EQ(w.dictation().last_edit(), QStringLiteral("NO LATEST EDIT"));
}

TEST_F(MainWindow, SettingsFileReplacesDefaultsButNotWithEmptyValues) {
    // Written before the window is built, as the settings are loaded during its construction. The
    // empty model line must leave the default in place, and "TrUe" checks that case is ignored.
    write_file(scratch.file("config/.env"),
               "TRANSCRIPTION_MODEL=\nAI_MODEL=gpt-4o-mini\nWHISPER_LANGUAGE=de\nHIDE_BANNER=TrUe\n");
    Corvane& w = make_window();
    EXPECT_EQ(w.settings().models().transcription_model, QStringLiteral("gpt-transcribe"));
    EXPECT_EQ(w.settings().models().ai_model, QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(w.settings().models().whisper_language, QStringLiteral("de"));
    EXPECT_TRUE(w.settings().hide_banner_on_load());
    EXPECT_EQ(w.model_label()->text(), QStringLiteral("gpt-transcribe (DE), gpt-4o-mini, Default"));
}

TEST_F(MainWindow, HideBannerOnlyForTrueInAnyCase) {
    // "truee" rules out a match on the beginning only, and "yes" and "1" rule out other common
    // ways to say true.
    for (const char* value : {"false", "", "yes", "1", "truee"}) {
        ::setenv("HIDE_BANNER", value, 1);
        // A new object for each value, so nothing read for the one before carries over.
        Settings settings;
        EXPECT_TRUE(settings.load_env_file().empty());
        EXPECT_FALSE(settings.hide_banner_on_load()) << value;
    }
}

TEST_F(MainWindow, ModelLineShowsModelsLanguageAndPrompt) {
    Corvane& w = make_window();
    struct Case {
        const char* transcription;
        const char* language;
        const char* ai;
        const char* prompt;
        const char* expected;
    };
    // The language code is shown in capitals and "auto" as "Auto Detect". Empty names keep their
    // separators, so the last case gives " (PT), , Mine".
    for (const Case& c :
         {Case{"whisper-1", "de", "gpt-4o", "Default", "whisper-1 (DE), gpt-4o, Default"},
          Case{"whisper-1", "auto", "gpt-4o", "Default", "whisper-1 (Auto Detect), gpt-4o, Default"},
          Case{"", "pt", "", "Mine", " (PT), , Mine"}}) {
        change_models(w, [&](ModelChoice& m) { m.transcription_model = QString::fromUtf8(c.transcription); });
        change_models(w, [&](ModelChoice& m) { m.whisper_language = QString::fromUtf8(c.language); });
        change_models(w, [&](ModelChoice& m) { m.ai_model = QString::fromUtf8(c.ai); });
        w.settings().select_prompt(QString::fromUtf8(c.prompt));
        // The label is refreshed explicitly after the settings have changed, before its text is
        // read.
        w.update_model_label();
        EXPECT_EQ(w.model_label()->text(), QString::fromUtf8(c.expected));
    }
}

TEST_F(MainWindow, LongTextsAreElidedInTheirOwnPartOfTheLine) {
    Corvane& w = make_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QSize size = w.size();
    // Far wider than the window, so a label that asked for room for its whole text would stretch
    // the layout.
    const QString long_model = QString(100000, QLatin1Char('m'));
    const struct {
        const char* what;
        QString model;
        QString status;
    } cases[] = {
        {"a long model name", long_model, QStringLiteral("Status: Idle")},
        {"a long status", QStringLiteral("whisper-1"),
         QStringLiteral("Status: ") + QString(5000, QLatin1Char('s'))},
        {"both long", long_model, QStringLiteral("Status: ") + QString(5000, QLatin1Char('s'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        change_models(w, [&](ModelChoice& m) { m.transcription_model = c.model; });
        w.update_model_label();
        w.set_status(c.status, QStringLiteral("blue"));
        // Qt posts layout changes as events, so the geometry is up to date only after these have
        // been processed.
        QCoreApplication::processEvents();
        EXPECT_EQ(w.size(), size) << "the window keeps its size";
        const QRect status = w.status_label()->geometry();
        const QRect model = w.model_label()->geometry();
        EXPECT_FALSE(status.intersects(model)) << "one line draws over the other";
        EXPECT_LE(model.right(), w.model_label()->parentWidget()->width());
        EXPECT_TRUE(w.model_label()->text().startsWith(c.model)) << "the whole text stays the label's";
        EXPECT_EQ(w.status_label()->text(), c.status);
        for (const ElidedLabel* line : {w.model_label(), w.status_label()}) {
            // Only the overlong texts must end in an ellipsis (U+2026). Short ones such as
            // "Status: Idle" may fit, so they are left out.
            if (line->text().size() > 1000) {
                EXPECT_TRUE(line->shown_text().endsWith(QChar(0x2026)));
            }
        }
    }
}

TEST_F(MainWindow, TooltipsShowOverDisabledButtonsOnlyOncePerWidget) {
    Corvane& w = make_window();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real pointer (Xvfb)";
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const struct {
        QPushButton* button;
        const char* text;
    } cases[] = {{w.button_first_page(), "Go to the latest entry"},
                 {w.button_arrow_left(), "Navigate to the more recent entry"},
                 {w.button_arrow_right(), "Navigate to the older entry"}};
    for (const auto& c : cases) {
        auto* tip = c.button->findChild<ToolTip*>();
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->text, QString::fromUtf8(c.text));
        // Makes sure the tip is really tried on a disabled button, where a user most needs to
        // learn what it is for.
        ASSERT_FALSE(c.button->isEnabled());
        const QPoint centre = c.button->mapToGlobal(c.button->rect().center());
        QCursor::setPos(centre);
        ASSERT_TRUE(wait_until([&] { return !tip->tooltip_window.isNull(); })) << c.text;
        EXPECT_EQ(tip->tooltip_window->text(), QString::fromUtf8(c.text));
        // The tip is placed from the button's top left corner, 25 pixels right and down, and not
        // from the pointer.
        EXPECT_EQ(tip->tooltip_window->pos(), c.button->mapToGlobal(QPoint(0, 0)) + QPoint(25, 25));
        // 300 pixels below the centre is well outside the button, so the tip must go away.
        QCursor::setPos(centre + QPoint(0, 300));
        ASSERT_TRUE(wait_until([&] { return tip->tooltip_window.isNull(); })) << c.text;
        // In and out quickly: never more than one tip for this widget. The window system may fold these quick
        // moves into one, so no leave need follow the last show: the tip is put away by hand afterwards.
        for (int i = 0; i < 5; ++i) {
            // Asked for directly while the pointer also moves in and out, so both ways of showing
            // the tip overlap.
            tip->show_tooltip();
            QCursor::setPos(centre + QPoint(0, 200));
            QApplication::processEvents();
            QCursor::setPos(centre);
            QApplication::processEvents();
        }
        int tips = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Matching the text leaves out tips of other buttons. The object name is tested before
            // the cast, which relies on such widgets being labels.
            if (top->objectName() == QLatin1String("corvane_tooltip") && top->isVisible() &&
                static_cast<QLabel*>(top)->text() == QString::fromUtf8(c.text)) {
                ++tips;
            }
        }
        // None is fine too, as the pointer moves may already have hidden the tip.
        EXPECT_LE(tips, 1);
        QCursor::setPos(centre + QPoint(0, 300));
        // The next button then starts without a tip left over from this one.
        tip->hide_tooltip();
    }
}

}  // namespace
}  // namespace corvane::test
