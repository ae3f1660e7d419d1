// The recording's level and its cutting into segments, on takes generated sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "core/recording_segments.h"
#include "platform/audio/wav_file.h"
#include "support/generated_take.h"
#include "support/scratch_dir.h"
#include "support/wav_reader.h"

namespace corvane::test {
namespace {

// Low byte first, as RIFF stores its numbers: le(320, 4) gives the bytes 40 01 00 00. Bits above
// the requested width are dropped.
std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The body is 16 bytes for every format tag, so the 0xFFFE case below has no extension after it.
// For 16-bit mono at 16000 Hz, block is 2 and the byte rate 32000.
std::string fmt_chunk(int format, int channels, int rate, int bits) {
    const int block = channels * bits / 8;
    return "fmt " + le(16, 4) + le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * block, 4) +
           le(block, 2) + le(bits, 2);
}

// The RIFF size counts "WAVE" (the 4) and the chunks, but not the 8 bytes of "RIFF" and the size
// itself.
std::string riff(const std::string& chunks) {
    return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// The same 320 bytes are 160 mono frames or 80 stereo ones. A RIFF chunk of odd size is followed
// by a pad byte, the '\0' after "abc"; a parser that skipped just 3 bytes would miss "data". A
// claimed size of 100000 is cut to the bytes present.
TEST(RecordingSegments, ParsesTheWavFormsItMeets) {
    const std::string pcm = Take{}.square(0.01, 500).pcm();  // 160 frames
    const struct {
        const char* name;
        std::string file;
        int rate;
        int channels;
        std::size_t frames;
    } cases[] = {
        {"the recording file's form", Take{}.square(0.01, 500).wav(), 16000, 1, 160},
        {"a list chunk of odd size before the data",
         riff(fmt_chunk(1, 1, 16000, 16) + "LIST" + le(3, 4) + "abc" + '\0' + "data" + le(320, 4) + pcm),
         16000, 1, 160},
        {"the extensible format", riff(fmt_chunk(0xFFFE, 1, 16000, 16) + "data" + le(320, 4) + pcm), 16000, 1,
         160},
        {"stereo at 44.1 kHz", riff(fmt_chunk(1, 2, 44100, 16) + "data" + le(320, 4) + pcm), 44100, 2, 80},
        {"a data chunk claiming more than the file holds",
         riff(fmt_chunk(1, 1, 16000, 16) + "data" + le(100000, 4) + pcm), 16000, 1, 160},
        {"half a frame at the end", riff(fmt_chunk(1, 1, 16000, 16) + "data" + le(321, 4) + pcm + 'x'), 16000,
         1, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PcmAudio audio = parse_pcm_wav(c.file);
        EXPECT_EQ(audio.sample_rate, c.rate);
        EXPECT_EQ(audio.channels, c.channels);
        EXPECT_EQ(audio.frames(), c.frames);
        // Both layouts come to 320 bytes (160 * 2 * 1 and 80 * 2 * 2), so the stray 'x' of the
        // half frame must not be in the data.
        EXPECT_EQ(audio.data, std::string_view(pcm).substr(0, c.frames * 2 * c.channels));
    }
}

// The last two cases differ in order alone: with no data chunk the audio is missing, while a data
// chunk ahead of "fmt " gets a message of its own.
TEST(RecordingSegments, RefusesWhatIsNot16BitPcm) {
    const struct {
        const char* name;
        std::string file;
        const char* message;
    } cases[] = {
        {"text", "hello, world", "not a WAV file"},
        {"8-bit", riff(fmt_chunk(1, 1, 16000, 8) + "data" + le(4, 4) + "abcd"),
         "the WAV file is not 16-bit PCM"},
        {"float", riff(fmt_chunk(3, 1, 16000, 32) + "data" + le(4, 4) + "abcd"),
         "the WAV file is not 16-bit PCM"},
        {"no data", riff(fmt_chunk(1, 1, 16000, 16)), "the WAV file has no audio data"},
        {"data before format", riff("data" + le(4, 4) + "abcd" + fmt_chunk(1, 1, 16000, 16)),
         "the WAV data comes before its format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_pcm_wav(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // The whole message is compared, so a file refused for the wrong reason fails as well.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// -45 dBFS is an amplitude of about 184.3 (32768 * 10^(-45/20)), hence the pair 184 and 185. The
// length counts the whole take, not its loud part: one loud sample in a second passes, but 0.29 s
// of loud sound does not.
TEST(RecordingSegments, SpeechNeedsLevelAndLength) {
    // The logarithm of a zero peak; a take without samples is expected to give the same.
    const double minus_infinity = -std::numeric_limits<double>::infinity();
    Take one_full_scale_sample;
    // -32768 is exactly 0 dBFS, and its magnitude does not fit in 16 bits, so a peak taken in that
    // type would go wrong here.
    one_full_scale_sample.silence(1.0).samples[8000] = -32768;
    const struct {
        const char* name;
        Take take;
        double peak_dbfs;
        bool speech;
    } cases[] = {
        {"silence", Take{}.silence(1.0), minus_infinity, false},
        {"full scale", Take{}.square(1.0, 32767), 20 * std::log10(32767 / 32768.0), true},
        {"one sample at full scale", one_full_scale_sample, 0.0, true},
        {"just under -45 dBFS", Take{}.square(1.0, 184), 20 * std::log10(184 / 32768.0), false},
        {"just over -45 dBFS", Take{}.square(1.0, 185), 20 * std::log10(185 / 32768.0), true},
        {"a tenth of a second, loud", Take{}.square(0.1, 10000), 20 * std::log10(10000 / 32768.0), false},
        {"0.29 s, loud", Take{}.square(0.29, 10000), 20 * std::log10(10000 / 32768.0), false},
        {"0.3 s, loud", Take{}.square(0.3, 10000), 20 * std::log10(10000 / 32768.0), true},
        {"no audio at all", Take{}, minus_infinity, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file stays in a local, so its bytes outlive `audio` even if the parsed audio merely
        // points into them.
        const std::string file = c.take.wav();
        const PcmAudio audio = parse_pcm_wav(file);
        // The difference of two infinities is NaN, so silence is compared by equality and not
        // within a tolerance.
        if (std::isinf(c.peak_dbfs)) {
            EXPECT_EQ(peak_dbfs(audio), c.peak_dbfs);
        } else {
            EXPECT_NEAR(peak_dbfs(audio), c.peak_dbfs, 1e-9);
        }
        EXPECT_EQ(has_speech(audio), c.speech);
    }
}

// Seconds to frames at 16 kHz.
std::size_t at(double seconds) {
    // Adding 0.5 rounds to the nearest frame; a product that lands a hair below a whole number
    // would otherwise lose one. Seconds must not be negative.
    return static_cast<std::size_t>(seconds * 16000 + 0.5);
}

// With pauses at 8.5 and 17 s, the first search covers 7 to 10 s and cuts at 8.7; the next runs
// from 15.7 to 18.7 s, counted from that cut, and gives 17.2. The remaining 7.8 s fit in one
// segment. The 10.5 s take is cut at 9.5 and not at 10, which leaves a last segment of 1 s instead
// of half a second.
TEST(RecordingSegments, CutsFallInTheQuietestWindowOfEachSegmentsEnd) {
    const auto loud_with_quiet = [](double seconds, std::vector<std::pair<double, int>> stretches) {
        // Loud throughout, except half-second stretches centred on the given marks at the given amplitude.
        Take take;
        take.square(seconds, 3000);
        for (const auto& [mark, amplitude] : stretches) {
            // The end is exclusive, so a stretch may reach the take's end, as mark 10.25 does in
            // 10.5 s; a later mark would write past the samples. Each sample keeps its sign, so
            // only the level changes.
            for (std::size_t f = at(mark - 0.25); f < at(mark + 0.25); ++f)
                take.samples[f] = static_cast<std::int16_t>(take.samples[f] > 0 ? amplitude : -amplitude);
        }
        return take;
    };
    // Segments of at most 10 s whose cuts are sought in their last 3 s, so the cases stay small.
    const struct {
        const char* name;
        Take take;
        std::vector<std::size_t> bounds;
    } cases[] = {
        {"short enough for one segment", loud_with_quiet(8, {}), {0, at(8)}},
        {"exactly the longest segment", loud_with_quiet(10, {}), {0, at(10)}},
        // The latest silent window's middle: 0.05 s before the pause's end.
        {"a pause in each segment's end",
         loud_with_quiet(25, {{8.5, 0}, {17.0, 0}}),
         {0, at(8.7), at(17.2), at(25)}},
        {"a pause before the last 3 s does not count, a softer stretch in them does",
         loud_with_quiet(15, {{5.0, 0}, {9.0, 300}}),
         {0, at(9.2), at(15)}},
        {"the quieter of two pauses", loud_with_quiet(15, {{7.5, 200}, {8.5, 100}}), {0, at(8.7), at(15)}},
        {"nothing quieter anywhere: the longest segment", loud_with_quiet(12, {}), {0, at(10), at(12)}},
        {"a pause at the very end would leave too short a last segment",
         loud_with_quiet(10.5, {{10.25, 0}}),
         {0, at(9.5), at(10.5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.take.wav();
        const PcmAudio audio = parse_pcm_wav(file);
        // The bounds include 0 and the frame count, so n segments have n + 1 bounds.
        EXPECT_EQ(segment_bounds(audio, 10, 3), c.bounds);
    }
}

// A take of exactly 12.0 s is still too short to decide; 12.2 s is enough. From a last cut at 10 s
// the span is 18 to 22 s, which 22.2 s of audio covers; from 10.5 s it ends at 22.5 s, so there is
// no cut yet.
TEST(RecordingSegments, LiveCutsWaitForTheirSearchSpanAndFallInItsQuietestWindow) {
    // Loud, with silent half-seconds centred on the marks; cuts sought from 8 s to 12 s after the last one.
    const auto take_with_pauses = [](double seconds, std::vector<double> pauses) {
        Take take;
        take.square(seconds, 3000);
        for (const double mark : pauses) {
            for (std::size_t f = at(mark - 0.25); f < at(mark + 0.25); ++f)
                take.samples[f] = 0;
        }
        return take;
    };
    const struct {
        const char* name;
        Take take;
        // Both `from` and `cut` are frames from the start of the take, so the cut found after 10 s
        // is at(20.2), not at(10.2).
        std::size_t from;
        std::optional<std::size_t> cut;
    } cases[] = {
        {"not yet the whole search span", take_with_pauses(12.0, {10.0}), 0, std::nullopt},
        {"a pause between sentences", take_with_pauses(12.2, {10.0}), 0, at(10.2)},
        {"a pause before the shortest segment does not count", take_with_pauses(12.2, {4.0}), 0, at(12.0)},
        {"no pause: the end of the span", take_with_pauses(12.2, {}), 0, at(12.0)},
        {"counted from the last cut", take_with_pauses(22.2, {20.0}), at(10.0), at(20.2)},
        {"the last cut's span not yet heard", take_with_pauses(22.2, {20.0}), at(10.5), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pcm = c.take.pcm();
        EXPECT_EQ(next_live_cut(PcmAudio{16000, 1, pcm}, c.from, 8.0, 4.0), c.cut);
    }
}

// 0.2 s of 16 kHz samples at `amplitude` (a square wave; 0 is digital silence).
std::string live_chunk(int amplitude) {
    std::string pcm;
    // 40 samples make one period, so the wave is 400 Hz and the chunk holds 80 whole periods.
    for (int i = 0; i < 3200; ++i) {
        // Going through an unsigned type lets the mask and shift below split negative samples
        // cleanly: -8000 becomes 0xE0C0 and is stored as C0 E0.
        const auto sample =
            static_cast<std::uint16_t>(static_cast<std::int16_t>(i % 40 < 20 ? amplitude : -amplitude));
        pcm += static_cast<char>(sample & 0xff);
        pcm += static_cast<char>(sample >> 8);
    }
    return pcm;
}

// The quiet chunk 4 ends at 1 s, before the 2 s minimum, and is passed over. Quiet is relative:
// 2000 is a pause beside 9000. A first chunk of digital silence must not keep a later chunk at 60
// from counting as one.
TEST(RecordingSegments, LivePartsEndAtTheFirstPauseAfterTheirLengthOrAtTheLongest) {
    struct Case {
        const char* what;
        // A chunk's amplitude by its index.
        int (*amplitude)(int chunk);
        // A zero-based index: 19 is the twentieth chunk, with which the part reaches 4 s.
        int ends_after_chunk;
    };
    const Case cases[] = {
        // Parts of at least 2 s (10 chunks), at most 4 s (20 chunks).
        {"a pause after the shortest length", [](int c) { return c == 4 || c == 13 ? 300 : 8000; }, 13},
        {"no pause at all", [](int) { return 8000; }, 19},
        {"a room whose noise is the pause", [](int c) { return c == 0 || c == 12 ? 2000 : 9000; }, 12},
        {"digital silence at the start, a soft pause later",
         [](int c) { return c == 0    ? 0
                            : c == 11 ? 60
                                      : 8000; }, 11},
    };
    for (const Case& c : cases) {
        LivePartEnds ends(16000, 2.0, 4.0);
        // Stays -1 if no part ends within the 30 chunks. The loop stops at the first end, because
        // further chunks would already belong to the next part.
        int ended = -1;
        for (int chunk = 0; chunk < 30 && ended < 0; ++chunk) {
            if (ends.ends_after(live_chunk(c.amplitude(chunk)))) ended = chunk;
        }
        EXPECT_EQ(ended, c.ends_after_chunk) << c.what;
        // The next part counts from zero again.
        EXPECT_FALSE(ends.ends_after(live_chunk(0))) << c.what;
    }
}

TEST(RecordingSegments, TranscriptsJoinInOrderWithOneSpace) {
    // Each piece is trimmed, and one that is empty or all blanks adds no separator, so no double
    // space appears.
    EXPECT_EQ(join_transcripts({" One. ", "", "Two\n", "  ", "three"}), "One. Two three");
    EXPECT_EQ(join_transcripts({}), "");
}

// In the second case the cuts at 590.2 and 1185.2 s leave 614.8 s, more than one segment may hold.
// With no further pause the third segment runs its full 600 s to 1785.2, and a fourth takes the
// last 14.8 s.
TEST(RecordingSegments, HalfAnHourGoesInSegmentsOfAtMostTenMinutes) {
    const struct {
        const char* name;
        Take take;
        std::vector<std::size_t> bounds;
    } cases[] = {
        {"pauses on the ten-minute marks",
         minute_coded_take(30, {600, 1200}),
         {0, at(600), at(1200), at(1800)}},
        {"pauses just before them",
         minute_coded_take(30, {590, 1185}),
         {0, at(590.2), at(1185.2), at(1785.2), at(1800)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.take.wav();
        const PcmAudio audio = parse_pcm_wav(file);
        // No limits are passed, so this checks the default ones, unlike the cases with small
        // limits above.
        const std::vector<std::size_t> bounds = segment_bounds(audio);
        EXPECT_EQ(bounds, c.bounds);
        for (std::size_t i = 1; i < bounds.size(); ++i)
            EXPECT_LE(bounds[i] - bounds[i - 1], at(600));
    }
}

TEST(RecordingSegments, SegmentsAreWavFilesOfTheirOwnThatAddUpToTheTake) {
    ScratchDir scratch;
    const Take take = minute_coded_take(1, {20, 40});
    const std::string recording = scratch.file(QStringLiteral("tmp/temp_recording.wav"));
    std::filesystem::create_directories(std::filesystem::path(recording).parent_path());
    write_wav(recording, {take.pcm()});
    const std::string file = read_file(recording);
    const PcmAudio audio = parse_pcm_wav(file);
    // Fatal on a mismatch, since everything below compares against this parsed audio.
    ASSERT_EQ(audio.data, take.pcm());

    // The whole take as one segment is the recording file itself, header and all.
    EXPECT_EQ(segment_wav(audio, 0, audio.frames()), file);

    // The first search covers 15 to 25 s and meets the pause at 20; the second meets the one at
    // 40. The rest is under 25 s, so there are three segments and four bounds.
    const std::vector<std::size_t> bounds = segment_bounds(audio, 25, 10);
    ASSERT_EQ(bounds.size(), 4u);
    std::string joined;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string segment = segment_wav(audio, bounds[i], bounds[i + 1]);
        // A variable named audio is in scope, but name lookup before :: ignores variables, so this
        // still means the namespace. The segment is read by another parser than parse_pcm_wav(),
        // so a mistake there cannot hide one in the header.
        const audio::WavContents wav = audio::parse_wav(segment);
        EXPECT_EQ(wav.format, 1);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.sample_rate, 16000u);
        EXPECT_EQ(wav.byte_rate, 32000u);
        EXPECT_EQ(wav.block_align, 2);
        EXPECT_EQ(wav.bits_per_sample, 16);
        EXPECT_EQ(wav.riff_size, wav.file_size - 8);
        // The header is 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the data
        // chunk's name and size. Each mono frame adds 2.
        EXPECT_EQ(wav.file_size, 44 + 2 * (bounds[i + 1] - bounds[i]));
        joined += wav.data;
    }
    // Equality here shows that no frame is lost or repeated at a cut.
    EXPECT_EQ(joined, take.pcm());
}

}  // namespace
}  // namespace corvane::test
