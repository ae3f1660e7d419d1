// The history store on real files: its layout made from nothing, owner-only, kept across opens, searched,
// and pruned by age and by the number of takes kept.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <stdexcept>

#include <sys/stat.h>

#include "platform/history_store.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

using test::ScratchDir;

// Gives the permission bits, or 0 if the path cannot be examined. An expected 0700 or 0600
// therefore fails on a missing file, while the check of the log files below passes when there is
// none.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Builds an entry as a recording would leave it. A null transcript or edit leaves that field as
// HistoryEntry starts out, which is not the same as setting an empty text, and passing an edit
// also changes the mode to "edit".
HistoryEntry take(std::int64_t time_ms, const char* transcript, const char* edit = nullptr,
                  bool delivered = true, const char* audio = "") {
    HistoryEntry e;
    e.time_ms = time_ms;
    e.mode = edit ? QStringLiteral("edit") : QStringLiteral("transcribe");
    e.transcription_model = QStringLiteral("gpt-transcribe");
    if (transcript) e.transcript = QString::fromUtf8(transcript);
    if (edit) e.edit = QString::fromUtf8(edit);
    e.delivered = delivered;
    e.audio = QString::fromUtf8(audio);
    return e;
}

TEST(HistoryStore, IsMadeFromNothingOwnerOnlyAndKeepsEveryFieldAcrossOpens) {
    const ScratchDir scratch;
    const std::string folder = scratch.file(QStringLiteral("new/history"));
    const QString path = QString::fromStdString(folder + "/history.sqlite");
    std::int64_t id = 0;
    {
        // The block closes this store before anything is checked, so the second one can only show
        // what reached the file.
        HistoryStore store(path);
        // The entry goes in without a transcript and undelivered. The three setters below fill in
        // the rest by id, one stage at a time, and set_delivered both marks the entry as delivered
        // and records where the text went.
        HistoryEntry e = take(1000, nullptr, nullptr, false, "take-1.ogg");
        e.mode = QStringLiteral("command");
        e.chat_model = QStringLiteral("gpt-5.4-mini");
        e.prompt = QStringLiteral("Formal");
        e.application = QStringLiteral("thunderbird");
        id = store.add(e);
        store.set_transcript(id, QStringLiteral("héllo wörld"));
        store.set_edit(id, QStringLiteral("Hello, world."));
        store.set_delivered(id, QStringLiteral("thunderbird"));
    }
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder + "/history.sqlite"), 0600u);
    HistoryStore again(path);
    const std::optional<HistoryEntry> e = again.entry(id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->time_ms, 1000);
    EXPECT_EQ(e->mode, QStringLiteral("command"));
    EXPECT_EQ(e->transcription_model, QStringLiteral("gpt-transcribe"));
    EXPECT_EQ(e->chat_model, QStringLiteral("gpt-5.4-mini"));
    EXPECT_EQ(e->prompt, QStringLiteral("Formal"));
    EXPECT_EQ(e->application, QStringLiteral("thunderbird"));
    EXPECT_EQ(e->transcript, QStringLiteral("héllo wörld"));
    EXPECT_EQ(e->edit, QStringLiteral("Hello, world."));
    EXPECT_TRUE(e->delivered);
    EXPECT_EQ(e->delivered_to, QStringLiteral("thunderbird"));
    EXPECT_EQ(e->audio, QStringLiteral("take-1.ogg"));
    // Wherever the store's log files lie, they are as private as the store.
    for (const char* log : {"/history.sqlite-wal", "/history.sqlite-shm"}) {
        // The mask 077 keeps the bits for the group and for others, so the owner's bits may be
        // anything. The second store is still open here, when such log files can exist.
        EXPECT_EQ(mode_of(folder + log) & 077, 0u) << log;
    }
}

TEST(HistoryStore, AStoreItCannotUseIsRefusedWithTheCauseAndLeftAsItIs) {
    const ScratchDir scratch;
    const struct {
        const char* name;
        std::string content;
        const char* cause;
    } cases[] = {
        {"garbage", std::string(4096, 'x'), "history.sqlite"},
        {"newer", "", "newer Corvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch.file(QStringLiteral("%1/history.sqlite").arg(QLatin1String(c.name)));
        // Empty content marks the case that needs a real database: the store makes a valid file,
        // and a second connection then raises its version to 99. The other case just writes 4,096
        // letters, which are no SQLite database.
        if (c.content.empty()) {
            HistoryStore made(QString::fromStdString(file));
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(QString::fromStdString(file));
            ASSERT_TRUE(db.open());
            QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=99"));
            db.close();
        } else {
            test::write_file(file, c.content);
        }
        // Qt wants no QSqlDatabase object left on a connection that is removed, so this comes
        // after the block that holds db. In the garbage case the name was not added, and the call
        // does nothing.
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        // The bytes are taken after the setup and compared after the refused opening, so any write
        // made before the version or the format was checked would show.
        const std::string before = test::read_file(file);
        try {
            HistoryStore store(QString::fromStdString(file));
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
        }
        EXPECT_EQ(test::read_file(file), before);
    }
}

TEST(HistoryStore, SearchFindsTranscriptsAndEditsIgnoringCaseAndTakesWildcardsLiterally) {
    const ScratchDir scratch;
    HistoryStore store(QString::fromStdString(scratch.file(QStringLiteral("h/history.sqlite"))));
    store.add(take(1, "meeting at noon"));
    store.add(take(2, "raw words", "Quarterly Meeting notes"));
    store.add(take(3, "100% sure"));
    store.add(take(4, "a_b"));
    const std::int64_t changed = store.add(take(5, "nothing here"));
    store.add(take(6, "un été \"chaud\" OR NOT"));
    // The times 1 to 6 serve as names for the entries, so one list shows both which were found and
    // in what order.
    const auto times_of = [&](const QString& search, int count = 10, int offset = 0) {
        std::vector<std::int64_t> times;
        for (const HistoryEntry& e : store.newest(count, offset, search))
            times.push_back(e.time_ms);
        return times;
    };
    // Searches of three characters or more go through the index, shorter ones through every row: both
    // must find the same kind of match.
    const struct {
        const char* search;
        std::vector<std::int64_t> times;  // newest first
    } cases[] = {
        {"meeting", {2, 1}},
        {"MEETING", {2, 1}},
        {"eti", {2, 1}},
        {"%", {3}},
        {"0% ", {3}},
        {"_", {4}},
        {"a_b", {4}},
        {"ÉTÉ", {6}},
        {"\"chaud\"", {6}},
        {"OR NOT", {6}},
        {"", {6, 5, 4, 3, 2, 1}},
        {"zzz", {}},
        {"no", {6, 5, 2, 1}},
    };
    // The entry at 2 matches "meeting" by its edit only, since its transcript is "raw words". "no"
    // has two characters and so takes the way through every row: it is found in NOT, nothing,
    // notes and noon, in entries 6, 5, 2 and 1. Treated as wildcards, % and _ would match far more
    // than their one entry each.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(times_of(QString::fromUtf8(c.search)), c.times);
        // count has to agree with the list for the same search, including 0 for "zzz" and all six
        // entries for an empty search.
        EXPECT_EQ(store.count(QString::fromUtf8(c.search)), static_cast<int>(c.times.size()));
    }
    // The offset skips from the newest end: 6 is passed over and 5 comes first.
    EXPECT_EQ(store.newest(2, 1).front().time_ms, 5);
    // With a search, the offset counts matches, not rows: of 2 and 1 the first is skipped and 1
    // remains.
    EXPECT_EQ(times_of(QStringLiteral("meeting"), 1, 1), std::vector<std::int64_t>{1});
    // The index follows the texts as they change and go.
    store.set_edit(changed, QStringLiteral("now about the meeting"));
    // The 2 here and the 1 below are ids, and rely on a new store numbering its entries from 1 in
    // the order they were added. Entry 2 loses its only match with this edit, entry 1 is removed,
    // and the entry at time 5 has just gained one.
    store.set_edit(2, QStringLiteral("Quarterly notes"));
    store.remove(1);
    EXPECT_EQ(times_of(QStringLiteral("meeting")), std::vector<std::int64_t>{5});
}

TEST(HistoryStore, AStoreOfTheFirstLayoutIsIndexedWhenOpened) {
    const ScratchDir scratch;
    const QString path = QString::fromStdString(scratch.file(QStringLiteral("h/history.sqlite")));
    {
        // The layout the first release wrote, with its entries.
        HistoryStore made(path);
        // The store first makes today's layout, and this second connection takes it back to the
        // older one by dropping the triggers and the index table and setting the version to 2.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // The INSERT has to come last: with the triggers gone nothing puts the row into an index,
        // so the search below depends on the opening to index rows that are already there.
        for (const char* step :
             {"DROP TRIGGER dictations_text_added", "DROP TRIGGER dictations_text_removed",
              "DROP TRIGGER dictations_text_changed", "DROP TABLE dictations_text", "PRAGMA user_version=2",
              "INSERT INTO dictations (time, mode, transcript, edit) VALUES (7, 'edit', 'budget call', "
              "'Budget call.')"})
            ASSERT_TRUE(q.exec(QString::fromLatin1(step))) << step;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first"));
    // Opening is the step under test: it must bring the version 2 file up to date before the first
    // search. "budget" is longer than three characters, so the search goes through the index.
    HistoryStore store(path);
    const std::vector<HistoryEntry> found = store.newest(10, 0, QStringLiteral("budget"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].time_ms, 7);
}

TEST(HistoryStore, OldEntriesGoAndOnlyTheNewestTakesAudioIsKeptUnlessUndelivered) {
    const ScratchDir scratch;
    HistoryStore store(QString::fromStdString(scratch.file(QStringLiteral("h/history.sqlite"))));
    // The audio values are only names stored with the entries; no such files are made. The entry
    // at 20 is the one that was not delivered, and it has no transcript either.
    store.add(take(10, "old", nullptr, true, "t10.ogg"));
    const std::int64_t failed = store.add(take(20, nullptr, nullptr, false, "t20.ogg"));
    store.add(take(30, "b", "B", true, "t30.ogg"));
    store.add(take(40, "c", nullptr, true, "t40.ogg"));
    store.add(take(50, "d", nullptr, true, "t50.ogg"));

    // The argument is a point in time, not an age: 15 removes the entry at 10 and keeps the one at
    // 20. The names of the audio that went with the removed entries are returned.
    EXPECT_EQ(store.remove_older_than(15), std::vector<QString>{QStringLiteral("t10.ogg")});
    EXPECT_EQ(store.count(), 4);
    // The newest two keep their audio; the failed take keeps its own however old.
    EXPECT_EQ(store.drop_audio_beyond(2), std::vector<QString>{QStringLiteral("t30.ogg")});
    // 50 and 40 are the newest two, 30 loses its audio, and 20 is passed over because it is
    // undelivered.
    EXPECT_EQ(store.entry(failed)->audio, QStringLiteral("t20.ogg"));
    EXPECT_EQ(store.newest(1).front().audio, QStringLiteral("t50.ogg"));

    ASSERT_EQ(store.undelivered().size(), 1u);
    EXPECT_EQ(store.undelivered().front().id, failed);
    // The arrows' list: transcripts and edits oldest first, the newest texts within the limit.
    EXPECT_EQ(store.texts(10), (std::vector<QString>{"b", "B", "c", "d"}));
    // The limit counts texts, not entries: above, three entries gave four texts, since the one at
    // 30 has both a transcript and an edit. The limit keeps the newest, but the list still runs
    // oldest first.
    EXPECT_EQ(store.texts(2), (std::vector<QString>{"c", "d"}));
    EXPECT_EQ(store.remove(failed), QStringLiteral("t20.ogg"));
    // Only two names come back although three entries are removed: the one at 30 was still in the
    // store, but its audio had already been dropped.
    EXPECT_EQ(store.remove_all(), (std::vector<QString>{"t40.ogg", "t50.ogg"}));
    EXPECT_EQ(store.count(), 0);
}

}  // namespace
}  // namespace corvane
