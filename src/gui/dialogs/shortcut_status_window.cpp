/*
 * Builds and refreshes a window that reports whether the recording shortcuts can work in this
 * session. The constructor lays out the labels, runs a first check before the window is sized, and
 * ties the same check to the portal's change signal and to the refresh button. The check takes one
 * of two paths: on Wayland it asks the shortcuts portal about each action, elsewhere it probes the
 * keyboard facility and then reads the registered chords. Both paths write into the same two
 * labels and read the shared Triggers object afresh on each run.
 */
#include "gui/dialogs/shortcut_status_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "gui/widgets/child_window.h"
#include "gui/widgets/rounded_button.h"
#include "platform/desktop_delivery.h"
#include "platform/portal/global_shortcuts.h"

namespace corvane {

namespace {

// Two causes have wording of their own; for the rest the text recorded with the chord is shown as
// it stands. The result follows "not taken, " in the chord's line, so it is a fragment without a
// capital or full stop.
QString why_not_held(const Triggers::ChordState& chord) {
    switch (chord.cause) {
        case KeyboardError::Cause::ChordTaken:
            return ShortcutStatusWindow::tr("another program holds it");
        case KeyboardError::Cause::NoDisplay:
            return ShortcutStatusWindow::tr("no X display");
        case KeyboardError::Cause::Other:
            break;
    }
    return chord.failure;
}

// The commands the chords run, for a desktop's own shortcut settings.
QStringList command_lines() {
    return {ShortcutStatusWindow::tr("Desktop shortcuts can run the same commands:"),
            QStringLiteral("corvane --toggle-edit"), QStringLiteral("corvane --toggle-transcribe"),
            QStringLiteral("corvane --toggle-command"), QStringLiteral("corvane --cancel")};
}

// Lines to paste into the desktop's own shortcut settings; those of every desktop when it is not known.
QStringList desktop_binding_lines(Desktop desktop) {
    // An unknown desktop passes each of the four tests below, so it gets all blocks in turn: one
    // line each for GNOME and KDE, five each for sway and Hyprland, twelve in all. A known desktop
    // passes one test only.
    QStringList lines;
    if (desktop == Desktop::Gnome || desktop == Desktop::Other) {
        lines << ShortcutStatusWindow::tr(
            "GNOME: Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts > "
            "\"+\": name \"Corvane edit\", command corvane --toggle-edit, then the keys; the "
            "same for --toggle-transcribe, --toggle-command and --cancel.");
    }
    if (desktop == Desktop::Kde || desktop == Desktop::Other) {
        lines << ShortcutStatusWindow::tr(
            "KDE Plasma: System Settings > Shortcuts > Add New > Command or Script: "
            "corvane --toggle-edit, then the keys; the same for --toggle-transcribe, "
            "--toggle-command and --cancel.");
    }
    if (desktop == Desktop::Sway || desktop == Desktop::Other) {
        lines << QStringLiteral("sway (~/.config/sway/config):")
              << QStringLiteral("bindsym $mod+j exec corvane --toggle-edit")
              << QStringLiteral("bindsym $mod+Ctrl+j exec corvane --toggle-transcribe")
              << QStringLiteral("bindsym $mod+Shift+j exec corvane --toggle-command")
              << QStringLiteral("bindsym $mod+x exec corvane --cancel");
    }
    if (desktop == Desktop::Hyprland || desktop == Desktop::Other) {
        lines << QStringLiteral("Hyprland (~/.config/hypr/hyprland.conf):")
              << QStringLiteral("bind = SUPER, J, exec, corvane --toggle-edit")
              << QStringLiteral("bind = SUPER CTRL, J, exec, corvane --toggle-transcribe")
              << QStringLiteral("bind = SUPER SHIFT, J, exec, corvane --toggle-command")
              << QStringLiteral("bind = SUPER, X, exec, corvane --cancel");
    }
    return lines;
}

// What a chord gets from the shortcuts portal, with the next step when that is not working keys.
QString portal_chord_line(const PortalShortcuts* portal, Desktop desktop, const QString& label,
                          const QString& action, bool& works) {
    // Cleared first, so that the one branch which finds a bound trigger is the only one to report
    // working keys; the other returns need not touch it.
    works = false;
    // Filled in here because two of the messages below end with it. The action "toggle-edit" gives
    // "bind corvane --toggle-edit to keys in ...", so action names must equal the command-line
    // options without their dashes.
    const QString bind_command =
        ShortcutStatusWindow::tr("bind corvane --%1 to keys in the desktop's shortcut settings (see below)")
            .arg(action);
    // Must come before the switch, which dereferences the portal.
    if (!portal) return ShortcutStatusWindow::tr("• %1: not bound yet; click 'Refresh Status'").arg(label);
    switch (portal->state()) {
        case PortalShortcuts::State::Bound: {
            // Bound alone does not mean that keys exist: the desktop may have accepted the action
            // without a trigger. An empty trigger therefore leaves `works` false and tells the
            // user where to choose keys.
            const QString trigger = portal->trigger_of(action);
            if (!trigger.isEmpty()) {
                works = true;
                return ShortcutStatusWindow::tr("• %1: works through the desktop shortcuts portal (%2)")
                    .arg(label, trigger);
            }
            return desktop == Desktop::Kde
                       ? ShortcutStatusWindow::tr(
                             "• %1: no keys yet; KDE Plasma lets you choose them: System Settings > "
                             "Shortcuts > Corvane")
                             .arg(label)
                       : ShortcutStatusWindow::tr(
                             "• %1: no keys yet; choose them in the desktop's shortcut settings")
                             .arg(label);
        }
        case PortalShortcuts::State::Idle:
        case PortalShortcuts::State::Waiting:
            return ShortcutStatusWindow::tr(
                       "• %1: waiting for the desktop to answer; it may be asking you to allow the "
                       "shortcuts")
                .arg(label);
        case PortalShortcuts::State::Refused:
            // The three values go in through one arg() call, which replaces the markers in a
            // single pass. A "%3" that happened to stand in the portal's failure text would stay
            // as text instead of being filled with the bind command.
            return ShortcutStatusWindow::tr("• %1: not bound, %2; click 'Refresh Status' to ask again, or %3")
                .arg(label, portal->failure(), bind_command);
        case PortalShortcuts::State::Absent:
        case PortalShortcuts::State::Failed:
            break;
    }
    // Reached for Absent and Failed. Unlike a refusal, these do not suggest asking again; the line
    // goes straight to binding the command by hand.
    return ShortcutStatusWindow::tr("• %1: not bound, %2; %3").arg(label, portal->failure(), bind_command);
}

void show_shortcut_status(QLabel* status, bool working) {
    status->setText(working ? ShortcutStatusWindow::tr("Status: Keyboard shortcuts are working correctly")
                            : ShortcutStatusWindow::tr("Status: Keyboard shortcuts may not be working"));
    // The palette is copied, changed and set back, as the label hands out its own only for
    // reading. WindowText is the role a QLabel draws its text with.
    QPalette palette = status->palette();
    palette.setColor(QPalette::WindowText, QColor(working ? "green" : "red"));
    status->setPalette(palette);
}

// Two names "a" and "b" give "a, b"; an empty list gives an empty string, which leaves the
// report's line with its heading alone.
QString joined(const std::vector<std::string>& names) {
    QStringList list;
    for (const std::string& name : names)
        list << QString::fromStdString(name);
    return list.join(QStringLiteral(", "));
}

}  // namespace

QString ShortcutStatusWindow::mechanisms_report() const {
    // One copy serves the whole report, so the trigger and paste lines describe the same choice.
    const Mechanisms chosen = triggers_.mechanisms();
    std::vector<std::string> triggers;
    for (const Trigger trigger : chosen.triggers)
        triggers.push_back(trigger_name(trigger));
    // The clipboard alone is the last resort of every list; it is named only when it is all there is.
    std::vector<std::string> paste;
    for (const PasteRoute route : chosen.paste) {
        // With a virtual keyboard followed by the clipboard, only the virtual keyboard is named;
        // with the clipboard as the single entry, size() is 1 and it is named.
        if (route != PasteRoute::ClipboardOnly || chosen.paste.size() == 1)
            paste.push_back(paste_route_name(route));
    }
    QStringList lines;
    lines << tr("Session: %1").arg(QString::fromStdString(session_name(triggers_.session())));
    if (triggers_.session().type == SessionType::Wayland && triggers_.session().xwayland) {
        lines << tr(
            "X11 key grabs are not used: through Xwayland they fire only while an X11 "
            "window has the focus.");
    }
    lines << tr("Triggers: %1").arg(joined(triggers)) << tr("Paste: %1").arg(joined(paste));
    // Only sway and Hyprland say which application has the focus, and only the virtual keyboard asks.
    if (triggers_.session().type == SessionType::Wayland && !chosen.paste.empty() &&
        chosen.paste.front() != PasteRoute::ClipboardOnly &&
        (chosen.paste.front() != PasteRoute::VirtualKeyboard ||
         !desktop_tells_focused_application(QProcessEnvironment::systemEnvironment()))) {
        // Only the first paste route decides this line. The empty() test has to stand before the
        // front() calls, which are undefined on an empty list.
        lines << tr("Terminals get Ctrl+V too: this desktop does not say which application has the focus.");
    }
    return lines.join(QLatin1Char('\n'));
}

// The result tells whether registering again makes sense, not whether the shortcuts work: the
// status can be red while this returns true, for instance when another program holds one chord.
bool ShortcutStatusWindow::test_keyboard_facility(QLabel* status, QLabel* chords) {
    if (triggers_.session().type == SessionType::Wayland) {
        // The labels are only shown; the action strings are what the portal is asked about, and
        // they also form the commands in the advice.
        const struct {
            QString label;
            const char* action;
        } actions[] = {{QStringLiteral("Win+J"), "toggle-edit"},
                       {QStringLiteral("Win+Ctrl+J"), "toggle-transcribe"},
                       {QStringLiteral("Win+Shift+J"), "toggle-command"},
                       {QStringLiteral("Win+X"), "cancel"}};
        QStringList lines;
        bool all_work = true;
        for (const auto& action : actions) {
            bool works = false;
            lines << portal_chord_line(triggers_.portal_shortcuts(), triggers_.session().desktop,
                                       action.label, QLatin1String(action.action), works);
            // One action without keys is enough to turn the status red, yet the loop goes on so
            // that each of the four gets its line.
            all_work = all_work && works;
        }
        lines << QString() << command_lines() << QString()
              << desktop_binding_lines(triggers_.session().desktop);
        chords->setText(lines.join(QLatin1Char('\n')));
        show_shortcut_status(status, all_work);
        // Nothing to ask the desktop here: the portal answers on its own, and "Refresh Status" binds again.
        return true;
    }

    // Stays empty when the facility answers; the code below takes a value here as "no chord can be
    // held now".
    std::optional<KeyboardError> facility_failure;
    try {
        // Which answer comes back does not matter and it is dropped. The call is made for the
        // exception it throws when the keyboard cannot be queried.
        triggers_.keyboard()->is_pressed("shift");
    } catch (const KeyboardError& e) {
        // Kept whole, because the cause picks the wording for each chord further down.
        facility_failure = e;
    } catch (const std::exception& e) {
        facility_failure = KeyboardError(e.what());
    }
    // A chord registered earlier is only as good as the facility is now: a lost display takes every grab.
    QStringList lines;
    // The emptiness test is needed because a loop over no chords would leave the flag true and
    // show a green status with nothing registered.
    bool all_held = !facility_failure && !triggers_.chord_states().empty();
    // Each chord is taken by value, so the overrides below change only what is shown and not the
    // state kept by the triggers.
    for (Triggers::ChordState chord : triggers_.chord_states()) {
        // A chord registered as held, followed by a NoDisplay failure, is thus listed as "not
        // taken, no X display" and turns the status red.
        if (facility_failure) {
            chord.held = false;
            chord.cause = facility_failure->cause();
            chord.failure = QString::fromStdString(facility_failure->what());
        }
        all_held = all_held && chord.held;
        lines << (chord.held ? tr("• %1: held by Corvane").arg(chord.label)
                             : tr("• %1: not taken, %2").arg(chord.label, why_not_held(chord)));
    }
    lines << QString() << command_lines();
    chords->setText(lines.join(QLatin1Char('\n')));
    show_shortcut_status(status, all_held);
    return !facility_failure;
}

namespace {

// The status window's title and the chords it reports on.
void add_shortcuts_heading(QVBoxLayout* layout, const QString& mod) {
    auto* title = new QLabel(ShortcutStatusWindow::tr("Keyboard Shortcuts Status"));
    QFont title_font(QStringLiteral("Arial"), 12);
    title_font.setBold(true);
    title->setFont(title_font);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    // A single arg() fills all four %1 markers: "Cmd" gives "Cmd+J", "Cmd+Ctrl+J" and so on.
    auto* shortcuts = new QLabel(ShortcutStatusWindow::tr("Current Shortcuts:\n\n"
                                                          "• Record + AI Edit: %1+J\n"
                                                          "• Record + Transcript: %1+Ctrl+J\n"
                                                          "• Record Voice Command: %1+Shift+J\n"
                                                          "• Cancel Recording: %1+X")
                                     .arg(mod));
    shortcuts->setObjectName(QStringLiteral("shortcuts_label"));
    shortcuts->setAlignment(Qt::AlignLeft);
    layout->addSpacing(10);
    layout->addWidget(shortcuts, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
}

// A wrapped report of the status window, selectable for pasting into a bug report.
QLabel* report_label(const char* name) {
    // Made without a parent; the window takes it over once it is added to the window's layout.
    // Wrapping under a width limit makes its height depend on its width, which the sizing at the
    // end of the constructor has to allow for.
    auto* label = new QLabel;
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setMaximumWidth(350);
    label->setAlignment(Qt::AlignLeft);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void add_troubleshooting(QVBoxLayout* layout) {
    auto* help =
        new QLabel(ShortcutStatusWindow::tr("\nTroubleshooting:\n"
                                            "• If shortcuts aren't working, click 'Refresh Status'\n"
                                            "• Try restarting the application\n"
                                            "• Ensure no other application is using these shortcuts"));
    help->setWordWrap(true);
    help->setMaximumWidth(350);
    help->setAlignment(Qt::AlignLeft);
    layout->addSpacing(10);
    layout->addWidget(help, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
}

}  // namespace

// The window does not exist until the body runs, so the object starts without a parent and is
// handed to the window afterwards. From then on the window deletes it, so it must be created with
// new, and `triggers` must outlive the window.
ShortcutStatusWindow::ShortcutStatusWindow(QWidget* over, Triggers& triggers, bool is_mac)
    : QObject(nullptr), triggers_(triggers) {
    QWidget* window = make_child_window(over, tr("Keyboard Shortcuts Status"), Qt::Window);
    window_ = window;
    setParent(window);
    window->setObjectName(QStringLiteral("shortcuts_window"));

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    // The platform flag affects only the key name in this heading.
    add_shortcuts_heading(layout, is_mac ? QStringLiteral("Cmd") : QStringLiteral("Win"));

    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("shortcuts_status"));
    QFont status_font(QStringLiteral("Arial"), 10);
    status_font.setBold(true);
    status->setFont(status_font);
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignHCenter);
    QLabel* chords = report_label("chord_states_label");
    QLabel* mechanisms_label = report_label("mechanisms_label");
    mechanisms_label->setText(mechanisms_report());
    layout->addWidget(mechanisms_label, 0, Qt::AlignHCenter);
    // Fills both labels before the size is worked out below. The result is ignored: opening the
    // window only reports and registers nothing.
    test_keyboard_facility(status, chords);
    if (PortalShortcuts* portal = triggers_.portal_shortcuts()) {
        // The portal answers later, perhaps after asking the user; the report follows it.
        connect(portal, &PortalShortcuts::changed, window, [this, status, chords, mechanisms_label] {
            mechanisms_label->setText(mechanisms_report());
            test_keyboard_facility(status, chords);
        });
    }
    layout->addSpacing(10);
    layout->addWidget(status, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(chords, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* refresh = new RoundedButton(tr("Refresh Status"));
    refresh->setObjectName(QStringLiteral("refresh_status_button"));
    connect(refresh, &QPushButton::clicked, window, [this, status, chords, mechanisms_label] {
        // Unlike the watchdog, this registers the chords again only when the facility answers; the report
        // then shows what the new registration got.
        if (test_keyboard_facility(status, chords)) {
            // On Wayland this is reached on each click, as the check returns true there. Elsewhere
            // a silent facility skips it, and the failure just written stays on show.
            triggers_.register_hotkeys();
            test_keyboard_facility(status, chords);
        }
        // Read after the registration, so that the lines show the mechanisms in use now; it also
        // runs when the facility gave no answer.
        mechanisms_label->setText(mechanisms_report());
    });
    layout->addSpacing(10);
    layout->addWidget(refresh);
    layout->addSpacing(10);

    add_troubleshooting(layout);

    auto* close_button = new QPushButton(tr("Close"));
    connect(close_button, &QPushButton::clicked, window, &QWidget::close);
    layout->addSpacing(10);
    layout->addWidget(close_button, 0, Qt::AlignHCenter);
    // Takes up spare height below the button, so the rows stay together at the top when the window
    // is enlarged.
    layout->addStretch();

    // 400 x 300 is the least; the window grows to show all of its content, Close included, whatever the
    // fonts and the scale.
    const QSize least(400, 300);
    window->setMinimumSize(least);
    // The width must be settled first, because the wrapped labels' height follows from it. A
    // layout asking for 380 gets 400, one asking for 450 keeps 450; the hint already includes the
    // 20-pixel margins.
    const int width = std::max(least.width(), layout->totalSizeHint().width());
    const int height =
        std::max(least.height(), layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                             : layout->totalSizeHint().height());
    place_centred_over(window, over, width, height);

    // Shown last, when content, size and position are set.
    show_untransient(window);
}

}  // namespace corvane
