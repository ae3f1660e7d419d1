// The session history: paging through it with the three buttons, its size limit and its export.
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include "gui/dialogs/history_window.h"
#include "platform/history_store.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

using History = MainWindowTest;

// Expected states in the order the tests write them: back to the latest, one newer, one older.
// {false, false, true} is thus the newest of several entries, with only older ones to go to.
struct Enabled {
    bool first_page;
    bool arrow_left;
    bool arrow_right;
};

// A failure is reported at these lines, not at the caller's, so each check names its button.
void expect_buttons(const Corvane& w, Enabled expected) {
    EXPECT_EQ(w.button_first_page()->isEnabled(), expected.first_page) << "button_first_page";
    EXPECT_EQ(w.button_arrow_left()->isEnabled(), expected.arrow_left) << "button_arrow_left";
    EXPECT_EQ(w.button_arrow_right()->isEnabled(), expected.arrow_right) << "button_arrow_right";
}

TEST_F(History, ButtonsPageThroughTheEntriesAndKeepInsideTheList) {
    Corvane& w = make_window();
    w.add_to_history(QStringLiteral("one"));
    EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("one"));
    // A single entry is both the newest and the oldest, which leaves no button anything to do.
    expect_buttons(w, {false, false, false});
    w.add_to_history(QStringLiteral("two"));
    w.add_to_history(QStringLiteral("three"));

    using Button = QPushButton* (Corvane::*)() const;
    // The buttons are held as pointers to their getters, so the table below can name them and each
    // step asks the window for the widget.
    const Button first_page = &Corvane::button_first_page;
    const Button newer = &Corvane::button_arrow_left;
    const Button older = &Corvane::button_arrow_right;
    // Index 0 is the oldest entry and 2 the newest. From 2, two clicks on older lead to 1 and then
    // 0; the third meets a disabled button and must leave index, text and buttons alone. The steps
    // build on each other, so their order matters.
    const struct {
        const char* step;
        Button click;  // nullptr: look only
        int index;
        const char* shown;
        Enabled enabled;
    } steps[] = {
        {"newest after adding", nullptr, 2, "three", {false, false, true}},
        {"one older", older, 1, "two", {true, true, true}},
        {"oldest", older, 0, "one", {true, true, false}},
        {"older at the oldest (disabled)", older, 0, "one", {true, true, false}},
        {"one newer", newer, 1, "two", {true, true, true}},
        {"back to the latest", first_page, 2, "three", {false, false, true}},
        {"newer at the newest (disabled)", newer, 2, "three", {false, false, true}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        // Qt drops a mouse click on a disabled widget, which is what the two "disabled" steps rely
        // on. The parentheses around w.*s.click are needed because a call binds tighter than .*
        // does.
        if (s.click) QTest::mouseClick((w.*s.click)(), Qt::LeftButton);
        EXPECT_EQ(w.history_index(), s.index);
        EXPECT_EQ(w.transcription_text()->toPlainText(), QString::fromUtf8(s.shown));
        expect_buttons(w, s.enabled);
    }
    // Paging only moves the index; the entries and their order stay.
    EXPECT_EQ(w.history(), (std::vector<QString>{"one", "two", "three"}));
}

// The history that lasts: what earlier starts kept is paged through with this session's texts, and what is
// older than HISTORY_DAYS is gone at start.
TEST_F(History, EarlierStartsTextsArePagedAndOldOnesRemovedAtStart) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Milliseconds in 64 bits: 40 days are 3,456,000,000, more than a 32-bit int holds.
    const qint64 day = 24LL * 60 * 60 * 1000;
    std::int64_t waiting = 0;
    {
        // The inner block destroys this store before the window opens the same file.
        HistoryStore store(QString::fromStdString(scratch.file(QStringLiteral("history/history.sqlite"))));
        HistoryEntry old;
        old.time_ms = now - 40 * day;
        old.mode = QStringLiteral("transcribe");
        old.transcript = QStringLiteral("forty days ago");
        old.delivered = true;
        store.add(old);
        // A copy of the old entry, so it stays marked as delivered; only time, mode and texts
        // differ.
        HistoryEntry recent = old;
        recent.time_ms = now - day;
        recent.mode = QStringLiteral("edit");
        recent.transcript = QStringLiteral("yesterday");
        recent.edit = QStringLiteral("Yesterday.");
        store.add(recent);
        // Shares time and mode with the recent entry but has no text and was not delivered. It
        // therefore adds nothing to the paged texts, yet counts in the store and as undelivered.
        HistoryEntry failed = recent;
        failed.transcript.reset();
        failed.edit.reset();
        failed.delivered = false;
        waiting = store.add(failed);
    }
    ::unsetenv("HISTORY_DAYS");
    // With HISTORY_DAYS unset the default limit applies; the expectations below need it to keep
    // one day and drop forty.
    Corvane& w = open_window();
    // One kept dictation gives two texts, the transcript and then its edit, so paging starts on
    // the edit as the newest.
    EXPECT_EQ(w.history(), (std::vector<QString>{"yesterday", "Yesterday."}));
    EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("Yesterday."));
    expect_buttons(w, {false, false, true});
    w.add_to_history(QStringLiteral("today"));
    EXPECT_EQ(w.history().size(), 3u);
    ASSERT_NE(w.kept_history().store(), nullptr);
    // The recent and the failed entry. The old one was removed at start, and add_to_history put
    // "today" in the paged list without storing it.
    EXPECT_EQ(w.kept_history().store()->count(), 2);
    // The take that never reached an application is named, without a box.
    EXPECT_EQ(w.status_label()->text(),
              QStringLiteral(
                  "Status: A take was not delivered: see File > History, or Play > Retry Last Recording"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.kept_history().store()->undelivered().front().id, waiting);
}

// The History window over a store of a few dictations: typing filters, and each action does what it says.
TEST_F(History, TheWindowFiltersAsYouTypeCopiesAndDeletes) {
    {
        HistoryStore store(QString::fromStdString(scratch.file(QStringLiteral("history/history.sqlite"))));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The three entries share one time. "shopping list" is added second, so it is the middle
        // row whether the list runs from the newest or from the oldest.
        for (const char* text : {"meeting notes for monday", "shopping list", "Meeting moved to noon"}) {
            HistoryEntry e;
            e.time_ms = now;
            e.mode = QStringLiteral("transcribe");
            e.transcript = QString::fromUtf8(text);
            e.delivered = true;
            e.delivered_to = QStringLiteral("gedit");
            store.add(e);
        }
    }
    ::unsetenv("HISTORY_DAYS");
    Corvane& w = open_window();
    // show_history returns the window that is shown; the HistoryWindow with the list and buttons
    // is a child inside it.
    QWidget* shown = w.show_history();
    ASSERT_NE(shown, nullptr);
    auto* history = shown->findChild<HistoryWindow*>();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("History"));
    EXPECT_EQ(history->model()->rowCount(), 3);
    EXPECT_TRUE(history->model()
                    ->data(history->model()->index(0), Qt::DisplayRole)
                    .toString()
                    .contains(QStringLiteral("Pasted into gedit")));
    EXPECT_FALSE(history->copy_button()->isEnabled()) << "nothing chosen yet";

    // The filter ignores case, since "mee" finds both "meeting" and "Meeting". The typed words
    // must follow each other: "meeting m" finds "Meeting moved to noon" but not "meeting notes for
    // monday", although that has a word starting with m further on.
    const struct {
        const char* typed;
        int rows;
    } steps[] = {{"", 3}, {"m", 2}, {"mee", 2}, {"meeting m", 1}, {"meeting mx", 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        // Each step starts from an empty box, so its text is not added to that of the step before.
        history->search_box()->clear();
        QTest::keyClicks(history->search_box(), QString::fromUtf8(step.typed));
        EXPECT_EQ(history->model()->rowCount(), step.rows);
    }
    // Without the filter the three rows are back, and row 1 is "shopping list" again.
    history->search_box()->clear();
    history->list()->setCurrentIndex(history->model()->index(1));
    QTest::mouseClick(history->copy_button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("shopping list"));
    // No take is kept for these entries: there is nothing to send again.
    EXPECT_FALSE(history->send_again_button()->isEnabled());

    // Acts on the row chosen above and asks nothing: the two boxes counted at the end both come
    // from Delete All.
    QTest::mouseClick(history->delete_button(), Qt::LeftButton);
    EXPECT_EQ(history->model()->rowCount(), 2);
    EXPECT_EQ(w.kept_history().store()->count(QStringLiteral("shopping")), 0);
    // One answer is queued, for the first question only. The second click finds none left, and the
    // fixture then answers yes, as the emptied store shows.
    answers = {false};
    QTest::mouseClick(history->delete_all_button(), Qt::LeftButton);
    EXPECT_EQ(w.kept_history().store()->count(), 2) << "the question was answered no";
    QTest::mouseClick(history->delete_all_button(), Qt::LeftButton);
    // List and store are checked separately, because the list must follow a deletion without being
    // opened again.
    EXPECT_EQ(history->model()->rowCount(), 0);
    EXPECT_EQ(w.kept_history().store()->count(), 0);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Delete All"));
}

TEST_F(History, WithTheHistoryOffTheWindowSaysWhy) {
    // HISTORY_DAYS is left as the fixture sets it, which is 0 as the box says; the tests that need
    // a lasting history unset it first.
    Corvane& w = open_window();
    EXPECT_EQ(w.show_history(), nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("The history is off: HISTORY_DAYS=0 in the settings file keeps no dictation."));
}

TEST_F(History, EntryBeyondTheLimitDropsTheOldest) {
    Corvane& w = make_window();
    // The numbers below hold for this limit only, so another value stops the test here.
    ASSERT_EQ(w.max_history_length(), 10000);
    // Runs from 0 through 10000, which is 10001 entries and one more than fit. "0" is dropped, "1"
    // becomes the front, and the newest sits at index 9999 rather than 10000.
    for (int i = 0; i <= 10000; ++i)
        w.add_to_history(QString::number(i));
    ASSERT_EQ(w.history().size(), 10000u);
    EXPECT_EQ(w.history().front(), QStringLiteral("1"));
    EXPECT_EQ(w.history().back(), QStringLiteral("10000"));
    EXPECT_EQ(w.history_index(), 9999);
    EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("10000"));
    expect_buttons(w, {false, false, true});
}

TEST_F(History, HandEditsAreNotStoredAndPagingBackShowsTheEntry) {
    Corvane& w = make_window();
    w.add_to_history(QStringLiteral("first"));
    w.add_to_history(QStringLiteral("second"));
    // keyClicks types at the cursor, so it has to stand behind "second" first.
    w.transcription_text()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.transcription_text(), QStringLiteral(" typed by hand"));
    // Makes sure the typing reached the text box; otherwise the checks below would pass without
    // any edit to lose.
    ASSERT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("second typed by hand"));

    // Paging away and back shows the stored "second" again: the hand edit lived in the text box
    // alone and is gone.
    QTest::mouseClick(w.button_arrow_right(), Qt::LeftButton);
    EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("first"));
    QTest::mouseClick(w.button_arrow_left(), Qt::LeftButton);
    EXPECT_EQ(w.transcription_text()->toPlainText(), QStringLiteral("second"));
    EXPECT_EQ(w.history(), (std::vector<QString>{"first", "second"}));
}

TEST_F(History, ExportWritesEveryTextAsItselfOldestFirst) {
    Corvane& w = make_window();
    // Between them the texts hold accented letters, characters JSON must escape (line break,
    // quotes, tab), and characters outside Latin.
    for (const char* text : {"Café crème, naïve Zoë", "Line one\nsaid \"hi\"\tthen", "日本語 ✓"})
        w.add_to_history(QString::fromUtf8(text));
    const std::string path = scratch.file(QStringLiteral("export.json"));
    w.write_session_history(QString::fromStdString(path));
    EXPECT_EQ(read_file(path),
              "[\n"
              "    \"Café crème, naïve Zoë\",\n"
              "    \"Line one\\nsaid \\\"hi\\\"\\tthen\",\n"
              "    \"日本語 ✓\"\n"
              "]");
}

// Tests of the save command itself, dialog and message boxes included, where the export test above
// calls the writing method directly.
class SaveHistory : public MainWindowTest {
  protected:
    // Runs "Save Session History", answering its save dialog by typing `typed` into the name field and
    // pressing Save, after checking what the dialog offers.
    void save_as(Corvane& w, const QString& typed) {
        // Set before the save is started, because the dialog opens and closes within the
        // save_session_history call below. A failed ASSERT in here leaves only this handler, not
        // the test.
        modals.on_next_dialog([this, typed](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            EXPECT_EQ(files->objectName(), QStringLiteral("save_history_dialog"));
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Save Session History"));
            EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(files->nameFilters(), QStringList{QStringLiteral("JSON Files (*.json)")});
            // A bare name such as "session" is taken relative to this directory, which keeps the
            // tests' files in the scratch folder.
            files->setDirectory(scratch.path());
            // These are the object names inside Qt's own file dialog; a native dialog of the
            // desktop has no such child widgets.
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* buttons = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_TRUE(name && buttons);
            name->setText(typed);
            buttons->button(QDialogButtonBox::Save)->click();
        });
        w.save_session_history();
        EXPECT_EQ(modals.dialogs_seen, 1);
    }

    std::string in_scratch(const char* name) const { return scratch.file(QString::fromUtf8(name)); }
};

TEST_F(SaveHistory, EmptyHistorySaysSoAndAsksForNoFile) {
    Corvane& w = make_window();
    // Called directly, since save_as expects a dialog and an empty history must end before one
    // opens.
    w.save_session_history();
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("No History"));
    EXPECT_EQ(modals.boxes[0].text, QStringLiteral("There is no history to save."));
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(modals.dialogs_seen, 0);
}

TEST_F(SaveHistory, NameWithoutExtensionGetsJsonAndSuccessNamesThePath) {
    Corvane& w = make_window();
    w.add_to_history(QStringLiteral("Grüße"));
    // The name is typed without an extension; the file read below and the path in the box must
    // both have ".json".
    save_as(w, QStringLiteral("session"));
    const std::string path = in_scratch("session.json");
    EXPECT_EQ(read_file(path), "[\n    \"Grüße\"\n]");
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Success"));
    EXPECT_EQ(modals.boxes[0].text,
              QStringLiteral("Session history saved successfully to %1").arg(QString::fromStdString(path)));
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Information);
}

TEST_F(SaveHistory, ExistingFileIsReplacedOnceConfirmed) {
    Corvane& w = make_window();
    w.add_to_history(QStringLiteral("new"));
    write_file(in_scratch("old.json"), "old contents");
    save_as(w, QStringLiteral("old.json"));
    EXPECT_EQ(read_file(in_scratch("old.json")), "[\n    \"new\"\n]");
    ASSERT_FALSE(modals.boxes.empty());
    // The last box is the one checked, as a question about replacing the file may come before it.
    EXPECT_EQ(modals.boxes.back().title, QStringLiteral("Success"));
}

TEST_F(SaveHistory, FailedWriteReportsAndKeepsTheHistory) {
    Corvane& w = make_window();
    w.add_to_history(QStringLiteral("kept"));
    // A regular file where the path needs a directory: no user, root included, can write there.
    write_file(in_scratch("blocker"), "a file");
    // An absolute path typed as the name wins over the directory set in save_as. It too gets the
    // extension, hence "blocker/session.json" in the message.
    save_as(w, QString::fromStdString(in_scratch("blocker/session")));
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Save Error"));
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(modals.boxes[0].text.startsWith(QStringLiteral("An error occurred while saving: ")))
        << modals.boxes[0].text.toStdString();
    EXPECT_TRUE(modals.boxes[0].text.contains(QStringLiteral("blocker/session.json")))
        << modals.boxes[0].text.toStdString();
    // A failed save costs nothing: the texts stay in the session, and the file in the way keeps
    // its contents.
    EXPECT_EQ(w.history(), std::vector<QString>{QStringLiteral("kept")});
    EXPECT_EQ(read_file(in_scratch("blocker")), "a file");
}

TEST_F(SaveHistory, CancelledDialogWritesNothing) {
    Corvane& w = make_window();
    w.add_to_history(QStringLiteral("unsaved"));
    w.save_session_history();  // the watcher rejects a dialog it has no handler for
    EXPECT_EQ(modals.dialogs_seen, 1);
    // Cancelling is not an error, so neither a success nor an error box follows.
    EXPECT_TRUE(modals.boxes.empty());
    EXPECT_TRUE(QDir(scratch.path()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace corvane::test
