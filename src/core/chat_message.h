// The messages of the copy-edit request.
#pragma once

#include <string>
#include <vector>

#include "core/openai_api.h"

namespace corvane {

// The user message that frames the transcript in <transcription> tags, every line ended by CR LF.
std::string build_user_message(const std::string& transcript);

// The system prompt, then the user message built from the transcript.
std::vector<ChatMessage> build_chat_messages(const std::string& system_prompt, const std::string& transcript);

}  // namespace corvane
