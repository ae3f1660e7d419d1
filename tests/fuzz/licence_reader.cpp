// The licence reader on a file of any bytes: strictly well-formed UTF-8 is shown as it is, anything else
// gets the encoding message naming the first bad byte and its offset. Qt's decoder tells which is which:
// a text it decodes without loss is well-formed (a leading byte order mark included, which is well-formed
// UTF-8 too).
#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/licence_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool well_formed(const std::string& bytes) {
    // Decoded as it is: QString::fromUtf8 drops a leading byte order mark, and the round trip would then
    // differ from a well-formed file.
    QStringDecoder decode(QStringDecoder::Utf8,
                          QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString text = decode(view);
    return !decode.hasError() && text.toUtf8() == view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::scratch_dir() + "/LICENSE.md";
    fuzz::write_bytes(path, bytes);
    const QString shown = read_licence_text(path);
    if (well_formed(bytes)) {
        fuzz::require(shown == QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())),
                      "a well-formed licence is not shown as it is");
        return 0;
    }
    const QString start = QStringLiteral("Error reading license file due to encoding issue: byte 0x");
    fuzz::require(shown.startsWith(start), "an ill-formed licence is shown: " + shown.left(80).toStdString());
    const QString offset_text =
        shown.section(QStringLiteral(" at offset "), 1).section(QLatin1Char(' '), 0, 0);
    bool number = false;
    const qulonglong offset = offset_text.toULongLong(&number);
    fuzz::require(number && offset < size, "the bad byte's offset is not in the file");
    const QString byte_text = shown.mid(start.size(), 2);
    fuzz::require(byte_text.toUInt(nullptr, 16) == data[offset], "the message names another byte");
    fuzz::require(well_formed(bytes.substr(0, offset)), "the text before the named byte is not well-formed");
    return 0;
}
