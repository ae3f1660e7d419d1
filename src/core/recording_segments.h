// What a recording holds and how a long one is cut for upload, with no file or network involved: the PCM
// audio of a WAV file, its peak level, whether it is worth sending, where to cut it and the segment files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The service refuses larger uploads (HTTP 413).
inline constexpr std::size_t kServiceUploadLimit = 26'214'400;
// A recording file larger than this goes in segments; the rest of the limit is room for the form around it.
inline constexpr std::size_t kSegmentingThreshold = 24 * 1024 * 1024;
inline constexpr double kMaxSegmentSeconds = 600.0;
// A segment ends in the quietest 100 ms window of its last seconds, so the cut falls between words.
inline constexpr double kCutSearchSeconds = 30.0;
// Takes below these carry no speech (a double press, a muted microphone); speech-to-text models answer them
// with invented text.
inline constexpr double kSpeechMinSeconds = 0.3;
inline constexpr double kSpeechMinPeakDbfs = -45.0;

// 16-bit PCM audio: whole frames of little-endian samples, viewed inside the bytes of the file it came from.
struct PcmAudio {
    int sample_rate = 0;
    int channels = 0;
    std::string_view data;

    std::size_t frames() const {
        return channels > 0 ? data.size() / (2 * static_cast<std::size_t>(channels)) : 0;
    }
    double seconds() const { return sample_rate > 0 ? static_cast<double>(frames()) / sample_rate : 0.0; }
};

// The audio of a RIFF WAVE file of 16-bit PCM (any chunk order, extra chunks skipped). A data chunk that
// claims more than the file holds is cut to what is there. Throws std::runtime_error saying what is wrong.
PcmAudio parse_pcm_wav(std::string_view file_bytes);

// Peak level in dBFS: 0 for full scale, -infinity for digital silence or no audio.
double peak_dbfs(const PcmAudio& audio);

// At least kSpeechMinSeconds long and peaking at kSpeechMinPeakDbfs or above.
bool has_speech(const PcmAudio& audio);

// Frame indices that cut the audio into segments of at most `max_seconds`: the first is 0, the last the
// number of frames, segment i runs from bounds[i] to bounds[i + 1]. Each cut lies in the middle of the
// quietest 100 ms window whose middle falls within the segment's last `search_seconds` (the latest of equally
// quiet ones), and leaves at least a second for the segment after it.
std::vector<std::size_t> segment_bounds(const PcmAudio& audio, double max_seconds = kMaxSegmentSeconds,
                                        double search_seconds = kCutSearchSeconds);

// Segments sent while the user is still speaking: each at least kLiveSegmentSeconds long, cut in the
// quietest 100 ms window of the kLiveCutSearchSeconds after that, so the pause between two sentences serves.
// At the stop only the audio since the last cut is left to send.
inline constexpr double kLiveSegmentSeconds = 6.0;
inline constexpr double kLiveCutSearchSeconds = 3.0;

// The frame of the next cut of audio still being recorded, whose last cut was at `from`: once the audio
// holds the whole search span after `from` + `min_seconds`, the middle of the quietest 100 ms window whose
// middle lies in that span (the latest of equally quiet ones); before that, none.
std::optional<std::size_t> next_live_cut(const PcmAudio& audio, std::size_t from,
                                         double min_seconds = kLiveSegmentSeconds,
                                         double search_seconds = kLiveCutSearchSeconds);

// A live take goes to the service in parts, so no part of it grows beyond what the service takes in one
// item: a part ends at the first pause once it holds kLivePartSeconds, and at kLivePartMaxSeconds whatever is
// being said.
inline constexpr double kLivePartSeconds = 120.0;
inline constexpr double kLivePartMaxSeconds = 240.0;

// Where a live take's parts end, told chunk by chunk as the audio is sent (a fraction of a second each).
// A chunk is a pause when its level comes within 6 dB of the quietest chunk of the part so far (the room's
// noise), or lies under -50 dBFS, and lies 12 dB or more under the loudest (the speech).
class LivePartEnds {
  public:
    explicit LivePartEnds(int sample_rate, double min_seconds = kLivePartSeconds,
                          double max_seconds = kLivePartMaxSeconds);
    // The next chunk (16-bit little-endian mono samples); true when the part ends after it, and the next
    // chunk begins a new part.
    bool ends_after(std::string_view pcm);

  private:
    const double rate_;
    const double min_seconds_;
    const double max_seconds_;
    double part_seconds_ = 0.0;
    double quietest_dbfs_ = 0.0;
    double loudest_dbfs_ = 0.0;
};

// Segment transcripts as one text, in order: each trimmed, empty ones left out, joined with one space.
std::string join_transcripts(const std::vector<std::string>& texts);

// A WAV file of its own holding frames [begin, end) of `audio`, with the recording file's 44-byte header.
std::string segment_wav(const PcmAudio& audio, std::size_t begin, std::size_t end);

}  // namespace corvane
