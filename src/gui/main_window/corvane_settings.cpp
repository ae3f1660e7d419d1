// The settings file and the API key.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/data_folders.h"
#include "base/placement.h"
#include "core/env_file.h"
#include "gui/main_window/corvane.h"
#include "gui/widgets/child_window.h"
#include "gui/widgets/link_label.h"

namespace corvane {

// Carries settings and the API key between the user and app_'s settings, and turns a failed save
// into an error box instead of letting the exception out. load_env_file gathers all rejected
// entries into one warning, with a paragraph for each setting and a blank line between paragraphs.
// get_api_key and change_api_key share openai_key_dialog, whose empty optional means that no key
// was given: the first then closes the window, the second leaves the key as it was.
void Corvane::load_env_file() {
    const std::vector<RejectedEntries> rejected = app_->settings().load_env_file();
    if (rejected.empty()) return;
    // The entries that work are used; the file is left for the user to put right. One box for all the
    // settings, so a start never stacks boxes about one file.
    QStringList paragraphs;
    for (const RejectedEntries& setting : rejected) {
        QStringList lines;
        for (const std::string& line : setting.lines)
            lines << QString::fromStdString(line);
        // The three values go into one arg() call, which fills all the places in a single pass.
        // With chained calls, a "%3" inside a file path or a rejected line would be taken for a
        // place to fill.
        paragraphs << tr("%1 in %2 has entries Corvane cannot use, and leaves them out:\n%3")
                          .arg(QLatin1String(setting.key), QString::fromStdString(data_folders().env_file()),
                               lines.join(QLatin1Char('\n')));
    }
    message_box(BoxKind::Warning, tr("Settings Error"), paragraphs.join(QStringLiteral("\n\n")));
}

// The checkable menu entries call this from their toggled signal, after the check mark has
// changed. A failed save is reported but not undone, so the entry keeps its new mark, in line with
// the box saying that the change holds until the program ends.
void Corvane::set_switch(Switch which, bool on) {
    try {
        app_->settings().set_switch(which, on);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("Failed to save %1: %2\nThe change holds until Corvane ends.")
                        .arg(QLatin1String(Settings::switch_key(which)), QString::fromStdString(e.what())));
    }
}

void Corvane::save_input_device(const QString& name) {
    try {
        app_->settings().save_input_device(name);
    } catch (const std::exception& e) {
        // The choice still holds for this run.
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("Failed to save the input device: %1").arg(QString::fromStdString(e.what())));
    }
}

// Makes two separate checks, the selected prompt and then the prompts set for applications. A
// failure of the first does not skip the second, so two boxes can follow each other.
void Corvane::apply_selected_prompt() {
    if (!app_->settings().apply_selected_prompt()) {
        message_box(BoxKind::Warning, tr("Prompt Not Found"),
                    tr("Selected prompt '%1' not found. Using default prompt.")
                        .arg(qEnvironmentVariable("SELECTED_PROMPT")));
    }
    // The rules stay in the file, so a prompt restored to the store (or the rule moved) puts them right.
    const QStringList unusable = app_->settings().unusable_app_prompts();
    // All unusable applications are named in one box, joined by commas, instead of one box for
    // each.
    if (unusable.isEmpty()) return;
    message_box(BoxKind::Warning, tr("Prompts for Applications"),
                tr("These applications' prompts no longer exist or do not copy-edit, and are ignored: %1\n"
                   "To choose another prompt for an application, name it under \"Use for applications:\" in "
                   "Settings > \"Manage Prompts\".")
                    .arg(unusable.join(QStringLiteral(", "))));
}

// A key from the environment wins and no dialog is shown. Otherwise the user is asked, and
// declining closes the main window and returns an empty string, so callers must be ready for an
// empty key. An entered key is returned even when it could not be saved.
QString Corvane::get_api_key() {
    QString key = Settings::key_from_environment();
    if (!key.isEmpty()) return key;

    const std::optional<QString> entered = openai_key_dialog();
    if (!entered) {
        message_box(BoxKind::Warning, tr("API Key Missing"), tr("OpenAI API key is required to continue."));
        close();
        return {};
    }
    try {
        app_->settings().save_api_key(*entered);
    } catch (const std::exception& e) {
        // The key still works for this run; the user learns it must be entered again next time.
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("The API key is used until Corvane closes, but it could not be saved: %1")
                        .arg(QString::fromStdString(e.what())));
    }
    return *entered;
}

// Runs a modal dialog and returns the trimmed key, or nullopt when the user cancels or closes it.
// A returned key is therefore never empty. Nothing is stored here; each caller decides what to do
// with the key. The dialog lives on the stack and its layout hands it the widgets, so they are
// destroyed with it on return.
std::optional<QString> Corvane::openai_key_dialog() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("openai_key_dialog"));
    dialog.setWindowTitle(tr("Enter New OpenAI API Key"));
    dialog.setFixedSize(400, 200);
    // Centred over the main window first, then handed on with that window's screen, as a main
    // window near a screen edge could put the centred position partly outside.
    const Point at = centred_over(x(), y(), width(), height(), 400, 200);
    keep_in_work_area(&dialog, screen(), QPoint(at.x, at.y), 400, 200);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* prompt = new QLabel(tr("Please enter your new OpenAI API Key below:"));
    layout->addWidget(prompt, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    auto* entry = new QLineEdit;
    entry->setObjectName(QStringLiteral("api_key_entry"));
    entry->setEchoMode(QLineEdit::Password);
    // Every typed character shows as "*", whatever the style's own mask character is.
    entry->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    // 50 characters wide where the dialog has room for that, and never wider than the dialog's inside, so
    // the whole entry shows whatever the font and the scale.
    const int inside = 400 - layout->contentsMargins().left() - layout->contentsMargins().right();
    // The inside is 400 - 10 - 10 = 380 pixels. A digit 7 pixels wide gives 350, which fits; one 8
    // pixels wide gives 400, which is cut to 380.
    entry->setFixedWidth(std::min(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 50, inside));
    layout->addWidget(entry, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    auto* link = new LinkLabel(tr("How to obtain an OpenAI API key"),
                               QUrl::fromLocalFile(QString::fromStdString(resource_path(kApiKeyHelpPage))));
    link->setObjectName(QStringLiteral("api_key_help_link"));
    QFont link_font(QStringLiteral("Arial"), 9);
    link->setFont(link_font);
    layout->addWidget(link, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    auto* save = new QPushButton(tr("Save"));
    layout->addWidget(save, 0, Qt::AlignHCenter);
    layout->addSpacing(5);
    auto* cancel = new QPushButton(tr("Cancel"));
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    layout->addStretch();

    std::optional<QString> result;
    // An empty or blank entry shows a warning over the dialog and leaves it open for another try.
    // result is set only on the path that accepts, so every other way out returns nullopt.
    // Capturing locals by reference works because exec() returns before they go out of scope.
    QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
        const QString key = entry->text().trimmed();
        if (key.isEmpty()) {
            message_box(BoxKind::Warning, tr("Input Required"), tr("Please enter a valid API key."), &dialog);
            return;
        }
        result = key;
        dialog.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // As the default button, Save also answers Enter pressed in the entry, which has the focus
    // from the start.
    save->setDefault(true);
    entry->setFocus();
    dialog.exec();
    return result;
}

void Corvane::change_api_key() {
    const std::optional<QString> entered = openai_key_dialog();
    if (!entered) {
        message_box(BoxKind::Information, tr("Update Cancelled"), tr("The OpenAI API Key was not changed."));
        return;
    }
    // The key is put in use before it is saved: make_client() takes no key itself, so the settings
    // must hold the new one by then. A save that fails afterwards costs only the next start, and
    // the early return keeps the success box from following the error.
    app_->settings().set_api_key(*entered);
    app_->dictation().make_client();
    try {
        app_->settings().save_api_key(*entered);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("The new API key is used until Corvane closes, but it could not be saved: %1")
                        .arg(QString::fromStdString(e.what())));
        return;
    }
    message_box(BoxKind::Information, tr("API Key Updated"),
                tr("The OpenAI API Key has been updated successfully."));
}

}  // namespace corvane
