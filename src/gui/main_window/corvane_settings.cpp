// The settings file and the API key.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/data_folders.h"
#include "base/placement.h"
#include "core/env_file.h"
#include "gui/main_window/corvane.h"
#include "gui/widgets/link_label.h"

namespace corvane {
namespace {

QString env_value(const char* name) {
    return qEnvironmentVariable(name);
}

}  // namespace

void Corvane::load_env_file() {
    load_env_into_environment(data_folders().env_file());
    hide_banner_on_load = env_value("HIDE_BANNER").toLower() == QLatin1String("true");
    show_indicator = env_value("SHOW_INDICATOR").toLower() != QLatin1String("false");
    hold_to_talk = env_value("HOLD_TO_TALK").toLower() == QLatin1String("true");
    restore_clipboard = env_value("RESTORE_CLIPBOARD").toLower() == QLatin1String("true");
    std::vector<std::string> rejected;
    terminal_chords = terminal_chords_with(env_value("TERMINAL_CLASSES").toStdString(), rejected);
    if (!rejected.empty()) {
        // The entries that work are used; the file is left for the user to put right.
        QStringList lines;
        for (const std::string& line : rejected)
            lines << QString::fromStdString(line);
        message_box(
            BoxKind::Warning, tr("Settings Error"),
            tr("TERMINAL_CLASSES in %1 has entries Corvane cannot use, and leaves them out:\n%2")
                .arg(QString::fromStdString(data_folders().env_file()), lines.join(QLatin1Char('\n'))));
    }
    const struct {
        const char* key;
        QString* field;
    } settings[] = {
        {"TRANSCRIPTION_MODEL", &transcription_model},
        {"AI_MODEL", &ai_model},
        {"WHISPER_LANGUAGE", &whisper_language},
        {"TRANSCRIPTION_VOCABULARY", &transcription_vocabulary},
    };
    for (const auto& setting : settings) {
        const QString value = env_value(setting.key);
        if (!value.isEmpty()) *setting.field = value;
    }
}

void Corvane::save_api_key(const QString& key) {
    line_rewrite(data_folders().env_file(), {{"OPENAI_API_KEY", key.toStdString()},
                                             {"HIDE_BANNER", hide_banner_on_load ? "True" : "False"}});
}

namespace {

// Keeps an on/off setting; the change holds for this session even when the file cannot be written, and the
// box says so.
void save_switch(Corvane& window, const char* key, bool on) {
    try {
        line_rewrite(data_folders().env_file(), {{key, on ? "True" : "False"}});
    } catch (const std::exception& e) {
        window.message_box(BoxKind::Error, Corvane::tr("Settings Error"),
                           Corvane::tr("Failed to save %1: %2\nThe change holds until Corvane ends.")
                               .arg(QLatin1String(key), QString::fromStdString(e.what())));
    }
}

}  // namespace

void Corvane::set_hold_to_talk(bool on) {
    hold_to_talk = on;
    save_switch(*this, "HOLD_TO_TALK", on);
}

void Corvane::set_restore_clipboard(bool on) {
    restore_clipboard = on;
    save_switch(*this, "RESTORE_CLIPBOARD", on);
}

void Corvane::save_prompt_to_env(const QString& prompt_name) {
    line_rewrite(data_folders().env_file(), {{"SELECTED_PROMPT", prompt_name.toStdString()}});
}

void Corvane::save_input_device(const QString& name) {
    try {
        line_rewrite(data_folders().env_file(), {{"INPUT_DEVICE", name.toStdString()}});
    } catch (const std::exception& e) {
        // The choice still holds for this run.
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("Failed to save the input device: %1").arg(QString::fromStdString(e.what())));
    }
}

bool Corvane::save_model_settings_to_env(const QString& transcription, const QString& ai,
                                         const QString& language, const QString& vocabulary) {
    try {
        const std::string path = data_folders().env_file();
        EnvEntries updates = {{"TRANSCRIPTION_MODEL", transcription.toStdString()},
                              {"AI_MODEL", ai.toStdString()},
                              {"WHISPER_LANGUAGE", language.toStdString()}};
        if (!vocabulary.isEmpty() || find_entry(read_env_file(path), "TRANSCRIPTION_VOCABULARY"))
            updates.emplace_back("TRANSCRIPTION_VOCABULARY", vocabulary.toStdString());
        parsed_rewrite(path, updates);
        return true;
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("Failed to save the model settings: %1").arg(QString::fromStdString(e.what())));
        return false;
    }
}

QString Corvane::get_api_key() {
    QString key = env_value("OPENAI_API_KEY").trimmed();
    if (!key.isEmpty()) return key;

    const std::optional<QString> entered = openai_key_dialog();
    if (!entered) {
        message_box(BoxKind::Warning, tr("API Key Missing"), tr("OpenAI API key is required to continue."));
        close();
        return {};
    }
    try {
        save_api_key(*entered);
    } catch (const std::exception& e) {
        // The key still works for this run; the user learns it must be entered again next time.
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("The API key is used until Corvane closes, but it could not be saved: %1")
                        .arg(QString::fromStdString(e.what())));
    }
    return *entered;
}

std::optional<QString> Corvane::openai_key_dialog() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("openai_key_dialog"));
    dialog.setWindowTitle(tr("Enter New OpenAI API Key"));
    dialog.setFixedSize(400, 200);
    const Point at = centred_over(x(), y(), width(), height(), 400, 200);
    dialog.move(at.x, at.y);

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
    api_key = *entered;
    make_client();
    try {
        save_api_key(*entered);
    } catch (const std::exception& e) {
        message_box(BoxKind::Error, tr("Settings Error"),
                    tr("The new API key is used until Corvane closes, but it could not be saved: %1")
                        .arg(QString::fromStdString(e.what())));
        return;
    }
    message_box(BoxKind::Information, tr("API Key Updated"),
                tr("The OpenAI API Key has been updated successfully."));
}

void Corvane::make_client() {
    // Requests under way end as soon as the window starts going away (its destructor waits for the runs,
    // and must not sit out a slow answer from the service) or the user cancels the runs.
    OpenAIClientOptions options;
    options.cancel = requests_cancelled;
    options.chat_dialects = chat_dialects;
    client = make_openai_client(api_key.toStdString(), std::move(options));
}

}  // namespace corvane
