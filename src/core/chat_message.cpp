/*
 * Builds the messages sent to the model, keeping the transcript, selection or instruction apart
 * from the text around it. A copy-edit uses fixed tags; a voice command uses marker lines carrying
 * a code, which has to be drawn with command_marker_code before build_command_message can frame
 * the same texts.
 */
#include "core/chat_message.h"

#include <cctype>

namespace corvane {

std::string build_user_message(const std::string& transcript) {
    return "Here is the transcription \r\n<transcription>\r\n" + transcript + "\r\n</transcription>\r\n";
}

std::vector<ChatMessage> build_chat_messages(const std::string& system_prompt, const std::string& transcript,
                                             const std::string& application) {
    // A window's class is the application's own choice: nothing in it may pass for the message's framing.
    std::string name;
    for (const char c : application) {
        // The limit counts the characters kept, so dropped ones do not use it up.
        if (name.size() == 64) break;
        // Quotes and line breaks are dropped, so the name cannot end its quoted place early. The
        // cast keeps isalnum defined for negative chars.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ' ')
            name += c;
    }
    if (name.empty()) return {{"system", system_prompt}, {"user", build_user_message(transcript)}};
    return {
        {"system", system_prompt},
        {"user", "The text goes to the application \"" + name + "\".\r\n" + build_user_message(transcript)}};
}

std::string build_command_message(const std::string& instruction, const std::optional<std::string>& selection,
                                  const std::string& code) {
    std::string message;
    if (selection) {
        message += "The selected text:\r\n==== SELECTION " + code + " ====\r\n" + *selection +
                   "\r\n==== END OF SELECTION " + code + " ====\r\n";
    } else {
        message += "Nothing is selected: the answer is inserted at the cursor.\r\n";
    }
    message += "The spoken instruction:\r\n==== INSTRUCTION " + code + " ====\r\n" + instruction +
               "\r\n==== END OF INSTRUCTION " + code + " ====\r\n";
    return message;
}

std::string command_marker_code(const std::vector<std::string>& texts, const std::function<unsigned()>& next,
                                std::size_t length) {
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // A code found in one of the texts is thrown away whole and drawn anew.
    for (;;) {
        std::string code;
        // The subtraction leaves out the terminating NUL: of 32 characters, a draw of 33 picks
        // index 1, "B".
        for (std::size_t i = 0; i < length; ++i)
            code += kAlphabet[next() % (sizeof(kAlphabet) - 1)];
        bool taken = false;
        for (const std::string& text : texts)
            taken = taken || text.find(code) != std::string::npos;
        if (!taken) return code;
    }
}

}  // namespace corvane
