/*
 * Reads files of KEY=value lines into an ordered list of pairs, puts them into the process
 * environment and writes changed lists back. Reading goes through line splitting and value
 * parsing, and set_entry() keeps one pair for each key. There are two ways to rewrite a file: one
 * keeps the text of each value as it stands, the other parses it first. Both end in the same
 * atomic write, and both rebuild the file from the pairs, so blank lines and other lines without
 * an equals sign are lost.
 */
#include "utils/env_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {
namespace {

const char* const kSpace = " \t\r\n\f\v";

// For "  a b " the first kept index is 2 and the last is 4, so 3 characters are taken: "a b". Text
// of nothing but white space gives an empty string.
std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(kSpace);
    if (begin == std::string::npos) return {};
    const auto end = s.find_last_not_of(kSpace);
    return s.substr(begin, end - begin + 1);
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b". A carriage return stays on
// the line, and the callers trim it off.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A missing file is no error: exists becomes false and the text is empty. A file that is there but
// cannot be opened throws, which stops a rewrite from replacing it with the updates alone.
std::string read_whole_file(const std::string& path, bool& exists) {
    std::error_code ec;
    exists = std::filesystem::exists(path, ec);
    if (!exists) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Could not read " + path + ": " + std::strerror(errno));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Could not read " + path + ": " + std::strerror(errno));
    return buffer.str();
}

std::string unquote_double(const std::string& body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Going through the text once matters: an escaped backslash followed by n gives a
        // backslash and an n, not a newline. Unknown escapes keep their backslash, and so does one
        // at the very end.
        if (body[i] == '\\' && i + 1 < body.size()) {
            const char next = body[++i];
            switch (next) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                default:
                    out += '\\';
                    out += next;
            }
        } else {
            out += body[i];
        }
    }
    return out;
}

// Double quotes allow escapes, while single quotes keep the body as written. For "a b" in double
// quotes followed by # note, the closing quote is at index 4 and the body is the 3 characters
// between.
std::string parse_value(const std::string& raw) {
    const std::string value = trim(raw);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'')) {
        const char quote = value[0];
        // The closing quote is the last one on the line, so a comment after it is dropped.
        const auto close = value.rfind(quote);
        // Index 0 means that only the opening quote was found. The value is then handled as
        // unquoted and keeps that quote.
        if (close > 0) {
            const std::string body = value.substr(1, close - 1);
            return quote == '"' ? unquote_double(body) : body;
        }
    }
    // An unquoted value ends at a " #" comment.
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) return trim(value.substr(0, i));
    }
    return value;
}

}  // namespace

// A known key keeps its place in the list and takes the new value, so with duplicates the last
// value wins at the first position.
void set_entry(EnvEntries& entries, const std::string& key, const std::string& value) {
    for (auto& entry : entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    entries.emplace_back(key, value);
}

// The pointer leads into the list and holds only until the list changes. Null means that the key
// is absent; an empty value gives a pointer to an empty string.
const std::string* find_entry(const EnvEntries& entries, const std::string& key) {
    for (const auto& entry : entries) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

EnvEntries parse_env(const std::string& text) {
    EnvEntries entries;
    for (const auto& raw_line : split_lines(text)) {
        std::string line = trim(raw_line);
        if (line.empty() || line[0] == '#') continue;
        // 7 is the length of "export" and the one space or tab after it.
        if (line.compare(0, 7, "export ") == 0 || line.compare(0, 7, "export\t") == 0)
            line = trim(line.substr(7));
        // The first equals sign splits the line, so A=b=c gives the key A and the value b=c.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        if (key.empty()) continue;
        set_entry(entries, key, parse_value(line.substr(eq + 1)));
    }
    return entries;
}

EnvEntries read_env_file(const std::string& path) {
    bool exists = false;
    const std::string text = read_whole_file(path, exists);
    return exists ? parse_env(text) : EnvEntries{};
}

// Variables that are already set keep their values; the file only fills in those that are missing.
void load_env_into_environment(const std::string& path) {
    for (const auto& [key, value] : read_env_file(path)) {
        // A key holding '=' or NUL cannot be an environment variable; such a line is ignored.
        if (key.find('=') != std::string::npos || key.find('\0') != std::string::npos) continue;
        ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
    }
}

// Values are written exactly as held, with no quotes or escapes added.
std::string format_env(const EnvEntries& entries) {
    std::string out;
    for (const auto& [key, value] : entries) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
    }
    return out;
}

// Quotes and trailing comments stay part of the value, so A="x y" comes back unchanged. A
// commented line with an equals sign survives too: #A=1 is held under the key #A.
void line_rewrite(const std::string& path, const EnvEntries& updates) {
    bool exists = false;
    const std::string text = read_whole_file(path, exists);
    EnvEntries entries;
    for (const auto& raw_line : split_lines(text)) {
        const std::string line = trim(raw_line);
        const auto eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        set_entry(entries, line.substr(0, eq), line.substr(eq + 1));
    }
    // Applied last, so updates win over the file. New keys go to the end in the order given.
    for (const auto& [key, value] : updates)
        set_entry(entries, key, value);
    write_file_atomically(path, format_env(entries));
}

// Here the values are parsed first, so A="x" is written back as A=x, and commented lines are
// dropped.
void parsed_rewrite(const std::string& path, const EnvEntries& updates) {
    EnvEntries entries = read_env_file(path);
    for (const auto& [key, value] : updates)
        set_entry(entries, key, value);
    write_file_atomically(path, format_env(entries));
}

// Writes a temporary file in full and then renames it over the target, so a reader finds either
// the old content or the new, never a part. Each failure after the temporary file is created
// removes it and throws.
void write_file_atomically(const std::string& path, const std::string& content, bool owner_only) {
    namespace fs = std::filesystem;
    auto fail = [&path](const std::string& cause) {
        throw std::runtime_error("Could not write " + path + ": " + cause);
    };
    const fs::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) fail(ec.message());
    }
    // For conf/app.env the template is conf/.app.env.XXXXXX, and mkstemp() replaces the X
    // characters in place. The file is in the target's own directory because rename() cannot cross
    // file systems.
    std::string temp = (target.has_parent_path() ? target.parent_path() / "" : fs::path()).string() + "." +
                       target.filename().string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) fail(std::strerror(errno));
    // The error number comes in as an argument, since close() and unlink() may overwrite errno
    // before the message is made.
    auto discard = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(std::strerror(err));
    };
    const mode_t mode = owner_only ? (S_IRUSR | S_IWUSR) : (S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (::fchmod(fd, mode) != 0) discard(errno);
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is simply tried again.
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            discard(errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(fd) != 0) discard(errno);
    // discard() is not used from here on, because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail(std::strerror(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail(std::strerror(err));
    }
}

}  // namespace corvane
