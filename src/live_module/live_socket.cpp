#include "platform/service/live_socket.h"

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

// The WebSocket and everything that touches it, on the socket's thread only.
class Connection : public QObject {
  public:
    explicit Connection(const LiveSocketOptions& options)
        : request_(QUrl(QString::fromStdString(options.url))), options_(options) {
        request_.setRawHeader("Authorization",
                              QByteArray("Bearer ") + QByteArray::fromStdString(options.api_key));
        waiting_.push_back(options.first_event);
    }

    // On the session's thread, once it runs.
    void open() {
        socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(socket_, &QWebSocket::connected, this, [this] { on_open(); });
        connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
            if (closed_) return;
            options_.on_message(message.toStdString());
        });
        connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) {
                    const QString error = socket_->errorString();
                    broken(error.toStdString(), open_ ? 0 : refused_upgrade_status(error));
                });
        connect(socket_, &QWebSocket::disconnected, this, [this] {
            // A connection that never opened may end before its error is told.
            if (!open_) {
                const QString error = socket_->errorString();
                broken(error.toStdString(), refused_upgrade_status(error));
                return;
            }
            QString why = QStringLiteral("the service closed the session");
            if (socket_->closeCode() != QWebSocketProtocol::CloseCodeNormal ||
                !socket_->closeReason().isEmpty())
                why += QStringLiteral(" (%1 %2)").arg(socket_->closeCode()).arg(socket_->closeReason());
            broken(why.toStdString(), 0);
        });
        QTimer::singleShot(options_.connect_timeout, this, [this] {
            if (!open_ && !closed_) {
                broken(
                    "no connection within " + std::to_string(options_.connect_timeout.count() / 1000) + " s",
                    0);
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
        options_.on_broken(why, refused_status);
    }

    QNetworkRequest request_;
    const LiveSocketOptions options_;
    QWebSocket* socket_ = nullptr;
    bool open_ = false;
    // Closed by the program or broken: nothing more goes out or is handed on.
    bool closed_ = false;
    // What was sent before the connection was open, first the session's settings.
    std::vector<std::string> waiting_;
};

class ThreadedSocket : public LiveSocket {
  public:
    explicit ThreadedSocket(const LiveSocketOptions& options) {
        connection_ = new Connection(options);
        connection_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, connection_, &QObject::deleteLater);
        thread_.setObjectName(QStringLiteral("live session"));
        thread_.start();
        QMetaObject::invokeMethod(
            connection_, [connection = connection_] { connection->open(); }, Qt::QueuedConnection);
    }

    ~ThreadedSocket() override {
        // Closed before the thread ends, so no handler runs once the owner goes away.
        QMetaObject::invokeMethod(
            connection_, [connection = connection_] { connection->close(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    void send(std::string message) override {
        QMetaObject::invokeMethod(
            connection_,
            [connection = connection_, message = std::move(message)]() mutable {
                connection->send(std::move(message));
            },
            Qt::QueuedConnection);
    }

    void close() override {
        QMetaObject::invokeMethod(
            connection_, [connection = connection_] { connection->close(); }, Qt::QueuedConnection);
    }

  private:
    QThread thread_;
    // Lives on thread_, and is deleted there.
    Connection* connection_ = nullptr;
};

}  // namespace
}  // namespace corvane

extern "C" __attribute__((visibility("default"))) corvane::LiveSocket* corvane_open_live_socket(
    const corvane::LiveSocketOptions& options) {
    return new corvane::ThreadedSocket(options);
}
