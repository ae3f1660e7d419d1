// The small window that shows a recording, and the processing after it, over whatever application the user
// dictates into. It never takes the focus: the paste has to land where the user was typing.
#pragma once

#include <QString>
#include <QWidget>

#include "app/dictation.h"

namespace corvane {

// "0:07", "12:30", "1:02:03".
QString elapsed_text(long long milliseconds);

class RecordingIndicator : public QWidget {
    Q_OBJECT
  public:
    RecordingIndicator();

    // Shows the recording, named by its mode, with its time and its latest input level (block_level's
    // scale).
    void show_recording(Mode mode, long long elapsed_milliseconds, float input_level);
    // "Recording — AI Edit", "Recording — Transcript", "Recording — Voice Command".
    static QString recording_text(Mode mode);
    // Clears the words line.
    void show_processing();
    // A note of how a run ended, alone on the window, which widens to hold it.
    void show_note(const QString& text);
    // The words heard so far, on a line of their own under the rest; empty: no such line, and the window is
    // as it is without live transcription.
    void show_words(const QString& words);
    // The words line as drawn: one line, cut at the left so that the newest words stay in view.
    QString words_line() const;
    // Puts the window near the bottom centre of the screen that has the mouse pointer.
    void place_at_pointer();

    // What the window shows; the bar falls back slowly, so a short pause does not make it flicker.
    bool recording = true;
    // The state line is a note (show_note), not a state.
    bool note = false;
    QString state_text;
    QString time_text;
    float level = 0.0f;
    QString words_text;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // The window's height, with the shape that keeps its corners out.
    void fit_height(int height);
    void fit(int width, int height);
    QFont state_font() const;
    QFont words_font() const;
};

}  // namespace corvane
