#include "core/chat_message.h"

namespace corvane {

std::string build_user_message(const std::string& transcript) {
    return "Here is the transcription \r\n<transcription>\r\n" + transcript + "\r\n</transcription>\r\n";
}

std::vector<ChatMessage> build_chat_messages(const std::string& system_prompt,
                                             const std::string& transcript) {
    return {{"system", system_prompt}, {"user", build_user_message(transcript)}};
}

}  // namespace corvane
