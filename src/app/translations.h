// The user's language: Corvane's own texts and Qt's standard ones, from translation files loaded at start.
#pragma once

#include <QLocale>
#include <QStringList>

namespace corvane {

// Where Corvane looks for corvane_<language>.qm, in order: translations/ in the data folder (one dropped in
// by the user), then translations/ beside the shipped resources.
QStringList translation_folders();

// Installs on the application Qt's own qtbase_<language>.qm and the first corvane_<language>.qm for
// `locale` found in `folders`. Does nothing at all for English or the C locale. A file that is there but
// cannot be loaded is named in a console line and left out, so the texts stay English. Returns whether
// Corvane's translation was installed. Needs a QCoreApplication.
bool install_translations(const QLocale& locale, const QStringList& folders);

}  // namespace corvane
