// The "Prompt Management" window: lists, shows, edits, creates and deletes custom system prompts, edits the
// voice commands' prompt, chooses the prompt used for copy-editing, and which applications get a prompt of
// their own or no copy-edit at all (APP_PROMPTS). Every change to a prompt is written to the store at once.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

#include "app/settings.h"

namespace corvane {

class MessageBoxes;

// Lives as a child of its window, so it goes when the window is closed (or with the main window).
class ManagePromptsDialog : public QObject {
    Q_OBJECT
  public:
    // Boxes belong to `over`, the window the dialog is centred over and closes with.
    ManagePromptsDialog(QWidget* over, Settings& settings, MessageBoxes& boxes);

    void on_prompt_select();
    void update_content();
    void save_content_changes();
    void create_new_prompt();
    void delete_current_prompt();
    void save_and_exit();
    // No entry is the one the buttons act on, as before the first selection.
    void forget_selection() { current_selected_prompt_.clear(); }

    // What the window shows, for the tests.
    QWidget* dialog() const { return dialog_; }
    const QString& current_selected_prompt() const { return current_selected_prompt_; }
    QListWidget* prompt_list() const { return prompt_list_; }
    QPushButton* new_button() const { return new_button_; }
    QPushButton* delete_button() const { return delete_button_; }
    QLabel* edit_status_label() const { return edit_status_label_; }
    QPlainTextEdit* content_text() const { return content_text_; }
    QPushButton* save_changes_button() const { return save_changes_button_; }
    // The classes whose text the selected prompt copy-edits, and those that get no copy-edit.
    QLineEdit* applications_entry() const { return applications_entry_; }
    QLineEdit* transcript_only_entry() const { return transcript_only_entry_; }
    QWidget* new_prompt_window() const { return new_prompt_window_; }
    QLineEdit* new_prompt_name_entry() const { return new_prompt_name_entry_; }
    QPlainTextEdit* new_prompt_text() const { return new_prompt_text_; }
    QPushButton* new_prompt_save_button() const { return new_prompt_save_button_; }

  private:
    // Adds or changes a prompt in the store; a failed write is reported and gives false.
    bool store_prompt(const QString& name, const QString& text);
    void report_store_failure(const std::exception& e);
    void save_new_prompt();
    // "Default" first, then the store's names; the selection is cleared and the selection handler not run.
    // The prompt list with its two buttons; the selected prompt's text with its Save button.
    QWidget* create_left_panel();
    QWidget* create_right_panel();
    // The two applications lines under the editor.
    QWidget* create_application_fields();
    // The rules naming `name` and those naming "Transcript only", as the fields show them.
    void show_application_fields(const QString& name);
    // The rules as the fields have them for the selected prompt; a box says why when they cannot be used.
    std::optional<AppPrompts> rules_from_fields();
    // Keeps `rules` when they differ from the settings'; a failed write is reported and gives false.
    bool store_rules(const AppPrompts& rules);
    void fill_prompt_list();
    void select_row(int row);
    bool write_selection(const QString& prompt_name);

    Settings& settings_;
    MessageBoxes& boxes_;
    QWidget* dialog_;
    QString current_selected_prompt_;
    QListWidget* prompt_list_ = nullptr;
    QPushButton* new_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QWidget* right_panel_ = nullptr;
    QLabel* edit_status_label_ = nullptr;
    QPlainTextEdit* content_text_ = nullptr;
    QPushButton* save_changes_button_ = nullptr;
    QLineEdit* applications_entry_ = nullptr;
    QLineEdit* transcript_only_entry_ = nullptr;
    // The "Create New Prompt" window while it is open.
    QPointer<QWidget> new_prompt_window_;
    QLineEdit* new_prompt_name_entry_ = nullptr;
    QPlainTextEdit* new_prompt_text_ = nullptr;
    QPushButton* new_prompt_save_button_ = nullptr;
};

}  // namespace corvane
