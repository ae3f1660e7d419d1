// The session history: every produced text, paging through it, and its export.
#include <QFileDialog>

#include "base/console.h"
#include "core/env_file.h"
#include "core/history_format.h"
#include "gui/main_window/corvane.h"

namespace corvane {

// Keeps the produced texts in history_, oldest first, with history_index_ marking the one on
// display, and exports them to a file the user picks. New texts join at the back and stored ones
// go in at the front; both paths trim the oldest entries to max_history_length() and then jump to
// the newest. A change to the list or the index has to be followed by update_transcription_text()
// and update_navigation_buttons(), or the text and the buttons would still show the old position.
void Corvane::add_to_history(const QString& text) {
    history_.push_back(text);
    if (static_cast<int>(history_.size()) > max_history_length()) history_.erase(history_.begin());
    history_index_ = static_cast<int>(history_.size()) - 1;
    update_transcription_text();
    update_navigation_buttons();
}

void Corvane::open_history() {
    History& history = app_->history();
    // Connected before open(), so a count reported while the store opens already reaches the
    // status line.
    connect(&history, &History::undelivered_waiting, this, [this](int count) {
        // Until the next step of a dictation replaces it; the tray's tooltip repeats the status line.
        const QString waiting = count == 1
                                    ? tr("Status: A take was not delivered: see File > History, or Play "
                                         "> Retry Last Recording")
                                    : tr("Status: %1 takes were not delivered: see File > History, or "
                                         "Play > Retry Last Recording")
                                          .arg(count);
        set_status(waiting, QStringLiteral("orange"));
        status_icons_->refresh_indicator();
    });
    history.open();
    if (!history.store()) return;
    std::vector<QString> earlier;
    try {
        earlier = history.store()->texts(max_history_length());
    } catch (const std::exception& e) {
        console_line(std::string("The history could not be read: ") + e.what());
        return;
    }
    // With nothing stored, the list, the index and the text on display stay as they are.
    if (earlier.empty()) return;
    // Texts of this session that came before the store was open stay the newest.
    history_.insert(history_.begin(), earlier.begin(), earlier.end());
    // Drops from the front, where the oldest stored texts are: with a limit of 100, 100 stored
    // texts and 2 from this session make 102, and the first 2 go.
    if (static_cast<int>(history_.size()) > max_history_length())
        history_.erase(history_.begin(), history_.end() - max_history_length());
    history_index_ = static_cast<int>(history_.size()) - 1;
    update_transcription_text();
    update_navigation_buttons();
}

// Left leads to newer texts, so the index goes up. The range is not checked here: the button is
// disabled at the newest text.
void Corvane::navigate_left() {
    history_index_ += 1;
    update_transcription_text();
    update_navigation_buttons();
}

void Corvane::navigate_right() {
    history_index_ -= 1;
    update_transcription_text();
    update_navigation_buttons();
}

// The first page is the newest text, at the back of the list. An empty list gives -1, which
// update_transcription_text() ignores.
void Corvane::go_to_first_page() {
    history_index_ = static_cast<int>(history_.size()) - 1;
    update_transcription_text();
    update_navigation_buttons();
}

// An index outside the list leaves both the live words and the text untouched.
void Corvane::update_transcription_text() {
    if (history_index_ >= 0 && history_index_ < static_cast<int>(history_.size())) {
        end_live_words(false);
        transcription_text_->setPlainText(history_[static_cast<std::size_t>(history_index_)]);
    }
}

// With three texts, index 2 enables only the right arrow, index 0 only the other two buttons, and
// index 1 all three.
void Corvane::update_navigation_buttons() {
    const int last = static_cast<int>(history_.size()) - 1;
    const bool at_newest = history_index_ >= last;
    button_first_page_->setEnabled(!at_newest);
    button_arrow_left_->setEnabled(!at_newest);
    button_arrow_right_->setEnabled(history_index_ > 0);
}

// Catches nothing itself: save_session_history() turns an exception into the error box.
void Corvane::write_session_history(const QString& file_path) const {
    std::vector<std::string> texts;
    texts.reserve(history_.size());
    for (const QString& text : history_)
        texts.push_back(text.toStdString());
    write_file_atomically(file_path.toStdString(), dump_history(texts), /*owner_only=*/false);
}

void Corvane::save_session_history() {
    if (history_.empty()) {
        message_box(BoxKind::Information, tr("No History"), tr("There is no history to save."));
        return;
    }
    QFileDialog dialog(this, tr("Save Session History"));
    dialog.setObjectName(QStringLiteral("save_history_dialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("JSON Files (*.json)"));
    // A name typed without an extension gets this one: "notes" becomes "notes.json".
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString file_path = dialog.selectedFiles().first();
    try {
        write_session_history(file_path);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Save Error"),
                    tr("An error occurred while saving: %1").arg(QString::fromStdString(e.what())));
        return;
    }
    message_box(BoxKind::Information, tr("Success"),
                tr("Session history saved successfully to %1").arg(file_path));
}

}  // namespace corvane
