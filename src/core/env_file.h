// The settings file: a small KEY=VALUE text file (config/.env) and its two rewrite procedures.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvane {

// Keys in first-seen order; a key seen again keeps its position and takes the later value.
using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Sets `key` to `value`, keeping the position of an existing key and appending a new one. Searches the
// entries, so it is meant for setting a few keys.
void set_entry(EnvEntries& entries, const std::string& key, const std::string& value);
const std::string* find_entry(const EnvEntries& entries, const std::string& key);

// The settings reader. Understands what the rewrites write (KEY=VALUE) and, for hand-edited files: blank
// lines, "#" comments (whole-line, and after an unquoted value when preceded by white space), a leading
// "export ", white space around key and value, single quotes (taken literally), double quotes (with \n, \t,
// \" and \\ escapes), CR LF line ends. Lines without "=" or with an empty key are skipped. Bytes are passed
// through unchanged, so text in any encoding survives.
EnvEntries parse_env(const std::string& text);

// Reads `path` with parse_env; a missing file gives no entries. Throws std::runtime_error when the file
// exists but cannot be read.
EnvEntries read_env_file(const std::string& path);

// Loads the file into the process environment. A variable already set in the environment wins over the
// file, so a launcher or shell can always override a stored setting. A missing file is not an error.
void load_env_into_environment(const std::string& path);

// How both rewrites write a value: as it is when the reader gives it back unchanged, so ordinary values stay
// plain KEY=VALUE; otherwise in double quotes with the reader's \\, \", \n and \r escapes, so that spaces
// at either end, a leading quote, " #", CR and line breaks all survive and a value never adds a line.

// The line rewrite: keeps every line holding "=" as written (trimmed, split at the first "="), drops blank
// lines and lines without "=", then sets `updates` in order. A kept line that the reader takes for the same
// key as an earlier line holding a newer value (say "export KEY=old" after a newly set "KEY=") is dropped,
// as it would hide that value.
// Throws std::runtime_error naming the file and the cause; the old file is then left whole.
void line_rewrite(const std::string& path, const EnvEntries& updates);

// The parsed rewrite: writes back only what the reader yields, as KEY=VALUE lines, then `updates` in order.
void parsed_rewrite(const std::string& path, const EnvEntries& updates);

// Serialises entries as "KEY=VALUE\n" lines that parse_env reads back as `entries`. Throws
// std::invalid_argument for a key the file cannot hold (empty, holding "=" or a line break, starting
// with "#" or white space, or ending with white space).
std::string format_env(const EnvEntries& entries);

// Replaces `path` with `content` without ever leaving a half-written file: writes a temporary file beside it,
// flushes it to disk and renames it over the old one. Creates missing parent directories. The file is
// readable by its owner only unless `owner_only` is false (then 0644). Throws std::runtime_error
// "Could not write {path}: {cause}".
void write_file_atomically(const std::string& path, const std::string& content, bool owner_only = true);

}  // namespace corvane
