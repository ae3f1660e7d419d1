/*
 * Lets the user pick, edit, create and delete prompts and tie them to applications by window
 * class. current_selected_prompt_ names the prompt that the editor, the application fields and the
 * save buttons act on; update_content() fills them from the settings for that name. Rebuilding the
 * list or selecting a row from code sends no selection signal, so such code sets the name and
 * calls update_content() itself. The saving paths first turn the fields into rules with
 * rules_from_fields(), which may refuse, and only then write the prompt's text, the rules and the
 * selection.
 */
#include "gui/dialogs/manage_prompts_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <iterator>

#include "core/class_entries.h"
#include "gui/message_boxes.h"
#include "gui/widgets/child_window.h"
#include "gui/widgets/rounded_button.h"

namespace corvane {
namespace {

// Not passed through tr(): list entries are read back as prompt names, compared with these
// constants and written to the settings, so a translated text would no longer match.
const QString kDefault = QStringLiteral("Default");
const QString kCommandPrompt = QLatin1String(Settings::kCommandPromptName);
const QString kTranscriptOnly = QLatin1String(kTranscriptOnlyPrompt);
// Counted in code points. The message in save_new_prompt() spells the number out, so the two have
// to change together.
constexpr int kMaxNameLength = 25;

// The voice commands' prompt edits by instruction, and "Transcript only" is no prompt at all: neither
// copy-edits an application's text.
bool takes_applications(const QString& name) {
    return name != kCommandPrompt && name != kTranscriptOnly;
}

// A field's classes, in lower case as rules hold them.
QStringList classes_in(const QString& field) {
    // The order typed is kept, while blanks and repeats are dropped: "Thunderbird, evolution,,
    // thunderbird" gives "thunderbird" and "evolution".
    QStringList classes;
    for (const QString& part : field.split(QLatin1Char(','))) {
        const QString app_class = QString::fromStdString(lower_class(part.trimmed().toStdString()));
        if (!app_class.isEmpty() && !classes.contains(app_class)) classes << app_class;
    }
    return classes;
}

// `rules` with `prompt` given to exactly `classes`: they leave whatever prompt they had, and the classes
// no longer named lose their rule.
void give_prompt(AppPrompts& rules, const QString& prompt, const QStringList& classes) {
    const std::string name = prompt.toStdString();
    // Erasing comes first; the other way round it would remove the rules just given. With xterm on
    // A and gimp on B, giving A to gimp alone drops xterm and moves gimp from B to A. erase()
    // returns the following rule, so the loop steps on only when it keeps one.
    for (auto rule = rules.begin(); rule != rules.end();)
        rule = rule->second == name ? rules.erase(rule) : std::next(rule);
    for (const QString& app_class : classes)
        rules[app_class.toStdString()] = name;
}

void set_text_colour(QLabel* label, const char* colour) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

// Wrapping falls back to breaking anywhere, so a long word without spaces still fits the width.
// The editor has no parent yet; the layout it is added to gives it one.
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

// The object starts without a parent because its window is made in the initialiser list; from
// setParent() on the window owns it. The panels have to be created before the connections below,
// which use the buttons and the list made there.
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
    // If the settings name a prompt that is not in the list, no row is selected and the editor
    // stays empty until the user picks one.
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
    // Fills the editor for the row selected above, since select_row() sends no signal and
    // current_selected_prompt_ is still empty. With this object as context, the timer does nothing
    // if the dialog is gone before it fires.
    QTimer::singleShot(100, this, [this] { update_content(); });

    dialog_->show();
}

// Creates prompt_list_, so it has to run before fill_prompt_list() and select_row(). The buttons
// are connected later, in the constructor.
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

// The save button starts disabled, as there is no prompt to save until update_content() has shown
// one.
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
    right->addWidget(create_application_fields());
    save_changes_button_ = new QPushButton(tr("Save Changes"));
    save_changes_button_->setEnabled(false);
    right->addWidget(save_changes_button_, 0, Qt::AlignRight);
    return right_panel_;
}

QWidget* ManagePromptsDialog::create_application_fields() {
    auto* fields = new QWidget;
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(5);
    // Each line carries the address of the member its entry goes into, so a single loop builds
    // both fields and sets both pointers. A further field needs only another line here, besides
    // its handling in show_application_fields() and rules_from_fields().
    const struct {
        QLineEdit** entry;
        const char* object_name;
        QString label;
        QString accessible_name;
        QString example;
    } lines[] = {
        {&applications_entry_, "applications_entry", tr("Use for applications:"), tr("Use for applications"),
         tr("e.g. thunderbird, evolution")},
        {&transcript_only_entry_, "transcript_only_entry", tr("No copy-edit for applications:"),
         tr("No copy-edit for applications"), tr("e.g. xterm, keepassxc")},
    };
    int row = 0;
    for (const auto& line : lines) {
        auto* label = new QLabel(line.label);
        auto* entry = new QLineEdit;
        entry->setObjectName(QLatin1String(line.object_name));
        entry->setAccessibleName(line.accessible_name);
        entry->setPlaceholderText(line.example);
        label->setBuddy(entry);
        grid->addWidget(label, row, 0);
        grid->addWidget(entry, row, 1);
        // Default's text cannot be saved, but its applications can.
        connect(entry, &QLineEdit::textEdited, this, [this] { save_changes_button_->setEnabled(true); });
        *line.entry = entry;
        ++row;
    }
    grid->setColumnStretch(1, 1);
    return fields;
}

// Splits the stored rules between the two fields. With thunderbird on "Mail" and xterm on
// "Transcript only", showing "Mail" puts thunderbird in the first field and xterm in the second.
// The second field is the same whichever prompt is shown; classes tied to other prompts appear in
// neither.
void ManagePromptsDialog::show_application_fields(const QString& name) {
    QStringList own;
    QStringList none;
    for (const auto& [app_class, prompt] : settings_.app_prompts()) {
        const QString shown = QString::fromStdString(app_class);
        if (prompt == kTranscriptOnlyPrompt)
            none << shown;
        else if (QString::fromStdString(prompt) == name)
            own << shown;
    }
    const bool takes = takes_applications(name);
    applications_entry_->setEnabled(takes);
    // setText() does not emit textEdited, so filling the fields from code does not enable "Save
    // Changes".
    applications_entry_->setText(takes ? own.join(QStringLiteral(", ")) : QString());
    // An example in a field that cannot be used would read as an offer.
    applications_entry_->setPlaceholderText(takes ? tr("e.g. thunderbird, evolution") : QString());
    transcript_only_entry_->setText(none.join(QStringLiteral(", ")));
}

// Turns both fields into a full set of rules without saving it. On a refused input it has already
// shown the reason and returns nothing, so callers just stop. The prompt's name is checked only
// when the first field names a class; a prompt with an unsuitable name can still be edited as long
// as it is tied to no application.
std::optional<AppPrompts> ManagePromptsDialog::rules_from_fields() {
    const QString name = current_selected_prompt_;
    // Voice Command takes no applications: its first field is disabled, and ignored here.
    const QStringList own =
        takes_applications(name) ? classes_in(applications_entry_->text()) : QStringList();
    const QStringList none = classes_in(transcript_only_entry_->text());
    const auto refuse = [this](const QString& text) {
        boxes_.show(BoxKind::Error, tr("Error"), text, dialog_);
        return std::nullopt;
    };
    // The setting separates its entries with ";" and a class from its prompt with "=".
    for (const QString& app_class : own + none) {
        if (app_class.contains(QLatin1Char('=')) || app_class.contains(QLatin1Char(';')))
            return refuse(
                tr("\"%1\" is not an application: a class holds no \"=\" and no \";\"").arg(app_class));
    }
    // A class can hold one rule only. If xterm stood in both fields, the second give_prompt()
    // below would silently win.
    for (const QString& app_class : own) {
        if (none.contains(app_class))
            return refuse(
                tr("%1 is named for this prompt and for no copy-edit; name it in one of the two only")
                    .arg(app_class));
    }
    // The setting would not give such a name back as it is.
    if (!own.isEmpty() && (name.contains(QLatin1Char(';')) || name != name.trimmed()))
        return refuse(tr("The prompt '%1' cannot be used for applications: its name holds \";\" or begins or "
                         "ends with a space")
                          .arg(name));
    // Starts from the stored rules, so that classes tied to other prompts keep theirs unless one
    // of the two fields now claims them.
    AppPrompts rules = settings_.app_prompts();
    if (takes_applications(name)) give_prompt(rules, name, own);
    give_prompt(rules, kTranscriptOnly, none);
    return rules;
}

// Unchanged rules count as stored and cause no write. After a failed write the box has been shown
// and the fields keep what was typed.
bool ManagePromptsDialog::store_rules(const AppPrompts& rules) {
    if (rules == settings_.app_prompts()) return true;
    try {
        settings_.save_app_prompts(rules);
    } catch (const std::exception& e) {
        boxes_.show(BoxKind::Error, tr("Error"),
                    tr("Failed to save the applications' prompts: %1\nThe change holds until Corvane ends.")
                        .arg(QString::fromStdString(e.what())),
                    dialog_);
        return false;
    }
    // Shows the rules as they are now held, so "XTerm, xterm" becomes a single lower-case entry.
    show_application_fields(current_selected_prompt_);
    return true;
}

void ManagePromptsDialog::fill_prompt_list() {
    // clear() could otherwise drop the selection with a signal and run on_prompt_select() on a
    // half-built list.
    const QSignalBlocker blocker(prompt_list_);
    prompt_list_->clear();
    // Default has to stay in row 0, because delete_current_prompt() selects it by that number.
    prompt_list_->addItem(kDefault);
    // Listed whether or not the stored prompts hold it; the loop below skips it so that it does
    // not appear twice.
    prompt_list_->addItem(kCommandPrompt);
    for (const auto& prompt : settings_.prompts()) {
        const QString name = QString::fromStdString(prompt.first);
        if (name != kCommandPrompt) prompt_list_->addItem(name);
    }
}

// Moves the selection without a signal, so on_prompt_select() does not run. A caller that wants
// the editor to follow sets current_selected_prompt_ and calls update_content().
void ManagePromptsDialog::select_row(int row) {
    const QSignalBlocker blocker(prompt_list_);
    prompt_list_->clearSelection();
    prompt_list_->setCurrentRow(row);
    prompt_list_->scrollToItem(prompt_list_->item(row));
}

void ManagePromptsDialog::on_prompt_select() {
    const auto selected = prompt_list_->selectedItems();
    // An empty selection keeps the prompt shown before, so the buttons go on acting on a known
    // name.
    if (!selected.isEmpty()) current_selected_prompt_ = selected.first()->text();
    update_content();
}

// Reads text and fields from the settings again, which replaces whatever the editor held. Run it
// after current_selected_prompt_ or the stored prompts change.
void ManagePromptsDialog::update_content() {
    if (current_selected_prompt_.isEmpty()) {
        // The entry shown is the one the editor's buttons act on; otherwise an edit of the prompt selected
        // when the window opened would be dropped by "Save Changes" without a word.
        const auto selected = prompt_list_->selectedItems();
        if (selected.isEmpty()) return;
        current_selected_prompt_ = selected.first()->text();
    }
    const QString name = current_selected_prompt_;
    // Undoes the read-only state left behind when Default was shown before.
    content_text_->setReadOnly(false);
    content_text_->clear();
    show_application_fields(name);
    if (name == kDefault) {
        content_text_->setPlainText(settings_.default_system_prompt());
        content_text_->setReadOnly(true);
        // Stays off until one of the application fields is edited, since these are all that can be
        // saved for Default.
        save_changes_button_->setEnabled(false);
        delete_button_->setEnabled(false);
        edit_status_label_->setText(tr("(Default prompt cannot be edited)"));
        set_text_colour(edit_status_label_, "red");
        return;
    }
    const bool is_command = name == kCommandPrompt;
    // Voice Command's text comes from its own getter and not from this lookup. A name that is not
    // stored leaves the editor blank.
    const auto found = settings_.prompts().find(name.toStdString());
    if (is_command)
        content_text_->setPlainText(settings_.command_prompt());
    else if (found != settings_.prompts().end())
        content_text_->setPlainText(QString::fromStdString(found->second));
    save_changes_button_->setEnabled(true);
    // Voice commands always need a prompt; the shipped one is where the user's edits start from.
    delete_button_->setEnabled(!is_command);
    edit_status_label_->setText(
        is_command ? tr("Voice Command (carries out voice commands, never copy-edits)") : name);
    set_text_colour(edit_status_label_, "blue");
}

void ManagePromptsDialog::save_content_changes() {
    if (current_selected_prompt_.isEmpty()) return;
    // The fields are checked before anything is written, so a refused class leaves the prompt's
    // text unsaved as well.
    const std::optional<AppPrompts> rules = rules_from_fields();
    if (!rules) return;
    if (current_selected_prompt_ == kDefault) {
        if (!store_rules(*rules)) return;
        // Off again until the next edit of an application field.
        save_changes_button_->setEnabled(false);
        boxes_.show(BoxKind::Information, tr("Success"), tr("Applications saved successfully"), dialog_);
        return;
    }
    const QString text = content_text_->toPlainText().trimmed();
    if (text.isEmpty()) {
        boxes_.show(BoxKind::Error, tr("Error"), tr("Prompt content cannot be empty"), dialog_);
        return;
    }
    // A failed write has already been reported; claiming success after it would mislead.
    if (!store_prompt(current_selected_prompt_, text) || !store_rules(*rules)) return;
    boxes_.show(BoxKind::Information, tr("Success"), tr("Prompt changes saved successfully"), dialog_);
}

// Only builds and shows the window; save_new_prompt() reads the entries through the members set
// here. The window is application-modal, so "New Prompt" cannot be clicked again while it is open
// and the members refer to a single window.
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

// Each refusal shows its reason over this window and returns, which leaves the window open with
// what was typed.
void ManagePromptsDialog::save_new_prompt() {
    QWidget* window = new_prompt_window_;
    const QString name = new_prompt_name_entry_->text().trimmed();
    const auto refuse = [&](const QString& text) { boxes_.show(BoxKind::Error, tr("Error"), text, window); };
    if (name.isEmpty()) return refuse(tr("Please enter a prompt name"));
    // toUcs4() counts code points, so an emoji outside the basic plane counts as one where
    // QString::size() would count two. A name of 25 passes and one of 26 is refused.
    if (name.toUcs4().size() > kMaxNameLength) return refuse(tr("Prompt name must be 25 characters or less"));
    // In the rules this name stands for no copy-edit, so a prompt called the same could not be
    // told apart from it.
    if (name == kTranscriptOnly)
        return refuse(
            tr("\"Transcript only\" means no copy-edit for an application; please choose another name"));
    const QString text = new_prompt_text_->toPlainText().trimmed();
    if (text.isEmpty()) return refuse(tr("Please enter a system prompt"));

    store_prompt(name, text);

    // The rebuilt list has lost its selection, and select_row() sends no signal, so the name and
    // the editor are brought up to date by hand.
    fill_prompt_list();
    const auto matches = prompt_list_->findItems(name, Qt::MatchExactly);
    if (!matches.isEmpty()) select_row(prompt_list_->row(matches.first()));
    current_selected_prompt_ = name;
    update_content();
    window->close();
}

// Writes the choice to the settings file only. Callers go on to select_prompt() only when this
// returns true, so a failed write leaves the session's choice as it was.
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
    // Default and Voice Command always stay in the list, so they are turned away here as well as
    // by the disabled button.
    if (selected.isEmpty() || selected.first()->text() == kDefault ||
        selected.first()->text() == kCommandPrompt)
        return;
    // The name is copied because fill_prompt_list() deletes the list's items further down.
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

    // Runs after a failed erase too, so the list shows what the settings hold now. The editor
    // moves to Default, the one entry that is there whatever was deleted.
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
    // A local copy, as it is still needed for the message after the window has closed.
    const QString name = current_selected_prompt_;
    // This entry can be selected for editing but not as the prompt for copy-editing, so the window
    // stays open for another choice.
    if (name == kCommandPrompt) {
        boxes_.show(BoxKind::Warning, tr("Not a Copy-Editing Prompt"),
                    tr("Voice Command is the prompt voice commands are carried out under; it does not "
                       "copy-edit. Please select another prompt for copy-editing."),
                    dialog_);
        return;
    }
    // Checked before the first write, so a refused field leaves text, rules and selection
    // untouched.
    const std::optional<AppPrompts> rules = rules_from_fields();
    if (!rules) return;
    if (name != kDefault) {
        const QString text = content_text_->toPlainText().trimmed();
        // An emptied editor does not stop the exit: the stored text stays as it is. "Save Changes"
        // refuses an empty text instead.
        if (!text.isEmpty()) {
            store_prompt(name, text);
        }
    }
    // The rules hold for the session even when they cannot be written, so the choice goes on as the
    // prompt's text does.
    store_rules(*rules);
    // If the choice cannot be written, the window stays open and the session keeps its earlier
    // prompt.
    if (!write_selection(name)) return;
    settings_.select_prompt(name);
    // Closing deletes this object along with its window; only locals are used from here on.
    MessageBoxes& boxes = boxes_;
    dialog_->close();
    // The box gets no window to belong to, because dialog_ has just been closed.
    boxes.show(BoxKind::Information, tr("Success"), tr("Now using prompt: %1").arg(name), nullptr);
}

// Reports a failed write itself, so callers need no message of their own and use the result only
// to decide whether to go on.
bool ManagePromptsDialog::store_prompt(const QString& name, const QString& text) {
    try {
        settings_.put_prompt(name, text);
        return true;
    } catch (const std::exception& e) {
        report_store_failure(e);
        return false;
    }
}

// Shared by store_prompt() and delete_current_prompt(), so a failed deletion is reported in the
// same words as a failed save.
void ManagePromptsDialog::report_store_failure(const std::exception& e) {
    boxes_.show(BoxKind::Error, tr("Error"),
                tr("Failed to save prompts: %1").arg(QString::fromStdString(e.what())), nullptr);
}

}  // namespace corvane
