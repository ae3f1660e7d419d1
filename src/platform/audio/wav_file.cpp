#include "platform/audio/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/audio/sndfile_library.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) {
    return std::strerror(error);
}

// The new recording is written to a file of its own beside the target, in the same directory so the final
// rename stays on one file system and replaces the target in one step: a reader sees either the earlier
// recording or the new one, never half of one, and a write that fails (no permission, disk full) leaves
// the earlier recording as it was. The partial file is removed unless it was committed.
class PartFile {
  public:
    explicit PartFile(const fs::path& target) {
        static std::atomic<unsigned> counter{0};
        const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = directory / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".part");
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) throw std::runtime_error(errno_text(errno));
        }
        throw std::runtime_error("no free name for a temporary file in " + directory.string());
    }
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    int fd() const { return fd_; }

    // Flushes the data to the disk, closes the file and puts it in the target's place.
    void commit(const fs::path& target) {
        if (::fsync(fd_) != 0) throw std::runtime_error(errno_text(errno));
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw std::runtime_error(errno_text(errno));
        if (::rename(path_.c_str(), target.c_str()) != 0) throw std::runtime_error(errno_text(errno));
        committed_ = true;
    }

  private:
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

void write_samples(int fd, const std::vector<std::string>& blocks, int sample_rate) {
    const SndfileLibrary& sndfile = sndfile_library();
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The descriptor stays ours (SF_FALSE): it is synced and closed, with its errors checked, by PartFile.
    std::unique_ptr<SNDFILE, SndfileCloser> file(sndfile.open_fd(fd, SFM_WRITE, &info, SF_FALSE));
    if (!file) throw std::runtime_error(sndfile.strerror(nullptr));

    // The blocks hold native-endian 16-bit samples, as PortAudio delivers them; libsndfile converts them
    // to the file's little-endian order. A sample may straddle two blocks.
    constexpr std::size_t kChunkSamples = 8192;
    std::vector<short> chunk(kChunkSamples);
    std::size_t filled_bytes = 0;
    auto flush = [&] {
        const auto samples = static_cast<sf_count_t>(filled_bytes / sizeof(short));
        if (samples > 0 && sndfile.write_short(file.get(), chunk.data(), samples) != samples) {
            throw std::runtime_error(sndfile.strerror(file.get()));
        }
        filled_bytes = 0;
    };
    auto* chunk_bytes = reinterpret_cast<char*>(chunk.data());
    for (const std::string& block : blocks) {
        std::size_t offset = 0;
        while (offset < block.size()) {
            const std::size_t take =
                std::min(block.size() - offset, kChunkSamples * sizeof(short) - filled_bytes);
            std::memcpy(chunk_bytes + filled_bytes, block.data() + offset, take);
            filled_bytes += take;
            offset += take;
            if (filled_bytes == kChunkSamples * sizeof(short)) flush();
        }
    }
    flush();
    // Closing writes the final header (chunk sizes); a failure there is a failed recording too.
    const int error = sndfile.close(file.release());
    if (error != SF_ERR_NO_ERROR) throw std::runtime_error(sndfile.error_number(error));
}

}  // namespace

void write_wav(const std::string& path, const std::vector<std::string>& blocks, int sample_rate) {
    std::size_t total_bytes = 0;
    for (const std::string& block : blocks)
        total_bytes += block.size();
    if (total_bytes % sizeof(short) != 0) {
        throw std::runtime_error("Could not write '" + path + "': the audio ends in half a sample.");
    }
    if (sample_rate <= 0) {
        throw std::runtime_error("Could not write '" + path + "': invalid sample rate " +
                                 std::to_string(sample_rate) + ".");
    }
    const fs::path target(path);
    try {
        PartFile part(target);
        write_samples(part.fd(), blocks, sample_rate);
        part.commit(target);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Could not write '" + path + "': " + e.what());
    }
}

}  // namespace corvane
