#include "app/instance_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "base/console.h"
#include "platform/local_socket.h"

namespace corvane {
namespace {

constexpr int kLongestRequest = 64;
// Each open connection holds a descriptor for up to five seconds: without a cap, idle peers could take
// them all, and a listener that cannot accept stays readable, which would spin the UI thread.
constexpr int kMostConnections = 64;

QString runtime_folder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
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
    if (::lstat(native.constData(), &info) != 0) {
        return QStringLiteral("cannot use %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return QStringLiteral("%1 is not a folder of this user's own").arg(path);
    }
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return QStringLiteral("cannot close %1 to other users: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return {};
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

}  // namespace

const QStringList& instance_commands() {
    static const QStringList commands = {
        QStringLiteral("toggle-edit"),    QStringLiteral("toggle-transcribe"),
        QStringLiteral("toggle-command"), QStringLiteral("cancel"),
        QStringLiteral("retry"),          QStringLiteral("show")};
    return commands;
}

InstanceAddress instance_address(const DataFolders& folders) {
    std::error_code ec;
    std::filesystem::path data_dir = std::filesystem::weakly_canonical(folders.data_dir, ec);
    if (ec) data_dir = folders.data_dir;
    // The folder's own bytes: a name that is not UTF-8 must not share its hash with another.
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(data_dir.string()), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    InstanceAddress address;
    address.folder = runtime_folder();
    address.socket = address.folder + QStringLiteral("/%1.socket").arg(QString::fromLatin1(hash));
    address.lock = (data_dir / "instance.lock").string();
    return address;
}

namespace {

// The address of the socket file at `path`; none when the path does not fit in one.
std::optional<sockaddr_un> socket_address(const QString& path) {
    return local_socket_address(QFile::encodeName(path).toStdString());
}

// A connected socket to `path`, or -1 with errno set. Times out sends and receives after `time_limit`.
int connect_to(const QString& path, std::chrono::milliseconds time_limit) {
    const std::optional<sockaddr_un> address = socket_address(path);
    if (!address) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(time_limit.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((time_limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

QString error_text(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

CommandReceipt send_instance_command(const QString& socket_path, const QString& command, QString* detail) {
    const int fd = connect_to(socket_path, std::chrono::milliseconds(5000));
    if (fd < 0) {
        if (detail) *detail = error_text(errno);
        return CommandReceipt::NoInstance;
    }
    const QByteArray request = (command + QLatin1Char('\n')).toUtf8();
    if (::send(fd, request.constData(), static_cast<std::size_t>(request.size()), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        if (detail) *detail = error_text(errno);
        ::close(fd);
        return CommandReceipt::Refused;
    }
    QByteArray reply;
    char chunk[64];
    while (!reply.contains('\n') && reply.size() <= kLongestRequest) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reply.append(chunk, got);
    }
    ::close(fd);
    reply = reply.trimmed();
    if (reply == "ok") return CommandReceipt::Delivered;
    if (reply == "starting") return CommandReceipt::Starting;
    if (reply == "recording") return CommandReceipt::Recording;
    if (detail) {
        *detail = reply.isEmpty() ? QStringLiteral("it closed the connection without an answer")
                                  : QStringLiteral("it answered \"%1\"").arg(QString::fromUtf8(reply));
    }
    return CommandReceipt::Refused;
}

// One client's connection: its request line is read as it arrives, answered, and the connection closed.
class InstanceServer::Connection : public QObject {
  public:
    Connection(InstanceServer* server, int fd) : QObject(server), server_(server), fd_(fd) {
        ++server_->connections_;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { read(); });
        // A peer that never finishes its request does not keep a connection open for ever.
        QTimer::singleShot(5000, this, [this] { finish(); });
    }
    ~Connection() override {
        notifier_->setEnabled(false);
        ::close(fd_);
        --server_->connections_;
        server_->resume_accepting();
    }

  private:
    void read() {
        char chunk[256];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) return finish();
        request_.append(chunk, got);
        const qsizetype end = request_.indexOf('\n');
        if (end < 0) {
            if (request_.size() > kLongestRequest) finish();
            return;
        }
        const QByteArray reply = server_->answer(request_.left(end));
        ::send(fd_, reply.constData(), static_cast<std::size_t>(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        finish();
    }

    void finish() {
        notifier_->setEnabled(false);
        deleteLater();
    }

    InstanceServer* server_;
    int fd_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray request_;
};

InstanceServer::InstanceServer(const DataFolders& folders) : address_(instance_address(folders)) {}

InstanceServer::~InstanceServer() {
    // The connections go first, while the count they lower on closing is still here.
    delete listener_notifier_;
    listener_notifier_ = nullptr;
    const QObjectList connections = children();
    qDeleteAll(connections);
    if (listener_ >= 0) ::close(listener_);
    if (lock_ >= 0) ::close(lock_);
}

bool InstanceServer::claim() {
    // flock() rather than a lock file with content: the kernel lets go of it when the process ends, however
    // it ends, so the lock of a Corvane that died is free at once, and taking it writes nothing. A data
    // folder where it cannot be made is one Corvane cannot use: the start says so in a box and ends.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(address_.lock).parent_path(), ec);
    lock_ = ::open(address_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0) {
        diagnostic_line("Cannot create " + address_.lock + ": " + std::strerror(errno));
        return true;
    }
    while (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        diagnostic_line("Cannot lock " + address_.lock + ": " + std::strerror(errno));
        return true;
    }
    const QString folder_problem = make_private_folder(address_.folder);
    if (!folder_problem.isEmpty()) {
        diagnostic_line("Commands from the command line cannot reach this Corvane: " +
                        folder_problem.toStdString());
        return true;
    }
    listen();
    return true;
}

void InstanceServer::listen() {
    const auto fail = [this](const QString& cause) {
        diagnostic_line("Commands from the command line cannot reach this Corvane: " + cause.toStdString());
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    };
    const std::optional<sockaddr_un> address = socket_address(address_.socket);
    if (!address) return fail(QStringLiteral("the socket path %1 is too long").arg(address_.socket));
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return fail(error_text(errno));
    // The lock is ours, so a socket still there is one left by a Corvane that died; it would stop bind().
    ::unlink(address->sun_path);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail(QStringLiteral("cannot listen on %1: %2").arg(address_.socket, error_text(errno)));
    // The folder is closed to others already; the socket is too, should the folder ever be opened.
    ::chmod(address->sun_path, 0600);
    if (::listen(listener_, 16) != 0)
        return fail(QStringLiteral("cannot listen on %1: %2").arg(address_.socket, error_text(errno)));
    listener_notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(listener_notifier_, &QSocketNotifier::activated, this, [this] { accept_connections(); });
}

int InstanceServer::hand_over() {
    // The other instance may hold the lock a moment before it listens.
    QString detail;
    for (int attempt = 0; attempt < 20; ++attempt) {
        switch (send_instance_command(address_.socket, QStringLiteral("show"), &detail)) {
            case CommandReceipt::Delivered:
            case CommandReceipt::Starting:
            case CommandReceipt::Recording:
                return 0;
            case CommandReceipt::Refused:
                attempt = 20;
                break;
            case CommandReceipt::NoInstance:
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                break;
        }
    }
    std::cerr << "corvane: Corvane is already running for this data folder but does not answer: "
              << detail.toStdString() << std::endl;
    return 1;
}

void InstanceServer::serve(QObject* context, Handler handler, Refusal refusal) {
    context_ = context;
    handler_ = std::move(handler);
    refusal_ = std::move(refusal);
}

void InstanceServer::accept_connections() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting peer stays readable: watching on would spin until a descriptor is free, so
                // watching resumes when one of ours closes, or after a second for descriptors of others.
                listener_notifier_->setEnabled(false);
                QTimer::singleShot(1000, this, [this] { resume_accepting(); });
            }
            return;
        }
        // Refused at once: the peer reads the end of the connection rather than waiting.
        if (connections_ >= kMostConnections) {
            ::close(fd);
            continue;
        }
        // The folder is closed to other users already; a peer of another user got past that somehow.
        if (!same_user(fd)) {
            diagnostic_line("Refused a command from another user on " + address_.socket.toStdString());
            ::close(fd);
            continue;
        }
        new Connection(this, fd);
    }
}

void InstanceServer::resume_accepting() {
    if (listener_notifier_ && !listener_notifier_->isEnabled()) listener_notifier_->setEnabled(true);
}

QByteArray InstanceServer::answer(const QByteArray& request) {
    const QString command = QString::fromUtf8(request).trimmed();
    if (!instance_commands().contains(command)) return "unknown\n";
    if (!handler_ || !context_) return "starting\n";
    if (refusal_) {
        const QByteArray reason = refusal_(command);
        if (!reason.isEmpty()) return reason + '\n';
    }
    // Answered before it runs: a command may open a box that waits for the user.
    QTimer::singleShot(0, context_, [handler = handler_, command] { handler(command); });
    return "ok\n";
}

}  // namespace corvane
