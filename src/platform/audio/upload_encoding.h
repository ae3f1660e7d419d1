// A take's PCM as the file the speech-to-text service is sent, in memory: Ogg/Opus (a tenth of the WAV's
// size, so long takes go in fewer segments and slow uplinks wait less), FLAC (lossless, about half) or WAV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/recording_segments.h"
#include "core/upload_format.h"

namespace corvane {

// Ogg/Opus's bit rate: speech stays clear to the service at this rate, and 10 s of it is about 32 kB.
inline constexpr int kOpusUploadBitrate = 24000;

// Frames [begin, end) of `audio` (16-bit PCM, the recording's rate and channels) as an upload in `format`.
// The range is clamped to the audio as segment_wav() clamps it; an empty range gives a valid FLAC or WAV file
// that holds no audio (FLAC's header then says "length unknown", which is how FLAC writes none), and no
// Ogg/Opus file (libopusenc leaves the end of such a stream unset): that throws.
// WAV is segment_wav() itself. Ogg/Opus: libopusenc resamples any input rate to Opus's 48 kHz itself and
// writes the input rate in the header, where decoders find the rate to decode at; decoders drop the
// encoder's delay (the header's pre-skip) and stop at the last page's granule position, so the decoded take
// starts and ends where this one does. Throws std::runtime_error saying what failed (the encoder library
// missing, a rate or channel count the encoder refuses, no memory).
std::string encode_upload(const PcmAudio& audio, std::size_t begin, std::size_t end, UploadFormat format);

// An Ogg/Opus upload encoded as its audio arrives, so the file is ready the moment the audio ends; the
// same file encode_upload() makes of the same audio. Throws std::runtime_error saying what failed.
class OggOpusStream {
  public:
    OggOpusStream(int sample_rate, int channels);
    ~OggOpusStream();
    OggOpusStream(const OggOpusStream&) = delete;
    OggOpusStream& operator=(const OggOpusStream&) = delete;

    void write(const std::int16_t* samples, std::size_t frames);
    // Whole frames of little-endian 16-bit samples, as the capture delivers them.
    void write_pcm(std::string_view pcm);
    // The file; nothing more can be written after.
    std::string finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
