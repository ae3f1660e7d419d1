// The menu bar and the shortcut status window.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

#include "utils/child_window.h"
#include "utils/corvane.h"

namespace corvane {

// hide_banner_action has to be set before this runs, because the Help menu adds that action
// without creating it.
void Corvane::create_menu() {
    menubar = menuBar();
    const auto add_menu = [this](const QString& title) {
        QMenu* menu = menubar->addMenu(title);
        menu->setTearOffEnabled(false);
        return menu;
    };
    QMenu* file_menu = add_menu(QStringLiteral("File"));
    file_menu->addAction(QStringLiteral("Save Session History"), this, [this] { save_session_history(); });

    QMenu* settings_menu = add_menu(QStringLiteral("Settings"));
    settings_menu->addAction(QStringLiteral("Change API Key"), this, [this] { change_api_key(); });
    settings_menu->addAction(QStringLiteral("Adjust AI Models"), this, [this] { adjust_models(); });
    settings_menu->addAction(QStringLiteral("Manage Prompts"), this, [this] { manage_prompts(); });
    show_indicator_action = settings_menu->addAction(QStringLiteral("Show Recording Indicator"), this,
                                                     [this] { toggle_indicator(); });
    show_indicator_action->setCheckable(true);
    // setChecked() emits toggled, not triggered, and the handler is connected to triggered.
    // Setting the first state therefore does not call toggle_indicator().
    show_indicator_action->setChecked(show_indicator);

    QMenu* play_menu = add_menu(QStringLiteral("Play"));
    play_menu->addAction(QStringLiteral("Retry Last Recording"), this, [this] { retry_last_recording(); });
    // The same label on every platform, although the macOS chord is Cmd+X.
    play_menu->addAction(QStringLiteral("Cancel Recording (Win+X)"), this, [this] { cancel_recording(); });

    QMenu* copy_menu = add_menu(QStringLiteral("Copy"));
    copy_menu->addAction(QStringLiteral("Last Transcript"), this, [this] { copy_last_transcription(); });
    copy_menu->addAction(QStringLiteral("Last Edit"), this, [this] { copy_last_edit(); });

    help_menu = add_menu(QStringLiteral("Help"));
    help_menu->addAction(QStringLiteral("Check Keyboard Shortcuts"), this,
                         [this] { check_keyboard_shortcuts(); });
    help_menu->addSeparator();
    help_menu->addAction(hide_banner_action);
    help_menu->addAction(QStringLiteral("Terms of Use and Licence"), this, [this] { show_terms_of_use(); });
    help_menu->addAction(QStringLiteral("Version"), this, [this] { show_version(); });
}

namespace {

// Gives the second half of a status line. For ChordTaken the line reads "• Win+J: not taken,
// another program holds it"; without a fixed wording for the cause, the message stored at
// registration is shown.
QString why_not_held(const Corvane::ChordState& chord) {
    switch (chord.cause) {
        case KeyboardError::Cause::ChordTaken:
            return QStringLiteral("another program holds it");
        case KeyboardError::Cause::NoDisplay:
            return QStringLiteral("no X display");
        case KeyboardError::Cause::Other:
            break;
    }
    return chord.failure;
}

}  // namespace

// Fills both labels from a fresh probe and the stored chord states, and registers nothing. The
// result says whether the facility answers, not whether the chords are held: it can be true while
// the status is red, and that is the case in which registering again can help.
bool Corvane::test_keyboard_facility(QLabel* status, QLabel* chords) {
    std::optional<KeyboardError> facility_failure;
    try {
        keyboard->is_pressed("shift");
    } catch (const KeyboardError& e) {
        facility_failure = e;
    } catch (const std::exception& e) {
        // Other exceptions are wrapped, so the code below has one type to deal with.
        facility_failure = KeyboardError(e.what());
    }
    // A chord registered earlier is only as good as the facility is now: a lost display takes every grab.
    QStringList lines;
    // The check for an empty list matters: with no chords the loop below never runs, and the
    // status would otherwise be green.
    bool all_held = !facility_failure && !chord_states.empty();
    // The loop works on copies. A facility failure overrides what is shown for each chord, while
    // chord_states keeps the result of the last registration.
    for (ChordState chord : chord_states) {
        if (facility_failure) {
            chord.held = false;
            chord.cause = facility_failure->cause();
            chord.failure = QString::fromStdString(facility_failure->what());
        }
        all_held = all_held && chord.held;
        // The two-argument form of arg() fills both places in one pass, so a percent sign in the
        // label is not taken for a place marker.
        lines << (chord.held ? QStringLiteral("• %1: held by Corvane").arg(chord.label)
                             : QStringLiteral("• %1: not taken, %2").arg(chord.label, why_not_held(chord)));
    }
    lines << QString() << QStringLiteral("Desktop shortcuts can run the same commands:")
          << QStringLiteral("corvane --toggle-edit") << QStringLiteral("corvane --toggle-transcribe")
          << QStringLiteral("corvane --cancel");
    chords->setText(lines.join(QLatin1Char('\n')));

    status->setText(all_held ? QStringLiteral("Status: Keyboard shortcuts are working correctly")
                             : QStringLiteral("Status: Keyboard shortcuts may not be working"));
    // The palette is copied, changed and set back, so the label's other colours stay as they are.
    QPalette palette = status->palette();
    palette.setColor(QPalette::WindowText, QColor(all_held ? "green" : "red"));
    status->setPalette(palette);
    return !facility_failure;
}

// Builds the window from top to bottom and fills the two status labels before it is shown. The
// object names let findChild() reach the labels and the button.
QWidget* Corvane::check_keyboard_shortcuts() {
    QWidget* window = make_child_window(this, QStringLiteral("Keyboard Shortcuts Status"), Qt::Window);
    window->setObjectName(QStringLiteral("shortcuts_window"));
    place_centred_over(window, this, 400, 300);

    // The content is taller than the window's 300 pixels; it scrolls rather than growing the window or
    // being cut off.
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the width of the viewport, which makes the labels wrap. With the
    // horizontal bar off, anything wider could not be scrolled into view.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    // The scroll area takes ownership of the content, and the layouts give the widgets added to
    // them a parent, so nothing here is deleted by hand.
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    // With no spacing of its own, the layout has only the gaps added by hand. Neighbouring ones
    // add up: 10 after the title and 10 before the shortcuts make 20 pixels.
    layout->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("Keyboard Shortcuts Status"));
    QFont title_font(QStringLiteral("Arial"), 12);
    title_font.setBold(true);
    title->setFont(title_font);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    const QString mod = is_mac ? QStringLiteral("Cmd") : QStringLiteral("Win");
    // This text is fixed and says nothing about which chords are held. It must be kept in step
    // with the table in register_hotkeys().
    auto* shortcuts = new QLabel(QStringLiteral("Current Shortcuts:\n\n"
                                                "• Record + AI Edit: %1+J\n"
                                                "• Record + Transcript: %1+Ctrl+J\n"
                                                "• Cancel Recording: %1+X")
                                     .arg(mod));
    shortcuts->setObjectName(QStringLiteral("shortcuts_label"));
    shortcuts->setAlignment(Qt::AlignLeft);
    layout->addSpacing(10);
    layout->addWidget(shortcuts, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("shortcuts_status"));
    QFont status_font(QStringLiteral("Arial"), 10);
    status_font.setBold(true);
    status->setFont(status_font);
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignHCenter);
    auto* chords = new QLabel;
    chords->setObjectName(QStringLiteral("chord_states_label"));
    chords->setWordWrap(true);
    // A window 400 pixels wide, less two margins of 20, leaves 360 pixels; a limit of 350 stays
    // within that.
    chords->setMaximumWidth(350);
    chords->setAlignment(Qt::AlignLeft);
    chords->setTextInteractionFlags(Qt::TextSelectableByMouse);
    test_keyboard_facility(status, chords);
    layout->addSpacing(10);
    layout->addWidget(status, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(chords, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* refresh = new RoundedButton(QStringLiteral("Refresh Status"));
    refresh->setObjectName(QStringLiteral("refresh_status_button"));
    // With the window as context, the connection ends when the window is destroyed, so the
    // captured label pointers are not used after that. The first test is also the report when the
    // facility fails: the labels then show that failure and the earlier registration is left
    // alone.
    connect(refresh, &QPushButton::clicked, window, [this, status, chords] {
        // Unlike the watchdog, this registers the chords again only when the facility answers; the report
        // then shows what the new registration got.
        if (test_keyboard_facility(status, chords)) {
            register_hotkeys();
            test_keyboard_facility(status, chords);
        }
    });
    layout->addSpacing(10);
    layout->addWidget(refresh);
    layout->addSpacing(10);

    auto* help =
        new QLabel(QStringLiteral("\nTroubleshooting:\n"
                                  "• If shortcuts aren't working, click 'Refresh Status'\n"
                                  "• Try restarting the application\n"
                                  "• Ensure no other application is using these shortcuts"));
    help->setWordWrap(true);
    help->setMaximumWidth(350);
    help->setAlignment(Qt::AlignLeft);
    layout->addSpacing(10);
    layout->addWidget(help, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* close_button = new QPushButton(QStringLiteral("Close"));
    connect(close_button, &QPushButton::clicked, window, &QWidget::close);
    layout->addSpacing(10);
    layout->addWidget(close_button, 0, Qt::AlignHCenter);
    // The stretch takes up any spare height, which keeps the widgets together at the top when the
    // window is enlarged.
    layout->addStretch();

    show_untransient(window);
    return window;
}

}  // namespace corvane
