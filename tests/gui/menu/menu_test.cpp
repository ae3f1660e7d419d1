// The menu bar, and the shortcut status window opened from its Help menu.
#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <utility>

#include "core/desktop_entry.h"
#include "gui/application_style.h"
#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/generated_take.h"
#include "support/main_window_fixture.h"
#include "support/no_display.h"
#include "support/x_grab_probe.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

using MenuBar = MainWindowTest;

// Drives the main window through the menu actions a user would trigger and reads the outcome from
// recorded boxes, open windows, the recorder and the files on disk. Menus and entries are looked
// up by their text without the "&" access key marks, and a lookup that finds nothing gives null.
// Tests that use open_window() read boxes and answers, those that use make_window() read modals.
// The status window tests then compare what the window reports with the global shortcuts really
// held, taking the facility or a single chord away to see the report change.
QMenu* menu_named(const Corvane& w, const QString& title) {
    for (QAction* item : w.menubar()->actions()) {
        if (item->text().remove(QLatin1Char('&')) == title) return item->menu();
    }
    return nullptr;
}

// The rest of the text must match in full, including a shortcut in brackets such as "Cancel
// Recording (Win+X)". The marks are removed from a copy, so the action keeps its text. A missing
// menu and a missing entry both give null.
QAction* entry_named(const Corvane& w, const char* menu, const char* entry) {
    QMenu* found = menu_named(w, QString::fromUtf8(menu));
    if (!found) return nullptr;
    for (QAction* item : found->actions()) {
        if (item->text().remove(QLatin1Char('&')) == QString::fromUtf8(entry)) return item;
    }
    return nullptr;
}

// Hidden windows are passed over, because a closed window can live on as a hidden top-level widget
// with the same title.
QWidget* shown_window(const QString& title) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle() == title) return top;
    }
    return nullptr;
}

QString clipboard_text() {
    return QGuiApplication::clipboard()->text();
}

TEST_F(MenuBar, MenusAndTheirEntriesInOrderNoneTornOff) {
    Corvane& w = make_window();
    ASSERT_EQ(w.menubar(), w.menuBar());
    // "&" marks each access key: one letter per menu bar entry, and one per entry within each menu.
    const std::vector<std::pair<QString, QStringList>> expected = {
        {"&File", {"&History", "&Save Session History", "(separator)", "&Quit"}},
        // "Close to Tray" only where the desktop has a tray, which the test desktop has not.
        {"&Settings",
         {"&Change API Key", "&Adjust AI Models", "&Manage Prompts", "&Show Recording Indicator",
          "&Hold to Talk", "&Restore Clipboard After Paste", "Start at &Login"}},
        {"&Play",
         {"Record &Voice Command (Win+Shift+J)", "&Retry Last Recording", "&Cancel Recording (Win+X)"}},
        {"&Copy", {"Last &Transcript", "Last &Edit"}},
        {"&Help",
         {"Check &Keyboard Shortcuts", "(separator)", "&Hide Banner", "&Terms of Use and Licence",
          "&Version"}},
    };
    // Collected in the order of the bar and compared as a whole, so an entry that is missing,
    // added, renamed or out of place fails the test. Separators have no text and get a placeholder
    // to keep their position visible.
    std::vector<std::pair<QString, QStringList>> actual;
    for (QAction* item : w.menubar()->actions()) {
        // An item without a menu would be dereferenced in the next lines, so the test stops here.
        ASSERT_NE(item->menu(), nullptr) << item->text().toStdString();
        EXPECT_FALSE(item->menu()->isTearOffEnabled()) << item->text().toStdString();
        QStringList entries;
        for (QAction* entry : item->menu()->actions())
            entries << (entry->isSeparator() ? QStringLiteral("(separator)") : entry->text());
        actual.emplace_back(item->text(), entries);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(w.help_menu(), menu_named(w, QStringLiteral("Help")));
    EXPECT_EQ(w.close_to_tray_action(), nullptr);
    EXPECT_EQ(entry_named(w, "File", "Quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Runs the same two questions over two kinds of work: a recording in progress, and a finished take
// still waiting for its text. First "No" through the menu entry, then "Yes" through quit().
TEST_F(MenuBar, QuitAsksWhileATakeIsUnderWayAndKeepsItEitherWay) {
    FakeOpenAIServer fake;
    ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
    const std::string recording = scratch.file(QStringLiteral("tmp/temp_recording.wav"));
    // Half a second of silence, known byte for byte, so that the test can tell later whether the
    // recording file was replaced or left alone.
    const std::string earlier_take = Take().silence(0.5).wav();
    const struct {
        const char* name;
        std::function<void(Corvane&)> start;
        const char* question;
    } cases[] = {
        {"recording", [](Corvane& w) { w.dictation().toggle_recording(Mode::transcribe); },
         "A recording is under way. Quit Corvane anyway?\nThe recording is kept either way: Play > \"Retry "
         "Last Recording\" sends it after the next start."},
        {"processing",
         [&](Corvane& w) {
             // The reply is queued before the retry asks for it and held for 3 seconds, so the run
             // is still under way when both questions are put.
             fake.enqueue(FakeReply::transcript("still on its way").after(3000ms));
             w.dictation().retry_last_recording();
         },
         "Texts are still being processed. Quit Corvane anyway?\nWhat has not been delivered is kept: Play > "
         "\"Retry Last Recording\" sends it after the next start."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, since the recording case replaces the file and the
        // processing case needs a take to send.
        write_file(recording, earlier_take);
        boxes.clear();
        Corvane& w = open_window();
        w.settings().set_api_key(QString::fromLatin1(kFakeApiKey));
        // The client is made after the key is set, so that the processing case can send its
        // request with it.
        w.dictation().make_client();
        c.start(w);
        // Tells the two cases apart for the checks below: true for the recording, false for the
        // processing, where a run must be under way instead.
        const bool recording_take = w.recorder().is_recording();
        ASSERT_TRUE(recording_take || w.dictation().runs_under_way());

        // "No": nothing changes, the take goes on.
        answers = {false};
        entry_named(w, "File", "Quit")->trigger();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, BoxKind::Question);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Quit Corvane?"));
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.question));
        // After "No" the recorder is as it was: still recording in the first case, still idle in
        // the second.
        EXPECT_EQ(w.recorder().is_recording(), recording_take);
        EXPECT_TRUE(recording_take || w.dictation().runs_under_way());
        // Some of the take's audio, for the close to keep.
        wait_until([] { return false; }, 300);

        // "Yes": Corvane closes as closing its window does, and the recording file holds the take.
        answers = {true};
        EXPECT_TRUE(w.quit());
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, QString::fromUtf8(c.question));
        EXPECT_FALSE(w.recorder().is_recording());
        // Quitting also gives up the global shortcuts, so no chord stays registered for a closed
        // window.
        EXPECT_TRUE(w.triggers().hotkeys().empty());
        const std::string kept = read_file(recording);
        if (recording_take) {
            EXPECT_NE(kept, earlier_take);
            // A WAV header of 44 bytes plus a tenth of a second at 16000 samples of 2 bytes, 3200
            // bytes, makes 3244. The 300 ms waited above would give about 9600 bytes of audio,
            // which leaves room for a slow start of the recorder.
            EXPECT_GT(kept.size(), 44u + 16000u * 2u / 10u) << "less than a tenth of a second was kept";
        } else {
            // Quitting during processing must not touch the file, as it is what a later retry
            // sends.
            EXPECT_EQ(kept, earlier_take);
        }
    }

    // With nothing under way it quits at once.
    boxes.clear();
    Corvane& idle = open_window();
    EXPECT_TRUE(idle.quit());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MenuBar, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    // A configuration folder of its own keeps the test away from the user's real autostart
    // entries. The variable is set before the window opens, because the window reads the state of
    // the entry from there.
    const ScratchDir config;
    const std::string entry = config.file(QStringLiteral("autostart/corvane.desktop"));
    ::setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
    Corvane& w = open_window();
    QAction* login = entry_named(w, "Settings", "Start at Login");
    ASSERT_NE(login, nullptr);
    ASSERT_EQ(login, w.start_at_login_action());
    ASSERT_TRUE(login->isCheckable());
    EXPECT_FALSE(login->isChecked());

    login->trigger();
    EXPECT_TRUE(login->isChecked());
    // The path in the encoding used for file names, since the entry is compared as bytes.
    const std::string program = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    const std::string text = read_file(entry);
    // Compares with the function that builds the entry; the checks on single lines below do not
    // depend on that function and would catch a mistake in it.
    EXPECT_EQ(text, autostart_entry(program));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[Desktop Entry]");
    // The path of this very program, quoted.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Exec=\"" + program + "\""), lines.end()) << text;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Type=Application"), lines.end()) << text;
    // The desktop-file-validate tool must be installed, as the check passes only if the command
    // succeeds.
    EXPECT_TRUE(run_command({"desktop-file-validate", entry})) << text;
    // Read from disk by the next start.
    Corvane& again = open_window();
    // The second window never saw the click, so its check mark can only come from the file.
    EXPECT_TRUE(again.start_at_login_action()->isChecked());

    // Unticking deletes the file rather than marking it as disabled, and neither direction shows a
    // box.
    again.start_at_login_action()->trigger();
    EXPECT_FALSE(again.start_at_login_action()->isChecked());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(entry)));
    EXPECT_TRUE(boxes.empty());
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(MenuBar, SwitchesAreOffByDefaultAndKeptInTheSettings) {
    Corvane& w = open_window();
    const struct {
        const char* entry;
        const char* key;
        Switch field;
    } switches[] = {
        {"Hold to Talk", "HOLD_TO_TALK", Switch::hold_to_talk},
        {"Restore Clipboard After Paste", "RESTORE_CLIPBOARD", Switch::restore_clipboard},
    };
    // Each switch goes from off to on and back, and after each step the setting in memory and the
    // line in the file are both checked.
    for (const auto& s : switches) {
        SCOPED_TRACE(s.entry);
        QAction* entry = nullptr;
        for (QAction* action : menu_named(w, QStringLiteral("Settings"))->actions()) {
            if (QString(action->text()).remove(QLatin1Char('&')) == QLatin1String(s.entry)) entry = action;
        }
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->isCheckable());
        EXPECT_FALSE(entry->isChecked());
        EXPECT_FALSE(w.settings().is_on(s.field));
        entry->trigger();
        EXPECT_TRUE(w.settings().is_on(s.field));
        EXPECT_NE(env_file().find(std::string(s.key) + "=True"), std::string::npos) << env_file();
        entry->trigger();
        EXPECT_FALSE(w.settings().is_on(s.field));
        // Switching off writes an explicit False; the line is not just removed.
        EXPECT_NE(env_file().find(std::string(s.key) + "=False"), std::string::npos) << env_file();
    }
    EXPECT_TRUE(boxes.empty());

    // Switched on in the file, they start on and checked. The environment, which would win over the file,
    // still holds what the first window loaded.
    ::unsetenv("HOLD_TO_TALK");
    ::unsetenv("RESTORE_CLIPBOARD");
    // The two spellings, "True" and "true", must both count as on.
    Corvane& again = open_window("HOLD_TO_TALK=True\nRESTORE_CLIPBOARD=true\n");
    for (const auto& s : switches) {
        EXPECT_TRUE(again.settings().is_on(s.field)) << s.key;
        for (QAction* action : menu_named(again, QStringLiteral("Settings"))->actions()) {
            if (action->text() == QLatin1String(s.entry)) {
                EXPECT_TRUE(action->isChecked()) << s.entry;
            }
        }
    }
}

TEST_F(MenuBar, EntriesRunTheirCommands) {
    Corvane& w = make_window();
    // The checks are made by small functions that take the expected title or text and return the
    // function to run after the entry was triggered. This one wants exactly one box, so an extra
    // box fails as well.
    const auto box_titled = [this](const char* title) {
        return [this, title](Corvane&) {
            ASSERT_EQ(modals.boxes.size(), 1u);
            EXPECT_EQ(modals.boxes[0].title, QString::fromUtf8(title));
        };
    };
    // Closes the window after finding it, so that it does not stay open during the entries that
    // follow.
    const auto window_titled = [](const char* title) {
        return [title](Corvane&) {
            QWidget* opened = shown_window(QString::fromUtf8(title));
            ASSERT_NE(opened, nullptr) << title;
            opened->close();
        };
    };
    const auto copies = [](const char* text) {
        return [text](Corvane&) { EXPECT_EQ(clipboard_text(), QString::fromUtf8(text)); };
    };
    // The order matters: the voice command entry starts a recording that the cancel entry right
    // after it must end, and an entry that opens a window blocking all input has to come at the
    // end.
    const struct {
        const char* menu;
        const char* entry;
        std::function<void(Corvane&)> check;
    } cases[] = {
        {"File", "Save Session History", box_titled("No History")},
        // The key dialog is dismissed by the watcher.
        {"Settings", "Change API Key", box_titled("Update Cancelled")},
        {"Settings", "Adjust AI Models", window_titled("Adjust AI Models")},
        {"Play", "Retry Last Recording", box_titled("Retry Failed")},
        {"Play", "Record Voice Command (Win+Shift+J)",
         [](Corvane& main) {
             EXPECT_TRUE(main.recorder().is_recording());
             EXPECT_EQ(mode_name(main.dictation().current_button_mode()), QStringLiteral("command"));
         }},
        // Also throws the voice command's recording away.
        {"Play", "Cancel Recording (Win+X)",
         [this](Corvane& main) {
             // Depends on the recording started by the entry before. Cancelling leaves the status
             // idle and asks nothing.
             EXPECT_FALSE(main.recorder().is_recording());
             EXPECT_TRUE(modals.boxes.empty());
             EXPECT_EQ(main.status_label()->text(), QStringLiteral("Status: Idle"));
         }},
        {"Copy", "Last Transcript", copies("NO LATEST TRANSCRIPTION")},
        {"Copy", "Last Edit", copies("NO LATEST EDIT")},
        {"Help", "Check Keyboard Shortcuts", window_titled("Keyboard Shortcuts Status")},
        {"Help", "Hide Banner",
         [](Corvane& main) {
             // The entry is a toggle, so once the banner is gone its text offers to show it again.
             EXPECT_FALSE(main.banner_visible());
             EXPECT_EQ(main.hide_banner_action()->text(), QStringLiteral("&Show Banner"));
         }},
        {"Help", "Terms of Use and Licence", window_titled("Terms of Use")},
        {"Help", "Version", window_titled("App Version")},
        // Last: it takes all input while it is open.
        {"Settings", "Manage Prompts", window_titled("Prompt Management")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.menu) + " > " + c.entry);
        modals.boxes.clear();
        // A known text is put on the clipboard before each entry, so the copy checks cannot pass
        // on something left there earlier.
        QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard before"));
        QAction* entry = entry_named(w, c.menu, c.entry);
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        // Runs straight after the trigger, which calls the connected code before it returns; no
        // waiting is needed in between.
        c.check(w);
    }
    EXPECT_EQ(w.dictation().processing_threads_running(), 0);
}

TEST_F(MenuBar, RetryIsRefusedWhileRecording) {
    Corvane& w = make_window();
    QAction* retry = entry_named(w, "Play", "Retry Last Recording");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());
    w.dictation().toggle_recording(Mode::edit);
    ASSERT_TRUE(w.recorder().is_recording());
    // Starting the recording has already disabled the entry, without the menu being opened.
    EXPECT_FALSE(retry->isEnabled());
    // Opening the menu brings the entry in line with what runs, whatever told it last.
    retry->setEnabled(true);
    // Sends the signal that Qt sends before a menu is shown, so the entry is refreshed without a
    // menu on the screen. The entry was enabled by hand just before, so only this refresh can
    // disable it again.
    emit menu_named(w, QStringLiteral("Play"))->aboutToShow();
    EXPECT_FALSE(retry->isEnabled());
    // There is no tray menu on a desktop without a tray, and the check is then left out.
    if (QMenu* tray = w.tray_menu()) {
        emit tray->aboutToShow();
        for (QAction* item : tray->actions()) {
            if (item->text() == QStringLiteral("Retry Last Recording")) {
                EXPECT_FALSE(item->isEnabled());
            }
        }
    }
    // However it is asked for, a retry neither sends anything nor opens a box while the take goes on.
    w.dictation().retry_last_recording();
    EXPECT_TRUE(w.triggers().run_instance_command(QStringLiteral("retry")));
    // The refusal gives a reason, "recording", while an empty answer means the command may run, as
    // for cancel here. The command itself returns true all the same, so the reason has to be asked
    // for separately.
    EXPECT_EQ(w.triggers().refusal(QStringLiteral("retry")), QByteArray("recording"));
    EXPECT_EQ(w.triggers().refusal(QStringLiteral("cancel")), QByteArray());
    // Gives a wrongly started retry time to show itself as a run or a box before the checks below.
    QTest::qWait(200);
    EXPECT_TRUE(w.recorder().is_recording());
    EXPECT_EQ(w.dictation().processing_threads_running(), 0);
    EXPECT_TRUE(modals.boxes.empty());

    w.dictation().cancel_recording();
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_EQ(w.triggers().refusal(QStringLiteral("retry")), QByteArray());
}

class ShortcutStatus : public MainWindowTest {
  protected:
    // The window pointer turns null by itself once the window is destroyed. The label and the
    // button belong to that window and are plain pointers, so they must not be used after it
    // closes.
    struct Parts {
        QPointer<QWidget> window;
        QLabel* status = nullptr;
        QPushButton* refresh = nullptr;
    };

    // Finds the parts by object name, so their texts can be checked separately. On failure the
    // members stay null and the helper only records it; callers assert the parts they need before
    // using them.
    static Parts open_status_window(Corvane& w) {
        Parts parts;
        parts.window = w.check_keyboard_shortcuts();
        EXPECT_TRUE(parts.window);
        if (!parts.window) return parts;
        parts.status = parts.window->findChild<QLabel*>(QStringLiteral("shortcuts_status"));
        parts.refresh = parts.window->findChild<QPushButton*>(QStringLiteral("refresh_status_button"));
        EXPECT_TRUE(parts.status && parts.refresh);
        return parts;
    }

    static QString chord_report(const Parts& parts) {
        const QLabel* chords = parts.window->findChild<QLabel*>(QStringLiteral("chord_states_label"));
        return chords ? chords->text() : QStringLiteral("(no chord report)");
    }
    // What Win+J gets, and what each of the other chords gets.
    static QString report_of(const QString& win_j, const QString& others) {
        // One argument fills all three places marked %2. With "held by Corvane" as others,
        // Win+Ctrl+J, Win+Shift+J and Win+X all read as held, whatever Win+J is given.
        return QStringLiteral(
                   "• Win+J: %1\n• Win+Ctrl+J: %2\n• Win+Shift+J: %2\n• Win+X: %2\n\n"
                   "Desktop shortcuts can run the same commands:\ncorvane --toggle-edit\n"
                   "corvane --toggle-transcribe\ncorvane --toggle-command\ncorvane --cancel")
            .arg(win_j, others);
    }

    // Checks text and colour together, so the two cannot drift apart: green for working, red for
    // not.
    static void expect_status(const QLabel* status, bool working) {
        EXPECT_EQ(status->text(), working ? QStringLiteral("Status: Keyboard shortcuts are working correctly")
                                          : QStringLiteral("Status: Keyboard shortcuts may not be working"));
        EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(working ? "green" : "red"));
    }
};

TEST_F(ShortcutStatus, WindowPlacementAndTexts) {
    Corvane& w = make_window();
    const Parts parts = open_status_window(w);
    ASSERT_TRUE(parts.window && parts.refresh);
    QWidget& status_window = *parts.window;
    EXPECT_EQ(status_window.windowTitle(), QStringLiteral("Keyboard Shortcuts Status"));
    // 400 x 300 at least, and as large as its content needs.
    EXPECT_EQ(status_window.minimumSize(), QSize(400, 300));
    EXPECT_GE(status_window.width(), 400);
    EXPECT_GE(status_window.height(), 300);
    // A platform without a window manager (offscreen) pulls windows onto its small screen.
    if (on_x_display()) {
        // Centred on the main window, with the halves rounded as integers; the test repeats the
        // same arithmetic to match to the pixel.
        EXPECT_EQ(status_window.pos(), QPoint(w.x() + (w.width() - status_window.width()) / 2,
                                              w.y() + (w.height() - status_window.height()) / 2));
    }
    EXPECT_EQ(status_window.windowModality(), Qt::NonModal);

    QStringList texts;
    for (const QLabel* label : status_window.findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Keyboard Shortcuts Status")));
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Current Shortcuts:\n\n"
                                      "• Record + AI Edit: Win+J\n"
                                      "• Record + Transcript: Win+Ctrl+J\n"
                                      "• Record Voice Command: Win+Shift+J\n"
                                      "• Cancel Recording: Win+X")));
    EXPECT_TRUE(
        texts.contains(QStringLiteral("\nTroubleshooting:\n"
                                      "• If shortcuts aren't working, click 'Refresh Status'\n"
                                      "• Try restarting the application\n"
                                      "• Ensure no other application is using these shortcuts")));
    EXPECT_EQ(parts.refresh->text(), QStringLiteral("Refresh Status"));
    EXPECT_TRUE(parts.status->font().bold());

    QPushButton* close = nullptr;
    // The Close button is found by its visible text, unlike the refresh button, which is found by
    // object name.
    for (QPushButton* button : status_window.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Close")) close = button;
    }
    ASSERT_NE(close, nullptr);
    // Close shows whole without scrolling.
    ASSERT_TRUE(wait_until([&] { return close->isVisible(); }));
    // The button's corner is mapped into window coordinates first, because its own position is
    // relative to its parent widget and would say nothing about the window's edge.
    EXPECT_TRUE(
        status_window.rect().contains(QRect(close->mapTo(&status_window, QPoint(0, 0)), close->size())))
        << "Close at y " << close->mapTo(&status_window, QPoint(0, 0)).y() << " of a window "
        << status_window.height() << " high";
    close->click();
    // The window may be deleted only when the event loop runs again, so the test waits for the
    // guarded pointer to turn null. The reference taken above is invalid from then on.
    EXPECT_TRUE(wait_until([&] { return parts.window.isNull(); })) << "closing must destroy the window";
}

TEST_F(ShortcutStatus, WorkingFacilityIsGreenAndRefreshRegistersTheChordsAnew) {
    if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display (scripts/test-env.sh)";
    Corvane& w = make_window();
    const Parts parts = open_status_window(w);
    ASSERT_TRUE(parts.status && parts.refresh);
    expect_status(parts.status, true);
    // A copy of the handles, to be compared after the refresh: the count must be four again, but
    // the handles must differ.
    const std::vector<GlobalKeyboard::Handle> before = w.triggers().hotkeys();

    parts.refresh->click();
    expect_status(parts.status, true);
    ASSERT_EQ(w.triggers().hotkeys().size(), 4u);
    EXPECT_NE(w.triggers().hotkeys(), before) << "the chords were not registered anew";
    // Asks the X server itself: a chord that another client can still grab is not held, whatever
    // the window reports.
    for (const char* chord : {"win+j", "win+ctrl+j", "win+shift+j", "win+x"})
        EXPECT_FALSE(another_client_can_grab(chord)) << chord << " is not held by the window";
}

// With no display there is nothing to register with, so the refresh must leave the report, the
// status and even the list of handles as they were.
TEST_F(ShortcutStatus, FailingFacilityIsRedAndRefreshRegistersNothing) {
    Corvane& w = make_window();
    // Replacing the facility drops its grabs; the window still lists their handles.
    w.triggers().use_keyboard(keyboard_without_display());
    const std::vector<GlobalKeyboard::Handle> before = w.triggers().hotkeys();
    const Parts parts = open_status_window(w);
    ASSERT_TRUE(parts.status && parts.refresh);
    expect_status(parts.status, false);
    const QString no_display = QStringLiteral("not taken, no X display");
    EXPECT_EQ(chord_report(parts), report_of(no_display, no_display));

    parts.refresh->click();
    expect_status(parts.status, false);
    EXPECT_EQ(chord_report(parts), report_of(no_display, no_display));
    EXPECT_EQ(w.triggers().hotkeys(), before);
    // The first facility gave up its grabs when it was replaced, so Win+J must be free on the real
    // display. If it is taken, the refresh registered it somewhere after all.
    if (on_x_display()) {
        EXPECT_TRUE(another_client_can_grab("win+j")) << "a chord was registered";
    }
}

TEST_F(ShortcutStatus, NamesTheChordAnotherProgramHoldsUntilRefreshTakesIt) {
    if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display (scripts/test-env.sh)";
    // Another X client holds Win+J before the window starts.
    std::unique_ptr<GlobalKeyboard> other = make_global_keyboard();
    // X gives a key grab to one client at a time, so the window's own attempt at Win+J fails while
    // its other three chords succeed.
    other->add_hotkey("win+j", [] {});
    Corvane& w = make_window();
    const Parts parts = open_status_window(w);
    ASSERT_TRUE(parts.status && parts.refresh);
    // One chord out of four that could not be taken is enough to turn the status red.
    expect_status(parts.status, false);
    const QString held = QStringLiteral("held by Corvane");
    EXPECT_EQ(chord_report(parts), report_of(QStringLiteral("not taken, another program holds it"), held));

    // Destroying the other facility releases its grab. The window does not notice by itself; the
    // refresh tries the chord again.
    other.reset();
    parts.refresh->click();
    expect_status(parts.status, true);
    EXPECT_EQ(chord_report(parts), report_of(held, held));
    EXPECT_FALSE(another_client_can_grab("win+j"));
}

// The program's style reads the menu bar's overflow arrow only when it is drawn; when the menus do not fit,
// the arrow is the chosen style's own. Runs last: the style it installs stays for the rest of this program.
TEST(ApplicationStyle, OverflowArrowIsTheChosenStylesOwnWhenTheMenusDoNotFit) {
    // A style the user chose, as with QT_STYLE_OVERRIDE=windows.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    // Taken from the chosen style before the program's own style is installed, as the picture to
    // compare with at the end.
    const QImage arrow = QApplication::style()
                             ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)
                             .pixmap(QSize(16, 16))
                             .toImage();
    ASSERT_FALSE(arrow.isNull());
    install_application_style();
    // The installed style is a proxy around the chosen one, and its base must still be the Windows
    // style, whose name Qt reports in lower case.
    auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->baseStyle()->name(), QStringLiteral("windows")) << "the chosen style was replaced";

    QMenuBar bar;
    for (const char* title : {"&File", "&Settings", "&Play", "&Copy", "&Help"})
        bar.addMenu(QString::fromUtf8(title));
    // 90 pixels are too narrow for five titles, which forces Qt to show the overflow button.
    bar.resize(90, bar.sizeHint().height());
    bar.show();
    // The bar lays out its entries when it is shown, so the button is looked for only after the
    // window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // The object name Qt itself gives to the overflow button of a menu bar; the button has no
    // public accessor.
    auto* overflow = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(overflow, nullptr);
    EXPECT_TRUE(overflow->isVisible()) << "five menus fit in 90 pixels";
    EXPECT_FALSE(overflow->icon().isNull());
    // Compared as images of the same size, 16 by 16, since two icons cannot be compared directly.
    EXPECT_EQ(overflow->icon().pixmap(QSize(16, 16)).toImage(), arrow);
}

}  // namespace
}  // namespace corvane::test
