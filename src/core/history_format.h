// The session history export: a JSON array of the texts, oldest first.
#pragma once

#include <string>
#include <vector>

namespace corvane {

// The export file's bytes: 4-space indent, one element per line, non-ASCII characters written as themselves
// (UTF-8), control characters escaped, "[]" when empty, no newline at the end. Ill-formed UTF-8 in an entry
// is written with U+FFFD in place of the bad bytes, so the export neither fails nor drops the entry.
std::string dump_history(const std::vector<std::string>& texts);

}  // namespace corvane
