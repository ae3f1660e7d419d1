// The small window that shows a recording, and the processing after it, over whatever application the user
// dictates into. It never takes the focus: the paste has to land where the user was typing.
#pragma once

#include <QString>
#include <QWidget>

namespace corvane {

// "0:07", "12:30", "1:02:03".
QString elapsed_text(long long milliseconds);

class RecordingIndicator : public QWidget {
    Q_OBJECT
  public:
    RecordingIndicator();

    // Shows the recording's time and its latest input level (block_level's scale).
    void show_recording(long long elapsed_milliseconds, float input_level);
    void show_processing();
    // Puts the window near the bottom centre of the screen that has the mouse pointer.
    void place_at_pointer();

    // What the window shows; the bar falls back slowly, so a short pause does not make it flicker.
    bool recording = true;
    QString state_text;
    QString time_text;
    float level = 0.0f;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane
