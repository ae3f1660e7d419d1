// UTF-8 repair on any bytes, checked against Qt's decoder. Qt finds the same ill-formed bytes but may
// replace a cut-off sequence with one U+FFFD per byte, so runs of U+FFFD are compared as one.
#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string collapse_replacements(std::string_view text) {
    const std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, 3) == replacement) {
            if (out.size() < 3 || std::string_view(out).substr(out.size() - 3) != replacement)
                out += replacement;
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string repaired = to_valid_utf8(text);
    // Decoded as it is: QString::fromUtf8 drops a leading byte order mark, which the repair rightly keeps.
    QStringDecoder decode(QStringDecoder::Utf8,
                          QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    const QByteArray qt =
        QString(decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())))).toUtf8();
    fuzz::require(
        collapse_replacements(repaired) ==
            collapse_replacements(std::string_view(qt.constData(), static_cast<std::size_t>(qt.size()))),
        "the repair differs from Qt's");
    fuzz::require(valid_utf8_prefix_length(repaired) == repaired.size(), "the repair is not valid UTF-8");

    const std::size_t valid = valid_utf8_prefix_length(text);
    fuzz::require(valid <= text.size(), "a valid prefix longer than the text");
    fuzz::require((valid == text.size()) == (repaired == text),
                  "valid text was changed, or broken text kept");
    fuzz::require(to_valid_utf8(text.substr(0, valid)) == text.substr(0, valid),
                  "the valid prefix is not valid");

    // Every cut of well-formed text ends on a character boundary, as late as the limit allows.
    for (std::size_t limit = 0; limit <= repaired.size() && limit < 64; ++limit) {
        const std::string_view prefix = utf8_prefix(repaired, limit);
        fuzz::require(prefix.size() <= limit && repaired.compare(0, prefix.size(), prefix) == 0,
                      "a cut longer than its limit or not a prefix");
        fuzz::require(valid_utf8_prefix_length(prefix) == prefix.size(), "a cut inside a character");
        if (prefix.size() < limit && prefix.size() < repaired.size()) {
            const auto next = static_cast<unsigned char>(repaired[prefix.size()]);
            const std::size_t length = next < 0x80 ? 1 : next < 0xE0 ? 2 : next < 0xF0 ? 3 : 4;
            fuzz::require(prefix.size() + length > limit, "a cut shorter than the limit allows");
        }
    }
    return 0;
}
