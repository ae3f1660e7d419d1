#include "core/env_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace corvane {
namespace {

const char* const kSpace = " \t\r\n\f\v";

std::string_view trim(std::string_view s) {
    const auto begin = s.find_first_not_of(kSpace);
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(kSpace);
    return s.substr(begin, end - begin + 1);
}

template <typename Visit>
void for_each_line(const std::string& text, Visit visit) {
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        visit(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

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

std::string unquote_double(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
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

std::string parse_value(std::string_view raw) {
    const std::string_view value = trim(raw);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'')) {
        const char quote = value[0];
        // The closing quote is the last one on the line, so a comment after it is dropped.
        const auto close = value.rfind(quote);
        if (close > 0) {
            const std::string_view body = value.substr(1, close - 1);
            return quote == '"' ? unquote_double(body) : std::string(body);
        }
    }
    // An unquoted value ends at a " #" comment.
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return std::string(trim(value.substr(0, i)));
    }
    return std::string(value);
}

bool starts_with_export(std::string_view line) {
    return line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t";
}

// One line as the reader sees it: the key and value, or nothing for a blank line, a comment or a line
// without a key.
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view raw_line) {
    std::string_view line = trim(raw_line);
    if (line.empty() || line[0] == '#') return std::nullopt;
    if (starts_with_export(line)) {
        // "export #A=1" is the keyword followed by a comment, as a shell reads it; taking "#A" for a key
        // would give an entry no rewrite could write back.
        line = trim(line.substr(7));
        if (line.empty() || line[0] == '#') return std::nullopt;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) return std::nullopt;
    return std::make_pair(std::string(key), parse_value(line.substr(eq + 1)));
}

// The key as written, so that the reader gives it back; a leading "export" word would be taken for the
// keyword, so such a key gets the keyword in front.
std::string key_text(const std::string& key) {
    if (key.empty() || key.find_first_of("=\n") != std::string::npos || key[0] == '#' ||
        trim(key).size() != key.size()) {
        throw std::invalid_argument("the settings file cannot hold the key '" + key + "'");
    }
    return starts_with_export(key) ? "export " + key : key;
}

// The value as written: as it is when the reader gives it back unchanged, which keeps every ordinary
// value plain; otherwise double-quoted with the escapes the reader undoes, so that a line break never
// starts a new line and spaces, quotes and " #" survive.
std::string value_text(const std::string& value) {
    if (value.find('\n') == std::string::npos && parse_value(value) == value) return value;
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

void set_entry(EnvEntries& entries, const std::string& key, const std::string& value) {
    for (auto& entry : entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    entries.emplace_back(key, value);
}

const std::string* find_entry(const EnvEntries& entries, const std::string& key) {
    for (const auto& entry : entries) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

EnvEntries parse_env(const std::string& text) {
    EnvEntries entries;
    std::unordered_map<std::string, std::size_t> index;
    for_each_line(text, [&](std::string_view raw_line) {
        auto entry = parse_line(raw_line);
        if (!entry) return;
        const auto [found, inserted] = index.emplace(entry->first, entries.size());
        if (inserted) {
            entries.push_back(std::move(*entry));
        } else {
            entries[found->second].second = std::move(entry->second);
        }
    });
    return entries;
}

EnvEntries read_env_file(const std::string& path) {
    bool exists = false;
    const std::string text = read_whole_file(path, exists);
    return exists ? parse_env(text) : EnvEntries{};
}

void load_env_into_environment(const std::string& path) {
    const EnvEntries entries = read_env_file(path);
    // setenv() searches the whole environment on every call, which makes a large file take time quadratic
    // in its size; the missing variables are added in one go instead.
    std::size_t count = 0;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        ++count;
    std::unordered_set<std::string_view> present;
    present.reserve(count + entries.size());
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        const char* eq = std::strchr(*variable, '=');
        present.emplace(*variable, eq != nullptr ? static_cast<std::size_t>(eq - *variable) : 0);
    }
    std::vector<const std::pair<std::string, std::string>*> missing;
    std::size_t bytes = 0;
    for (const auto& entry : entries) {
        const std::string& key = entry.first;
        // A key holding '=' or NUL cannot be an environment variable; such a line is ignored.
        if (key.find('=') != std::string::npos || key.find('\0') != std::string::npos) continue;
        if (!present.emplace(key).second) continue;
        missing.push_back(&entry);
        bytes += key.size() + std::strlen(entry.second.c_str()) + 2;
    }
    if (missing.empty()) return;

    // The variables stay for the life of the process, as setenv()'s do, since other code may hold on to
    // what getenv() returned; they are kept reachable here even once the environment no longer lists them.
    static auto* const kept = new std::vector<void*>();
    auto* text = static_cast<char*>(std::malloc(bytes));
    auto* grown = static_cast<char**>(std::malloc((count + missing.size() + 1) * sizeof(char*)));
    if (text == nullptr || grown == nullptr) {
        std::free(text);
        std::free(grown);
        throw std::bad_alloc();
    }
    kept->push_back(text);
    kept->push_back(grown);
    if (count != 0) std::memcpy(grown, environ, count * sizeof(char*));
    char** next = grown + count;
    for (const auto* entry : missing) {
        const std::string& key = entry->first;
        const std::size_t value_size = std::strlen(entry->second.c_str());
        *next++ = text;
        std::memcpy(text, key.data(), key.size());
        text[key.size()] = '=';
        std::memcpy(text + key.size() + 1, entry->second.c_str(), value_size + 1);
        text += key.size() + value_size + 2;
    }
    *next = nullptr;
    environ = grown;
}

std::string format_env(const EnvEntries& entries) {
    std::string out;
    for (const auto& [key, value] : entries) {
        out += key_text(key);
        out += '=';
        out += value_text(value);
        out += '\n';
    }
    return out;
}

void line_rewrite(const std::string& path, const EnvEntries& updates) {
    bool exists = false;
    const std::string text = read_whole_file(path, exists);
    struct Line {
        std::string key;
        std::string value;
        std::size_t source;  // the latest line (or update) that gave the value
    };
    std::vector<Line> lines;
    std::unordered_map<std::string, std::size_t> by_key;
    std::size_t source = 0;
    auto set = [&](std::string key, std::string value) {
        ++source;
        const auto found = by_key.find(key);
        if (found != by_key.end()) {
            lines[found->second].value = std::move(value);
            lines[found->second].source = source;
            return;
        }
        by_key.emplace(key, lines.size());
        lines.push_back({std::move(key), std::move(value), source});
    };
    for_each_line(text, [&](std::string_view raw_line) {
        const std::string_view line = trim(raw_line);
        const auto eq = line.find('=');
        if (line.empty() || eq == std::string_view::npos) {
            ++source;
            return;
        }
        set(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    });
    for (const auto& [key, value] : updates)
        set(key_text(key), value_text(value));

    // Lines kept as written may still mean the same key to the reader ("export A=" and "A="). The reader
    // takes the last one, so a line after the one that holds the latest value would hide it: it goes.
    std::vector<std::optional<std::string>> reader_keys(lines.size());
    std::unordered_map<std::string, std::size_t> latest;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto entry = parse_line(lines[i].key + '=');
        if (!entry) continue;
        reader_keys[i] = std::move(entry->first);
        const auto [found, inserted] = latest.emplace(*reader_keys[i], i);
        if (!inserted && lines[i].source > lines[found->second].source) found->second = i;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (reader_keys[i] && latest.at(*reader_keys[i]) < i) continue;
        out += lines[i].key;
        out += '=';
        out += lines[i].value;
        out += '\n';
    }
    write_file_atomically(path, out);
}

void parsed_rewrite(const std::string& path, const EnvEntries& updates) {
    EnvEntries entries = read_env_file(path);
    for (const auto& [key, value] : updates)
        set_entry(entries, key, value);
    write_file_atomically(path, format_env(entries));
}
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
    std::string temp = (target.has_parent_path() ? target.parent_path() / "" : fs::path()).string() + "." +
                       target.filename().string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) fail(std::strerror(errno));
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
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            discard(errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) discard(errno);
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
