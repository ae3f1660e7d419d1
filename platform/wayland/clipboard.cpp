/*
 * Puts text on the Wayland clipboard or primary selection by starting wl-copy as a child, feeding
 * it the bytes on stdin and asking wl-paste until the same bytes come back. Both setters block in
 * serve(), where a single deadline covers starting, writing and confirming. Only a confirmed
 * process takes over the member for its selection and keeps running there; a failure throws
 * std::runtime_error and leaves the earlier process in its member.
 */
#include "platform/wayland/clipboard.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <stdexcept>

namespace corvane::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// Named outright: left to itself, wl-copy guesses a type from the content, and a dictation that begins
// with "<html>" would be offered as a web page.
const QString kTextType = QStringLiteral("text/plain;charset=utf-8");

int left_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because QProcess takes a negative timeout as no limit at all. Part milliseconds
    // are cut off, so 0.4 ms left is already 0, which serve() reads as time up.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Blocks for up to about two seconds: one for the program to end after terminate(), one more after
// kill(). A process that is not running returns at once.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(1000)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

QString first_line(const QByteArray& output) {
    return QString::fromUtf8(output).trimmed().section(QLatin1Char('\n'), 0, 0);
}

}  // namespace

QString find_program(const QProcessEnvironment& environment, const QString& name) {
    const QStringList path =
        environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // findExecutable() given an empty list searches this process's own PATH, which need not be the
    // one in `environment`.
    if (path.isEmpty()) return {};
    return QStandardPaths::findExecutable(name, path);
}

Clipboard::Clipboard(QProcessEnvironment environment, std::chrono::milliseconds confirm_wait)
    : environment_(std::move(environment)), confirm_wait_(confirm_wait) {}

Clipboard::~Clipboard() {
    if (server_) stop(*server_);
    if (primary_server_) stop(*primary_server_);
}

void Clipboard::set_text(const QString& text) {
    serve(Selection::Clipboard, kTextType, text.toUtf8());
}

void Clipboard::set_primary_text(const QString& text) {
    serve(Selection::Primary, kTextType, text.toUtf8());
}

void Clipboard::serve(Selection selection, const QString& type, const QByteArray& bytes) {
    const QString wl_copy = find_program(environment_, QStringLiteral("wl-copy"));
    const QString wl_paste = find_program(environment_, QStringLiteral("wl-paste"));
    if (wl_copy.isEmpty() || wl_paste.isEmpty())
        throw std::runtime_error("wl-copy and wl-paste were not found; install the wl-clipboard package");
    const auto deadline = Clock::now() + confirm_wait_;
    const QStringList primary =
        selection == Selection::Primary ? QStringList{QStringLiteral("--primary")} : QStringList();

    // In the foreground wl-copy stays our child while it serves the text, instead of forking a server
    // that would outlive us; the text goes on its stdin, never on a command line others can read.
    auto next = std::make_unique<QProcess>();
    next->setProcessEnvironment(environment_);
    next->setStandardOutputFile(QProcess::nullDevice());
    next->start(wl_copy,
                primary + QStringList{QStringLiteral("--foreground"), QStringLiteral("--type"), type});
    if (!next->waitForStarted(left_ms(deadline)))
        throw std::runtime_error("wl-copy could not be started: " + next->errorString().toStdString());
    next->write(bytes);
    // Without an event loop the bytes move only inside the wait calls. Leaving early on a timeout
    // or an exit is not reported here; the loop below does that.
    while (next->bytesToWrite() > 0 && next->state() == QProcess::Running) {
        if (!next->waitForBytesWritten(left_ms(deadline))) break;
    }
    // wl-copy reads its input to the end, so it would not offer the text while this channel stayed
    // open.
    next->closeWriteChannel();

    QString reason = QStringLiteral("the Wayland clipboard did not take the text");
    for (;;) {
        // In the foreground wl-copy runs as long as it serves, so an exit here means failure.
        // waitForFinished(0) picks up an exit that has just happened; the state covers one noticed
        // in an earlier call.
        if (next->waitForFinished(0) || next->state() == QProcess::NotRunning) {
            const QString cause = first_line(next->readAllStandardError());
            throw std::runtime_error(
                ("wl-copy failed" + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause))
                    .toStdString());
        }
        if (left_ms(deadline) == 0) {
            stop(*next);
            throw std::runtime_error(reason.toStdString());
        }
        QProcess paste;
        paste.setProcessEnvironment(environment_);
        paste.start(wl_paste,
                    primary + QStringList{QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
        if (paste.waitForFinished(left_ms(deadline))) {
            // The match is byte for byte, which is why wl-paste gets --no-newline: an added
            // newline would make equal text differ.
            if (paste.exitStatus() == QProcess::NormalExit && paste.exitCode() == 0 &&
                paste.readAllStandardOutput() == bytes) {
                break;
            }
            const QString cause = first_line(paste.readAllStandardError());
            if (!cause.isEmpty())
                reason = QStringLiteral("the Wayland clipboard did not take the text (%1)").arg(cause);
        } else {
            stop(paste);
        }
        // wl-copy takes the clipboard a moment after it has started.
        QThread::msleep(20);
    }
    std::unique_ptr<QProcess>& server = selection == Selection::Primary ? primary_server_ : server_;
    if (server) stop(*server);
    server = std::move(next);
}

}  // namespace corvane::wayland
