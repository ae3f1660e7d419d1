/*
 * Holds the table of language codes and names and converts between a code and the "name (code)"
 * text of a list entry. language_entry() builds that text through language_name(), and
 * language_code_from_entry() takes the code back out without consulting the table.
 */
#include "utils/languages.h"

namespace corvane {

const std::array<Language, 58> kLanguages = {{
    {"auto", "Auto Detect"}, {"af", "Afrikaans"},  {"ar", "Arabic"},    {"hy", "Armenian"},
    {"az", "Azerbaijani"},   {"be", "Belarusian"}, {"bs", "Bosnian"},   {"bg", "Bulgarian"},
    {"ca", "Catalan"},       {"zh", "Chinese"},    {"hr", "Croatian"},  {"cs", "Czech"},
    {"da", "Danish"},        {"nl", "Dutch"},      {"en", "English"},   {"et", "Estonian"},
    {"fi", "Finnish"},       {"fr", "French"},     {"gl", "Galician"},  {"de", "German"},
    {"el", "Greek"},         {"he", "Hebrew"},     {"hi", "Hindi"},     {"hu", "Hungarian"},
    {"is", "Icelandic"},     {"id", "Indonesian"}, {"it", "Italian"},   {"ja", "Japanese"},
    {"kn", "Kannada"},       {"kk", "Kazakh"},     {"ko", "Korean"},    {"lv", "Latvian"},
    {"lt", "Lithuanian"},    {"mk", "Macedonian"}, {"ms", "Malay"},     {"mi", "Maori"},
    {"mr", "Marathi"},       {"ne", "Nepali"},     {"no", "Norwegian"}, {"fa", "Persian"},
    {"pl", "Polish"},        {"pt", "Portuguese"}, {"ro", "Romanian"},  {"ru", "Russian"},
    {"sr", "Serbian"},       {"sk", "Slovak"},     {"sl", "Slovenian"}, {"es", "Spanish"},
    {"sw", "Swahili"},       {"sv", "Swedish"},    {"tl", "Tagalog"},   {"ta", "Tamil"},
    {"th", "Thai"},          {"tr", "Turkish"},    {"uk", "Ukrainian"}, {"ur", "Urdu"},
    {"vi", "Vietnamese"},    {"cy", "Welsh"},
}};

// Compares codes exactly, so "DE" does not find "de". An unknown or empty code gets the same name
// as "auto".
QString language_name(const QString& code) {
    for (const Language& language : kLanguages) {
        if (code == QLatin1String(language.code)) return QString::fromLatin1(language.name);
    }
    return QStringLiteral("Auto Detect");
}

QString language_entry(const QString& code) {
    // An unknown code is kept in the text: "xx" gives "Auto Detect (xx)", from which "xx" can
    // still be read back.
    return QStringLiteral("%1 (%2)").arg(language_name(code), code);
}

QString language_code_from_entry(const QString& entry) {
    // The last "(" counts, so a name may hold brackets itself. "German (de)" leaves "de)", and the
    // loops below strip the ")" to give "de". Without a "(", lastIndexOf gives -1 and the whole
    // text is kept.
    QString code = entry.mid(entry.lastIndexOf(QLatin1Char('(')) + 1);
    int begin = 0;
    int end = code.size();
    while (begin < end && code[begin] == QLatin1Char(')'))
        ++begin;
    while (end > begin && code[end - 1] == QLatin1Char(')'))
        --end;
    return code.mid(begin, end - begin);
}

}  // namespace corvane
