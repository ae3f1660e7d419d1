/*
 * Reads the file in chunks into one byte string, checks that it is valid UTF-8 and only then
 * converts it. Each failure returns at once with a translated sentence in place of the text, so
 * the caller gets a string to show either way.
 */
#include "core/licence_text.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/utf8.h"

namespace corvane {
namespace {

// Lets unique_ptr close the file on every return path; it is not called when fopen gave null.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

QString unexpected(const QString& e) {
    return QCoreApplication::translate("LicenceText",
                                       "An unexpected error occurred while reading the license file: %1")
        .arg(e);
}

// strerror answers in the locale's encoding, hence fromLocal8Bit.
QString errno_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

QString read_licence_text(const std::string& path) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // Copied at once, since later library calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT)
            return QCoreApplication::translate(
                "LicenceText",
                "License file not found. Please ensure the LICENSE.md file exists in the application "
                "directory.");
        if (error == EACCES || error == EPERM)
            return QCoreApplication::translate(
                "LicenceText", "Permission denied. Please ensure the script has read access to LICENSE.md.");
        return unexpected(errno_text(error));
    }
    std::string bytes;
    char buffer[65536];
    std::size_t got = 0;
    // fread returns 0 both at the end and on an error; ferror below tells them apart.
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, got);
    // A directory opens fine and fails here (EISDIR).
    if (std::ferror(file.get())) return unexpected(errno_text(errno));

    // Checked before converting because fromStdString would quietly replace bad bytes. The prefix
    // length is also the offset of the first bad byte: after two good bytes, FF is reported as
    // "byte 0xff at offset 2".
    const std::size_t valid = valid_utf8_prefix_length(bytes);
    if (valid != bytes.size()) {
        return QCoreApplication::translate("LicenceText",
                                           "Error reading license file due to encoding issue: %1")
            .arg(
                QCoreApplication::translate("LicenceText", "byte 0x%1 at offset %2 is not valid UTF-8")
                    .arg(static_cast<uint>(static_cast<unsigned char>(bytes[valid])), 2, 16, QLatin1Char('0'))
                    .arg(valid));
    }
    return QString::fromStdString(bytes);
}

}  // namespace corvane
