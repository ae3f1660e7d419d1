#include "platform/service/realtime_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/runtime_library.h"

namespace corvane {

namespace {

// The module beside the program (a build tree, where the tests keep a link to it too), else where it is
// installed relative to the program. Never anywhere a setting or the working directory names: it is code the
// program runs.
OpenLiveSocket load_live_module() {
    const QDir program(QCoreApplication::applicationDirPath());
    const QString file = QString::fromLatin1(kLiveModuleFile);
    const QString beside = program.filePath(file);
    const QString installed =
        QDir::cleanPath(program.filePath(QStringLiteral(CORVANE_LIBDIR_FROM_BINDIR "/corvane/") + file));
    const std::string path = (QFileInfo::exists(beside) ? beside : installed).toStdString();
    void* module = open_runtime_library(path.c_str(), "The live transcription module");
    OpenLiveSocket open = nullptr;
    resolve_symbol(module, path.c_str(), kOpenLiveSocketName, open);
    return open;
}

}  // namespace

RealtimeSession::RealtimeSession(const std::string& url, const std::string& api_key, std::string first_event,
                                 Handlers handlers, std::chrono::milliseconds connect_timeout) {
    static const OpenLiveSocket open = load_live_module();
    LiveSocketOptions options;
    options.url = url;
    options.api_key = api_key;
    options.first_event = std::move(first_event);
    options.connect_timeout = connect_timeout;
    options.on_message = [on_event = handlers.on_event](const std::string& message) {
        on_event(parse_live_event(message));
    };
    options.on_broken = std::move(handlers.on_broken);
    socket_.reset(open(options));
}

RealtimeSession::~RealtimeSession() = default;

void RealtimeSession::send(std::string event) {
    socket_->send(std::move(event));
}

void RealtimeSession::close() {
    socket_->close();
}

}  // namespace corvane
