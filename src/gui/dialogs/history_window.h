// The "History" window: the dictations the history keeps, newest first, filtered as the user types over
// their transcripts and edits. The chosen one can be copied, inserted into the application that had the
// focus before Corvane's window, sent again with today's models and prompt, or deleted; "Delete All"
// empties the history. The list reads the store a page at a time, so a long history opens at once.
#pragma once

#include <QAbstractListModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>
#include <optional>
#include <vector>

#include "app/delivery.h"
#include "app/dictation.h"
#include "app/history.h"
#include "gui/message_boxes.h"

namespace corvane {

// The store's entries newest first, fetched a page at a time as the view scrolls.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit HistoryListModel(History& history, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Shows the entries holding `search` (all when empty), from the newest.
    void set_search(const QString& search);
    // Reads the store again, as far as was shown.
    void reload();
    const HistoryEntry* entry(int row) const;

  private:
    void load_page();

    History& history_;
    QString search_;
    std::vector<HistoryEntry> rows_;
    bool more_ = false;
};

class HistoryWindow : public QObject {
    Q_OBJECT
  public:
    HistoryWindow(QWidget* over, History& history, Dictation& dictation, Delivery& delivery,
                  MessageBoxes& boxes);

    QWidget* window() const { return window_; }
    QLineEdit* search_box() const { return search_; }
    QListView* list() const { return list_; }
    HistoryListModel* model() const { return model_; }
    QPushButton* copy_button() const { return copy_; }
    QPushButton* insert_button() const { return insert_; }
    QPushButton* send_again_button() const { return send_again_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* delete_all_button() const { return delete_all_; }
    // What the last action did ("Inserted", "Copied — press Ctrl+V to paste").
    QLabel* outcome() const { return outcome_; }

  private:
    void build();
    std::optional<HistoryEntry> chosen() const;
    void show_chosen();
    void copy_chosen();
    void insert_chosen();
    void send_chosen_again();
    void delete_chosen();
    void delete_all();

    History& history_;
    Dictation& dictation_;
    Delivery& delivery_;
    MessageBoxes& boxes_;
    QWidget* window_ = nullptr;
    QLineEdit* search_ = nullptr;
    QListView* list_ = nullptr;
    HistoryListModel* model_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* insert_ = nullptr;
    QPushButton* send_again_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* delete_all_ = nullptr;
    QLabel* outcome_ = nullptr;
};

}  // namespace corvane
