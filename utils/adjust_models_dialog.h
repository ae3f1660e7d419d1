// The "Adjust AI Models" window: transcription language and the two model names, saved to the settings file.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QWidget>

#include "utils/languages.h"

namespace corvane {

class Corvane;

// Lives as a child of its window, so it goes when the window is closed (or with the main window).
class AdjustModelsDialog : public QObject {
    Q_OBJECT
  public:
    explicit AdjustModelsDialog(Corvane* parent);

    void center_dialog();
    void create_dialog();
    // Returns false when the settings file could not be written; the window then stays open.
    bool save_model_settings();

    Corvane* parent;
    QWidget* dialog;
    const std::array<Language, 58>& languages = kLanguages;
    QString language_var;  // the chooser's current entry
    QComboBox* language_combo = nullptr;
    QLineEdit* transcription_entry = nullptr;
    QLineEdit* ai_entry = nullptr;
};

}  // namespace corvane
