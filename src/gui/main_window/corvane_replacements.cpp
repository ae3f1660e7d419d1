// The replacements file: read at start, rewritten by the models dialog.
#include "app/data_folders.h"
#include "base/console.h"
#include "core/env_file.h"
#include "gui/main_window/corvane.h"

namespace corvane {

// Keeps the replacement rules in two forms, the text as written and the rules parsed from it, and
// changes both together. Loading clears everything first, so a file that cannot be read leaves no
// old rules in force, only the reason in replacements_unreadable. A line that does not parse is
// reported on the console and skipped, while the other rules still apply.
void Corvane::load_replacements() {
    const std::string path = data_folders().replacements_file();
    replacements_text.clear();
    replacements.clear();
    replacements_unreadable.clear();
    try {
        replacements_text = read_replacements_file(path);
    } catch (const std::exception& e) {
        replacements_unreadable = QString::fromStdString(e.what());
        console_line(replacements_unreadable +
                     QStringLiteral(". No replacements are made, and the file is kept "
                                    "as it is."));
        return;
    }
    const ReplacementRules parsed = parse_replacements(replacements_text);
    for (const ReplacementProblem& problem : parsed.problems) {
        console_line(QStringLiteral("Skipped in %1: %2 (a replacement is \"wrong => right\")")
                         .arg(QString::fromStdString(path), describe_problem(problem)));
    }
    replacements = parsed.rules;
}

bool Corvane::save_replacements(const QString& text) {
    try {
        // Written before the members change, so a failed write returns false with the old text and
        // rules still in use.
        write_file_atomically(data_folders().replacements_file(), text.toStdString());
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("Failed to save the replacements: %1").arg(QString::fromStdString(e.what())));
        return false;
    }
    replacements_text = text;
    replacements = parse_replacements(text).rules;
    return true;
}

}  // namespace corvane
