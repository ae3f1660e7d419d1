#include "platform/audio/upload_encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/audio/opusenc_library.h"
#include "platform/audio/sndfile_library.h"

namespace corvane {
namespace {

// Bounded so a ten-minute segment is never copied whole a second time, and so a frame count always fits
// the encoders' int.
constexpr std::size_t kChunkFrames = 8192;

// Calls `write(samples, frames)` for consecutive chunks of frames [begin, end), as native 16-bit samples:
// the PCM is little-endian bytes, and a view into a file's bytes need not be aligned for int16_t.
template <typename Write>
void for_each_chunk(const PcmAudio& audio, std::size_t begin, std::size_t end, Write&& write) {
    const auto channels = static_cast<std::size_t>(audio.channels);
    std::vector<std::int16_t> chunk(kChunkFrames * channels);
    const auto* bytes = reinterpret_cast<const unsigned char*>(audio.data.data());
    for (std::size_t frame = begin; frame < end; frame += kChunkFrames) {
        const std::size_t frames = std::min(kChunkFrames, end - frame);
        const unsigned char* from = bytes + frame * channels * 2;
        for (std::size_t i = 0; i < frames * channels; ++i) {
            const auto sample = static_cast<std::uint16_t>(from[2 * i] | from[2 * i + 1] << 8);
            chunk[i] = static_cast<std::int16_t>(sample);
        }
        write(chunk.data(), frames);
    }
}

// libopusenc's page sink. It is called from C, so nothing may be thrown through it; 1 makes the encoder
// report the write as failed.
int append_page(void* user_data, const unsigned char* page, opus_int32 length) {
    try {
        static_cast<std::string*>(user_data)->append(reinterpret_cast<const char*>(page),
                                                     static_cast<std::size_t>(length));
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int leave_open(void*) {
    return 0;
}

void check_opus(const OpusencLibrary& opusenc, int result, const char* step) {
    if (result != OPE_OK) throw std::runtime_error(std::string(step) + ": " + opusenc.strerror(result));
}

std::string encode_ogg_opus(const PcmAudio& audio, std::size_t begin, std::size_t end) {
    OggOpusStream stream(audio.sample_rate, audio.channels);
    for_each_chunk(audio, begin, end,
                   [&](const std::int16_t* samples, std::size_t frames) { stream.write(samples, frames); });
    return stream.finish();
}

// A growing file in memory behind libsndfile's virtual I/O. libsndfile seeks back to finish the header
// (FLAC's stream info) when it closes, so writes may land anywhere in what is already there.
class MemoryFile {
  public:
    SF_VIRTUAL_IO io() { return SF_VIRTUAL_IO{&length, &seek, &read, &write, &tell}; }
    std::string take() { return std::move(bytes_); }

  private:
    static MemoryFile& self(void* user_data) { return *static_cast<MemoryFile*>(user_data); }

    static sf_count_t length(void* user_data) {
        return static_cast<sf_count_t>(self(user_data).bytes_.size());
    }
    static sf_count_t tell(void* user_data) { return self(user_data).position_; }

    static sf_count_t seek(sf_count_t offset, int whence, void* user_data) {
        MemoryFile& file = self(user_data);
        sf_count_t base = 0;
        if (whence == SEEK_CUR) base = file.position_;
        if (whence == SEEK_END) base = static_cast<sf_count_t>(file.bytes_.size());
        if (base + offset < 0) return -1;
        file.position_ = base + offset;
        return file.position_;
    }

    static sf_count_t read(void* ptr, sf_count_t count, void* user_data) {
        MemoryFile& file = self(user_data);
        const auto size = static_cast<sf_count_t>(file.bytes_.size());
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - file.position_));
        if (n > 0) std::memcpy(ptr, file.bytes_.data() + file.position_, static_cast<std::size_t>(n));
        file.position_ += n;
        return n;
    }

    // Nothing may be thrown back into libsndfile: a short count is its write error.
    static sf_count_t write(const void* ptr, sf_count_t count, void* user_data) {
        MemoryFile& file = self(user_data);
        try {
            const auto at = static_cast<std::size_t>(file.position_);
            const auto n = static_cast<std::size_t>(count);
            if (file.bytes_.size() < at + n) file.bytes_.resize(at + n);
            std::memcpy(file.bytes_.data() + at, ptr, n);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        file.position_ += count;
        return count;
    }

    std::string bytes_;
    sf_count_t position_ = 0;
};

std::string encode_flac(const PcmAudio& audio, std::size_t begin, std::size_t end) {
    const SndfileLibrary& sndfile = sndfile_library();
    MemoryFile memory;
    SF_VIRTUAL_IO io = memory.io();
    SF_INFO info{};
    info.samplerate = audio.sample_rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    std::unique_ptr<SNDFILE, SndfileCloser> file(sndfile.open_virtual(&io, SFM_WRITE, &info, &memory));
    if (!file) throw std::runtime_error(sndfile.strerror(nullptr));
    // libsndfile starts the stream at the first write, so with nothing to write it would leave no bytes at
    // all; this writes the stream header, and the file is one of no frames.
    if (begin == end && sndfile.command(file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0) != 0)
        throw std::runtime_error(sndfile.strerror(file.get()));
    for_each_chunk(audio, begin, end, [&](const std::int16_t* samples, std::size_t frames) {
        const auto count = static_cast<sf_count_t>(frames);
        if (sndfile.writef_short(file.get(), samples, count) != count)
            throw std::runtime_error(sndfile.strerror(file.get()));
    });
    // Closing encodes the last block and writes the stream info (length, checksum) at the start.
    const int error = sndfile.close(file.release());
    if (error != SF_ERR_NO_ERROR) throw std::runtime_error(sndfile.error_number(error));
    return memory.take();
}

const char* format_title(UploadFormat format) {
    switch (format) {
        case UploadFormat::ogg:
            return "Ogg/Opus";
        case UploadFormat::flac:
            return "FLAC";
        case UploadFormat::wav:
            break;
    }
    return "WAV";
}

}  // namespace

struct OggOpusStream::State {
    // Declared before the encoder, so it outlives it whether or not the encoder keeps a reference.
    std::unique_ptr<OggOpusComments, OpusCommentsDeleter> comments;
    std::string file;
    std::unique_ptr<OggOpusEnc, OpusEncDeleter> encoder;
    int sample_rate = 0;
    int channels = 0;
    std::size_t frames = 0;
};

OggOpusStream::OggOpusStream(int sample_rate, int channels) : state_(std::make_unique<State>()) {
    if (sample_rate <= 0 || channels <= 0) {
        throw std::runtime_error("Could not encode the recording as Ogg/Opus: the audio has " +
                                 std::to_string(channels) + " channels at " + std::to_string(sample_rate) +
                                 " Hz.");
    }
    try {
        const OpusencLibrary& opusenc = opusenc_library();
        state_->sample_rate = sample_rate;
        state_->channels = channels;
        state_->comments.reset(opusenc.comments_create());
        if (!state_->comments) throw std::runtime_error("no memory for the stream's comments");
        static const OpusEncCallbacks callbacks{&append_page, &leave_open};
        // Mapping family 0 is plain mono or stereo; 1 is the one for more channels.
        const int family = channels > 2 ? 1 : 0;
        int error = OPE_OK;
        state_->encoder.reset(opusenc.encoder_create_callbacks(
            &callbacks, &state_->file, state_->comments.get(), sample_rate, channels, family, &error));
        if (!state_->encoder) {
            throw std::runtime_error(std::string("creating the encoder: ") + opusenc.strerror(error));
        }
        // Each request's argument is read as an opus_int32 on the far side of the variadic call, so it is
        // passed as one (the request macros do the same with C casts).
        const auto set = [&opusenc, enc = state_->encoder.get()](int request, opus_int32 value,
                                                                 const char* step) {
            check_opus(opusenc, opusenc.encoder_ctl(enc, request, value), step);
        };
        // The application can only be chosen before the first frame is encoded; libopusenc encodes none
        // before the first write, and passes the request on to libopus.
        set(OPUS_SET_APPLICATION_REQUEST, OPUS_APPLICATION_VOIP, "choosing the speech mode");
        set(OPUS_SET_SIGNAL_REQUEST, OPUS_SIGNAL_VOICE, "choosing the voice signal");
        set(OPUS_SET_BITRATE_REQUEST, kOpusUploadBitrate, "setting the bit rate");
        // The padding is room for editing tags in place later; an upload is never edited, so it would be 512
        // bytes sent for nothing.
        set(OPE_SET_COMMENT_PADDING_REQUEST, 0, "leaving out the comment padding");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("Could not encode the recording as Ogg/Opus: ") + e.what());
    }
}

OggOpusStream::~OggOpusStream() = default;

void OggOpusStream::write(const std::int16_t* samples, std::size_t frames) {
    if (!state_->encoder)
        throw std::runtime_error("Could not encode the recording as Ogg/Opus: it is finished");
    state_->frames += frames;
    check_opus(opusenc_library(),
               opusenc_library().encoder_write(state_->encoder.get(), samples, static_cast<int>(frames)),
               "Could not encode the recording as Ogg/Opus");
}

void OggOpusStream::write_pcm(std::string_view pcm) {
    const PcmAudio audio{state_->sample_rate, state_->channels, pcm};
    for_each_chunk(audio, 0, audio.frames(),
                   [&](const std::int16_t* samples, std::size_t frames) { write(samples, frames); });
}

std::string OggOpusStream::finish() {
    if (!state_->encoder)
        throw std::runtime_error("Could not encode the recording as Ogg/Opus: it is finished");
    // libopusenc ends a stream without audio on a page whose granule position is left unset, which decoders
    // refuse.
    if (state_->frames == 0)
        throw std::runtime_error("Could not encode the recording as Ogg/Opus: it holds no audio");
    // Encodes what the encoder still holds and writes the last page, whose granule position tells decoders
    // where the audio ends.
    check_opus(opusenc_library(), opusenc_library().encoder_drain(state_->encoder.get()),
               "Could not encode the recording as Ogg/Opus: finishing the stream");
    state_->encoder.reset();
    return std::move(state_->file);
}

std::string encode_upload(const PcmAudio& audio, std::size_t begin, std::size_t end, UploadFormat format) {
    if (format == UploadFormat::wav) return segment_wav(audio, begin, end);
    const std::string failure =
        std::string("Could not encode the recording as ") + format_title(format) + ": ";
    if (audio.sample_rate <= 0 || audio.channels <= 0) {
        throw std::runtime_error(failure + "the audio has " + std::to_string(audio.channels) +
                                 " channels at " + std::to_string(audio.sample_rate) + " Hz.");
    }
    end = std::min(end, audio.frames());
    begin = std::min(begin, end);
    // The stream names its failures itself.
    if (format == UploadFormat::ogg) return encode_ogg_opus(audio, begin, end);
    try {
        return encode_flac(audio, begin, end);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(failure + e.what());
    }
}

}  // namespace corvane
