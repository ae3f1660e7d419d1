#include "app/corvane_app.h"

namespace corvane {

CorvaneApp::CorvaneApp(QObject* window, Boxes& boxes, bool is_mac)
    : QObject(nullptr), boxes_(boxes), ui_(std::make_unique<UiThread>(window)) {
    settings_ = std::make_unique<Settings>(is_mac);
    recorder_ = std::make_unique<Recorder>(is_mac);
    // The keyboards a paste may go through belong to the triggers, made after the delivery: they are
    // asked for at the first paste.
    delivery_ = std::make_unique<Delivery>(
        *settings_, *ui_, boxes_, is_mac,
        Delivery::Keyboards{
            [this] { return triggers_->keyboard(); },
            [this] { return triggers_->remote_desktop_keyboard_offered(); },
            [this]() -> RemoteDesktopKeyboard& { return triggers_->remote_desktop_keyboard(); }});
    history_ = std::make_unique<History>(*settings_, *ui_);
    dictation_ = std::make_unique<Dictation>(*settings_, *recorder_, *delivery_, *history_, boxes_, *ui_);
    triggers_ = std::make_unique<Triggers>(*settings_, *dictation_, *recorder_, *ui_, is_mac);
    model_checks_ = std::make_unique<ModelChecks>(*settings_, [this] { return dictation_->client(); });

    // Sent from the capture thread; the box goes up on the UI thread.
    connect(recorder_.get(), &Recorder::capture_failed, this, [this](const QString& message) {
        boxes_.ask(BoxKind::Error, tr("Recording error"),
                   tr("An error occurred while Recording: %1").arg(message));
    });
}

CorvaneApp::~CorvaneApp() {
    shut_down();
}

void CorvaneApp::close() {
    if (triggers_->keyboard()) triggers_->remove_hotkeys();
    if (recorder_->is_recording()) dictation_->stop_recording();
    ui_->shut_down();
    dictation_->abandon_requests();
    recorder_->shut_down();
}

void CorvaneApp::shut_down() {
    // Background work stops handing anything over, and the capture thread is joined, before anything it
    // uses goes.
    ui_->shut_down();
    recorder_->stop();
    dictation_->shut_down();
    model_checks_->shut_down();
    // No chord may call back into a program that is going away.
    triggers_->stop_global_keyboard();
}

}  // namespace corvane
