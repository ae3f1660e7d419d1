// The words heard while a take is recorded: shown in the text area as not final, until the final text
// replaces them or, when none comes, the text they covered is back.
#include <QAccessible>

#include <functional>

#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

using LiveWords = MainWindowTest;

// The three marks that set live words apart from final text: two for the eye, and a description
// for screen readers.
struct Look {
    bool italic;
    QColor colour;
    QString description;
};

// The const_cast is needed because Qt's query takes a non-const object; the text is only read
// here. Without an accessible interface the description is empty.
Look look_of(const QPlainTextEdit* text) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(const_cast<QPlainTextEdit*>(text));
    return {text->font().italic(), text->palette().color(QPalette::Text),
            reader ? reader->text(QAccessible::Description) : QString()};
}

TEST_F(LiveWords, ShowAsNotFinalUntilTheFinalTextOrWhatTheyCoveredIsBack) {
    // Each case ends the take through one signal of the dictation. `after` is the text expected
    // then and `history` the number of entries, counting the "earlier" one added beforehand. So
    // only `kept` reaches 2: `shown` displays its text without adding an entry.
    const struct {
        const char* ending;
        std::function<void(Dictation&)> end;
        const char* after;
        std::size_t history;
    } cases[] = {
        {"final text", [](Dictation& d) { emit d.shown(QStringLiteral("Hello, world.")); }, "Hello, world.",
         1},
        {"final text kept", [](Dictation& d) { emit d.kept(QStringLiteral("Hello, world.")); },
         "Hello, world.", 2},
        {"cancelled", [](Dictation& d) { emit d.recording_cancelled(); }, "earlier", 1},
        {"failed",
         [](Dictation& d) {
             emit d.run_failed(QStringLiteral("Transcription Error"),
                               QStringLiteral("An error occurred while Transcribing: refused"), QString(),
                               QStringLiteral("gpt-transcribe"), ModelKind::transcription, false, false);
         },
         "earlier", 1},
        // No speech in the take, or its run cancelled: the runs end without a text or a failure.
        {"nothing more under way", [](Dictation& d) { emit d.status_changed(); }, "earlier", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        // GoogleTest calls SetUp() once per test, so the loop repeats it to start each case with a
        // cleared environment.
        SetUp();
        boxes.clear();
        Corvane& w = open_window();
        // Gives the live words something to cover, which the cases without a final text must bring
        // back.
        w.add_to_history(QStringLiteral("earlier"));
        QPlainTextEdit* text = w.transcription_text();
        const Look final_look = look_of(text);
        const QFont final_font = text->font();
        // If the normal font were italic already, the italic check on live words would prove
        // nothing.
        ASSERT_FALSE(final_look.italic);

        // Each signal carries all the words so far, so the text is replaced and not appended to:
        // "hello wor" becomes "hello world, this".
        for (const char* words : {"hello", "hello wor", "hello world, this"}) {
            emit w.dictation().live_words(QString::fromLatin1(words));
            EXPECT_EQ(text->toPlainText(), QString::fromLatin1(words));
        }
        const Look live_look = look_of(text);
        EXPECT_TRUE(live_look.italic);
        EXPECT_EQ(live_look.colour, QColor(0x6B, 0x6B, 0x6B));
        EXPECT_EQ(live_look.description, QStringLiteral("Not final yet: the words heard so far"));
        EXPECT_TRUE(w.live_words_shown());

        // No events are processed before the checks, so the text and its look must change within
        // the emit itself.
        c.end(w.dictation());
        EXPECT_EQ(text->toPlainText(), QString::fromLatin1(c.after));
        const Look after = look_of(text);
        EXPECT_EQ(after.italic, final_look.italic);
        EXPECT_EQ(after.colour, final_look.colour);
        EXPECT_EQ(after.description, final_look.description);
        // Comparing the whole font also catches a changed size or weight that the italic flag
        // would miss.
        EXPECT_EQ(text->font(), final_font);
        EXPECT_FALSE(w.live_words_shown());
        // Live words are never kept.
        EXPECT_EQ(w.history().size(), c.history);
        // Only the failed run reports through a message box; the other endings are silent.
        EXPECT_EQ(boxes.size(), QString::fromLatin1(c.ending) == QLatin1String("failed") ? 1u : 0u);
    }
}

TEST_F(LiveWords, WithoutThemTheTextAreaIsAsBefore) {
    Corvane& w = open_window();
    QPlainTextEdit* text = w.transcription_text();
    const Look before = look_of(text);
    w.add_to_history(QStringLiteral("earlier"));
    // These signals bring covered text back when live words are shown. Here nothing was covered,
    // so "earlier" must stay as it is.
    emit w.dictation().recording_cancelled();
    emit w.dictation().status_changed();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("earlier"));
    emit w.dictation().shown(QStringLiteral("final"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("final"));
    EXPECT_EQ(look_of(text).italic, before.italic);
    EXPECT_EQ(look_of(text).colour, before.colour);
    EXPECT_EQ(look_of(text).description, before.description);
    EXPECT_FALSE(w.live_words_shown());
}

}  // namespace
}  // namespace corvane::test
