// A take encoded for upload in each format and decoded again by libsndfile, as the service would read it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/recording_segments.h"
#include "core/upload_format.h"
#include "platform/audio/capture.h"
#include "platform/audio/upload_encoding.h"
#include "support/generated_take.h"

namespace corvane::test {
namespace {

// Ten seconds of voiced syllables (square waves, rich in harmonics like a voice) of uneven loudness and
// length between pauses, so its loudness over time is a shape a decoder has to reproduce.
Take syllables() {
    Take take;
    take.silence(0.3);
    const struct {
        double seconds;
        int amplitude;
        double pause;
    } syllables[] = {
        {0.25, 9000, 0.10},  {0.40, 3000, 0.30}, {0.15, 12000, 0.05}, {0.60, 6000, 0.45}, {0.30, 1500, 0.20},
        {0.20, 10000, 0.60}, {0.35, 4500, 0.10}, {0.50, 8000, 0.25},  {0.25, 2500, 0.40}, {0.45, 11000, 0.15},
    };
    while (take.samples.size() < take.frames(9.5)) {
        for (const auto& s : syllables)
            take.square(s.seconds, s.amplitude).silence(s.pause);
    }
    take.samples.resize(take.frames(10.0));
    return take;
}

struct Decoded {
    int format = 0;  // libsndfile's major format
    int sample_rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;
};

// libsndfile reading from memory, so what is checked is the encoder's bytes and nothing the disk did.
struct Reader {
    std::string_view bytes;
    sf_count_t position = 0;

    static Reader& of(void* user_data) { return *static_cast<Reader*>(user_data); }
    static sf_count_t length(void* user_data) { return static_cast<sf_count_t>(of(user_data).bytes.size()); }
    static sf_count_t tell(void* user_data) { return of(user_data).position; }
    // As a file: a seek before the start fails, one past the end is allowed and reads nothing there.
    static sf_count_t seek(sf_count_t offset, int whence, void* user_data) {
        Reader& r = of(user_data);
        const sf_count_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? r.position
                                                     : static_cast<sf_count_t>(r.bytes.size());
        if (base + offset < 0) return -1;
        r.position = base + offset;
        return r.position;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user_data) {
        Reader& r = of(user_data);
        const sf_count_t n =
            std::clamp<sf_count_t>(static_cast<sf_count_t>(r.bytes.size()) - r.position, 0, count);
        if (n > 0) std::memcpy(ptr, r.bytes.data() + r.position, static_cast<std::size_t>(n));
        r.position += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
};

Decoded decode(std::string_view file) {
    Reader reader{file};
    SF_VIRTUAL_IO io{&Reader::length, &Reader::seek, &Reader::read, &Reader::write, &Reader::tell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> sf(sf_open_virtual(&io, SFM_READ, &info, &reader), &sf_close);
    if (!sf) throw std::runtime_error(std::string("libsndfile cannot read it: ") + sf_strerror(nullptr));
    Decoded decoded{info.format & SF_FORMAT_TYPEMASK, info.samplerate, info.channels, {}};
    std::vector<std::int16_t> block(4096 * static_cast<std::size_t>(std::max(info.channels, 1)));
    sf_count_t got = 0;
    while ((got = sf_readf_short(sf.get(), block.data(), 4096)) > 0)
        decoded.samples.insert(decoded.samples.end(), block.begin(), block.begin() + got * info.channels);
    return decoded;
}

// Root mean square of each 20 ms of the samples.
std::vector<double> loudness(const std::vector<std::int16_t>& samples) {
    constexpr std::size_t kWindow = 320;
    std::vector<double> envelope;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        double sum = 0;
        for (std::size_t i = at; i < at + kWindow; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        envelope.push_back(std::sqrt(sum / kWindow));
    }
    return envelope;
}

// Pearson's correlation over the length both have.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double mean_a = 0, mean_b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mean_a += a[i] / n;
        mean_b += b[i] / n;
    }
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - mean_a) * (b[i] - mean_b);
        aa += (a[i] - mean_a) * (a[i] - mean_a);
        bb += (b[i] - mean_b) * (b[i] - mean_b);
    }
    return ab / std::sqrt(aa * bb);
}

double rms(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (const std::int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

TEST(UploadFormat, NamesFileNamesAndContentTypesGoTogether) {
    const struct {
        UploadFormat format;
        const char* name;
        const char* file_name;
        const char* content_type;
    } formats[] = {
        {UploadFormat::ogg, "ogg", "temp_recording.ogg", "audio/ogg"},
        {UploadFormat::flac, "flac", "temp_recording.flac", "audio/flac"},
        {UploadFormat::wav, "wav", "temp_recording.wav", "audio/wav"},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(upload_format_name(f.format), f.name);
        EXPECT_EQ(upload_file_name(f.format), f.file_name);
        EXPECT_EQ(upload_content_type(f.format), f.content_type);
        EXPECT_EQ(upload_format_named(f.name), f.format);
    }

    const struct {
        const char* value;
        std::optional<UploadFormat> format;
    } values[] = {
        {"OGG", UploadFormat::ogg},
        {" \tFlac \r\n", UploadFormat::flac},
        {"Wav", UploadFormat::wav},
        // The service refuses Ogg/Opus named after its codec, so the setting does not take that name.
        {"opus", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"o gg", std::nullopt},
        {"wave", std::nullopt},
        {".ogg", std::nullopt},
        {"mp3", std::nullopt},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(std::string("'") + v.value + "'");
        EXPECT_EQ(upload_format_named(v.value), v.format);
    }
}

TEST(UploadEncoding, EachFormatDecodesToTheTakesRange) {
    const Take take = syllables();
    const std::string pcm = take.pcm();
    const PcmAudio audio{take.sample_rate, 1, pcm};
    // Neither end on a frame of the encoders' own sizes, so a range that is not honoured shows.
    const std::size_t begin = 1237;
    const std::size_t end = audio.frames() - 3001;
    const std::vector<std::int16_t> expected(take.samples.begin() + begin, take.samples.begin() + end);
    const double seconds = static_cast<double>(end - begin) / take.sample_rate;

    const struct {
        UploadFormat format;
        int sndfile_format;
        bool lossless;
    } cases[] = {
        {UploadFormat::ogg, SF_FORMAT_OGG, false},
        {UploadFormat::flac, SF_FORMAT_FLAC, true},
        {UploadFormat::wav, SF_FORMAT_WAV, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(upload_format_name(c.format));
        const std::string file = encode_upload(audio, begin, end, c.format);
        const Decoded decoded = decode(file);
        EXPECT_EQ(decoded.format, c.sndfile_format);
        EXPECT_EQ(decoded.sample_rate, 16000);
        EXPECT_EQ(decoded.channels, 1);
        EXPECT_NEAR(static_cast<double>(decoded.samples.size()), static_cast<double>(expected.size()),
                    kFramesPerBuffer);
        if (c.lossless) {
            EXPECT_TRUE(decoded.samples == expected) << "the decoded samples differ from the take's";
            continue;
        }
        EXPECT_LE(static_cast<double>(file.size()), 5000.0 * seconds) << file.size() << " bytes";
        // Lossy, so not the samples, but the same syllables at the same times and about as loud.
        EXPECT_GT(correlation(loudness(expected), loudness(decoded.samples)), 0.95);
        EXPECT_NEAR(20 * std::log10(rms(decoded.samples) / rms(expected)), 0.0, 2.0);
    }
    EXPECT_EQ(encode_upload(audio, begin, end, UploadFormat::wav), segment_wav(audio, begin, end));
}

TEST(UploadEncoding, AStreamFedBlockByBlockIsTheFileOfTheWholeAudio) {
    const Take take = syllables();
    const std::string pcm = take.pcm();
    const PcmAudio audio{take.sample_rate, 1, pcm};
    OggOpusStream stream(take.sample_rate, 1);
    // The capture's blocks, and one odd piece, as the take arrives.
    for (std::size_t at = 0, size = 1000; at < pcm.size(); at += size, size = 2048)
        stream.write_pcm(std::string_view(pcm).substr(at, size));
    const Decoded streamed = decode(stream.finish());
    EXPECT_EQ(streamed.samples, decode(encode_upload(audio, 0, audio.frames(), UploadFormat::ogg)).samples);
    EXPECT_THROW(stream.finish(), std::runtime_error);
}

TEST(UploadEncoding, AnEmptyRangeIsAFileWithNoAudio) {
    const Take take = Take{}.square(0.5, 4000);
    const std::string pcm = take.pcm();
    const PcmAudio audio{take.sample_rate, 1, pcm};
    for (const UploadFormat format : {UploadFormat::ogg, UploadFormat::flac, UploadFormat::wav}) {
        SCOPED_TRACE(upload_format_name(format));
        if (format == UploadFormat::ogg) {
            // libopusenc would end the stream on a page with an unset granule position.
            EXPECT_THROW(encode_upload(audio, 100, 100, format), std::runtime_error);
            continue;
        }
        // An empty range, a reversed one and one past the end all hold nothing, as segment_wav() has it.
        for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{100, 100},
                                         {300, 200},
                                         {audio.frames() + 10, audio.frames() + 500}}) {
            const Decoded decoded = decode(encode_upload(audio, begin, end, format));
            EXPECT_EQ(decoded.sample_rate, 16000);
            EXPECT_TRUE(decoded.samples.empty()) << decoded.samples.size() << " samples";
        }
    }
}

TEST(UploadEncoding, AFormatTheEncoderRefusesIsReported) {
    const std::string pcm(64, '\0');
    const struct {
        UploadFormat format;
        PcmAudio audio;
        const char* message;
    } cases[] = {
        {UploadFormat::ogg, {0, 1, pcm}, "Could not encode the recording as Ogg/Opus: "},
        {UploadFormat::flac, {16000, 0, pcm}, "Could not encode the recording as FLAC: "},
        // Past what either encoder takes: the encoder's own refusal, with the step that met it.
        {UploadFormat::ogg,
         {16000, 256, pcm},
         "Could not encode the recording as Ogg/Opus: creating the encoder"},
        {UploadFormat::flac, {16000, 256, pcm}, "Could not encode the recording as FLAC: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            encode_upload(c.audio, 0, 1, c.format);
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace corvane::test
