// The record buttons' look while recording and between recordings.
#include <QAction>

#include "gui/main_window/corvane.h"

namespace corvane {

QString Corvane::shortcut_text() const {
    return is_mac ? QStringLiteral("Cmd+J") : QStringLiteral("Win+J");
}

QString Corvane::ctrl_shortcut_text() const {
    return is_mac ? QStringLiteral("Cmd+Ctrl+J") : QStringLiteral("Win+Ctrl+J");
}

void Corvane::set_recording_look(bool is_recording) {
    if (retry_action_) retry_action_->setEnabled(!is_recording);
    // The idle labels are built anew from the platform, as when the buttons were made.
    const struct {
        RoundedButton* button;
        QString idle_label;
    } buttons[] = {
        {record_button_transcribe_, tr("Record + Transcript (%1)").arg(ctrl_shortcut_text())},
        {record_button_edit_, tr("Record + AI Edit (%1)").arg(shortcut_text())},
    };
    for (const auto& b : buttons) {
        b.button->setText(is_recording ? tr("Stop and Process") : b.idle_label);
        b.button->set_fg_color(QColor(is_recording ? "red" : "#058705"));
        b.button->set_hover_color(QColor(is_recording ? "#a83232" : "#046a38"));
    }
}

}  // namespace corvane
