// The history that lasts: every dictation with its texts and whether they were delivered, in an SQLite file
// only its owner may read. One connection, used from the thread that opened it.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

struct HistoryEntry {
    std::int64_t id = 0;
    std::int64_t time_ms = 0;  // when the take ended, milliseconds since the epoch (UTC)
    QString mode;              // "transcribe", "edit" or "command"
    QString transcription_model;
    QString chat_model;  // empty without a copy-edit
    QString prompt;      // the copy-edit's prompt name; empty without one
    QString application;
    std::optional<QString> transcript;  // nothing until transcribed
    std::optional<QString> edit;        // nothing without a copy-edit, or until it came
    bool delivered = false;
    QString delivered_to;  // the application pasted into, or "clipboard"
    QString audio;         // the kept take's file name in the takes folder; empty when none is kept
};

class HistoryStore {
  public:
    // Opens the store at `path`, making it (and its folder) owner-only when new, and brings an older
    // layout up to date. Throws std::runtime_error with the cause.
    explicit HistoryStore(const QString& path);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Each write throws std::runtime_error with the cause.
    std::int64_t add(const HistoryEntry& entry);
    void set_transcript(std::int64_t id, const QString& text);
    void set_edit(std::int64_t id, const QString& text);
    void set_delivered(std::int64_t id, const QString& where);
    void set_audio(std::int64_t id, const QString& file);
    void set_context(std::int64_t id, const QString& prompt, const QString& application);
    // The kept take's file of the entry, to be removed with it; empty when none.
    QString remove(std::int64_t id);
    // Every kept take's file, to be removed with the entries.
    std::vector<QString> remove_all();

    std::optional<HistoryEntry> entry(std::int64_t id) const;
    // Newest first, from `offset`, at most `count`; with `search`, only entries whose transcript or edit
    // holds it (ignoring case).
    std::vector<HistoryEntry> newest(int count, int offset = 0, const QString& search = {}) const;
    int count(const QString& search = {}) const;
    // Takes transcribed or not whose text never reached an application or the clipboard, newest first.
    std::vector<HistoryEntry> undelivered() const;
    // The transcripts and edits of the newest entries, oldest first, at most `limit` texts.
    std::vector<QString> texts(int limit) const;

    // Removes the entries that ended before `cutoff_ms`, giving back their kept takes' files.
    std::vector<QString> remove_older_than(std::int64_t cutoff_ms);
    // Forgets the kept takes of all but the newest `keep` entries that have one (undelivered ones are
    // never forgotten), giving back their files.
    std::vector<QString> drop_audio_beyond(int keep);

    const QString& path() const { return path_; }

  private:
    class Query;
    // `column` is one of the store's own text columns, never outside input.
    void set_column(std::int64_t id, const char* column, const QString& value);
    QString path_;
    QString connection_;
};

}  // namespace corvane
