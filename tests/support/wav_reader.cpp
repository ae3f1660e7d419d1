/*
 * Decodes WAV bytes held in a string and measures their samples. parse_wav checks the RIFF header,
 * then walks the chunks and fills a WavContents; its data goes to samples_of, whose result rms
 * takes. le16 and le32 do the bounds-checked reads.
 */
#include "support/wav_reader.h"

#include <cmath>
#include <stdexcept>

namespace corvane::test::audio {

namespace {

// The lowest byte comes first: 44 AC 00 00 in hex is 0xAC44, or 44100. Going through unsigned char
// keeps bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t le32(const std::string& b, std::size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("WAV file cut short at byte " + std::to_string(at));
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("WAV file cut short at byte " + std::to_string(at));
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

WavContents parse_wav(const std::string& bytes) {
    WavContents wav;
    wav.file_size = bytes.size();
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        throw std::runtime_error("not a RIFF WAVE file");
    }
    wav.riff_size = le32(bytes, 4);
    bool have_format = false;
    bool have_data = false;
    // Chunks start after the 12-byte RIFF header. Unknown ones are skipped, a repeated one
    // overwrites the earlier, and fewer than 8 trailing bytes are ignored.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = le32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (body + size > bytes.size()) throw std::runtime_error("chunk '" + id + "' runs past the end");
        if (id == "fmt ") {
            wav.format = le16(bytes, body);
            wav.channels = le16(bytes, body + 2);
            wav.sample_rate = le32(bytes, body + 4);
            wav.byte_rate = le32(bytes, body + 8);
            wav.block_align = le16(bytes, body + 12);
            wav.bits_per_sample = le16(bytes, body + 14);
            have_format = true;
        } else if (id == "data") {
            wav.data = bytes.substr(body, size);
            have_data = true;
        }
        // Chunks are padded to an even length, and the pad byte is not counted in `size`: a 5-byte
        // chunk at 12 has its body at 20, and the next starts at 26.
        at = body + size + (size % 2);
    }
    if (!have_format) throw std::runtime_error("no 'fmt ' chunk");
    if (!have_data) throw std::runtime_error("no 'data' chunk");
    return wav;
}

std::vector<std::int16_t> samples_of(const std::string& data) {
    std::vector<std::int16_t> samples;
    samples.reserve(data.size() / 2);
    // An odd last byte is left out. The bytes FF FF give -1.
    for (std::size_t at = 0; at + 1 < data.size(); at += 2)
        samples.push_back(static_cast<std::int16_t>(le16(data, at)));
    return samples;
}

double rms(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return 0.0;
    // A double, because two squares of -32768 already overflow a 32-bit int. Samples 1 and -7 give
    // sqrt(50 / 2) = 5.
    double sum = 0.0;
    for (const std::int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace corvane::test::audio
