/*
 * Takes 16-bit PCM out of WAV bytes, measures its level, finds quiet places to cut it and writes
 * frame ranges as WAV files. parse_pcm_wav yields a PcmAudio that only views the file's bytes, so
 * those must outlive it. segment_bounds cuts a finished recording and next_live_cut a growing one;
 * both choose the spot with quietest_middle and give frame indices of the kind segment_wav takes.
 * LivePartEnds works on chunk levels alone and is the one piece that keeps state between calls.
 */
#include "core/recording_segments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace corvane {

namespace {

// Each byte passes through unsigned char because plain char may be signed, and 0xFF would then
// spread ones over the higher bits. The caller checks that four bytes exist at `at`; the indexing
// does not.
std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// `index` counts samples across channels, not frames: in stereo, frame 3 holds samples 6 and 7.
std::int16_t sample_at(std::string_view data, std::size_t index) {
    return static_cast<std::int16_t>(le16(data, 2 * index));
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Sum of the squared samples of one frame.
std::int64_t frame_energy(const PcmAudio& audio, std::size_t frame) {
    std::int64_t energy = 0;
    const auto channels = static_cast<std::size_t>(audio.channels);
    for (std::size_t c = 0; c < channels; ++c) {
        const std::int64_t s = sample_at(audio.data, frame * channels + c);
        // One squared sample can reach 2^30, so two of them already overflow 32 bits; the sums
        // stay in 64.
        energy += s * s;
    }
    return energy;
}

// The middle of the quietest window of `window` frames whose middle lies in [first, last]; the latest of
// equal ones. The caller keeps every such window inside the audio.
std::size_t quietest_middle(const PcmAudio& audio, std::size_t first, std::size_t last, std::size_t window) {
    // The window of a middle covers [middle - half, middle - half + window). `first` must be at
    // least `half`, or the unsigned subtraction wraps.
    const std::size_t half = window / 2;
    std::int64_t energy = 0;
    for (std::size_t f = first - half; f < first - half + window; ++f)
        energy += frame_energy(audio, f);
    std::int64_t best_energy = energy;
    std::size_t best = first;
    for (std::size_t middle = first + 1; middle <= last; ++middle) {
        // Sliding by one frame adds the one entering and drops the one leaving, so a step costs
        // two frames whatever the window's size. With window 4, going from middle 10 to 11 adds
        // frame 12 and drops frame 8.
        energy += frame_energy(audio, middle - half + window - 1) - frame_energy(audio, middle - half - 1);
        // Integer sums have no rounding drift, so equally quiet windows compare equal and <= moves
        // on to the later one.
        if (energy <= best_energy) {
            best_energy = energy;
            best = middle;
        }
    }
    return best;
}

}  // namespace

PcmAudio parse_pcm_wav(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        throw std::runtime_error("not a WAV file");
    }
    PcmAudio audio;
    bool have_format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string_view id = bytes.substr(at, 4);
        const std::size_t size = le32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size())
                throw std::runtime_error("the WAV format chunk is cut short");
            const std::uint16_t format = le16(bytes, body);
            const std::uint16_t bits = le16(bytes, body + 14);
            // 0xFFFE: the extensible form, which says the same for 16-bit PCM.
            if ((format != 1 && format != 0xFFFE) || bits != 16) {
                throw std::runtime_error("the WAV file is not 16-bit PCM");
            }
            audio.channels = le16(bytes, body + 2);
            audio.sample_rate = static_cast<int>(le32(bytes, body + 4));
            // A rate with its top bit set turns negative in the cast to int, so this refuses it
            // along with zero.
            if (audio.channels == 0 || audio.sample_rate <= 0) {
                throw std::runtime_error("the WAV file names no channels or no sample rate");
            }
            have_format = true;
        } else if (id == "data") {
            // The channel count sizes a frame below; while it is still 0, the remainder would
            // divide by zero.
            if (!have_format) throw std::runtime_error("the WAV data comes before its format");
            std::string_view data = bytes.substr(body, std::min(size, bytes.size() - body));
            const std::size_t frame_bytes = 2 * static_cast<std::size_t>(audio.channels);
            // Drops a partial last frame: 4003 bytes of stereo keep 4000.
            audio.data = data.substr(0, data.size() - data.size() % frame_bytes);
            return audio;
        }
        if (size > bytes.size() - body) break;
        // RIFF pads a chunk of odd size with one byte that its size leaves out: a 5-byte body at
        // 20 puts the next chunk at 26.
        at = body + size + (size % 2);
    }
    throw std::runtime_error(have_format ? "the WAV file has no audio data" : "the WAV file has no format");
}

double peak_dbfs(const PcmAudio& audio) {
    int peak = 0;
    const std::size_t samples = audio.data.size() / 2;
    // The sample is widened to int before abs, since -32768 has no positive 16-bit counterpart; it
    // counts as 32768, exactly 0 dBFS.
    for (std::size_t i = 0; i < samples; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(sample_at(audio.data, i))));
    if (peak == 0) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(peak / 32768.0);
}

// The length is tested first, so a short take is not scanned. At -45 dBFS a peak sample of 185
// passes and 184 does not.
bool has_speech(const PcmAudio& audio) {
    return audio.seconds() >= kSpeechMinSeconds && peak_dbfs(audio) >= kSpeechMinPeakDbfs;
}

std::vector<std::size_t> segment_bounds(const PcmAudio& audio, double max_seconds, double search_seconds) {
    const auto rate = static_cast<std::size_t>(audio.sample_rate);
    const auto longest = static_cast<std::size_t>(max_seconds * audio.sample_rate);
    // Capped at `longest` so that a search span longer than the segment cannot reach back before
    // its start.
    const auto search = std::min(longest, static_cast<std::size_t>(search_seconds * audio.sample_rate));
    // At least two frames, so half a window is at least one and each cut lies beyond `start`,
    // which lets the loop end.
    const std::size_t window = std::max<std::size_t>(rate / 10, 2);
    const std::size_t total = audio.frames();
    std::vector<std::size_t> bounds{0};
    if (longest == 0) throw std::runtime_error("segments must be longer than no time");
    for (std::size_t start = 0; total - start > longest;) {
        // Windows stay inside the audio, and the segment after the cut gets at least a second: the service
        // refuses audio shorter than 0.1 s.
        const std::size_t first = std::max(start + longest - search, start + window / 2);
        // At 16 kHz with the defaults, 600.5 s of audio is 9,608,000 frames: the limit is
        // 9,592,000 rather than 9,600,000, so the cut comes by 599.5 s.
        const std::size_t last = std::min(start + longest, total - std::max(rate, window));
        // When no middle meets both limits, the cut falls at the full segment length.
        const std::size_t cut = first <= last ? quietest_middle(audio, first, last, window) : start + longest;
        bounds.push_back(cut);
        start = cut;
    }
    // Audio that fits in one segment gives {0, total}, and no audio gives {0, 0}.
    bounds.push_back(total);
    return bounds;
}

std::optional<std::size_t> next_live_cut(const PcmAudio& audio, std::size_t from, double min_seconds,
                                         double search_seconds) {
    const auto rate = static_cast<std::size_t>(audio.sample_rate);
    const std::size_t window = std::max<std::size_t>(rate / 10, 2);
    const std::size_t first =
        from + std::max(static_cast<std::size_t>(min_seconds * audio.sample_rate), window / 2);
    // Neither end depends on how much audio there is, so asking again with the same `from` and
    // more audio gives the same cut. At 16 kHz with the defaults and `from` 0, the span is 96,000
    // to 144,000 and the answer comes once 144,800 frames are there.
    const std::size_t last = first + static_cast<std::size_t>(search_seconds * audio.sample_rate);
    // Every window searched lies inside the audio heard so far.
    if (audio.channels <= 0 || last + window - window / 2 > audio.frames()) return std::nullopt;
    return quietest_middle(audio, first, last, window);
}

LivePartEnds::LivePartEnds(int sample_rate, double min_seconds, double max_seconds)
    : rate_(sample_rate), min_seconds_(min_seconds), max_seconds_(max_seconds) {}

// Takes the chunk's RMS level, updates the part's extremes with it, then tests for a pause. With a
// quietest chunk of -40 dBFS and a loudest of -20, a pause needs -34 or less by the first test and
// -32 or less by the second, so -35 is one and -33 is not. Chunks must come in order, from one
// take per object.
bool LivePartEnds::ends_after(std::string_view pcm) {
    const std::size_t samples = pcm.size() / 2;
    if (samples == 0 || rate_ <= 0) return false;
    double sum = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double sample = sample_at(pcm, i);
        sum += sample * sample;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples));
    const double level =
        rms > 0.0 ? 20.0 * std::log10(rms / 32768.0) : -std::numeric_limits<double>::infinity();
    // A length of exactly 0.0 marks a part's first chunk, whose level replaces both extremes. That
    // is why ending a part resets only part_seconds_.
    quietest_dbfs_ = part_seconds_ == 0.0 ? level : std::min(quietest_dbfs_, level);
    loudest_dbfs_ = part_seconds_ == 0.0 ? level : std::max(loudest_dbfs_, level);
    part_seconds_ += static_cast<double>(samples) / rate_;
    // Speech at one steady level has no pause in it, however close to the quietest its chunks are.
    const bool pause = level <= std::max(quietest_dbfs_ + 6.0, -50.0) && level <= loudest_dbfs_ - 12.0;
    if (part_seconds_ < max_seconds_ && (part_seconds_ < min_seconds_ || !pause)) return false;
    part_seconds_ = 0.0;
    return true;
}

std::string join_transcripts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        const auto first = text.find_first_not_of(" \t\r\n");
        // Blank text is skipped before the separator is added, so {" a ", "", "b\n"} gives "a b"
        // with a single space.
        if (first == std::string::npos) continue;
        const auto last = text.find_last_not_of(" \t\r\n");
        if (!joined.empty()) joined += ' ';
        joined.append(text, first, last - first + 1);
    }
    return joined;
}

std::string segment_wav(const PcmAudio& audio, std::size_t begin, std::size_t end) {
    const std::size_t frame_bytes = 2 * static_cast<std::size_t>(audio.channels);
    // `end` is clamped first and `begin` against the result, so the length cannot wrap; a range
    // past the audio gives a WAV file with no samples.
    end = std::min(end, audio.frames());
    begin = std::min(begin, end);
    const std::string_view data = audio.data.substr(begin * frame_bytes, (end - begin) * frame_bytes);
    // The RIFF size field counts the data plus the 36 header bytes after that field, and the sum
    // must fit in 32 bits.
    if (data.size() > std::numeric_limits<std::uint32_t>::max() - 36) {
        throw std::runtime_error("a segment is too long for a WAV file");
    }
    const auto data_size = static_cast<std::uint32_t>(data.size());
    std::string wav;
    wav.reserve(44 + data.size());
    wav += "RIFF";
    put_le(wav, 36 + data_size, 4);
    wav += "WAVEfmt ";
    put_le(wav, 16, 4);
    put_le(wav, 1, 2);  // PCM
    put_le(wav, static_cast<std::uint32_t>(audio.channels), 2);
    put_le(wav, static_cast<std::uint32_t>(audio.sample_rate), 4);
    // Bytes per second, then bytes per frame: 16 kHz mono gives 32,000 and 2.
    put_le(wav, static_cast<std::uint32_t>(audio.sample_rate) * static_cast<std::uint32_t>(frame_bytes), 4);
    put_le(wav, static_cast<std::uint32_t>(frame_bytes), 2);
    put_le(wav, 16, 2);
    wav += "data";
    // No pad byte has to follow the data, since whole 16-bit samples make its size even.
    put_le(wav, data_size, 4);
    wav.append(data);
    return wav;
}

}  // namespace corvane
