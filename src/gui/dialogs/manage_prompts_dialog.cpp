#include "gui/dialogs/manage_prompts_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "gui/message_boxes.h"
#include "gui/widgets/child_window.h"
#include "gui/widgets/rounded_button.h"

namespace corvane {
namespace {

const QString kDefault = QStringLiteral("Default");
constexpr int kMaxNameLength = 25;

void set_text_colour(QLabel* label, const char* colour) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

QPlainTextEdit* make_editor() {
    auto* editor = new QPlainTextEdit;
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the editor for the next control; prompts do not need tab characters.
    editor->setTabChangesFocus(true);
    return editor;
}

}  // namespace

ManagePromptsDialog::ManagePromptsDialog(QWidget* over, Settings& settings, MessageBoxes& boxes)
    : QObject(nullptr),
      settings_(settings),
      boxes_(boxes),
      dialog_(make_child_window(over, tr("Prompt Management"), Qt::Dialog)) {
    setParent(dialog_);
    dialog_->setObjectName(QStringLiteral("manage_prompts_dialog"));
    place_centred_over(dialog_, over, 800, 650);
    dialog_->setFixedSize(800, 650);
    dialog_->setWindowModality(Qt::ApplicationModal);

    auto* outer = new QVBoxLayout(dialog_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* main_frame = new QHBoxLayout;
    main_frame->setContentsMargins(10, 10, 10, 10);
    main_frame->setSpacing(10);
    outer->addLayout(main_frame, 1);

    main_frame->addWidget(create_left_panel());

    fill_prompt_list();
    const auto current = prompt_list_->findItems(settings_.current_prompt_name(), Qt::MatchExactly);
    if (!current.isEmpty()) select_row(prompt_list_->row(current.first()));

    main_frame->addWidget(create_right_panel(), 1);

    auto* bottom_bar = new QHBoxLayout;
    bottom_bar->setContentsMargins(10, 10, 10, 10);
    auto* save_and_exit_button = new RoundedButton(tr("Save Selection and Exit"));
    save_and_exit_button->setObjectName(QStringLiteral("save_and_exit_button"));
    bottom_bar->addWidget(save_and_exit_button);
    outer->addLayout(bottom_bar);

    connect(new_button_, &QPushButton::clicked, this, [this] { create_new_prompt(); });
    connect(delete_button_, &QPushButton::clicked, this, [this] { delete_current_prompt(); });
    connect(save_changes_button_, &QPushButton::clicked, this, [this] { save_content_changes(); });
    connect(save_and_exit_button, &QPushButton::clicked, this, [this] { save_and_exit(); });
    connect(prompt_list_, &QListWidget::itemSelectionChanged, this, [this] { on_prompt_select(); });
    // A click on the entry that was selected when the window opened changes no selection, yet it is how the
    // user picks that entry.
    connect(prompt_list_, &QListWidget::itemPressed, this, [this] {
        if (current_selected_prompt_.isEmpty()) on_prompt_select();
    });
    QTimer::singleShot(100, this, [this] { update_content(); });

    dialog_->show();
}

QWidget* ManagePromptsDialog::create_left_panel() {
    auto* left_panel = new QWidget;
    left_panel->setFixedWidth(200);
    auto* left = new QVBoxLayout(left_panel);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    auto* selection_frame = new QGroupBox(tr("Prompt Selection"));
    auto* selection_layout = new QVBoxLayout(selection_frame);
    selection_layout->setContentsMargins(5, 5, 5, 5);
    prompt_list_ = new QListWidget;
    prompt_list_->setObjectName(QStringLiteral("prompt_list"));
    prompt_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    prompt_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    selection_layout->addWidget(prompt_list_);
    left->addWidget(selection_frame, 1);
    auto* list_buttons = new QHBoxLayout;
    list_buttons->setSpacing(2);
    new_button_ = new QPushButton(tr("New Prompt"));
    delete_button_ = new QPushButton(tr("Delete"));
    list_buttons->addWidget(new_button_);
    list_buttons->addWidget(delete_button_);
    list_buttons->addStretch();
    left->addLayout(list_buttons);
    return left_panel;
}

QWidget* ManagePromptsDialog::create_right_panel() {
    right_panel_ = new QWidget;
    auto* right = new QVBoxLayout(right_panel_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(5);
    auto* content_frame = new QGroupBox(tr("Prompt Content"));
    auto* content_layout = new QVBoxLayout(content_frame);
    content_layout->setContentsMargins(5, 5, 5, 5);
    content_layout->setSpacing(5);
    edit_status_label_ = new QLabel;
    edit_status_label_->setObjectName(QStringLiteral("edit_status_label"));
    set_text_colour(edit_status_label_, "red");
    content_layout->addWidget(edit_status_label_, 0, Qt::AlignLeft);
    content_text_ = make_editor();
    content_text_->setObjectName(QStringLiteral("content_text"));
    content_layout->addWidget(content_text_, 1);
    right->addWidget(content_frame, 1);
    save_changes_button_ = new QPushButton(tr("Save Changes"));
    save_changes_button_->setEnabled(false);
    right->addWidget(save_changes_button_, 0, Qt::AlignRight);
    return right_panel_;
}

void ManagePromptsDialog::fill_prompt_list() {
    const QSignalBlocker blocker(prompt_list_);
    prompt_list_->clear();
    prompt_list_->addItem(kDefault);
    for (const auto& prompt : settings_.prompts())
        prompt_list_->addItem(QString::fromStdString(prompt.first));
}

void ManagePromptsDialog::select_row(int row) {
    const QSignalBlocker blocker(prompt_list_);
    prompt_list_->clearSelection();
    prompt_list_->setCurrentRow(row);
    prompt_list_->scrollToItem(prompt_list_->item(row));
}

void ManagePromptsDialog::on_prompt_select() {
    const auto selected = prompt_list_->selectedItems();
    if (!selected.isEmpty()) current_selected_prompt_ = selected.first()->text();
    update_content();
}

void ManagePromptsDialog::update_content() {
    if (current_selected_prompt_.isEmpty()) {
        // The entry shown is the one the editor's buttons act on; otherwise an edit of the prompt selected
        // when the window opened would be dropped by "Save Changes" without a word.
        const auto selected = prompt_list_->selectedItems();
        if (selected.isEmpty()) return;
        current_selected_prompt_ = selected.first()->text();
    }
    const QString name = current_selected_prompt_;
    content_text_->setReadOnly(false);
    content_text_->clear();
    if (name == kDefault) {
        content_text_->setPlainText(settings_.default_system_prompt());
        content_text_->setReadOnly(true);
        save_changes_button_->setEnabled(false);
        delete_button_->setEnabled(false);
        edit_status_label_->setText(tr("(Default prompt cannot be edited)"));
        set_text_colour(edit_status_label_, "red");
        return;
    }
    const auto found = settings_.prompts().find(name.toStdString());
    if (found != settings_.prompts().end())
        content_text_->setPlainText(QString::fromStdString(found->second));
    save_changes_button_->setEnabled(true);
    delete_button_->setEnabled(true);
    edit_status_label_->setText(name);
    set_text_colour(edit_status_label_, "blue");
}

void ManagePromptsDialog::save_content_changes() {
    if (current_selected_prompt_.isEmpty() || current_selected_prompt_ == kDefault) return;
    const QString text = content_text_->toPlainText().trimmed();
    if (text.isEmpty()) {
        boxes_.show(BoxKind::Error, tr("Error"), tr("Prompt content cannot be empty"), dialog_);
        return;
    }
    // A failed write has already been reported; claiming success after it would mislead.
    if (!store_prompt(current_selected_prompt_, text)) return;
    boxes_.show(BoxKind::Information, tr("Success"), tr("Prompt changes saved successfully"), dialog_);
}

void ManagePromptsDialog::create_new_prompt() {
    QWidget* window = make_child_window(dialog_, tr("Create New Prompt"), Qt::Dialog);
    window->setObjectName(QStringLiteral("create_new_prompt_window"));
    window->setWindowModality(Qt::ApplicationModal);
    place_centred_over(window, dialog_, 600, 400);
    new_prompt_window_ = window;

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* name_row = new QHBoxLayout;
    name_row->setContentsMargins(10, 10, 10, 10);
    name_row->setSpacing(5);
    name_row->addWidget(new QLabel(tr("Prompt Name:")));
    new_prompt_name_entry_ = new QLineEdit;
    new_prompt_name_entry_->setObjectName(QStringLiteral("new_prompt_name_entry"));
    name_row->addWidget(new_prompt_name_entry_, 1);
    layout->addLayout(name_row);

    auto* frame_margin = new QVBoxLayout;
    frame_margin->setContentsMargins(10, 5, 10, 5);
    auto* frame = new QGroupBox(tr("System Prompt"));
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(10, 10, 10, 10);
    new_prompt_text_ = make_editor();
    new_prompt_text_->setObjectName(QStringLiteral("new_prompt_text"));
    frame_layout->addWidget(new_prompt_text_);
    frame_margin->addWidget(frame);
    layout->addLayout(frame_margin, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 10, 10, 10);
    buttons->setSpacing(5);
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"));
    new_prompt_save_button_ = new QPushButton(tr("Save"));
    buttons->addWidget(cancel);
    buttons->addWidget(new_prompt_save_button_);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, window, &QWidget::close);
    connect(new_prompt_save_button_, &QPushButton::clicked, this, [this] { save_new_prompt(); });
    new_prompt_name_entry_->setFocus();
    window->show();
}

void ManagePromptsDialog::save_new_prompt() {
    QWidget* window = new_prompt_window_;
    const QString name = new_prompt_name_entry_->text().trimmed();
    const auto refuse = [&](const QString& text) { boxes_.show(BoxKind::Error, tr("Error"), text, window); };
    if (name.isEmpty()) return refuse(tr("Please enter a prompt name"));
    if (name.toUcs4().size() > kMaxNameLength) return refuse(tr("Prompt name must be 25 characters or less"));
    const QString text = new_prompt_text_->toPlainText().trimmed();
    if (text.isEmpty()) return refuse(tr("Please enter a system prompt"));

    store_prompt(name, text);

    fill_prompt_list();
    const auto matches = prompt_list_->findItems(name, Qt::MatchExactly);
    if (!matches.isEmpty()) select_row(prompt_list_->row(matches.first()));
    current_selected_prompt_ = name;
    update_content();
    window->close();
}

bool ManagePromptsDialog::write_selection(const QString& prompt_name) {
    try {
        settings_.save_prompt_to_env(prompt_name);
        return true;
    } catch (const std::exception& e) {
        boxes_.show(BoxKind::Error, tr("Error"),
                    tr("Failed to save the prompt selection: %1").arg(QString::fromStdString(e.what())),
                    dialog_);
        return false;
    }
}

void ManagePromptsDialog::delete_current_prompt() {
    const auto selected = prompt_list_->selectedItems();
    if (selected.isEmpty() || selected.first()->text() == kDefault) return;
    const QString name = selected.first()->text();
    if (!boxes_.show(BoxKind::Question, tr("Confirm Delete"),
                     tr("Are you sure you want to delete '%1'?").arg(name), dialog_))
        return;
    if (name == settings_.current_prompt_name()) {
        // The settings file must not go on naming a prompt that no longer exists; if it cannot be
        // rewritten, nothing is deleted.
        if (!write_selection(kDefault)) return;
        settings_.select_prompt(kDefault);
    }
    try {
        settings_.erase_prompt(name);
    } catch (const std::exception& e) {
        report_store_failure(e);
    }

    fill_prompt_list();
    current_selected_prompt_ = kDefault;
    select_row(0);
    update_content();
}

void ManagePromptsDialog::save_and_exit() {
    if (current_selected_prompt_.isEmpty()) {
        boxes_.show(BoxKind::Warning, tr("No Selection"), tr("Please select a prompt before saving"),
                    dialog_);
        return;
    }
    const QString name = current_selected_prompt_;
    if (name != kDefault) {
        const QString text = content_text_->toPlainText().trimmed();
        if (!text.isEmpty()) {
            store_prompt(name, text);
        }
    }
    if (!write_selection(name)) return;
    settings_.select_prompt(name);
    // Closing deletes this object along with its window; only locals are used from here on.
    MessageBoxes& boxes = boxes_;
    dialog_->close();
    boxes.show(BoxKind::Information, tr("Success"), tr("Now using prompt: %1").arg(name), nullptr);
}

bool ManagePromptsDialog::store_prompt(const QString& name, const QString& text) {
    try {
        settings_.put_prompt(name, text);
        return true;
    } catch (const std::exception& e) {
        report_store_failure(e);
        return false;
    }
}

void ManagePromptsDialog::report_store_failure(const std::exception& e) {
    boxes_.show(BoxKind::Error, tr("Error"),
                tr("Failed to save prompts: %1").arg(QString::fromStdString(e.what())), nullptr);
}

}  // namespace corvane
