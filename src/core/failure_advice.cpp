/*
 * Picks a line of advice to go beneath an error message, from the kind, code and status that an
 * ApiError carries. An empty string means there is no advice, and with_next_step then returns the
 * text as it was.
 */
#include "core/failure_advice.h"

#include <QCoreApplication>

#include "core/model_notices.h"
#include "core/openai_api.h"

namespace corvane {

QString next_step_after(const std::exception& failure, const QString& model) {
    // The reference keeps the thrown object's real type, so the cast finds an ApiError passed as a
    // plain std::exception; other failures get no advice.
    const auto* api_error = dynamic_cast<const ApiError*>(&failure);
    if (api_error == nullptr) return {};
    switch (api_error->kind()) {
        case ApiError::Kind::connection:
        case ApiError::Kind::timeout:
            return QCoreApplication::translate(
                "FailureAdvice",
                "Check the network connection, and OPENAI_BASE_URL if the settings file sets one; "
                "Play > Retry Last Recording then sends the same recording again.");
        // Only this kind goes on to the code and status checks below; the others have returned by
        // then.
        case ApiError::Kind::answer:
            break;
        case ApiError::Kind::other:
            return {};
    }
    // The service's own code says more than the status: a 404 may also be a wrong address, and a 429 may
    // be a passing rate limit that the client has already waited out.
    if (model_missing(failure)) return model_not_found_line(model);
    if (api_error->code() == "insufficient_quota")
        return QCoreApplication::translate(
            "FailureAdvice", "The OpenAI account has no quota left; check the account's billing settings.");
    // Reached only when neither code above matched, so a 401 with the code "insufficient_quota"
    // gets the quota line instead.
    if (api_error->status() == 401)
        return QCoreApplication::translate(
            "FailureAdvice", "Check the API key, or enter a new one in Settings > Change API Key.");
    return {};
}

bool model_missing(const std::exception& failure) {
    const auto* api_error = dynamic_cast<const ApiError*>(&failure);
    return api_error != nullptr && api_error->code() == "model_not_found";
}

QString no_input_device_step() {
    return QCoreApplication::translate(
        "FailureAdvice",
        "Connect a microphone, and check that the desktop's sound settings offer it as input.");
}

// An empty step adds no line break, so the text never gains a blank last line.
QString with_next_step(const QString& text, const QString& step) {
    return step.isEmpty() ? text : text + QLatin1Char('\n') + step;
}

}  // namespace corvane
