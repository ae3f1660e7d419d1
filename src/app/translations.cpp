#include "app/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/data_folders.h"
#include "app/resources.h"
#include "base/console.h"

namespace corvane {
namespace {

// The language the user reads first; English needs no translation, and the C locale asks for none.
bool wants_translation(const QLocale& locale) {
    const QStringList languages = locale.uiLanguages();
    if (languages.isEmpty()) return false;
    const QLocale::Language first = QLocale(languages.first()).language();
    return first != QLocale::English && first != QLocale::C && first != QLocale::AnyLanguage;
}

// The corvane_<language>.qm in `folder` that QTranslator::load(locale, ...) would try to open, from the most
// to the least specific name of each UI language ("de_AT", then "de"); empty when the folder holds none.
QString present_translation(const QLocale& locale, const QString& folder) {
    const QDir dir(folder);
    for (QString name : locale.uiLanguages()) {
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        for (;;) {
            for (const QString& form : {name, name.toLower()}) {
                const QString path = dir.filePath(QStringLiteral("corvane_%1.qm").arg(form));
                if (QFileInfo(path).isFile()) return path;
            }
            const qsizetype cut = name.lastIndexOf(QLatin1Char('_'));
            if (cut <= 0) break;
            name.truncate(cut);
        }
    }
    return {};
}

}  // namespace

QStringList translation_folders() {
    return {QDir(QString::fromStdString(data_folders().data_dir)).filePath(QStringLiteral("translations")),
            QDir(QString::fromStdString(resource_base_dir())).filePath(QStringLiteral("translations"))};
}

bool install_translations(const QLocale& locale, const QStringList& folders) {
    if (!wants_translation(locale)) return false;
    QCoreApplication* app = QCoreApplication::instance();

    // Qt's own texts: the standard buttons of every box ("OK", "Yes", "No"), the file dialog. Without
    // Qt's translations installed they stay English, which needs no word.
    auto* qt_texts = new QTranslator(app);
    if (qt_texts->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt_texts);
    } else {
        delete qt_texts;
    }

    for (const QString& folder : folders) {
        auto* own_texts = new QTranslator(app);
        if (own_texts->load(locale, QStringLiteral("corvane"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(own_texts);
            return true;
        }
        delete own_texts;
        // A file that is there but not a translation: said once, and no other folder's file stands in
        // for it, so what the user dropped in is what they see fail.
        const QString present = present_translation(locale, folder);
        if (!present.isEmpty()) {
            console_line(QStringLiteral("Could not load the translation %1; the texts stay in English.")
                             .arg(QDir::toNativeSeparators(present)));
            return false;
        }
    }
    return false;
}

}  // namespace corvane
