/*
 * Shows the stored dictations through a list model that pages through the store, and acts on the
 * one the user picks. The view asks the model for further rows as it scrolls; a search or a
 * History::changed signal empties the model and reads from the newest entry again. Copy, insert,
 * send again and delete start from chosen(), which copies the current entry out of the model, so a
 * reload during the action cannot invalidate it. show_chosen() brings the text pane and the
 * buttons in line with the current row and has to run after a change of rows or selection.
 */
#include "gui/dialogs/history_window.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QVBoxLayout>

#include "base/console.h"
#include "gui/widgets/child_window.h"

namespace corvane {
namespace {

// Rows read from the store at a time: more than a window shows, few enough to read in a blink.
constexpr int kPage = 200;
// How much of a text a row shows.
constexpr int kPreview = 160;

// An edit that is present wins over the transcript, even an empty one. An entry with neither gives
// an empty string, which callers treat as having no text.
QString text_of(const HistoryEntry& entry) {
    if (entry.edit) return *entry.edit;
    return entry.transcript.value_or(QString());
}

// A mode other than the two named here is labelled as a transcript.
QString mode_label(const QString& mode) {
    if (mode == QLatin1String("edit")) return HistoryWindow::tr("AI Edit");
    if (mode == QLatin1String("command")) return HistoryWindow::tr("Voice Command");
    return HistoryWindow::tr("Transcript");
}

// The flag is tested first, so the target is read only for a delivery that took place. "clipboard"
// and "window" have labels of their own; another value goes into the label as it is.
QString delivery_label(const HistoryEntry& entry) {
    if (!entry.delivered) return HistoryWindow::tr("Not delivered");
    if (entry.delivered_to == QLatin1String("clipboard")) return HistoryWindow::tr("Copied");
    if (entry.delivered_to == QLatin1String("window")) return HistoryWindow::tr("Shown");
    return HistoryWindow::tr("Pasted into %1").arg(entry.delivered_to);
}

QString row_text(const HistoryEntry& entry) {
    const QString when = QDateTime::fromMSecsSinceEpoch(entry.time_ms)
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // simplified() turns line breaks into spaces, so the preview is one line and each row has two,
    // which suits the view's uniform item sizes. A text of 161 UTF-16 units is cut to 160 and gets
    // an ellipsis; one of 160 stays whole.
    QString preview = text_of(entry).simplified();
    if (preview.isEmpty()) preview = HistoryWindow::tr("(no text: the take was not transcribed)");
    if (preview.size() > kPreview) preview = preview.left(kPreview) + QStringLiteral("…");
    // The four values go in with one arg() call, so a "%4" inside a delivery target is not taken
    // for a place to fill.
    return QStringLiteral("%1 · %2 · %3\n%4")
        .arg(when, mode_label(entry.mode), delivery_label(entry), preview);
}

}  // namespace

HistoryListModel::HistoryListModel(History& history, QObject* parent)
    : QAbstractListModel(parent), history_(history) {
    load_page();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    const HistoryEntry* e = entry(index.row());
    // An invalid index has row -1, for which entry() gives null.
    if (!e || !index.isValid()) return {};
    if (role == Qt::DisplayRole) return row_text(*e);
    if (role == Qt::AccessibleTextRole) return row_text(*e).replace(QLatin1Char('\n'), QLatin1String(". "));
    return {};
}

bool HistoryListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && more_;
}

void HistoryListModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || !more_) return;
    load_page();
}

// Appends the next page, with the number of rows held as the offset into the store. With 200 rows
// held it reads from 200 on, and a full page sets more_ again. If exactly 200 entries match, the
// second read comes back empty and ends the paging.
void HistoryListModel::load_page() {
    HistoryStore* store = history_.store();
    // Cleared before the read, so that without a store or after a failed read canFetchMore() is
    // false and the view stops asking.
    more_ = false;
    if (!store) return;
    std::vector<HistoryEntry> page;
    try {
        page = store->newest(kPage, static_cast<int>(rows_.size()), search_);
    } catch (const std::exception& e) {
        console_line(std::string("The history could not be read: ") + e.what());
        return;
    }
    more_ = static_cast<int>(page.size()) == kPage;
    // beginInsertRows() needs a last row that is not below the first, which an empty page could
    // not give.
    if (page.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(page.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    endInsertRows();
}

void HistoryListModel::set_search(const QString& search) {
    search_ = search;
    reload();
}

// Announces the emptied list first, then lets load_page() add the first page as an ordinary
// insertion. modelReset therefore arrives while there are no rows, so callers run show_chosen()
// once more when the page is in.
void HistoryListModel::reload() {
    beginResetModel();
    rows_.clear();
    endResetModel();
    load_page();
}

// The pointer holds only until rows_ next grows or is cleared.
const HistoryEntry* HistoryListModel::entry(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

HistoryWindow::HistoryWindow(QWidget* over, History& history, Dictation& dictation, Delivery& delivery,
                             MessageBoxes& boxes)
    : QObject(), history_(history), dictation_(dictation), delivery_(delivery), boxes_(boxes) {
    window_ = make_child_window(over, tr("History"), Qt::Window);
    window_->setObjectName(QStringLiteral("history_window"));
    // It goes with its window.
    setParent(window_);
    build();
    connect(&dictation_, &Dictation::inserted, outcome_, &QLabel::setText);
    connect(&history_, &History::changed, this, [this] {
        // Copied before the reload, which clears the rows and the view's current index. The entry
        // is looked up again by id, as its row number may have changed; if it is not found, the
        // last show_chosen() empties the pane.
        const std::optional<HistoryEntry> was = chosen();
        model_->reload();
        if (was) {
            for (int row = 0; row < model_->rowCount(); ++row) {
                if (model_->entry(row)->id == was->id) list_->setCurrentIndex(model_->index(row));
            }
        }
        show_chosen();
    });
    place_centred_over(window_, over, 640, 560);
    show_untransient(window_);
    search_->setFocus();
}

void HistoryWindow::build() {
    auto* layout = new QVBoxLayout(window_);
    search_ = new QLineEdit;
    search_->setPlaceholderText(tr("Search transcripts and edits"));
    search_->setAccessibleName(tr("Search the history"));
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);

    model_ = new HistoryListModel(history_, this);
    list_ = new QListView;
    list_->setModel(model_);
    list_->setAccessibleName(tr("Dictations, newest first"));
    list_->setUniformItemSizes(true);
    list_->setWordWrap(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    text_ = new QPlainTextEdit;
    text_->setReadOnly(true);
    text_->setAccessibleName(tr("The chosen dictation's text"));
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(list_);
    split->addWidget(text_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(tr("&Copy"));
    insert_ = new QPushButton(tr("&Insert"));
    insert_->setToolTip(tr("Paste into the application that had the focus before Corvane's window"));
    send_again_ = new QPushButton(tr("Send &Again"));
    send_again_->setToolTip(tr("Send the kept audio again, with today's models and prompt"));
    delete_ = new QPushButton(tr("&Delete"));
    delete_all_ = new QPushButton(tr("Delete A&ll"));
    for (QPushButton* button : {copy_, insert_, send_again_, delete_})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(delete_all_);
    layout->addLayout(buttons);
    outcome_ = new QLabel;
    outcome_->setAccessibleName(tr("What the last action did"));
    layout->addWidget(outcome_);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->set_search(text);
        show_chosen();
    });
    // The view gets this selection model in setModel(), so the connection has to come after that
    // call.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { show_chosen(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { show_chosen(); });
    connect(copy_, &QPushButton::clicked, this, [this] { copy_chosen(); });
    connect(insert_, &QPushButton::clicked, this, [this] { insert_chosen(); });
    connect(send_again_, &QPushButton::clicked, this, [this] { send_chosen_again(); });
    connect(delete_, &QPushButton::clicked, this, [this] { delete_chosen(); });
    connect(delete_all_, &QPushButton::clicked, this, [this] { delete_all(); });
    // Enter in the list inserts the chosen text, as a double click does.
    connect(list_, &QListView::activated, this, [this] { insert_chosen(); });
    show_chosen();
}

// With no current item the index has row -1, entry() gives null and the result is empty.
std::optional<HistoryEntry> HistoryWindow::chosen() const {
    const HistoryEntry* entry = model_->entry(list_->currentIndex().row());
    if (!entry) return std::nullopt;
    return *entry;
}

void HistoryWindow::show_chosen() {
    const std::optional<HistoryEntry> entry = chosen();
    const bool has_text = entry && !text_of(*entry).isEmpty();
    text_->setPlainText(entry ? text_of(*entry) : QString());
    copy_->setEnabled(has_text);
    insert_->setEnabled(has_text);
    // Depends on the take's path and not on the text, so an entry without a transcript can still
    // be sent again.
    send_again_->setEnabled(entry && !history_.take_path(*entry).empty());
    delete_->setEnabled(entry.has_value());
    delete_all_->setEnabled(model_->rowCount() > 0);
}

void HistoryWindow::copy_chosen() {
    const std::optional<HistoryEntry> entry = chosen();
    if (!entry) return;
    try {
        delivery_.auto_copy_text(text_of(*entry));
        outcome_->setText(tr("Copied"));
    } catch (const std::exception& e) {
        boxes_.show(BoxKind::Error, tr("Auto-Copy Error"),
                    tr("Failed to auto-copy the transcription: %1").arg(QString::fromStdString(e.what())),
                    window_);
    }
}

void HistoryWindow::insert_chosen() {
    const std::optional<HistoryEntry> entry = chosen();
    // Enter or a double click in the list arrives here without the button, so its disabled state
    // does not keep out an entry without text.
    if (!entry || text_of(*entry).isEmpty()) return;
    // Set before the call, so that a result arriving through Dictation::inserted replaces it even
    // if it comes during insert().
    outcome_->setText(tr("Inserting…"));
    dictation_.insert(text_of(*entry));
}

void HistoryWindow::send_chosen_again() {
    if (const std::optional<HistoryEntry> entry = chosen()) {
        dictation_.send_again(*entry);
        outcome_->setText(tr("Sent again"));
    }
}

void HistoryWindow::delete_chosen() {
    // The rows are not touched here; they are read again by the History::changed handler in the
    // constructor.
    if (const std::optional<HistoryEntry> entry = chosen()) history_.remove(entry->id);
}

// The search plays no part here: entries it filters out of the list are removed too.
void HistoryWindow::delete_all() {
    if (!boxes_.show(BoxKind::Question, tr("Delete All"),
                     tr("Delete every dictation in the history, with the takes it keeps?"), window_)) {
        return;
    }
    history_.remove_all();
}

}  // namespace corvane
