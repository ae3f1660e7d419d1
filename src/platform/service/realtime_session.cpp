#include "platform/service/realtime_session.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <utility>
#include <vector>

namespace corvane {

namespace {

// The HTTP status Qt names when the service answered the upgrade with something other than 101; 0 when
// the failure was not such an answer.
int refused_upgrade_status(const QString& error) {
    static const QRegularExpression status(QStringLiteral("status code: (\\d{3})"));
    const QRegularExpressionMatch match = status.match(error);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

}  // namespace

// The WebSocket and everything that touches it, on the session's thread only.
class RealtimeSession::Connection : public QObject {
  public:
    Connection(QNetworkRequest request, std::string first_event, Handlers handlers,
               std::chrono::milliseconds connect_timeout)
        : request_(std::move(request)), handlers_(std::move(handlers)), connect_timeout_(connect_timeout) {
        waiting_.push_back(std::move(first_event));
    }

    // On the session's thread, once it runs.
    void open() {
        socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(socket_, &QWebSocket::connected, this, [this] { on_open(); });
        connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
            if (closed_) return;
            const QByteArray utf8 = message.toUtf8();
            handlers_.on_event(parse_live_event(std::string_view(utf8.constData(), utf8.size())));
        });
        connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) {
                    const QString error = socket_->errorString();
                    broken(error.toStdString(), open_ ? 0 : refused_upgrade_status(error));
                });
        connect(socket_, &QWebSocket::disconnected, this, [this] {
            QString why = QStringLiteral("the service closed the session");
            if (socket_->closeCode() != QWebSocketProtocol::CloseCodeNormal ||
                !socket_->closeReason().isEmpty())
                why += QStringLiteral(" (%1 %2)").arg(socket_->closeCode()).arg(socket_->closeReason());
            broken(why.toStdString(), 0);
        });
        QTimer::singleShot(connect_timeout_, this, [this] {
            if (!open_ && !closed_) {
                broken("no connection within " + std::to_string(connect_timeout_.count() / 1000) + " s", 0);
                socket_->abort();
            }
        });
        socket_->open(request_);
    }

    void send(std::string event) {
        if (closed_) return;
        if (!open_) {
            waiting_.push_back(std::move(event));
            return;
        }
        socket_->sendTextMessage(QString::fromStdString(event));
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        waiting_.clear();
        if (socket_) socket_->close();
    }

  private:
    void on_open() {
        if (closed_) return;
        open_ = true;
        for (std::string& event : waiting_)
            socket_->sendTextMessage(QString::fromStdString(event));
        waiting_.clear();
    }

    void broken(const std::string& why, int refused_status) {
        if (closed_) return;
        closed_ = true;
        waiting_.clear();
        handlers_.on_broken(why, refused_status);
    }

    const QNetworkRequest request_;
    const Handlers handlers_;
    const std::chrono::milliseconds connect_timeout_;
    QWebSocket* socket_ = nullptr;
    bool open_ = false;
    // Closed by the program or broken: nothing more goes out or is handed on.
    bool closed_ = false;
    // What was sent before the connection was open, first the session's settings.
    std::vector<std::string> waiting_;
};

RealtimeSession::RealtimeSession(const std::string& url, const std::string& api_key, std::string first_event,
                                 Handlers handlers, std::chrono::milliseconds connect_timeout)
    : thread_(std::make_unique<QThread>()) {
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(api_key));
    connection_ =
        new Connection(std::move(request), std::move(first_event), std::move(handlers), connect_timeout);
    connection_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, connection_, &QObject::deleteLater);
    thread_->setObjectName(QStringLiteral("live session"));
    thread_->start();
    QMetaObject::invokeMethod(
        connection_, [connection = connection_] { connection->open(); }, Qt::QueuedConnection);
}

RealtimeSession::~RealtimeSession() {
    // The session is closed before the thread ends, so no handler runs once the owner goes away.
    QMetaObject::invokeMethod(
        connection_, [connection = connection_] { connection->close(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

void RealtimeSession::send(std::string event) {
    QMetaObject::invokeMethod(
        connection_,
        [connection = connection_, event = std::move(event)]() mutable {
            connection->send(std::move(event));
        },
        Qt::QueuedConnection);
}

void RealtimeSession::close() {
    QMetaObject::invokeMethod(
        connection_, [connection = connection_] { connection->close(); }, Qt::QueuedConnection);
}

}  // namespace corvane
