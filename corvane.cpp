// Entry point: reads the command line, becomes the data folder's one instance, builds the main window and
// runs the event loop.
#include <QApplication>

#include "utils/application.h"
#include "utils/command_line.h"
#include "utils/corvane.h"
#include "utils/data_folders.h"
#include "utils/instance_channel.h"
#include "utils/translations.h"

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
    instance.serve(&window, [&window](const QString& command) { window.run_instance_command(command); });
    window.show();
    return QApplication::exec();
}
