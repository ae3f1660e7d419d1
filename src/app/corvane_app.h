// The running program without its window: it makes the settings, the recorder, the delivery, the
// dictation, the triggers and the model checks, and wires them to each other. The window shows what they
// report through their signals and turns the user's clicks into their commands.
#pragma once

#include <QObject>

#include <memory>

#include "app/boxes.h"
#include "app/delivery.h"
#include "app/dictation.h"
#include "app/model_checks.h"
#include "app/recorder.h"
#include "app/settings.h"
#include "app/triggers.h"
#include "app/ui_thread.h"

namespace corvane {

class CorvaneApp : public QObject {
    Q_OBJECT
  public:
    // Background work hands its results to `window`, on the UI thread, and never once it is gone; `boxes`
    // asks the user and tells of failures.
    CorvaneApp(QObject* window, Boxes& boxes, bool is_mac);
    ~CorvaneApp() override;

    Settings& settings() { return *settings_; }
    Recorder& recorder() { return *recorder_; }
    Delivery& delivery() { return *delivery_; }
    Dictation& dictation() { return *dictation_; }
    History& history() { return *history_; }
    Triggers& triggers() { return *triggers_; }
    ModelChecks& model_checks() { return *model_checks_; }
    const UiThread& ui() const { return *ui_; }

    // The user closes the program: the chords are let go, and a recording under way is written to the
    // recording file, so closing never loses it; its processing is abandoned, and "Retry Last Recording"
    // sends it on the next start. Nothing more is handed to the window, and the audio system closes.
    void close();
    // The program starts going away: nothing more is handed to the window, the requests under way end,
    // the capture stops and the chords are let go. Waits for the background work.
    void shut_down();

  private:
    Boxes& boxes_;
    std::unique_ptr<UiThread> ui_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<Delivery> delivery_;
    std::unique_ptr<History> history_;
    std::unique_ptr<Dictation> dictation_;
    std::unique_ptr<Triggers> triggers_;
    std::unique_ptr<ModelChecks> model_checks_;
};

}  // namespace corvane
