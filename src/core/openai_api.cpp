/*
 * Keeps, under one mutex, the chat wording learned per model name; lookups return copies and fall
 * back to chat_dialect_for when nothing was learned.
 */
#include "core/openai_api.h"

#include "core/openai_wire.h"

namespace corvane {

ChatDialect ChatDialects::for_model(const std::string& model) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto learned = learned_.find(model);
    return learned != learned_.end() ? learned->second : chat_dialect_for(model);
}

void ChatDialects::learn(const std::string& model, const ChatDialect& dialect) {
    std::lock_guard<std::mutex> lock(mutex_);
    learned_[model] = dialect;
}

}  // namespace corvane
