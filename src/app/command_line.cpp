/*
 * Turns the arguments into one of three outcomes: an answer printed here, a command handed to the
 * running instance over its socket, or nullopt, which lets the program start. The data folders are
 * chosen and stored before a command is sent, because send_command() derives the socket address
 * from them. Exit codes are 0 for success, 1 when a command fails or no home folder is found, and
 * 2 for wrong usage. A QCoreApplication is made only on paths that return an exit code, so none
 * has existed when the result is nullopt.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

#include "app/data_folders.h"
#include "app/instance_channel.h"

namespace corvane {
namespace {

int usage_error(const QString& text) {
    std::cerr << "corvane: " << text.toStdString() << " Try 'corvane --help'." << std::endl;
    return 2;
}

// `name` serves twice: with two dashes in front it is the option the user types, and without them
// it is the text sent to the running instance.
struct Command {
    const char* name;
    const char* description;
};

const Command kCommands[] = {
    {"toggle-edit", "Start or stop a recording in the running Corvane, copy-edited (as Win+J)."},
    {"toggle-transcribe",
     "Start or stop a recording in the running Corvane, transcript only (as Win+Ctrl+J)."},
    {"toggle-command",
     "Start or stop a voice command in the running Corvane: the spoken instruction is carried out on the "
     "selected text (as Win+Shift+J)."},
    {"cancel", "Throw the running recording away (as Win+X)."},
    {"retry", "Send the last recording again (as Play > Retry Last Recording)."},
    {"show", "Raise and focus the running Corvane's window."},
};

// The last --data-dir value as the system gave it: a folder name need not be UTF-8, and a QString would
// turn its other bytes into U+FFFD, another folder.
std::string data_dir_bytes(int argc, char** argv) {
    static const std::string option = "--data-dir";
    std::string value;
    // Has to agree with the parser's reading of the same arguments: the program name is skipped,
    // "--" ends the options and the last value wins, so "--data-dir a --data-dir=b" gives "b".
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") break;
        if (argument == option && i + 1 < argc) {
            // The value is stepped over with its option, so it is not examined as an option
            // itself.
            value = argv[++i];
        } else if (argument.rfind(option + "=", 0) == 0) {
            // The option is 10 characters long, so the value starts at 11, after the "=":
            // "--data-dir=/srv/x" gives "/srv/x".
            value = argument.substr(option.size() + 1);
        }
    }
    return value;
}

int send_command(const QString& command) {
    const DataFolders folders = data_folders();
    QString detail;
    switch (send_instance_command(instance_address(folders).socket, command, &detail)) {
        case CommandReceipt::Delivered:
            return 0;
        case CommandReceipt::NoInstance:
            std::cerr << "corvane: Corvane is not running for the data folder " << folders.data_dir
                      << std::endl;
            return 1;
        case CommandReceipt::Starting:
            std::cerr << "corvane: Corvane is still starting; try again in a moment" << std::endl;
            return 1;
        case CommandReceipt::Recording:
            std::cerr << "corvane: Corvane is recording; stop the recording first" << std::endl;
            return 1;
        case CommandReceipt::Refused:
            // Goes on to the message below the switch, the only one that prints `detail`.
            break;
    }
    std::cerr << "corvane: the running Corvane did not take the command: " << detail.toStdString()
              << std::endl;
    return 1;
}

}  // namespace

std::optional<int> handle_command_line(int argc, char** argv) {
    QStringList arguments;
    // The program name goes in as well, because parse() skips the first element.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Dictation: press Win+J, speak, press Win+J again, and the copy-edited text is pasted "
                       "where your cursor is.\nWith a command, tells the running Corvane of the same data "
                       "folder what to do, for shortcuts of the desktop's own."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption data_dir(
        QStringLiteral("data-dir"),
        QStringLiteral("Keep the settings, prompts and recording in DIR/config and DIR/tmp (also "
                       "CORVANE_DATA_DIR)."),
        QStringLiteral("DIR"));
    parser.addOption(data_dir);
    std::vector<QCommandLineOption> commands;
    for (const Command& command : kCommands) {
        commands.emplace_back(QString::fromLatin1(command.name), QString::fromLatin1(command.description));
        parser.addOption(commands.back());
    }

    // parse() only records what it finds, while process() would print and exit by itself and
    // expects an application object, which does not exist yet.
    if (!parser.parse(arguments)) return usage_error(parser.errorText());
    if (!parser.positionalArguments().isEmpty()) {
        return usage_error(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    }
    // addHelpOption() also registers --help-all but returns just the --help option, so the other
    // is asked for by name. Help and version are answered before the folders are chosen, so they
    // work without a home folder.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the program as it was started, which takes an application object.
        QCoreApplication app(argc, argv);
        std::cout << parser.helpText().toStdString() << std::flush;
        return 0;
    }
    if (parser.isSet(version)) {
        std::cout << "corvane " CORVANE_VERSION << std::endl;
        return 0;
    }

    std::optional<std::string> data_dir_option;
    if (parser.isSet(data_dir)) {
        const QString value = parser.value(data_dir);
        // An empty value must stop here: choose_data_folders() treats an empty option as not given
        // and would go on to other folders without a word. The QString serves only for this test;
        // the path itself comes from the raw bytes.
        if (value.isEmpty()) return usage_error(QStringLiteral("--data-dir needs a folder."));
        data_dir_option = data_dir_bytes(argc, argv);
    }
    const DataFolders folders = choose_data_folders(data_folder_inputs(data_dir_option));
    if (!has_home(folders)) {
        std::cerr << "corvane: there is no home folder (HOME is not set and the account has none); start "
                     "Corvane with --data-dir DIR, or set HOME or CORVANE_DATA_DIR"
                  << std::endl;
        return 1;
    }
    use_data_folders(folders);

    QStringList given;
    for (const QCommandLineOption& command : commands) {
        // Each command is asked about once, so "--show --show" counts as one, while "--show
        // --retry" collects two and is refused.
        if (parser.isSet(command)) given << command.names().first();
    }
    if (given.size() > 1) return usage_error(QStringLiteral("Give one command at a time."));
    if (given.isEmpty()) return std::nullopt;
    // Sockets need an application object, but no display.
    QCoreApplication app(argc, argv);
    return send_command(given.first());
}

}  // namespace corvane
