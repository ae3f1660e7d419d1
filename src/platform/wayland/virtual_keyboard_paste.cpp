/*
 * Presses a paste chord by running wtype. wtype_arguments turns the chord's text into a command
 * line, and send runs it and turns each failure it detects into a std::runtime_error. available
 * checks beforehand that both the program and the compositor's protocol are there.
 */
#include "platform/wayland/virtual_keyboard_paste.h"

#include <QProcess>

#include <stdexcept>
#include <thread>

#include "platform/wayland/clipboard.h"
#include "platform/wayland/focused_window.h"
#include "platform/wayland/globals.h"

namespace corvane::wayland {
namespace {

// Wayland lets no client ask which keys are down, so the wait for the user to let go of the chord that
// stopped the recording is a fixed pause: long enough for a key release, short against the request before.
constexpr std::chrono::milliseconds kReleaseSettle{250};

// Maps the accepted spellings to wtype's names. An empty result means "not a modifier", which
// wtype_arguments uses both to refuse unknown modifiers and to recognise a chord that lacks a key.
QString wtype_modifier(const std::string& name) {
    if (name == "ctrl" || name == "control") return QStringLiteral("ctrl");
    if (name == "shift") return QStringLiteral("shift");
    if (name == "alt") return QStringLiteral("alt");
    if (name == "win" || name == "super" || name == "logo") return QStringLiteral("logo");
    return {};
}

}  // namespace

QStringList wtype_arguments(const std::string& chord) {
    // Lower case throughout, so "Ctrl+V" gives the modifier "ctrl" and the key "v". Splitting
    // keeps empty parts, so even an empty chord leaves one part for takeLast.
    QStringList parts = QString::fromStdString(chord).toLower().split(QLatin1Char('+'));
    const QString key = parts.takeLast().trimmed();
    // Refuses "ctrl+", whose last part is empty, and "ctrl+shift", which ends in a modifier.
    if (key.isEmpty() || wtype_modifier(key.toStdString()).size() > 0)
        throw std::runtime_error("Cannot press the chord '" + chord + "'");
    QStringList modifiers;
    for (const QString& part : parts) {
        const QString modifier = wtype_modifier(part.trimmed().toStdString());
        if (modifier.isEmpty()) throw std::runtime_error("Cannot press the chord '" + chord + "'");
        modifiers << modifier;
    }
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("100")};
    for (const QString& modifier : modifiers)
        arguments << QStringLiteral("-M") << modifier;
    arguments << QStringLiteral("-k") << key;
    // Released in reverse order: "ctrl+shift+v" becomes -s 100 -M ctrl -M shift -k v -m shift -m
    // ctrl.
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        arguments << QStringLiteral("-m") << *it;
    return arguments;
}

VirtualKeyboardPaste::VirtualKeyboardPaste(QProcessEnvironment environment,
                                           std::chrono::milliseconds time_limit)
    : environment_(std::move(environment)), time_limit_(time_limit) {}

bool VirtualKeyboardPaste::available() {
    return !find_program(environment_, QStringLiteral("wtype")).isEmpty() &&
           compositor_offers(environment_, "zwp_virtual_keyboard_manager_v1");
}

void VirtualKeyboardPaste::send(const std::string& chord) {
    const QStringList arguments = wtype_arguments(chord);
    const QString wtype = find_program(environment_, QStringLiteral("wtype"));
    if (wtype.isEmpty()) throw std::runtime_error("wtype was not found; install the wtype package");
    // After the checks, so a bad chord or a missing wtype fails without the pause. It blocks the
    // calling thread.
    std::this_thread::sleep_for(kReleaseSettle);
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(wtype, arguments);
    if (!process.waitForStarted(static_cast<int>(time_limit_.count())))
        throw std::runtime_error("wtype could not be started: " + process.errorString().toStdString());
    // Starting and finishing each get the full time limit, so the two waits together can last
    // twice as long.
    if (!process.waitForFinished(static_cast<int>(time_limit_.count()))) {
        process.kill();
        // Gives the killed process up to a second to end before the QProcess is destroyed.
        process.waitForFinished(1000);
        throw std::runtime_error("wtype did not finish within " + std::to_string(time_limit_.count()) +
                                 " ms");
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString cause = QString::fromUtf8(process.readAllStandardError()).trimmed();
        throw std::runtime_error("wtype failed" +
                                 (cause.isEmpty() ? std::string() : ": " + cause.toStdString()));
    }
}

std::vector<std::string> VirtualKeyboardPaste::focused_application() {
    // Qualified, because the plain name would find this method itself. The query runs under its
    // own default limit, not time_limit_.
    return wayland::focused_application(environment_);
}

}  // namespace corvane::wayland
