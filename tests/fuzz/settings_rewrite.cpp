// Both settings rewrites on any existing file, setting any values of the program's keys. After a rewrite the
// reader gives back every value it set and every entry it did not set, with nothing added. The line that
// decides an entry not set is kept as written (the line rewrite trims it; the parsed rewrite keeps it when
// the reader takes it literally), and a value that needs no quoting is written as a plain KEY=value line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/env_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace corvane;

const char* const kKeys[] = {"OPENAI_API_KEY",   "HIDE_BANNER",     "TRANSCRIPTION_MODEL", "AI_MODEL",
                             "WHISPER_LANGUAGE", "SELECTED_PROMPT", "OPENAI_BASE_URL"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string trim(const std::string& s) {
    const char* const space = " \t\r\n\f\v";
    const auto begin = s.find_first_not_of(space);
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

std::map<std::string, std::string> as_map(const EnvEntries& entries) {
    return std::map<std::string, std::string>(entries.begin(), entries.end());
}

// The line, when the reader takes it literally: KEY=VALUE read back as exactly KEY and VALUE.
bool is_plain(const std::string& line, std::string& key) {
    const EnvEntries read = parse_env(line);
    if (read.size() != 1 || read[0].first + "=" + read[0].second != line) return false;
    key = read[0].first;
    return true;
}

std::string shown(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return "\"" + out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool parsed = input.ConsumeBool();
    const int count = input.ConsumeIntegralInRange(0, 4);
    const std::string original = input.ConsumeRandomLengthString(size);
    EnvEntries updates;
    for (int i = 0; i < count; ++i) {
        const char* key = kKeys[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kKeys) - 1)];
        updates.emplace_back(key, input.ConsumeRandomLengthString(size));
    }

    const std::string path = fuzz::scratch_dir() + "/.env";
    fuzz::write_bytes(path, original);
    if (parsed) {
        parsed_rewrite(path, updates);
    } else {
        line_rewrite(path, updates);
    }
    const std::string written = fuzz::read_bytes(path);
    const char* const rewrite = parsed ? "parsed rewrite" : "line rewrite";

    std::map<std::string, std::string> expected = as_map(parse_env(original));
    std::set<std::string> updated;
    for (const auto& [key, value] : updates) {
        expected[key] = value;
        updated.insert(key);
    }
    const std::map<std::string, std::string> read_back = as_map(parse_env(written));
    for (const auto& [key, value] : expected) {
        const auto found = read_back.find(key);
        fuzz::require(found != read_back.end(), std::string(rewrite) + " lost the key " + shown(key));
        fuzz::require(found->second == value, std::string(rewrite) + ": " + shown(key) + " reads back as " +
                                                  shown(found->second) + ", not " + shown(value));
    }
    for (const auto& [key, value] : read_back) {
        fuzz::require(expected.count(key) == 1, std::string(rewrite) + " added the key " + shown(key));
    }

    std::set<std::string> written_lines;
    std::set<std::string> written_trimmed;
    for (const auto& line : lines_of(written)) {
        written_lines.insert(line);
        written_trimmed.insert(trim(line));
    }
    // The line that decides each entry, as the reader sees the original file.
    std::map<std::string, std::string> deciding;
    for (const auto& raw : lines_of(original)) {
        const EnvEntries read = parse_env(raw);
        if (!read.empty()) deciding[read[0].first] = raw;
    }
    for (const auto& [key, raw] : deciding) {
        if (updated.count(key) == 1) continue;
        std::string plain_key;
        if (parsed && !is_plain(raw, plain_key)) continue;
        const bool found = parsed ? written_lines.count(raw) == 1 : written_trimmed.count(trim(raw)) == 1;
        fuzz::require(found, std::string(rewrite) + " did not keep the line " + shown(raw));
    }
    for (const auto& [key, value] : updates) {
        std::string plain_key;
        const std::string line = key + "=" + expected[key];
        if (is_plain(line, plain_key)) {
            fuzz::require(written_lines.count(line) == 1,
                          std::string(rewrite) + " did not write " + shown(line) + " as a plain line");
        }
    }
    return 0;
}
