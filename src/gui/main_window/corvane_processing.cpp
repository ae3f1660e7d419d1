// What the window shows of the dictation: the status line, the transcript (and the words heard so far while
// a take is recorded), and the last texts copied on request.
#include "base/console.h"
#include "gui/main_window/corvane.h"

namespace corvane {
namespace {

// Grey enough to read as not final, dark enough to read on the text area's white.
const QColor kNotFinalText(0x6B, 0x6B, 0x6B);

}  // namespace

void Corvane::connect_dictation() {
    connect(&app_->dictation(), &Dictation::recording_started, this, [this] { set_recording_look(true); });
    connect(&app_->dictation(), &Dictation::recording_stopped, this, [this] {
        set_recording_look(false);
        set_status(tr("Status: Processing - Audio File..."), QStringLiteral("green"));
    });
    connect(&app_->dictation(), &Dictation::recording_cancelled, this, [this] {
        set_recording_look(false);
        end_live_words(true);
    });
    connect(&app_->dictation(), &Dictation::status_changed, this, [this] {
        show_status();
        // A take can end without a final text and without a failure (no speech in it, its file not written,
        // its run cancelled): its words must not stay looking like a result.
        if (!app_->recorder().is_recording() && !app_->dictation().runs_under_way()) end_live_words(true);
    });
    connect(&app_->dictation(), &Dictation::kept, this,
            [this](const QString& text) { add_to_history(text); });
    connect(&app_->dictation(), &Dictation::shown, this, [this](const QString& text) {
        end_live_words(false);
        transcription_text_->setPlainText(text);
    });
    connect(&app_->dictation(), &Dictation::live_words, this, &Corvane::show_live_words);
    connect(&app_->dictation(), &Dictation::run_failed, this,
            [this](const QString& title, const QString& text, const QString& step, const QString& model,
                   ModelKind kind, bool model_missing, bool transcript_kept) {
                // The words of a take being recorded are still to come; those of a failed one are not.
                if (!app_->recorder().is_recording()) end_live_words(true);
                show_run_failure(title, text, step, model, kind, model_missing, transcript_kept);
            });
}

void Corvane::show_live_words(const QString& words) {
    if (!text_before_live_words_) {
        text_before_live_words_ = transcription_text_->toPlainText();
        final_text_description_ = transcription_text_->accessibleDescription();
        QFont font = transcription_text_->font();
        font.setItalic(true);
        transcription_text_->setFont(font);
        QPalette palette = transcription_text_->palette();
        palette.setColor(QPalette::Text, kNotFinalText);
        transcription_text_->setPalette(palette);
        transcription_text_->setAccessibleDescription(tr("Not final yet: the words heard so far"));
    }
    transcription_text_->setPlainText(words);
    // The newest words are the ones to see.
    transcription_text_->moveCursor(QTextCursor::End);
}

void Corvane::end_live_words(bool put_back) {
    if (!text_before_live_words_) return;
    const QString before = *text_before_live_words_;
    text_before_live_words_.reset();
    // An empty font and palette give the text area the ones it inherits again.
    transcription_text_->setFont(QFont());
    transcription_text_->setPalette(QPalette());
    transcription_text_->setAccessibleDescription(final_text_description_);
    if (put_back) transcription_text_->setPlainText(before);
}

void Corvane::show_status() {
    if (app_->recorder().is_recording()) {
        set_status(tr("Status: Recording..."), QStringLiteral("red"));
        return;
    }
    if (const std::optional<Status> status = app_->dictation().status()) {
        set_status(status->text, colour_name(status->colour));
    } else {
        set_status(tr("Status: Idle"), QStringLiteral("blue"));
    }
}

void Corvane::copy_last_transcription() {
    try {
        app_->delivery().auto_copy_text(app_->dictation().last_trancription());
    } catch (const std::exception& e) {
        message_box(
            BoxKind::Error, tr("Auto-Copy Error"),
            tr("Failed to copy the transcription to clipboard: %1").arg(QString::fromStdString(e.what())));
    }
}

void Corvane::copy_last_edit() {
    try {
        app_->delivery().auto_copy_text(app_->dictation().last_edit());
    } catch (const std::exception& e) {
        message_box(
            BoxKind::Error, tr("Auto-Copy Error"),
            tr("Failed to copy the last edit to clipboard: %1").arg(QString::fromStdString(e.what())));
    }
}

}  // namespace corvane
