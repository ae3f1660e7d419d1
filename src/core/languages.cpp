/*
 * Holds the language table and converts between codes, chooser entries and typed lists by scanning
 * it from the top. language_entry and language_code_from_entry are a pair: the first puts the code
 * in the last parentheses and the second takes it out again, whatever language the name is shown
 * in. language_codes and language_names are a second pair, working on lists with the table's
 * English names rather than translated ones.
 */
#include "core/languages.h"

#include <QCoreApplication>

#include <algorithm>

namespace corvane {

// QT_TRANSLATE_NOOP only marks a name for the translation tools; the table keeps the English text
// and language_name translates it on request. The array size here and in the header must change
// with the entries: one too many does not compile, but one too few leaves an element with null
// pointers.
const std::array<Language, 58> kLanguages = {{
    {"auto", QT_TRANSLATE_NOOP("Languages", "Auto Detect")},
    {"af", QT_TRANSLATE_NOOP("Languages", "Afrikaans")},
    {"ar", QT_TRANSLATE_NOOP("Languages", "Arabic")},
    {"hy", QT_TRANSLATE_NOOP("Languages", "Armenian")},
    {"az", QT_TRANSLATE_NOOP("Languages", "Azerbaijani")},
    {"be", QT_TRANSLATE_NOOP("Languages", "Belarusian")},
    {"bs", QT_TRANSLATE_NOOP("Languages", "Bosnian")},
    {"bg", QT_TRANSLATE_NOOP("Languages", "Bulgarian")},
    {"ca", QT_TRANSLATE_NOOP("Languages", "Catalan")},
    {"zh", QT_TRANSLATE_NOOP("Languages", "Chinese")},
    {"hr", QT_TRANSLATE_NOOP("Languages", "Croatian")},
    {"cs", QT_TRANSLATE_NOOP("Languages", "Czech")},
    {"da", QT_TRANSLATE_NOOP("Languages", "Danish")},
    {"nl", QT_TRANSLATE_NOOP("Languages", "Dutch")},
    {"en", QT_TRANSLATE_NOOP("Languages", "English")},
    {"et", QT_TRANSLATE_NOOP("Languages", "Estonian")},
    {"fi", QT_TRANSLATE_NOOP("Languages", "Finnish")},
    {"fr", QT_TRANSLATE_NOOP("Languages", "French")},
    {"gl", QT_TRANSLATE_NOOP("Languages", "Galician")},
    {"de", QT_TRANSLATE_NOOP("Languages", "German")},
    {"el", QT_TRANSLATE_NOOP("Languages", "Greek")},
    {"he", QT_TRANSLATE_NOOP("Languages", "Hebrew")},
    {"hi", QT_TRANSLATE_NOOP("Languages", "Hindi")},
    {"hu", QT_TRANSLATE_NOOP("Languages", "Hungarian")},
    {"is", QT_TRANSLATE_NOOP("Languages", "Icelandic")},
    {"id", QT_TRANSLATE_NOOP("Languages", "Indonesian")},
    {"it", QT_TRANSLATE_NOOP("Languages", "Italian")},
    {"ja", QT_TRANSLATE_NOOP("Languages", "Japanese")},
    {"kn", QT_TRANSLATE_NOOP("Languages", "Kannada")},
    {"kk", QT_TRANSLATE_NOOP("Languages", "Kazakh")},
    {"ko", QT_TRANSLATE_NOOP("Languages", "Korean")},
    {"lv", QT_TRANSLATE_NOOP("Languages", "Latvian")},
    {"lt", QT_TRANSLATE_NOOP("Languages", "Lithuanian")},
    {"mk", QT_TRANSLATE_NOOP("Languages", "Macedonian")},
    {"ms", QT_TRANSLATE_NOOP("Languages", "Malay")},
    {"mi", QT_TRANSLATE_NOOP("Languages", "Maori")},
    {"mr", QT_TRANSLATE_NOOP("Languages", "Marathi")},
    {"ne", QT_TRANSLATE_NOOP("Languages", "Nepali")},
    {"no", QT_TRANSLATE_NOOP("Languages", "Norwegian")},
    {"fa", QT_TRANSLATE_NOOP("Languages", "Persian")},
    {"pl", QT_TRANSLATE_NOOP("Languages", "Polish")},
    {"pt", QT_TRANSLATE_NOOP("Languages", "Portuguese")},
    {"ro", QT_TRANSLATE_NOOP("Languages", "Romanian")},
    {"ru", QT_TRANSLATE_NOOP("Languages", "Russian")},
    {"sr", QT_TRANSLATE_NOOP("Languages", "Serbian")},
    {"sk", QT_TRANSLATE_NOOP("Languages", "Slovak")},
    {"sl", QT_TRANSLATE_NOOP("Languages", "Slovenian")},
    {"es", QT_TRANSLATE_NOOP("Languages", "Spanish")},
    {"sw", QT_TRANSLATE_NOOP("Languages", "Swahili")},
    {"sv", QT_TRANSLATE_NOOP("Languages", "Swedish")},
    {"tl", QT_TRANSLATE_NOOP("Languages", "Tagalog")},
    {"ta", QT_TRANSLATE_NOOP("Languages", "Tamil")},
    {"th", QT_TRANSLATE_NOOP("Languages", "Thai")},
    {"tr", QT_TRANSLATE_NOOP("Languages", "Turkish")},
    {"uk", QT_TRANSLATE_NOOP("Languages", "Ukrainian")},
    {"ur", QT_TRANSLATE_NOOP("Languages", "Urdu")},
    {"vi", QT_TRANSLATE_NOOP("Languages", "Vietnamese")},
    {"cy", QT_TRANSLATE_NOOP("Languages", "Welsh")},
}};

// The match is exact, so "DE" gets the fallback name. Translating on each call lets the result
// follow the translator installed at that moment.
QString language_name(const QString& code) {
    for (const Language& language : kLanguages) {
        if (code == QLatin1String(language.code))
            return QCoreApplication::translate("Languages", language.name);
    }
    return QCoreApplication::translate("Languages", "Auto Detect");
}

QString language_entry(const QString& code) {
    // A code outside the table still survives the round trip: "yue" becomes "Auto Detect (yue)" in
    // English, from which the code can be read back.
    return QStringLiteral("%1 (%2)").arg(language_name(code), code);
}

QString language_code_from_entry(const QString& entry) {
    // With no "(" lastIndexOf gives -1, so mid starts at 0 and keeps the whole text. For "German
    // (de)" the index is 7, mid(8) gives "de)", and the trimming below leaves "de".
    QString code = entry.mid(entry.lastIndexOf(QLatin1Char('(')) + 1);
    int begin = 0;
    int end = code.size();
    while (begin < end && code[begin] == QLatin1Char(')'))
        ++begin;
    while (end > begin && code[end - 1] == QLatin1Char(')'))
        --end;
    return code.mid(begin, end - begin);
}

// Codes come back in the order typed, in the table's spelling where it has them: "German, fr, DE"
// gives "de" and "fr". `unknown` is appended to and not cleared first, so earlier contents stay.
QStringList language_codes(const QString& list, QStringList& unknown) {
    QStringList codes;
    for (const QString& part : list.split(QLatin1Char(','))) {
        const QString entry = part.trimmed();
        // Stray commas, as in "de,,fr", leave empty parts, which are not reported as unknown.
        if (entry.isEmpty()) continue;
        QString code;
        for (const Language& language : kLanguages) {
            if (entry.compare(QLatin1String(language.name), Qt::CaseInsensitive) == 0 ||
                entry.compare(QLatin1String(language.code), Qt::CaseInsensitive) == 0) {
                code = QLatin1String(language.code);
                break;
            }
        }
        // Only plain lower-case a to z counts here, tested on the entry as typed: "yue" is
        // accepted as a code, while "y1" goes to `unknown`.
        const bool letters_only =
            std::all_of(entry.begin(), entry.end(), [](QChar c) { return c >= u'a' && c <= u'z'; });
        if (code.isEmpty() && (entry.size() == 2 || entry.size() == 3) && letters_only) code = entry;
        // This comes before the unknown check and drops both "auto" and "Auto Detect" without
        // reporting them.
        if (code == QLatin1String("auto")) continue;  // detection is what a list narrows, not a language
        if (code.isEmpty()) {
            unknown << entry;
        } else if (!codes.contains(code)) {
            codes << code;
        }
    }
    return codes;
}

// Uses the untranslated names, which language_codes compares against, so a list of known languages
// written here can be read back there. "de" and "yue" give "German, yue".
QString language_names(const QStringList& codes) {
    QStringList names;
    for (const QString& code : codes) {
        const auto known = std::find_if(kLanguages.begin(), kLanguages.end(),
                                        [&](const Language& l) { return code == QLatin1String(l.code); });
        names << (known == kLanguages.end() ? code : QString::fromLatin1(known->name));
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace corvane
