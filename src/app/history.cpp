#include "app/history.h"

#include <QDateTime>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/data_folders.h"
#include "base/console.h"
#include "core/env_file.h"
#include "core/recording_segments.h"
#include "platform/audio/upload_encoding.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

}  // namespace

History::History(const Settings& settings, const UiThread& ui, QObject* parent)
    : QObject(parent), settings_(settings), ui_(ui) {}

History::~History() {
    take_writers_.wait_all(std::chrono::seconds(10));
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
    takes_dir_ = folders.history_takes_dir();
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

std::int64_t History::begin(const HistoryEntry& entry) {
    std::int64_t id = 0;
    write([&] { id = store_->add(entry); });
    if (id != 0) emit changed();
    return id;
}

void History::keep_take(std::int64_t id, const std::string& recording_file) {
    if (id == 0 || takes_dir_.empty()) return;
    take_writers_.start([this, id, recording_file, dir = takes_dir_] {
        std::ifstream in(recording_file, std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        const std::string recording = read.str();
        if (!in || recording.empty()) {
            console_line("The take could not be kept in the history: cannot read " + recording_file);
            return;
        }
        // Compressed as uploads are; a take the encoder cannot take is kept as it was recorded.
        std::string bytes;
        std::string file = "take-" + std::to_string(id);
        try {
            const PcmAudio audio = parse_pcm_wav(recording);
            bytes = encode_upload(audio, 0, audio.frames(), UploadFormat::ogg);
            file += ".ogg";
        } catch (const std::exception&) {
            bytes = recording;
            file += ".wav";
        }
        try {
            write_file_atomically(dir + "/" + file, bytes);
        } catch (const std::exception& e) {
            console_line(std::string("The take could not be kept in the history: ") + e.what());
            return;
        }
        ui_.post([this, id, file] {
            write([&] {
                store_->set_audio(id, QString::fromStdString(file));
                forget_takes(store_->drop_audio_beyond(settings_.history_takes()));
            });
            emit changed();
        });
    });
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
        store_->set_delivered(id, where);
        forget_takes(store_->drop_audio_beyond(settings_.history_takes()));
    });
    emit changed();
}

void History::remove(std::int64_t id) {
    write([&] { forget_takes({store_->remove(id)}); });
    emit changed();
}

void History::remove_all() {
    write([&] { forget_takes(store_->remove_all()); });
    emit changed();
}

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
        if (file.isEmpty()) continue;
        std::error_code ec;
        fs::remove(fs::path(takes_dir_) / fs::path(file.toStdString()).filename(), ec);
    }
}

}  // namespace corvane
