/*
 * Builds the window where the user edits languages, model names, vocabulary and replacements, and
 * writes them back on "Save Changes". The constructor fills the fields from the settings, shows
 * the window, and offers model names as completions once a list is there. Edits stay in the
 * widgets, with the chooser's entry mirrored in `language_var_`, until save_model_settings()
 * checks them, writes them and only then changes the settings in memory. A failed check or write
 * leaves the window open with what was typed.
 */
#include "gui/dialogs/adjust_models_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "core/model_notices.h"
#include "core/openai_wire.h"
#include "core/replacements.h"
#include "gui/message_boxes.h"
#include "gui/widgets/child_window.h"
#include "gui/widgets/link_label.h"
#include "gui/widgets/rounded_button.h"

namespace corvane {
namespace {

// The macro only marks the text for the translation tools; create_dialog() passes it to tr() when
// the label is made. The context named here has to stay the class's full name, or tr() finds no
// translation.
const char* const kInstructions = QT_TRANSLATE_NOOP(
    "corvane::AdjustModelsDialog",
    "How to use language settings:\n"
    "\n"
    "• Auto Detect: Whisper will automatically detect the spoken language\n"
    "• Specific Language: Select a language to optimize transcription accuracy\n"
    "• Several Languages: Select one and name the others below; gpt-transcribe then expects any of them, "
    "other models detect the language\n"
    "\n"
    "How to find and set model names:\n"
    "\n"
    "Ensure you input model names exactly as they appear in the OpenAI documentation, considering they are "
    "case-sensitive. Incorrect model names may cause the application to malfunction due to an inability to "
    "perform relevant functions. As of this implementation, gpt-transcribe is the current transcription "
    "model. For copyediting, gpt-5.4 is the more capable model but is more expensive; gpt-5.4-mini offers a "
    "fast, cost-effective alternative that remains well suited to copyediting tasks. This information will "
    "help you optimise performance and cost. When the service retires a model you use, Corvane offers to "
    "switch to its successor. We've added the ability to change models to future proof the app and give "
    "users more control.");

// The label has no parent yet: the layout it is added to gives it one, and with it an owner.
QLabel* small_grey_label(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSize(9);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #4B4B4B;"));
    return label;
}

// The model id, which is what a chosen completion puts in the entry; the list shows the id with its date.
constexpr int kModelIdRole = Qt::UserRole + 1;

// Completions of an entry that stays free text: any part of an id matches, whatever its case.
QCompleter* model_completer(QLineEdit* entry) {
    // The entry is parent to both the completer and its list, so they go when the entry does. The
    // list starts empty and fill_completions() fills it later.
    auto* completer = new QCompleter(new QStandardItemModel(entry), entry);
    completer->setCompletionRole(kModelIdRole);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    entry->setCompleter(completer);
    return completer;
}

// `wanted` picks the ids that suit one entry, so a single list from the service serves both
// entries.
void fill_completions(QCompleter* completer, const std::vector<ListedModel>& models,
                      bool (*wanted)(const std::string&)) {
    // The cast holds because model_completer() gives each completer a QStandardItemModel.
    auto* list = static_cast<QStandardItemModel*>(completer->model());
    // Emptied first, since the list may be offered twice, once from what is already known and once
    // from the fetch; the ids would otherwise show double.
    list->clear();
    for (const ListedModel& model : models) {
        if (!wanted(model.id)) continue;
        const QString id = QString::fromStdString(model.id);
        auto* item = new QStandardItem(model.shutdown_date.empty()
                                           ? id
                                           : AdjustModelsDialog::tr("%1 (shuts down %2)")
                                                 .arg(id, QString::fromStdString(model.shutdown_date)));
        // Matching and insertion both use this role, so choosing an item shown as "name (shuts
        // down date)" puts only "name" in the entry.
        item->setData(id, kModelIdRole);
        item->setEditable(false);
        list->appendRow(item);
    }
    list->sort(0);
}

}  // namespace

AdjustModelsDialog::AdjustModelsDialog(QWidget* over, Settings& settings, MessageBoxes& boxes,
                                       ModelChecks& checks)
    : QObject(nullptr),
      settings_(settings),
      boxes_(boxes),
      checks_(checks),
      over_(over),
      dialog_(make_child_window(over, tr("Adjust AI Models"), Qt::Window)) {
    // From here the window owns this object and deletes it with itself. The base could not be
    // given that parent at once, since a base is constructed before the member `dialog_` exists.
    setParent(dialog_);
    dialog_->setObjectName(QStringLiteral("adjust_models_dialog"));
    center_dialog();
    // Has to run before models are offered, since it makes the two completers that offer_models()
    // fills.
    create_dialog();
    show_untransient(dialog_);
    // The list comes in the background: the dialog is usable at once, and without it (offline, or a
    // service that has no list) the entries are plain text fields.
    if (checks_.listed_models()) offer_models(*checks_.listed_models());
    // The answer may come after the window is gone. The guarded pointer is then null and the
    // callback does nothing, where a captured `this` would dangle.
    QPointer<AdjustModelsDialog> self(this);
    checks_.fetch_model_list([self](const std::optional<std::vector<ListedModel>>& models) {
        if (self && models) self->offer_models(*models);
    });
}

// Needs both completers to exist. It may be called again with a newer list, which replaces the
// earlier one.
void AdjustModelsDialog::offer_models(const std::vector<ListedModel>& models) {
    fill_completions(transcription_completer_, models, &is_transcription_model);
    fill_completions(ai_completer_, models, &is_chat_model);
}

// Reads the settings and not the entries, so it tells of the new vocabulary only when called after
// set_models(). It shows nothing when no entry is left out.
void AdjustModelsDialog::note_left_out_keywords() {
    const ModelChoice& models = settings_.models();
    const QStringList entries =
        keywords_left_out(models.transcription_model, models.transcription_vocabulary);
    if (entries.isEmpty()) return;
    boxes_.show(BoxKind::Information, tr("Vocabulary"),
                tr("These entries are sent to %1 in the prompt only, not as keywords, since a "
                   "keyword may not hold <, > or a line break:\n\n")
                        .arg(models.transcription_model) +
                    entries.join(QLatin1Char('\n')),
                dialog_);
}

void AdjustModelsDialog::center_dialog() {
    place_centred_over(dialog_, over_, 450, 600);
}

// Fills the chooser and the field for other languages from the one comma-separated setting;
// save_model_settings() joins them again.
QGroupBox* AdjustModelsDialog::create_language_frame() {
    auto* language_frame = new QGroupBox(tr("Whisper Language Settings"));
    auto* language_layout = new QVBoxLayout(language_frame);
    language_layout->setContentsMargins(5, 5, 5, 5);
    language_layout->setSpacing(0);
    language_layout->addSpacing(5);
    language_layout->addWidget(new QLabel(tr("Select Language:")), 0, Qt::AlignLeft);
    language_combo_ = new QComboBox;
    language_combo_->setObjectName(QStringLiteral("language_combo"));
    for (const Language& language : languages_)
        language_combo_->addItem(language_entry(QString::fromLatin1(language.code)));
    // A setting of several languages shows its first in the chooser and the others below it.
    const QStringList codes = settings_.models().whisper_language.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // "de,fr" puts "de" in the chooser and "fr" in the field below. With a single code the setting
    // goes to the chooser whole and the field stays empty.
    const bool several = codes.size() > 1;
    // A code the table lacks (set by hand in the settings file) gets an entry of its own, next to automatic
    // detection, so that saving without touching the chooser keeps it.
    language_var_ = language_entry(several ? codes.front().trimmed() : settings_.models().whisper_language);
    if (language_combo_->findText(language_var_) < 0) language_combo_->insertItem(1, language_var_);
    // The search cannot fail here, because an entry that was not found has just been inserted.
    language_combo_->setCurrentIndex(language_combo_->findText(language_var_));
    // Connected after the first selection, as `language_var_` already holds that entry; from here
    // on it follows the user's choice.
    connect(language_combo_, &QComboBox::currentTextChanged, this,
            [this](const QString& entry) { language_var_ = entry; });
    language_layout->addWidget(language_combo_);
    language_layout->addSpacing(5);
    language_layout->addWidget(new QLabel(tr("Other Languages (optional):")), 0, Qt::AlignLeft);
    QStringList others;
    for (const QString& code : codes.mid(1))
        others << code.trimmed();
    more_languages_entry_ = new QLineEdit(several ? language_names(others) : QString());
    more_languages_entry_->setObjectName(QStringLiteral("more_languages_entry"));
    language_layout->addWidget(more_languages_entry_);
    language_layout->addWidget(small_grey_label(tr("Also spoken, comma-separated, e.g., German, French")), 0,
                               Qt::AlignLeft);
    language_layout->addSpacing(5);

    return language_frame;
}

// Makes the two model entries with their still empty completers. Both entries take free text, so a
// model that no list names can be typed as well.
QGroupBox* AdjustModelsDialog::create_model_frame() {
    auto* model_frame = new QGroupBox(tr("AI Model Settings"));
    auto* model_layout = new QVBoxLayout(model_frame);
    model_layout->setContentsMargins(5, 5, 5, 5);
    model_layout->setSpacing(0);
    model_layout->addSpacing(5);
    model_layout->addWidget(new QLabel(tr("OpenAI Transcription Model:")), 0, Qt::AlignLeft);
    transcription_entry_ = new QLineEdit(settings_.models().transcription_model);
    transcription_entry_->setObjectName(QStringLiteral("transcription_entry"));
    transcription_completer_ = model_completer(transcription_entry_);
    model_layout->addWidget(transcription_entry_);
    model_layout->addWidget(small_grey_label(tr("e.g., gpt-transcribe")), 0, Qt::AlignLeft);
    model_layout->addSpacing(10);
    live_transcription_check_ = new QCheckBox(tr("Show words as I speak (live transcription)"));
    live_transcription_check_->setObjectName(QStringLiteral("live_transcription_check"));
    live_transcription_check_->setChecked(settings_.models().live_transcription);
    model_layout->addWidget(live_transcription_check_, 0, Qt::AlignLeft);
    // The live session costs several times a file's transcription: the price is said before it is chosen,
    // to the eye and to a screen reader.
    auto* live_price =
        small_grey_label(tr("$0.017 a minute, about four times the $0.0045 of the recorded file"));
    live_price->setObjectName(QStringLiteral("live_transcription_price"));
    live_price->setWordWrap(true);
    live_transcription_check_->setAccessibleDescription(live_price->text());
    model_layout->addWidget(live_price);
    model_layout->addSpacing(10);
    model_layout->addWidget(new QLabel(tr("OpenAI Copyediting Model:")), 0, Qt::AlignLeft);
    ai_entry_ = new QLineEdit(settings_.models().ai_model);
    ai_entry_->setObjectName(QStringLiteral("ai_entry"));
    ai_completer_ = model_completer(ai_entry_);
    model_layout->addWidget(ai_entry_);
    model_layout->addWidget(small_grey_label(tr("e.g., gpt-5.4-mini, gpt-5.4")), 0, Qt::AlignLeft);

    return model_frame;
}

// The vocabulary is shown as one line of text and the replacements as the text the settings hold,
// not as parsed rules, so the user gets back the lines as they were written.
QGroupBox* AdjustModelsDialog::create_words_frame() {
    auto* words_frame = new QGroupBox(tr("Vocabulary and Replacements"));
    auto* words_layout = new QVBoxLayout(words_frame);
    words_layout->setContentsMargins(5, 5, 5, 5);
    words_layout->setSpacing(0);
    words_layout->addSpacing(5);
    words_layout->addWidget(new QLabel(tr("Vocabulary:")), 0, Qt::AlignLeft);
    vocabulary_entry_ = new QLineEdit(settings_.models().transcription_vocabulary);
    vocabulary_entry_->setObjectName(QStringLiteral("vocabulary_entry"));
    words_layout->addWidget(vocabulary_entry_);
    words_layout->addWidget(
        small_grey_label(tr("Names and words, comma-separated, e.g., Corvane, Kubernetes, Ng")), 0,
        Qt::AlignLeft);
    words_layout->addSpacing(10);
    words_layout->addWidget(new QLabel(tr("Replacements:")), 0, Qt::AlignLeft);
    replacements_edit_ = new QPlainTextEdit(settings_.replacements_text());
    replacements_edit_->setObjectName(QStringLiteral("replacements_edit"));
    // Without wrapping, each rule stays on one visible line, so the line numbers in the box about
    // invalid replacements can be counted by eye.
    replacements_edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next field instead of typing a tab, so the keyboard can leave the
    // editor.
    replacements_edit_->setTabChangesFocus(true);
    // Four lines of the editor's own font and 12 pixels more; longer texts scroll inside it.
    replacements_edit_->setFixedHeight(replacements_edit_->fontMetrics().lineSpacing() * 4 + 12);
    if (!settings_.replacements_unreadable().isEmpty()) {
        // Read-only is also the mark save_model_settings() goes by: it then neither checks nor
        // writes the replacements, and the file it could not show is not replaced by an empty
        // text.
        replacements_edit_->setReadOnly(true);
        const QString why = settings_.replacements_unreadable() +
                            tr(". The file is kept as it is; correct or remove it and restart "
                               "Corvane to change the replacements here.");
        replacements_edit_->setPlaceholderText(why);
        replacements_edit_->setToolTip(why);
    }
    words_layout->addWidget(replacements_edit_);
    words_layout->addWidget(
        small_grey_label(tr("One per line, e.g., teh => the (whole words, case as given)")), 0,
        Qt::AlignLeft);

    return words_frame;
}

// Makes every widget that offer_models() and save_model_settings() use later, so neither may run
// before it.
void AdjustModelsDialog::create_dialog() {
    // The window keeps its size; what does not fit in it scrolls.
    auto* outer = new QVBoxLayout(dialog_);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("adjust_models_scroll"));
    // The fields inside take the focus in turn; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The contents take the width of the view, which is needed as the horizontal scroll bar is
    // switched off: what stuck out at the side could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* contents = new QWidget;
    scroll->setWidget(contents);
    auto* layout = new QVBoxLayout(contents);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);

    // A braced list is evaluated from left to right, so the frames are made, and stand in the
    // window, in the order written here.
    for (QGroupBox* frame : {create_language_frame(), create_model_frame(), create_words_frame()}) {
        layout->addWidget(frame);
        layout->addSpacing(10);
    }

    layout->addSpacing(10);
    auto* save = new RoundedButton(tr("Save Changes"));
    save->setObjectName(QStringLiteral("save_changes_button"));
    save->setMinimumWidth(140);
    // The result is not needed here: on failure a box has already told the user and the window is
    // still open.
    connect(save, &QPushButton::clicked, this, [this] { save_model_settings(); });
    layout->addWidget(save, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* link =
        new LinkLabel(tr("View Available OpenAI Models and Pricing"), QUrl(QLatin1String(kModelsPricingUrl)));
    link->setObjectName(QStringLiteral("models_pricing_link"));
    layout->addWidget(link, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* instructions = small_grey_label(tr(kInstructions));
    instructions->setObjectName(QStringLiteral("instructions"));
    // The long paragraphs have to wrap, since there is no scrolling sideways.
    instructions->setWordWrap(true);
    instructions->setMaximumWidth(430);
    instructions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(instructions, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    // When the window is made taller than its contents, the spare height collects below the
    // instructions instead of spreading between the frames.
    layout->addStretch();
}

// Runs `write` at once and reports whether it went through. A std::exception becomes an error box,
// its text put in place of the %1 that `failure` has to contain; an exception of another type is
// not caught.
bool AdjustModelsDialog::written(const QString& failure, const std::function<void()>& write) {
    try {
        write();
        return true;
    } catch (const std::exception& e) {
        boxes_.show(BoxKind::Error, tr("Settings Error"), failure.arg(QString::fromStdString(e.what())),
                    nullptr);
        return false;
    }
}

// The order matters: both checks that need the user's correction come before anything is written,
// then the replacements are written, then the models, and only after that do the settings in
// memory change. True means that all of it was done and the window closed. When writing the models
// fails, replacements written just before stay written.
bool AdjustModelsDialog::save_model_settings() {
    QString code = language_code_from_entry(language_var_);
    QStringList unknown;
    // Names that are not recognised are collected in `unknown`. Saving stops on them instead of
    // dropping them, so a misspelt language is not lost unnoticed.
    const QStringList more = language_codes(more_languages_entry_->text(), unknown);
    if (!unknown.isEmpty()) {
        boxes_.show(BoxKind::Warning, tr("Unknown Languages"),
                    tr("Corvane does not know these languages; name them as the list above does, or "
                       "by their two-letter codes, and save again:\n\n") +
                        unknown.join(QLatin1Char('\n')),
                    dialog_);
        return false;
    }
    if (!more.isEmpty()) {
        QStringList all;
        // Automatic detection is no language and has no place in a list of them: "auto" with "fr"
        // below it is saved as "fr", and the chooser shows French when the window is opened next.
        if (code != QLatin1String("auto")) all << code;
        for (const QString& other : more) {
            // Doubles are dropped and the chooser's code stays in front: "de" with "fr" and "de"
            // below gives "de,fr". The front place matters, since create_language_frame() puts the
            // first code in the chooser.
            if (!all.contains(other)) all << other;
        }
        code = all.join(QLatin1Char(','));
    }
    const QString transcription = transcription_entry_->text();
    const QString ai = ai_entry_->text();
    const QString vocabulary = vocabulary_entry_->text();
    if (!replacements_edit_->isReadOnly()) {
        const QString text = replacements_edit_->toPlainText();
        // Parsed only to find the problems. The rules are thrown away and the text is saved as
        // typed, blank lines included.
        const ReplacementRules parsed = parse_replacements(text);
        if (!parsed.problems.empty()) {
            QStringList lines;
            for (const ReplacementProblem& problem : parsed.problems)
                lines << describe_problem_for_user(problem);
            boxes_.show(BoxKind::Warning, tr("Invalid Replacements"),
                        tr("Each replacement is one line \"wrong => right\". Please correct "
                           "these lines and save again:\n\n") +
                            lines.join(QLatin1Char('\n')),
                        dialog_);
            return false;
        }
        // An unchanged text is not written again. The lambda may capture by reference because
        // written() calls it before it returns.
        if (text != settings_.replacements_text() &&
            !written(tr("Failed to save the replacements: %1"), [&] { settings_.save_replacements(text); })) {
            return false;
        }
    }
    // Filled by position: transcription model, copyediting model, language, vocabulary. All four
    // are strings, so a changed order would still compile and save them under each other's names.
    ModelChoice chosen{transcription, ai, code, vocabulary};
    chosen.live_transcription = live_transcription_check_->isChecked();
    // Named in the settings file only; the window keeps what is there.
    chosen.live_transcription_model = settings_.models().live_transcription_model;
    if (!written(tr("Failed to save the model settings: %1"), [&] { settings_.save_models(chosen); }))
        return false;
    // Reached only when the write went through, so a failed one leaves the running program with
    // its former choice. It has to come before note_left_out_keywords(), which reads the settings.
    settings_.set_models(chosen);
    checks_.check_models_in_background();
    // Shown while the window is still open, since the box has it as its parent; closing comes
    // last.
    note_left_out_keywords();
    dialog_->close();
    return true;
}

}  // namespace corvane
