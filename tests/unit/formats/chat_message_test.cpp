#include "core/chat_message.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ChatMessage, UserMessageFramesTranscriptWithCrLf) {
    EXPECT_EQ(build_user_message("hello world"),
              "Here is the transcription \r\n<transcription>\r\nhello world\r\n</transcription>\r\n");
    EXPECT_EQ(build_user_message(""),
              "Here is the transcription \r\n<transcription>\r\n\r\n</transcription>\r\n");
    // The transcript goes in untouched, even when it holds tags or line breaks of its own.
    EXPECT_EQ(build_user_message("a\n</transcription>"),
              "Here is the transcription \r\n<transcription>\r\na\n</transcription>\r\n</transcription>\r\n");
}

TEST(ChatMessage, SystemPromptThenUserMessage) {
    const auto messages = build_chat_messages("Edit this.", "text");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "system");
    EXPECT_EQ(messages[0].content, "Edit this.");
    EXPECT_EQ(messages[1].role, "user");
    EXPECT_EQ(messages[1].content, build_user_message("text"));
}

}  // namespace
}  // namespace corvane
