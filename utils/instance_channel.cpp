/*
 * Lets the first program started on a data folder take commands from later launches, with a lock
 * file deciding which one is first. The folder's path is hashed into the names of the lock and the
 * local socket, so launches on one folder meet at one address. claim() takes the lock and then
 * listens; when it returns false, hand_over() sends "show" to the holder. Each connection carries
 * one line in and one line back, and answer() queues the command on the context given to serve().
 */
#include "utils/instance_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "utils/console.h"

namespace corvane {
namespace {

constexpr int kLongestRequest = 64;

QString runtime_folder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value is ignored like an empty one. The fallback name carries the user id, as in
    // corvane-1000 for user 1000, so users sharing a temporary folder get separate folders.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime + QStringLiteral("/corvane");
    return QDir::tempPath() + QStringLiteral("/corvane-%1").arg(::geteuid());
}

// The folder must be ours and closed to everyone else, or a socket in it could be another user's.
QString make_private_folder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info {};
    // mkdir lets an existing folder pass, so type, owner and mode are checked for old and new
    // alike. lstat does not follow a symbolic link, so a link fails the folder test whatever it
    // points to.
    if (::lstat(native.constData(), &info) != 0) {
        return QStringLiteral("cannot use %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return QStringLiteral("%1 is not a folder of this user's own").arg(path);
    }
    // 077 picks out the group and other bits: 0755 leaves 055 and is tightened to 0700, while 0700
    // leaves 0 and skips chmod.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return QStringLiteral("cannot close %1 to other users: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return {};
}

// Asks the kernel for the peer's user id. A descriptor of -1 or a failed query counts as another
// user.
bool same_user(QLocalSocket* socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    const int fd = static_cast<int>(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

}  // namespace

const QStringList& instance_commands() {
    static const QStringList commands = {QStringLiteral("toggle-edit"), QStringLiteral("toggle-transcribe"),
                                         QStringLiteral("cancel"), QStringLiteral("retry"),
                                         QStringLiteral("show")};
    return commands;
}

InstanceAddress instance_address(const DataFolders& folders) {
    std::error_code ec;
    // Different spellings of one folder, such as a path through a symbolic link, must give one
    // hash. weakly_canonical also accepts a path whose last parts do not exist yet.
    std::filesystem::path data_dir = std::filesystem::weakly_canonical(folders.data_dir, ec);
    if (ec) data_dir = folders.data_dir;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(QString::fromStdString(data_dir.string())),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    InstanceAddress address;
    address.folder = runtime_folder();
    address.socket = address.folder + QStringLiteral("/%1.socket").arg(QString::fromLatin1(hash));
    address.lock = address.folder + QStringLiteral("/%1.lock").arg(QString::fromLatin1(hash));
    return address;
}

Delivery send_instance_command(const QString& socket_path, const QString& command, QString* detail) {
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (!socket.waitForConnected(2000)) {
        if (detail) *detail = socket.errorString();
        return Delivery::NoInstance;
    }
    socket.write((command + QLatin1Char('\n')).toUtf8());
    socket.waitForBytesWritten(2000);
    QByteArray reply;
    // The reply may come in pieces. Waiting ends at a newline, after 5 seconds without data or
    // when the peer disconnects.
    while (!reply.contains('\n') && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    reply += socket.readAll();
    reply = reply.trimmed();
    if (reply == "ok") return Delivery::Delivered;
    if (reply == "starting") return Delivery::Starting;
    if (detail) {
        *detail = reply.isEmpty() ? QStringLiteral("it closed the connection without an answer")
                                  : QStringLiteral("it answered \"%1\"").arg(QString::fromUtf8(reply));
    }
    return Delivery::Refused;
}

InstanceServer::InstanceServer(const DataFolders& folders) : address_(instance_address(folders)) {
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::accept_connections);
}

InstanceServer::~InstanceServer() {
    // Members are destroyed after this body, so the server stops listening before the lock is
    // released to a new instance.
    server_.close();
}

// False means that another process holds the lock; other failures return true, and the program
// runs on without taking commands. The old socket is removed only once the lock is held, or a
// second launch could delete the socket of a running instance.
bool InstanceServer::claim() {
    const QString folder_problem = make_private_folder(address_.folder);
    if (!folder_problem.isEmpty()) {
        diagnostic_line("Commands from the command line cannot reach this Corvane: " +
                        folder_problem.toStdString());
        return true;
    }
    lock_ = std::make_unique<QLockFile>(address_.lock);
    // Held for the whole run; the lock of a process that died is taken over at once.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) return false;
        diagnostic_line("Commands from the command line cannot reach this Corvane: cannot create " +
                        address_.lock.toStdString());
        return true;
    }
    // A socket left by a Corvane that died would stop listen().
    QLocalServer::removeServer(address_.socket);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(address_.socket)) {
        diagnostic_line("Commands from the command line cannot reach this Corvane: " +
                        server_.errorString().toStdString());
    }
    return true;
}

int InstanceServer::hand_over() {
    // The other instance may hold the lock a moment before it listens.
    QString detail;
    for (int attempt = 0; attempt < 20; ++attempt) {
        switch (send_instance_command(address_.socket, QStringLiteral("show"), &detail)) {
            case Delivery::Delivered:
            case Delivery::Starting:
                return 0;
            case Delivery::Refused:
                // The break below leaves only the switch, so the counter is pushed to its limit to
                // end the loop.
                attempt = 20;
                break;
            case Delivery::NoInstance:
                // When connecting fails at once, the 20 tries span about 2 seconds.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                break;
        }
    }
    std::cerr << "corvane: Corvane is already running for this data folder but does not answer: "
              << detail.toStdString() << std::endl;
    return 1;
}

// Until this is called, known commands are answered "starting". A queued command keeps its own
// copy of the handler and is dropped if the context is destroyed first.
void InstanceServer::serve(QObject* context, Handler handler) {
    context_ = context;
    handler_ = std::move(handler);
}

void InstanceServer::accept_connections() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The folder is closed to other users already; a peer of another user got past that somehow.
        if (!same_user(socket)) {
            diagnostic_line("Refused a command from another user on " + address_.socket.toStdString());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        // A peer that never finishes its request does not keep a connection open for ever.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        // Data that arrived before readyRead was connected may raise no further signal, so it is
        // handled now.
        if (socket->bytesAvailable() > 0) answer(socket);
    }
}

void InstanceServer::answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // Without a newline, up to 64 bytes may wait for the rest of the line; 65 end the
        // connection.
        if (socket->bytesAvailable() > kLongestRequest) socket->abort();
        return;
    }
    const QString command = QString::fromUtf8(socket->readLine(kLongestRequest + 1)).trimmed();
    QByteArray reply = "ok\n";
    if (!instance_commands().contains(command)) {
        reply = "unknown\n";
    } else if (!handler_ || !context_) {
        reply = "starting\n";
    } else {
        // Answered before it runs: a command may open a box that waits for the user.
        QTimer::singleShot(0, context_, [handler = handler_, command] { handler(command); });
    }
    socket->write(reply);
    socket->flush();
    socket->disconnectFromServer();
}

}  // namespace corvane
