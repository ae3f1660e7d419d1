// The messages of the copy-edit request.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/openai_api.h"

namespace corvane {

// The user message that frames the transcript in <transcription> tags, every line ended by CR LF.
std::string build_user_message(const std::string& transcript);

// The system prompt, then the user message built from the transcript. With an `application` (its name, when
// the user lets it be sent), a line before the transcript names where the text goes, so the model can match
// its register; the name is cut to 64 characters of letters, digits and ".-_ ".
std::vector<ChatMessage> build_chat_messages(const std::string& system_prompt, const std::string& transcript,
                                             const std::string& application = {});

// The longest selection a voice command sends; a longer one is refused before anything is sent.
inline constexpr std::size_t kMaxCommandSelection = 20'000;

// The user message of a voice command: the spoken instruction and, when there is one, the selected text,
// each between marker lines that carry `code`, so that nothing inside either can pass for the other. The
// caller picks a code that occurs in neither (command_marker_code).
std::string build_command_message(const std::string& instruction, const std::optional<std::string>& selection,
                                  const std::string& code);

// A code of `length` letters and digits, drawn by `next` (any source of numbers), that occurs in none of
// `texts`.
std::string command_marker_code(const std::vector<std::string>& texts, const std::function<unsigned()>& next,
                                std::size_t length = 12);

}  // namespace corvane
