// A translation dropped into the data folder is loaded at start for the system's language (German here,
// from the test's environment); without one, or with a broken one, every text stays English. The build's
// translation template holds the texts a translator starts from.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTranslator>

#include <algorithm>

#include "app/translations.h"
#include "core/failure_advice.h"
#include "core/languages.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

class TranslationsTest : public MainWindowTest {
  protected:
    void TearDown() override {
        MainWindowTest::TearDown();
        // Installed translators belong to the application, which outlives each test.
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    static std::string fixture_translation() {
        QFile file(QStringLiteral(FIXTURE_QM));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << FIXTURE_QM;
        return file.readAll().toStdString();
    }

    // What the user sees of each kind of text: a menu title, a box, the status line, a button whose
    // translation moves its argument, a next-step line and a language name.
    struct Seen {
        QString menu, box_title, box_text, status, record_button, next_step, language;
    };
    Seen seen_in(Corvane& w) {
        Seen s;
        if (!w.startup_complete) return s;
        s.menu = w.menuBar()->actions().value(0)->text();
        boxes.clear();
        w.save_session_history();
        EXPECT_EQ(boxes.size(), 1u);
        if (!boxes.empty()) {
            s.box_title = boxes.front().title;
            s.box_text = boxes.front().text;
        }
        s.status = w.status_label()->text();
        s.record_button = w.record_button_edit()->text();
        s.next_step = no_input_device_step();
        s.language = language_name(QStringLiteral("fr"));
        return s;
    }
};

TEST_F(TranslationsTest, SystemLanguageIsTheTestLanguage) {
    // Everything below depends on it: the environment set by the test, read as Qt reads it at start.
    EXPECT_EQ(QLocale::system().uiLanguages().value(0).left(2), QStringLiteral("de"));
}

TEST_F(TranslationsTest, TranslationInTheDataFolderIsUsed) {
    write_file(scratch.file(QStringLiteral("translations/corvane_de.qm")), fixture_translation());
    ASSERT_TRUE(install_translations(QLocale::system(), translation_folders()));
    const Seen s = seen_in(open_window());
    EXPECT_EQ(s.menu, QStringLiteral("&Datei"));
    EXPECT_EQ(s.box_title, QStringLiteral("Kein Verlauf"));
    EXPECT_EQ(s.box_text, QStringLiteral("Es gibt keinen Verlauf zum Speichern."));
    EXPECT_EQ(s.status, QStringLiteral("Status: Bereit"));
    EXPECT_EQ(s.record_button, QStringLiteral("(Win+J) Aufnahme + KI-Lektorat"));
    EXPECT_EQ(s.next_step, QStringLiteral("Schließen Sie ein Mikrofon an und prüfen Sie, ob die "
                                          "Toneinstellungen des Desktops es als Eingang anbieten."));
    EXPECT_EQ(s.language, QStringLiteral("Französisch"));
}

TEST_F(TranslationsTest, WithoutOrWithABrokenTranslationEverythingStaysEnglish) {
    const struct {
        const char* name;
        const char* file;  // what translations/corvane_de.qm holds; none when null
        const char* console;
    } cases[] = {
        {"no translation", nullptr, ""},
        {"a broken translation", "not a translation file\n", "Could not load the translation "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string qm = scratch.file(QStringLiteral("translations/corvane_de.qm"));
        QFile::remove(QString::fromStdString(qm));
        if (c.file) write_file(qm, c.file);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(install_translations(QLocale::system(), translation_folders()));
        const std::string console = ::testing::internal::GetCapturedStdout();
        if (*c.console) {
            EXPECT_EQ(console.rfind(c.console, 0), 0u) << console;
            EXPECT_NE(console.find("corvane_de.qm; the texts stay in English.\n"), std::string::npos)
                << console;
            EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
        } else {
            EXPECT_EQ(console, "");
        }
        const Seen s = seen_in(open_window());
        EXPECT_EQ(s.menu, QStringLiteral("&File"));
        EXPECT_EQ(s.box_title, QStringLiteral("No History"));
        EXPECT_EQ(s.box_text, QStringLiteral("There is no history to save."));
        EXPECT_EQ(s.status, QStringLiteral("Status: Idle"));
        EXPECT_EQ(s.record_button, QStringLiteral("Record + AI Edit (Win+J)"));
        EXPECT_EQ(s.next_step, QStringLiteral("Connect a microphone, and check that the desktop's sound "
                                              "settings offer it as input."));
        EXPECT_EQ(s.language, QStringLiteral("French"));
    }
}

TEST_F(TranslationsTest, EnglishAndTheCLocaleLoadNothing) {
    // Even with a translation at hand: English needs none, and the C locale asks for none.
    write_file(scratch.file(QStringLiteral("translations/corvane_de.qm")), fixture_translation());
    write_file(scratch.file(QStringLiteral("translations/corvane_en.qm")), fixture_translation());
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c()}) {
        SCOPED_TRACE(locale.name().toStdString());
        EXPECT_FALSE(install_translations(locale, translation_folders()));
        EXPECT_TRUE(QCoreApplication::instance()->findChildren<QTranslator*>().isEmpty());
    }
}

TEST(TranslationTemplate, HoldsTheSourceTextsWithoutTranslations) {
    QFile file(QStringLiteral(TRANSLATION_TEMPLATE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << TRANSLATION_TEMPLATE;
    const QString ts = QString::fromUtf8(file.readAll());
    const struct {
        const char* context;
        const char* source;
    } expected[] = {
        {"corvane::Corvane", "&amp;File"},
        {"corvane::Corvane", "Status: Idle"},
        {"corvane::Dictation", "Copied — press Ctrl+V to paste"},
        {"corvane::AdjustModelsDialog", "Adjust AI Models"},
        {"corvane::ManagePromptsDialog", "Prompt Management"},
        {"corvane::Dictation", "Pasted into %1"},
        {"corvane::RecordingIndicator", "Recording — AI Edit"},
        {"FailureAdvice", "Check the API key, or enter a new one in Settings &gt; Change API Key."},
        {"Languages", "Auto Detect"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.source);
        const qsizetype context = ts.indexOf(QStringLiteral("<name>%1</name>").arg(QLatin1String(e.context)));
        ASSERT_GE(context, 0);
        const qsizetype context_end = ts.indexOf(QStringLiteral("</context>"), context);
        const qsizetype source =
            ts.indexOf(QStringLiteral("<source>%1</source>").arg(QString::fromUtf8(e.source)), context);
        EXPECT_TRUE(source > context && source < context_end);
    }
    // A template: every translation is still to be made.
    EXPECT_FALSE(ts.contains(QRegularExpression(QStringLiteral("<translation[^>]*>[^<]"))));
    EXPECT_FALSE(ts.contains(QRegularExpression(QStringLiteral("\\slanguage="))));
}

}  // namespace
}  // namespace corvane::test
