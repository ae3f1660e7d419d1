/*
 * Keeps dictations in one SQLite table through Qt's SQL module, with a full-text index that
 * triggers hold in step with it. Constructing a store makes the file owner-only, opens a
 * connection of its own, turns on the write-ahead log and brings the layout up to date. The other
 * methods run their statements through the nested Query, which turns a failed prepare or run into
 * an exception. Full rows are read by entry_of(), which depends on the column order in kColumns.
 * Methods that drop entries or recordings return the audio names and delete no file themselves.
 */
#include "platform/history_store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Each step of the layout, applied in one transaction to a store whose user_version is its index.
const std::vector<std::vector<const char*>> kLayoutSteps = {
    {"CREATE TABLE dictations ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " time INTEGER NOT NULL,"
     " mode TEXT NOT NULL,"
     " transcription_model TEXT NOT NULL DEFAULT '',"
     " chat_model TEXT NOT NULL DEFAULT '',"
     " prompt TEXT NOT NULL DEFAULT '',"
     " application TEXT NOT NULL DEFAULT '',"
     " transcript TEXT,"
     " edit TEXT,"
     " delivered INTEGER NOT NULL DEFAULT 0,"
     " delivered_to TEXT NOT NULL DEFAULT '',"
     " audio TEXT NOT NULL DEFAULT '')"},
    {"CREATE INDEX dictations_time ON dictations(time)"},
    // The search reads an index of the texts' three-character runs instead of every row: with a long
    // history a search that matches little took longer than a keystroke may. The triggers keep it with the
    // table; the rebuild indexes what an older layout holds.
    {"CREATE VIRTUAL TABLE dictations_text USING fts5(transcript, edit, content='dictations', "
     "content_rowid='id', tokenize='trigram')",
     "CREATE TRIGGER dictations_text_added AFTER INSERT ON dictations BEGIN INSERT INTO "
     "dictations_text(rowid, "
     "transcript, edit) VALUES (new.id, new.transcript, new.edit); END",
     "CREATE TRIGGER dictations_text_removed AFTER DELETE ON dictations BEGIN INSERT INTO "
     "dictations_text(dictations_text, rowid, transcript, edit) VALUES ('delete', old.id, old.transcript, "
     "old.edit); END",
     "CREATE TRIGGER dictations_text_changed AFTER UPDATE OF transcript, edit ON dictations BEGIN INSERT "
     "INTO "
     "dictations_text(dictations_text, rowid, transcript, edit) VALUES ('delete', old.id, old.transcript, "
     "old.edit); INSERT INTO dictations_text(rowid, transcript, edit) VALUES (new.id, new.transcript, "
     "new.edit); END",
     "INSERT INTO dictations_text(dictations_text) VALUES ('rebuild')"},
};
// The number of steps is the version: a store at 2 runs only the step at index 2 and ends at 3. A
// change of layout therefore belongs in a new step at the end, since a store that is past a step
// never runs it again.
const int kLayoutVersion = static_cast<int>(kLayoutSteps.size());

// entry_of() reads these by position, 0 for id to 11 for audio, so a column added or moved here
// must change there as well.
const char* const kColumns =
    "id, time, mode, transcription_model, chat_model, prompt, application, transcript, edit, delivered, "
    "delivered_to, audio";

// The store and its folder are the user's alone: the texts are whatever was dictated.
void make_owner_only(const QString& path) {
    const std::string file = path.toStdString();
    const fs::path folder = fs::path(file).parent_path();
    std::error_code ec;
    // Only a folder made here is set to 0700; one that already exists keeps its mode.
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) throw std::runtime_error("cannot make the folder " + folder.string() + ": " + ec.message());
        ::chmod(folder.c_str(), 0700);
    }
    // Creating the file before SQLite opens it means it starts out with mode 0600. Without O_TRUNC
    // an existing store keeps its contents, and O_NOFOLLOW makes the open fail when the last part
    // of the path is a symbolic link.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    // The mode given to open() counts only for a file it creates; this tightens one that was
    // already there.
    const bool tightened = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!tightened) throw std::runtime_error("cannot make " + file + " private: " + std::strerror(errno));
}

// Qt binds a null text as SQL NULL; the store's text columns hold "" for none.
QString stored(const QString& value) {
    // A NULL would be refused by the NOT NULL columns, and in transcript or edit it would read
    // back as no text at all instead of an empty one.
    return value.isNull() ? QStringLiteral("") : value;
}

// The index holds runs of three characters: a shorter search is matched against every row.
bool indexed_search(const QString& search) {
    // Counts code points, not UTF-16 units: two emoji have a QString size of 4 but are only two
    // characters, too few for the index.
    return search.toUcs4().size() >= 3;
}

// What the search is bound as: a phrase of the index for an indexed search, else a LIKE pattern.
QString search_value(const QString& search) {
    QString escaped = search;
    if (indexed_search(search)) {
        // Inside an FTS5 phrase a quote is written twice, so say "hi" becomes "say ""hi""". As a
        // phrase, words such as OR and signs such as * are searched for literally.
        escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    // The backslash must come first, or the ones added for % and _ would be doubled in turn. A
    // search for 5% becomes %5\%%, which finds the two characters anywhere in a text.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

}  // namespace

// A prepared statement of the store's connection that throws with the cause when it fails.
class HistoryStore::Query {
  public:
    // Prepares at once, so SQL that names a missing table or column throws here, before anything
    // is bound or run.
    Query(const HistoryStore& store, const QString& sql) : query_(QSqlDatabase::database(store.connection_)) {
        if (!query_.prepare(sql)) fail();
    }
    Query& bind(const QString& name, const QVariant& value) {
        query_.bindValue(name, value);
        return *this;
    }
    Query& run() {
        if (!query_.exec()) fail();
        return *this;
    }
    // run() leaves the query before its first row, so this must return true once before value() is
    // read.
    bool next() { return query_.next(); }
    QVariant value(int column) const { return query_.value(column); }
    QVariant last_id() const { return query_.lastInsertId(); }

  private:
    [[noreturn]] void fail() const {
        throw std::runtime_error("the history store failed: " + query_.lastError().text().toStdString());
    }
    QSqlQuery query_;
};

namespace {

// Keeps NULL apart from "": the first is an entry without that text, the second an entry whose
// text is empty.
std::optional<QString> optional_text(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toString();
}

// `q` must stand on a row of a SELECT of kColumns. The query type is a template parameter, so this
// free function need not name the store's nested class.
template <typename Query>
HistoryEntry entry_of(const Query& q) {
    HistoryEntry e;
    e.id = q.value(0).toLongLong();
    e.time_ms = q.value(1).toLongLong();
    e.mode = q.value(2).toString();
    e.transcription_model = q.value(3).toString();
    e.chat_model = q.value(4).toString();
    e.prompt = q.value(5).toString();
    e.application = q.value(6).toString();
    e.transcript = optional_text(q.value(7));
    e.edit = optional_text(q.value(8));
    e.delivered = q.value(9).toInt() != 0;
    e.delivered_to = q.value(10).toString();
    e.audio = q.value(11).toString();
    return e;
}

// The rows a search keeps: an indexed one reads the index newest first and stops at the page's end.
QString filter(const QString& search, const QString& page = {}) {
    // Without a search there is no :search in the SQL, which is why callers bind it only for a
    // search that is not empty.
    if (search.isEmpty()) return {};
    if (indexed_search(search))
        return QStringLiteral(
                   " WHERE id IN (SELECT rowid FROM dictations_text WHERE dictations_text MATCH :search "
                   "ORDER BY "
                   "rowid DESC%1)")
            .arg(page);
    // `page` is not used in this form, so the caller must add it to the outer query. The ESCAPE
    // character is the one search_value() puts before % and _.
    return QStringLiteral(" WHERE (transcript LIKE :search ESCAPE '\\' OR edit LIKE :search ESCAPE '\\')");
}

}  // namespace

HistoryStore::HistoryStore(const QString& path) : path_(path) {
    // Qt finds connections by name, and adding a name a second time replaces the first connection;
    // the counter gives each store in the process its own.
    static std::atomic<int> stores{0};
    connection_ = QStringLiteral("corvane-history-%1").arg(++stores);
    // Comes before the open because SQLite gives the log files beside the store the mode of the
    // store itself. If this throws, no connection has been registered yet and nothing has to be
    // undone.
    make_owner_only(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path);
        if (!db.open()) {
            const std::string cause = db.lastError().text().toStdString();
            // The handle is let go before removeDatabase(), which expects that nothing still uses
            // the connection; the error text was copied out first.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection_);
            throw std::runtime_error("cannot open the history store " + path.toStdString() + ": " + cause);
        }
    }
    try {
        // Each write is a small transaction; the log keeps them whole without waiting for the disk each time.
        Query(*this, QStringLiteral("PRAGMA journal_mode=WAL")).run();
        // With the write-ahead log, a power cut may lose the last commits but does not corrupt the
        // store. Unlike the journal mode, this setting is not kept in the file and has to be made
        // on each open.
        Query(*this, QStringLiteral("PRAGMA synchronous=NORMAL")).run();
        Query version(*this, QStringLiteral("PRAGMA user_version"));
        version.run();
        // A new file reports 0 and so runs through all the steps.
        int at = version.next() ? version.value(0).toInt() : 0;
        // A higher number than this program knows is refused before any step runs. The throw lands
        // in the outer catch, which closes the connection and adds the path to the message.
        if (at > kLayoutVersion)
            throw std::runtime_error("it was written by a newer Corvane (layout " + std::to_string(at) + ")");
        for (; at < kLayoutVersion; ++at) {
            // IMMEDIATE takes the write lock at the start, so a store that cannot be written fails
            // before the step has changed anything.
            Query(*this, QStringLiteral("BEGIN IMMEDIATE")).run();
            try {
                for (const char* statement : kLayoutSteps[static_cast<std::size_t>(at)])
                    Query(*this, QString::fromLatin1(statement)).run();
                Query(*this, QStringLiteral("PRAGMA user_version=%1").arg(at + 1)).run();
                Query(*this, QStringLiteral("COMMIT")).run();
            } catch (const std::exception&) {
                // The store is left at the last step that was whole.
                QSqlQuery(QSqlDatabase::database(connection_)).exec(QStringLiteral("ROLLBACK"));
                // Passes on the step's own error. The rollback runs on a bare QSqlQuery, whose
                // failure does not throw and so cannot take its place.
                throw;
            }
        }
    } catch (const std::exception& e) {
        {
            // A constructor that throws gets no destructor call, so the connection is closed and
            // removed here. The queries of the try block are already gone, and the inner scope
            // ends `db` before removeDatabase(); `false` keeps the lookup from opening the store
            // again.
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
        throw std::runtime_error("cannot use the history store " + path.toStdString() + ": " + e.what());
    }
}

HistoryStore::~HistoryStore() {
    {
        // The inner scope ends this handle before the connection is removed, as in the
        // constructor.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

// Returns the id SQLite gave the row; `e.id` is not used. AUTOINCREMENT ids only grow, so ordering
// by id is ordering by insertion, which newest() and texts() depend on. An absent transcript or
// edit is bound as NULL, a present but empty one as "".
std::int64_t HistoryStore::add(const HistoryEntry& e) {
    Query q(*this,
            QStringLiteral("INSERT INTO dictations (time, mode, transcription_model, chat_model, prompt, "
                           "application, transcript, edit, delivered, delivered_to, audio) VALUES (:time, "
                           ":mode, :tm, :cm, :prompt, :app, :transcript, :edit, :delivered, :to, :audio)"));
    q.bind(QStringLiteral(":time"), QVariant::fromValue<qlonglong>(e.time_ms))
        .bind(QStringLiteral(":mode"), stored(e.mode))
        .bind(QStringLiteral(":tm"), stored(e.transcription_model))
        .bind(QStringLiteral(":cm"), stored(e.chat_model))
        .bind(QStringLiteral(":prompt"), stored(e.prompt))
        .bind(QStringLiteral(":app"), stored(e.application))
        .bind(QStringLiteral(":transcript"), e.transcript ? QVariant(stored(*e.transcript)) : QVariant())
        .bind(QStringLiteral(":edit"), e.edit ? QVariant(stored(*e.edit)) : QVariant())
        .bind(QStringLiteral(":delivered"), e.delivered ? 1 : 0)
        .bind(QStringLiteral(":to"), stored(e.delivered_to))
        .bind(QStringLiteral(":audio"), stored(e.audio))
        .run();
    return q.last_id().toLongLong();
}

// A column name cannot be bound, so `column` goes into the SQL as it is and must be a fixed name
// from this class. A null value is stored as "", so this cannot turn a text back into NULL. An id
// that does not exist changes no row and raises no error.
void HistoryStore::set_column(std::int64_t id, const char* column, const QString& value) {
    Query(*this,
          QStringLiteral("UPDATE dictations SET %1 = :value WHERE id = :id").arg(QLatin1String(column)))
        .bind(QStringLiteral(":value"), stored(value))
        .bind(QStringLiteral(":id"), QVariant::fromValue<qlonglong>(id))
        .run();
}

// The update trigger replaces the old words in the search index with the new ones, so a search
// sees the change at once.
void HistoryStore::set_transcript(std::int64_t id, const QString& text) {
    set_column(id, "transcript", text);
}

void HistoryStore::set_edit(std::int64_t id, const QString& text) {
    set_column(id, "edit", text);
}

// Flag and destination are set in one statement. The entry then leaves undelivered(), and
// drop_audio_beyond() may take its recording; no method here sets the flag back to 0.
void HistoryStore::set_delivered(std::int64_t id, const QString& where) {
    Query(*this, QStringLiteral("UPDATE dictations SET delivered = 1, delivered_to = :to WHERE id = :id"))
        .bind(QStringLiteral(":to"), stored(where))
        .bind(QStringLiteral(":id"), QVariant::fromValue<qlonglong>(id))
        .run();
}

// Stores only the name. The index trigger watches transcript and edit alone, so it does not fire
// for this.
void HistoryStore::set_audio(std::int64_t id, const QString& file) {
    set_column(id, "audio", file);
}

void HistoryStore::set_context(std::int64_t id, const QString& prompt, const QString& application) {
    Query(*this, QStringLiteral("UPDATE dictations SET prompt = :prompt, application = :app WHERE id = :id"))
        .bind(QStringLiteral(":prompt"), stored(prompt))
        .bind(QStringLiteral(":app"), stored(application))
        .bind(QStringLiteral(":id"), QVariant::fromValue<qlonglong>(id))
        .run();
}

// The entry is read first because its audio name goes with the row. An unknown id and an entry
// without a recording both give an empty name.
QString HistoryStore::remove(std::int64_t id) {
    const std::optional<HistoryEntry> gone = entry(id);
    Query(*this, QStringLiteral("DELETE FROM dictations WHERE id = :id"))
        .bind(QStringLiteral(":id"), QVariant::fromValue<qlonglong>(id))
        .run();
    return gone ? gone->audio : QString();
}

// The names are collected before the rows go. Entries without a recording are deleted as well but
// add nothing to the result.
std::vector<QString> HistoryStore::remove_all() {
    std::vector<QString> files;
    Query q(*this, QStringLiteral("SELECT audio FROM dictations WHERE audio != ''"));
    for (q.run(); q.next();)
        files.push_back(q.value(0).toString());
    Query(*this, QStringLiteral("DELETE FROM dictations")).run();
    return files;
}

std::optional<HistoryEntry> HistoryStore::entry(std::int64_t id) const {
    Query q(*this, QStringLiteral("SELECT %1 FROM dictations WHERE id = :id").arg(QLatin1String(kColumns)));
    // The id goes in as qlonglong because std::int64_t is `long` on 64-bit Linux, a type QVariant
    // has no constructor for.
    q.bind(QStringLiteral(":id"), QVariant::fromValue<qlonglong>(id)).run();
    if (!q.next()) return std::nullopt;
    return entry_of(q);
}

std::vector<HistoryEntry> HistoryStore::newest(int count, int offset, const QString& search) const {
    const QString page = QStringLiteral(" LIMIT :count OFFSET :offset");
    // An indexed search is paged inside filter()'s subquery, so the outer query must not page
    // again: with count 20 and offset 20 the subquery already yields just the second twenty, and a
    // second OFFSET 20 would skip them all.
    const bool paged_by_index = indexed_search(search);
    Query q(*this,
            QStringLiteral("SELECT %1 FROM dictations%2 ORDER BY id DESC%3")
                .arg(QLatin1String(kColumns), filter(search, page), paged_by_index ? QString() : page));
    // The LIKE form names :search twice; this one bind by name fills both places.
    if (!search.isEmpty()) q.bind(QStringLiteral(":search"), search_value(search));
    q.bind(QStringLiteral(":count"), count).bind(QStringLiteral(":offset"), offset).run();
    std::vector<HistoryEntry> entries;
    while (q.next())
        entries.push_back(entry_of(q));
    return entries;
}

// Uses the same filter as newest() but gives it no page, so the result is the number of all
// matches and not of one page.
int HistoryStore::count(const QString& search) const {
    Query q(*this, QStringLiteral("SELECT COUNT(*) FROM dictations%1").arg(filter(search)));
    if (!search.isEmpty()) q.bind(QStringLiteral(":search"), search_value(search));
    q.run();
    return q.next() ? q.value(0).toInt() : 0;
}

std::vector<HistoryEntry> HistoryStore::undelivered() const {
    Query q(*this, QStringLiteral("SELECT %1 FROM dictations WHERE delivered = 0 ORDER BY id DESC")
                       .arg(QLatin1String(kColumns)));
    std::vector<HistoryEntry> entries;
    for (q.run(); q.next();)
        entries.push_back(entry_of(q));
    return entries;
}

std::vector<QString> HistoryStore::texts(int limit) const {
    // Each entry gives its transcript and its edit, so twice the entries cover the limit.
    Query q(*this, QStringLiteral("SELECT transcript, edit FROM (SELECT id, transcript, edit FROM dictations "
                                  "WHERE transcript IS NOT NULL ORDER BY id DESC LIMIT :limit) ORDER BY id"));
    // The inner SELECT takes the newest entries that have a transcript, and the outer one turns
    // them oldest first.
    q.bind(QStringLiteral(":limit"), limit).run();
    std::vector<QString> texts;
    while (q.next()) {
        texts.push_back(q.value(0).toString());
        if (!q.value(1).isNull()) texts.push_back(q.value(1).toString());
    }
    // Cuts from the front, where the oldest texts are. With a limit of 3 and three entries that
    // each have an edit, six texts were gathered; the first three go, leaving the second entry's
    // edit and both texts of the third.
    if (static_cast<int>(texts.size()) > limit)
        texts.erase(texts.begin(), texts.begin() + (static_cast<int>(texts.size()) - limit));
    return texts;
}

// The comparison is strict: with a cutoff of 1000 an entry of time 999 goes and one of 1000 stays.
// Entries not yet delivered are removed too.
std::vector<QString> HistoryStore::remove_older_than(std::int64_t cutoff_ms) {
    std::vector<QString> files;
    Query q(*this, QStringLiteral("SELECT audio FROM dictations WHERE time < :cutoff AND audio != ''"));
    q.bind(QStringLiteral(":cutoff"), QVariant::fromValue<qlonglong>(cutoff_ms));
    for (q.run(); q.next();)
        files.push_back(q.value(0).toString());
    Query(*this, QStringLiteral("DELETE FROM dictations WHERE time < :cutoff"))
        .bind(QStringLiteral(":cutoff"), QVariant::fromValue<qlonglong>(cutoff_ms))
        .run();
    return files;
}

// Takes recordings away but keeps the entries. The newest `keep` are counted over all entries with
// audio, delivered or not, while only delivered ones lose theirs: with keep 2, recordings on ids
// 5, 4, 3 and 2, and 3 undelivered, only the recording of 2 is dropped.
std::vector<QString> HistoryStore::drop_audio_beyond(int keep) {
    std::vector<QString> files;
    // Shared by both statements, so the names returned are those of the rows that the UPDATE
    // clears.
    const QString beyond = QStringLiteral(
        "FROM dictations WHERE audio != '' AND delivered = 1 AND id NOT IN (SELECT id FROM dictations WHERE "
        "audio != '' ORDER BY id DESC LIMIT :keep)");
    // Runs before the UPDATE, which overwrites the names.
    Query q(*this, QStringLiteral("SELECT audio ") + beyond);
    q.bind(QStringLiteral(":keep"), keep);
    for (q.run(); q.next();)
        files.push_back(q.value(0).toString());
    Query(*this, QStringLiteral("UPDATE dictations SET audio = '' WHERE id IN (SELECT id ") + beyond +
                     QStringLiteral(")"))
        .bind(QStringLiteral(":keep"), keep)
        .run();
    return files;
}

}  // namespace corvane
