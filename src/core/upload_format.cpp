/*
 * Turns a setting's text into an upload format, and a format into its name, file name and content
 * type. One table holds the texts for each format and both directions read it, so they cannot
 * disagree.
 */
#include "core/upload_format.h"

#include <array>
#include <cctype>

namespace corvane {
namespace {

struct FormatNames {
    UploadFormat format;
    const char* name;
    const char* content_type;
};

// The lossless fallback in names_of() is taken by position, so wav has to stay at index 2.
constexpr std::array<FormatNames, 3> kFormats{{
    {UploadFormat::ogg, "ogg", "audio/ogg"},
    {UploadFormat::flac, "flac", "audio/flac"},
    {UploadFormat::wav, "wav", "audio/wav"},
}};

const FormatNames& names_of(UploadFormat format) {
    for (const FormatNames& names : kFormats)
        if (names.format == format) return names;
    // Every enumerator is in the table; a value cast from an integer out of range gets the lossless one.
    return kFormats[2];
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 127 may be; hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::optional<UploadFormat> upload_format_named(std::string_view value) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const auto first = value.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    // For " Ogg\n" the first non-blank is at 1 and the last at 3, so 3 characters are kept. The
    // last one exists, since the first was found.
    value = value.substr(first, value.find_last_not_of(kBlanks) - first + 1);
    for (const FormatNames& names : kFormats)
        if (same_ignoring_case(value, names.name)) return names.format;
    return std::nullopt;
}

std::string upload_format_name(UploadFormat format) {
    return names_of(format).name;
}

std::string upload_file_name(UploadFormat format) {
    return std::string("temp_recording.") + names_of(format).name;
}

std::string upload_content_type(UploadFormat format) {
    return names_of(format).content_type;
}

}  // namespace corvane
