// Entry point: reads the command line, becomes the data folder's one instance, builds the main window and
// runs the event loop.
#include <QApplication>

#include "app/command_line.h"
#include "app/data_folders.h"
#include "app/instance_channel.h"
#include "app/termination_signals.h"
#include "app/translations.h"
#include "gui/application_style.h"
#include "gui/main_window/corvane.h"

int main(int argc, char** argv) {
    if (const std::optional<int> done = corvane::handle_command_line(argc, argv)) return *done;
    corvane::prepare_application();
    corvane::FontConfigurationPreload fonts;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    corvane::install_application_style();
    corvane::InstanceServer instance(corvane::data_folders());
    if (!instance.claim()) return instance.hand_over();
    corvane::install_translations(QLocale::system(), corvane::translation_folders());
    fonts.wait();
    corvane::Corvane window;
    if (!window.startup_complete) return 1;
    instance.serve(
        &window, [&window](const QString& command) { window.triggers().run_instance_command(command); },
        [&window](const QString& command) { return window.triggers().refusal(command); });
    // A logout or a service manager's stop is a close: the take under way is kept.
    corvane::TerminationSignals termination([&window] { window.quit_without_asking(); });
    window.show();
    return QApplication::exec();
}
