#include "platform/desktop_delivery.h"

#include <map>
#include <string>

namespace corvane {

SessionType session_type(const QProcessEnvironment& environment) {
    // Each value is kept until detection ends: it hands out pointers, as getenv does.
    std::map<std::string, std::string> values;
    const Session session = detect_session([&](const char* name) -> const char* {
        const QString key = QString::fromLatin1(name);
        if (!environment.contains(key)) return nullptr;
        return (values[name] = environment.value(key).toStdString()).c_str();
    });
    // A session that calls itself Wayland but names no Wayland display for this process (started with
    // WAYLAND_DISPLAY unset, to run on Xwayland) has only X11 to deliver to.
    const bool reachable = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    return session.type == SessionType::Wayland && reachable ? SessionType::Wayland : SessionType::X11;
}

PasteMechanism* PasteChain::first_available() const {
    for (const auto& mechanism : mechanisms_) {
        if (mechanism->available()) return mechanism.get();
    }
    return nullptr;
}

}  // namespace corvane
