/*
 * Reads and sets the Wayland clipboard and primary selection by running wl-copy and wl-paste as
 * child processes. Content set here lasts only while a wl-copy serves it, so each selection has a
 * member holding its process, replaced once the new content has been read back. content() saves
 * one format of what was there, and put_back_over() restores it if our text is still in place.
 * These calls block the calling thread while they wait for the programs.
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

// Never negative, because Qt's wait functions take -1 as "no time limit". Zero means the deadline
// has passed.
int left_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Asks politely first and kills after a second, so it can hold the caller for about two seconds. A
// process that has already ended costs nothing.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(1000)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

// Trimmed before the cut, so leading blank lines do not produce an empty message.
QString first_line(const QByteArray& output) {
    return QString::fromUtf8(output).trimmed().section(QLatin1Char('\n'), 0, 0);
}

// wl-copy's and wl-paste's arguments for `selection`, before the rest.
QStringList selection_arguments(DesktopClipboard::Selection selection) {
    return selection == DesktopClipboard::Selection::Primary ? QStringList{QStringLiteral("--primary")}
                                                             : QStringList();
}

}  // namespace

// Picks the single format that is kept, as a wl-copy started here offers one type. Images come
// before text: "text/html", "text/plain", "image/jpeg" gives the JPEG, and "text/html", "STRING",
// "UTF8_STRING" gives UTF8_STRING. `types` must not be empty, since the last resort is its first
// entry; content() returns before calling this with an empty list.
QString format_to_put_back(const QStringList& types) {
    for (const QString& type : types) {
        if (type == QLatin1String("image/png")) return type;
    }
    for (const QString& type : types) {
        if (type.startsWith(QLatin1String("image/"))) return type;
    }
    for (const char* text : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"}) {
        if (types.contains(QLatin1String(text))) return QString::fromLatin1(text);
    }
    return types.front();
}

QString find_program(const QProcessEnvironment& environment, const QString& name) {
    const QStringList path =
        environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // Given an empty list, findExecutable would search the PATH of this process instead of the one
    // in `environment`.
    if (path.isEmpty()) return {};
    return QStandardPaths::findExecutable(name, path);
}

Clipboard::Clipboard(QProcessEnvironment environment, std::chrono::milliseconds confirm_wait)
    : environment_(std::move(environment)), confirm_wait_(confirm_wait) {}

// Ends the serving processes, so content set through this object does not outlast it.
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

// Starts a wl-copy for the bytes, then keeps reading the selection back until it matches or time
// runs out. The member process is exchanged only after a match; each failure throws and leaves
// that member as it was.
void Clipboard::serve(Selection selection, const QString& type, const QByteArray& bytes) {
    const QString wl_copy = find_program(environment_, QStringLiteral("wl-copy"));
    const QString wl_paste = find_program(environment_, QStringLiteral("wl-paste"));
    if (wl_copy.isEmpty() || wl_paste.isEmpty())
        throw std::runtime_error("wl-copy and wl-paste were not found; install the wl-clipboard package");
    // One deadline covers starting, writing and confirming together; each wait below gets only
    // what is left of it.
    const auto deadline = Clock::now() + confirm_wait_;
    const QStringList primary = selection_arguments(selection);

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
    // Content larger than the pipe goes out in pieces as wl-copy reads it. A stall or an early
    // exit only ends this loop; the confirmation loop below turns it into an error.
    while (next->bytesToWrite() > 0 && next->state() == QProcess::Running) {
        if (!next->waitForBytesWritten(left_ms(deadline))) break;
    }
    // wl-copy reads its input to the end, so it needs the end of file before it can offer the
    // content.
    next->closeWriteChannel();

    QString reason = QStringLiteral("the Wayland clipboard did not take the text");
    for (;;) {
        // The zero wait lets QProcess notice an exit without an event loop; it returns false for a
        // process already known to have ended, hence the second test. A foreground wl-copy that
        // exits before the content is confirmed has failed.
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
            // An exact byte comparison, which is why --no-newline is passed: an added line end
            // would never match. Something else on the clipboard fails it too, and the loop tries
            // again.
            if (paste.exitStatus() == QProcess::NormalExit && paste.exitCode() == 0 &&
                paste.readAllStandardOutput() == bytes) {
                break;
            }
            const QString cause = first_line(paste.readAllStandardError());
            // Keeps wl-paste's latest complaint, so the error at the deadline can say why the
            // content never appeared.
            if (!cause.isEmpty())
                reason = QStringLiteral("the Wayland clipboard did not take the text (%1)").arg(cause);
        } else {
            stop(paste);
        }
        // wl-copy takes the clipboard a moment after it has started.
        QThread::msleep(20);
    }
    std::unique_ptr<QProcess>& server = server_for(selection);
    // The earlier process is stopped only now that the new one is confirmed, so the selection is
    // not left empty in between.
    if (server) stop(*server);
    server = std::move(next);
}

std::unique_ptr<QProcess>& Clipboard::server_for(Selection selection) {
    return selection == Selection::Primary ? primary_server_ : server_;
}

// Runs wl-paste once, waiting up to the full confirm_wait_. Empty output is still a result;
// nullopt means failure, and only then is `error` set. Callers compare that text with wl-paste's
// own messages, so it has to be passed on unaltered.
std::optional<QByteArray> Clipboard::paste(Selection selection, const QStringList& arguments,
                                           QString& error) const {
    const QString wl_paste = find_program(environment_, QStringLiteral("wl-paste"));
    if (wl_paste.isEmpty()) {
        error = QStringLiteral("wl-paste was not found; install the wl-clipboard package");
        return std::nullopt;
    }
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(wl_paste, selection_arguments(selection) + arguments);
    // Also false when the process could not be started; stop() then has nothing to do.
    if (!process.waitForFinished(static_cast<int>(confirm_wait_.count()))) {
        stop(process);
        error = QStringLiteral("wl-paste did not answer");
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = first_line(process.readAllStandardError());
        if (error.isEmpty()) error = QStringLiteral("wl-paste failed");
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// Asks for the list of types, then for the bytes of one of them, so it may wait twice. `taken`
// records that the selection was read, even if it was empty, which put_back_over() must tell apart
// from never having looked.
ClipboardContent Clipboard::content(Selection selection) {
    ClipboardContent content;
    QString error;
    const auto listed = paste(selection, {QStringLiteral("--list-types")}, error);
    if (!listed) {
        // wl-paste's word for an empty clipboard.
        if (error == QLatin1String("No selection")) {
            // Taken but without formats: put_back_over() will clear the selection rather than
            // serve something.
            content.taken = true;
            return content;
        }
        throw std::runtime_error(error.toStdString());
    }
    const QStringList types = QString::fromUtf8(*listed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (types.isEmpty()) {
        content.taken = true;
        return content;
    }
    const QString type = format_to_put_back(types);
    const auto bytes =
        paste(selection, {QStringLiteral("--no-newline"), QStringLiteral("--type"), type}, error);
    // The selection can change hands between the two runs; if the chosen type is gone by then,
    // this throws instead of returning half a result.
    if (!bytes) throw std::runtime_error(error.toStdString());
    content.taken = true;
    content.formats.emplace_back(type, *bytes);
    return content;
}

// Three answers: the text, an empty string when there is none to be had, and nullopt when the
// selection could not be read. Unlike content(), it does not throw for a failed read.
std::optional<QString> Clipboard::text(Selection selection) {
    QString error;
    const auto bytes = paste(
        selection, {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text")}, error);
    if (bytes) return QString::fromUtf8(*bytes);
    // wl-paste's words for a selection that is empty, or holds no text.
    if (error == QLatin1String("No selection") || error.startsWith(QLatin1String("No suitable type")))
        return QString();
    // A compositor without the primary selection protocol, or no wl-paste: it cannot tell.
    return std::nullopt;
}

void Clipboard::put_back_over(Selection selection, const ClipboardContent& earlier, const QString& ours) {
    if (!earlier.taken) return;
    QString error;
    const auto now =
        paste(selection, {QStringLiteral("--no-newline"), QStringLiteral("--type"), kTextType}, error);
    // Something copied since then is newer than `earlier` and must not be overwritten. An
    // unreadable selection is left alone too, as it cannot be shown to hold our text.
    if (!now || *now != ours.toUtf8()) return;
    if (!earlier.formats.empty()) {
        // content() stores a single format, so the first is all there is. serve() also stops the
        // wl-copy that was offering our text.
        serve(selection, earlier.formats.front().first, earlier.formats.front().second);
        return;
    }
    // Our wl-copy going away empties the selection; --clear makes sure of it.
    std::unique_ptr<QProcess>& server = server_for(selection);
    if (server) stop(*server);
    // Emptied before the steps below that can throw, so the member does not keep a stopped
    // process.
    server.reset();
    const QString wl_copy = find_program(environment_, QStringLiteral("wl-copy"));
    if (wl_copy.isEmpty())
        throw std::runtime_error("wl-copy was not found; install the wl-clipboard package");
    QProcess clear;
    clear.setProcessEnvironment(environment_);
    clear.start(wl_copy, selection_arguments(selection) + QStringList{QStringLiteral("--clear")});
    if (!clear.waitForFinished(static_cast<int>(confirm_wait_.count()))) {
        stop(clear);
        throw std::runtime_error("wl-copy --clear did not finish");
    }
}

}  // namespace corvane::wayland
