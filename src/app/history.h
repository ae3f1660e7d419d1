// The dictations kept across restarts: each take's entry from its stop to its delivery, the audio of the
// newest takes beside the store (compressed as uploads are), and at start whatever is older than
// HISTORY_DAYS removed. With HISTORY_DAYS=0 nothing of a dictation is written. The store is used on the UI
// thread only; runs hand over what they learn, and a write that fails is said on the console without
// stopping the dictation.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/ui_thread.h"
#include "base/worker_threads.h"
#include "platform/history_store.h"

namespace corvane {

class History : public QObject {
    Q_OBJECT
  public:
    History(const Settings& settings, const UiThread& ui, QObject* parent = nullptr);
    ~History() override;

    // Opens the store in the data folders' history folder and removes what is older than HISTORY_DAYS;
    // a store that cannot be used is said on the console, and nothing is kept this session. UI thread.
    void open();
    // The open store; null before open(), with HISTORY_DAYS=0, or when it could not be used.
    HistoryStore* store() { return store_.get(); }

    // --- what a take's run tells, on the UI thread; nothing for entry 0 or without a store ---------------
    // A new entry for a take; 0 when nothing is kept.
    std::int64_t begin(const HistoryEntry& entry);
    // Keeps a copy of the take's recording file beside the store; read, encoded and written on a thread of
    // its own at once, before a later take can replace the file. Any thread.
    void keep_take(std::int64_t id, const std::string& recording_file);
    // Keeps a take whose recording file could not be written (a full disk): its blocks become an
    // undelivered entry with its take beside the store, or, where the disk takes nothing either, stay in
    // memory and are written as soon as it does (every half minute, at each later take, and at the end).
    // False when no history is kept.
    bool hold_take(HistoryEntry entry, std::vector<std::string> blocks);
    // The takes held in memory that are not written yet.
    int held_takes() const { return static_cast<int>(held_.size()); }
    // Tries to write the takes held in memory.
    void write_held_takes();
    void set_context(std::int64_t id, const QString& prompt, const QString& application);
    void transcribed(std::int64_t id, const QString& text);
    void edited(std::int64_t id, const QString& text);
    void delivered(std::int64_t id, const QString& where);

    // --- the History window's -----------------------------------------------------------------------------
    void remove(std::int64_t id);
    void remove_all();
    // The newest take never delivered whose audio is kept, for "Retry Last Recording".
    std::optional<HistoryEntry> newest_undelivered() const;
    // Where the entry's kept take is; empty when none is kept.
    std::string take_path(const HistoryEntry& entry) const;
    // Waits for the takes being written, at most `timeout`.
    bool wait_for_takes(std::chrono::milliseconds timeout) { return take_writers_.wait_all(timeout); }

  signals:
    // An entry was added, changed or removed.
    void changed();
    // At start: takes whose text was never delivered are waiting in the history.
    void undelivered_waiting(int count);

  private:
    // Runs a write of the store; a failure is said on the console, once a session.
    template <typename Write>
    void write(Write step);
    void forget_takes(const std::vector<QString>& files);
    // Writes a kept take's bytes as take-<id> beside the store and records it; on a thread of its own.
    void write_take(std::int64_t id, std::function<std::pair<std::string, std::string>()> encode,
                    std::function<void(const std::optional<std::string>& failure)> then);

    struct HeldTake {
        HistoryEntry entry;  // id 0 until the store took it
        std::shared_ptr<const std::vector<std::string>> blocks;
        bool writing = false;
        bool failure_said = false;
    };

    const Settings& settings_;
    const UiThread& ui_;
    std::unique_ptr<HistoryStore> store_;
    std::string takes_dir_;
    bool write_failure_said_ = false;
    WorkerThreads take_writers_;
    std::vector<std::shared_ptr<HeldTake>> held_;
    QTimer held_retry_;
};

}  // namespace corvane
