// The transcription languages offered by the models dialog, and how a chooser entry maps back to a code.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace corvane {

struct Language {
    const char* code;
    const char* name;
};

// "auto" first (the service detects the language), then ISO 639-1 codes sorted by name.
extern const std::array<Language, 58> kLanguages;

// The name the table gives `code`, or "Auto Detect" for a code the table does not hold.
QString language_name(const QString& code);

// "{name} ({code})", the form the chooser shows.
QString language_entry(const QString& code);

// The code in a chooser entry: the text after its last "(" (the whole text when there is none), with every
// ")" stripped from both ends.
QString language_code_from_entry(const QString& entry);

// The codes of a comma-separated list of languages, each named as the table names it or by its code, in
// any case ("German, fr"); a two- or three-letter code the table lacks is taken as given. Entries that are
// neither go to `unknown`. Repeats are dropped.
QStringList language_codes(const QString& list, QStringList& unknown);

// The table's names of `codes`, comma-separated ("German, French"); a code it lacks stands as itself.
QString language_names(const QStringList& codes);

}  // namespace corvane
