// UTF-8 repair for text that came from outside (service bodies, recorded history) before it is written as
// JSON or shown to the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Returns `text` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal ill-formed
// subpart (the Unicode recommendation, also what browsers and Qt do). Well-formed input is returned
// unchanged.
std::string to_valid_utf8(std::string_view text);

// Length of the longest well-formed prefix of `text`: text.size() exactly when all of it is well-formed, so
// the result is also the offset of the first ill-formed byte.
std::size_t valid_utf8_prefix_length(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace corvane
