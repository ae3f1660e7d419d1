/*
 * Records each dictation step by step in a HistoryStore and puts its audio in a takes folder as
 * take-<id>. open() must come first: it sets the store and the folder, and until then the other
 * methods do nothing or give an empty result. begin() gives the id that the later calls pass back,
 * and 0 stands for an entry that is not kept. Audio is encoded and written on worker threads, then
 * recorded in the store through a call posted to the UI thread. Takes without a recording file
 * wait in held_ until a write succeeds.
 */
#include "app/history.h"

#include <QDateTime>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/data_folders.h"
#include "base/console.h"
#include "core/env_file.h"
#include "core/recording_segments.h"
#include "platform/audio/capture.h"
#include "platform/audio/upload_encoding.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// 86,400,000 ms. The type is 64-bit because 25 days already make 2,160,000,000, above the
// 2,147,483,647 a 32-bit int holds.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// A take as the history keeps it: compressed as uploads are, or as recorded where the encoder cannot take
// it. Gives the bytes and the file's extension.
std::pair<std::string, std::string> kept_form(const PcmAudio& audio,
                                              const std::function<std::string()>& as_recorded) {
    try {
        // Encodes the whole take, from frame 0 to the last. as_recorded is a function so that the
        // fallback bytes are made only when this throws; if it throws too, the exception goes on
        // to the caller.
        return {encode_upload(audio, 0, audio.frames(), UploadFormat::ogg), ".ogg"};
    } catch (const std::exception&) {
        return {as_recorded(), ".wav"};
    }
}

// The kept form of a take only memory holds.
std::pair<std::string, std::string> kept_form(const std::vector<std::string>& blocks) {
    std::string pcm;
    for (const std::string& block : blocks)
        pcm += block;
    // The joined blocks carry no header of their own, so rate and channels come from the capture
    // constants.
    const PcmAudio audio{kSampleRate, kChannels, pcm};
    return kept_form(audio, [&] { return encode_upload(audio, 0, audio.frames(), UploadFormat::wav); });
}

}  // namespace

History::History(const Settings& settings, const UiThread& ui, QObject* parent)
    : QObject(parent), settings_(settings), ui_(ui) {
    // One timer serves all held takes: starting it again while it runs restarts it, so several
    // failures still lead to a single retry.
    held_retry_.setSingleShot(true);
    connect(&held_retry_, &QTimer::timeout, this, &History::write_held_takes);
}

History::~History() {
    take_writers_.wait_all(std::chrono::seconds(10));
    // The last chance for a take that only memory holds.
    for (const std::shared_ptr<HeldTake>& held : held_) {
        if (held->writing) continue;
        // Written on this thread, not through write_take(), whose result would come back by a
        // posted call. The try sits inside the loop so that one lost take does not stop the rest.
        try {
            // The id comes first because the file is named after it. An id other than 0 means an
            // earlier try already added the entry, and adding it again would make a duplicate.
            if (held->entry.id == 0) held->entry.id = store_->add(held->entry);
            auto [bytes, extension] = kept_form(*held->blocks);
            const std::string file = "take-" + std::to_string(held->entry.id) + extension;
            write_file_atomically(takes_dir_ + "/" + file, bytes);
            store_->set_audio(held->entry.id, QString::fromStdString(file));
        } catch (const std::exception& e) {
            console_line(std::string("A take that could not be saved is lost: ") + e.what());
        }
    }
}

void History::open() {
    if (store_ || settings_.history_days() == 0) return;
    const DataFolders folders = data_folders();
    try {
        store_ = std::make_unique<HistoryStore>(QString::fromStdString(folders.history_store()));
    } catch (const std::exception& e) {
        console_line(std::string("The history is not kept this session: ") + e.what());
        return;
    }
    // Set only once the store is open, so a takes_dir_ that is not empty also means there is a
    // store; keep_take() relies on this.
    takes_dir_ = folders.history_takes_dir();
    // With 30 days the cutoff lies 2,592,000,000 ms before now. Old entries are removed before the
    // undelivered ones are counted, so an expired take is not announced as waiting.
    const std::int64_t cutoff =
        QDateTime::currentMSecsSinceEpoch() - static_cast<std::int64_t>(settings_.history_days()) * kDayMs;
    write([&] { forget_takes(store_->remove_older_than(cutoff)); });
    int waiting = 0;
    try {
        waiting = static_cast<int>(store_->undelivered().size());
    } catch (const std::exception& e) {
        console_line(std::string("The history could not be read: ") + e.what());
    }
    emit changed();
    if (waiting > 0) emit undelivered_waiting(waiting);
}

// Runs the step before returning, so callers may capture locals by reference. A throw skips the
// rest of the step: in delivered(), a failed set_delivered() means no audio is dropped. Failures
// after the first are swallowed silently.
template <typename Write>
void History::write(Write step) {
    if (!store_) return;
    try {
        step();
    } catch (const std::exception& e) {
        if (write_failure_said_) return;
        write_failure_said_ = true;
        console_line(std::string("The history could not be written: ") + e.what());
    }
}

// The id stays 0 when there is no store or the add throws, and the later calls for that take then
// return at once.
std::int64_t History::begin(const HistoryEntry& entry) {
    std::int64_t id = 0;
    write([&] { id = store_->add(entry); });
    if (id != 0) emit changed();
    return id;
}

void History::keep_take(std::int64_t id, const std::string& recording_file) {
    if (id == 0 || takes_dir_.empty()) return;
    write_take(
        id,
        [recording_file] {
            std::ifstream in(recording_file, std::ios::binary);
            std::ostringstream read;
            read << in.rdbuf();
            std::string recording = read.str();
            // A file that cannot be opened leaves the stream failed, and an empty one gives no
            // bytes. The exception reaches the callback below as its failure text.
            if (!in || recording.empty()) throw std::runtime_error("cannot read " + recording_file);
            PcmAudio audio;
            try {
                audio = parse_pcm_wav(recording);
            } catch (const std::exception&) {
                // A recording the parser does not accept is still kept, byte for byte.
                return std::pair<std::string, std::string>{std::move(recording), ".wav"};
            }
            return kept_form(audio, [&] { return recording; });
        },
        [](const std::optional<std::string>& failure) {
            if (failure) console_line("The take could not be kept in the history: " + *failure);
        });
}

void History::write_take(std::int64_t id, std::function<std::pair<std::string, std::string>()> encode,
                         std::function<void(const std::optional<std::string>& failure)> then) {
    // The folder is copied into the task, so the worker does not read the member.
    take_writers_.start([this, id, encode = std::move(encode), then = std::move(then), dir = takes_dir_] {
        std::string file;
        std::optional<std::string> failure;
        try {
            auto [bytes, extension] = encode();
            file = "take-" + std::to_string(id) + extension;
            write_file_atomically(dir + "/" + file, bytes);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The store belongs to the UI thread, so the worker only posts the outcome. The file is
        // written before its name is recorded, so an entry does not point to a file still to be
        // written.
        ui_.post([this, id, file, failure, then] {
            if (!failure) {
                write([&] {
                    store_->set_audio(id, QString::fromStdString(file));
                    forget_takes(store_->drop_audio_beyond(settings_.history_takes()));
                });
                emit changed();
            }
            then(failure);
        });
    });
}

bool History::hold_take(HistoryEntry entry, std::vector<std::string> blocks) {
    if (!store_ || takes_dir_.empty() || blocks.empty()) return false;
    auto held = std::make_shared<HeldTake>();
    held->entry = std::move(entry);
    // Shared and constant, so a worker can encode the blocks without a copy and they remain here
    // for another try.
    held->blocks = std::make_shared<const std::vector<std::string>>(std::move(blocks));
    held_.push_back(std::move(held));
    // Also tries the takes held earlier, without waiting for the timer. The result is true even if
    // this try fails, since the take is then held.
    write_held_takes();
    return true;
}

void History::write_held_takes() {
    for (const std::shared_ptr<HeldTake>& held : held_) {
        // A second writer for the same take would write the same file and report twice.
        if (held->writing) continue;
        if (held->entry.id == 0) {
            try {
                // The id is kept if the audio then fails, so the next try skips this step and only
                // writes the file.
                held->entry.id = store_->add(held->entry);
                emit changed();
            } catch (const std::exception& e) {
                if (!held->failure_said)
                    console_line(std::string("The take is kept in memory until it can be written: ") +
                                 e.what());
                held->failure_said = true;
                held_retry_.start(std::chrono::seconds(30));
                // Goes on to the other held takes; this one waits for the timer or the next call.
                continue;
            }
        }
        held->writing = true;
        write_take(
            held->entry.id, [blocks = held->blocks] { return kept_form(*blocks); },
            [this, held](const std::optional<std::string>& failure) {
                held->writing = false;
                if (failure) {
                    if (!held->failure_said)
                        console_line("The take is kept in memory until it can be written: " + *failure);
                    held->failure_said = true;
                    held_retry_.start(std::chrono::seconds(30));
                    return;
                }
                // Runs from a posted call, after the loop that started the writer has ended, so
                // erasing does not disturb that iteration. The lambda's own pointer keeps the take
                // alive past the erase.
                held_.erase(std::remove(held_.begin(), held_.end(), held), held_.end());
                console_line("The take that could not be saved is kept in the history.");
                emit undelivered_waiting(1);
            });
    }
}

void History::set_context(std::int64_t id, const QString& prompt, const QString& application) {
    if (id == 0) return;
    write([&] { store_->set_context(id, prompt, application); });
}

void History::transcribed(std::int64_t id, const QString& text) {
    if (id == 0) return;
    write([&] { store_->set_transcript(id, text); });
    emit changed();
}

void History::edited(std::int64_t id, const QString& text) {
    if (id == 0) return;
    write([&] { store_->set_edit(id, text); });
    emit changed();
}

void History::delivered(std::int64_t id, const QString& where) {
    if (id == 0) return;
    write([&] {
        // Marked first, so the audio limit is applied with this delivery already recorded.
        store_->set_delivered(id, where);
        forget_takes(store_->drop_audio_beyond(settings_.history_takes()));
    });
    emit changed();
}

void History::remove(std::int64_t id) {
    // The entry goes before its file: if the store throws, forget_takes() is not reached and the
    // audio stays.
    write([&] { forget_takes({store_->remove(id)}); });
    emit changed();
}

void History::remove_all() {
    write([&] { forget_takes(store_->remove_all()); });
    emit changed();
}

// Returns the first match, so "newest" rests on the order in which undelivered() lists entries.
// Entries whose file has gone or cannot be checked are passed over, and a failed read gives none.
std::optional<HistoryEntry> History::newest_undelivered() const {
    if (!store_) return std::nullopt;
    try {
        for (const HistoryEntry& entry : store_->undelivered()) {
            std::error_code ec;
            if (!entry.audio.isEmpty() && fs::exists(take_path(entry), ec)) return entry;
        }
    } catch (const std::exception& e) {
        console_line(std::string("The history could not be read: ") + e.what());
    }
    return std::nullopt;
}

std::string History::take_path(const HistoryEntry& entry) const {
    if (entry.audio.isEmpty() || takes_dir_.empty()) return {};
    // The store names a file in the takes folder, never a path.
    const std::string name = fs::path(entry.audio.toStdString()).filename().string();
    return takes_dir_ + "/" + name;
}

void History::forget_takes(const std::vector<QString>& files) {
    for (const QString& file : files) {
        // An empty name stands for an entry without audio; joined to the folder it would name the
        // folder itself.
        if (file.isEmpty()) continue;
        std::error_code ec;
        // The error code is dropped, so a file already gone or one that cannot be removed does not
        // stop the others.
        fs::remove(fs::path(takes_dir_) / fs::path(file.toStdString()).filename(), ec);
    }
}

}  // namespace corvane
