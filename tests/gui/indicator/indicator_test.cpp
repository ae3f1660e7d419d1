// The recording indicator and the tray icon on the test desktop: the indicator follows a real recording from
// the virtual microphone and the processing against the loopback fake service, never takes the focus from
// the application a dictation is pasted into, and can be turned off for good; the tray icon appears only
// where a tray host runs, and its menu runs the program's commands.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/input_level.h"
#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/main_window_fixture.h"
#include "support/sound_server.h"
#include "x_windows.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// One block of a sine at `dbfs` (RMS level relative to full scale), as the capture loop hands them over.
std::string sine_block(double dbfs) {
    const double amplitude = 32768.0 * std::pow(10.0, dbfs / 20.0) * std::sqrt(2.0);
    std::string block(2048, '\0');
    for (std::size_t i = 0; i < 1024; ++i) {
        const double value = amplitude * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0);
        const auto sample = static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
        std::memcpy(&block[2 * i], &sample, sizeof sample);
    }
    return block;
}

TEST(BlockLevel, SpansSixtyDecibelsBelowFullScale) {
    const struct {
        std::string block;
        float level;
    } cases[] = {
        {std::string(2048, '\0'), 0.0f}, {std::string(), 0.0f},     {sine_block(-70.0), 0.0f},
        {sine_block(-60.0), 0.0f},       {sine_block(-30.0), 0.5f}, {sine_block(-15.0), 0.75f},
        {sine_block(-3.01), 0.95f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(block_level(c.block), c.level, 0.01f);
    }
    // Negative samples count as loud as positive ones: a block of full-scale negative samples is full scale.
    std::string negative(2048, '\0');
    for (std::size_t i = 0; i < negative.size(); i += 2)
        negative[i + 1] = static_cast<char>(0x80);
    EXPECT_NEAR(block_level(negative), 1.0f, 0.001f);
}

TEST(ElapsedText, MinutesAndSecondsThenHours) {
    EXPECT_EQ(elapsed_text(0), QStringLiteral("0:00"));
    EXPECT_EQ(elapsed_text(7999), QStringLiteral("0:07"));
    EXPECT_EQ(elapsed_text(750'000), QStringLiteral("12:30"));
    EXPECT_EQ(elapsed_text(3'723'000), QStringLiteral("1:02:03"));
}

// The indicator while a take of mode "transcribe" is recorded.
const QString kTranscribing = QStringLiteral("Recording — Transcript");

QString indicator_state(const Corvane& w) {
    if (!w.indicator() || !w.indicator()->isVisible()) return QStringLiteral("hidden");
    return w.indicator()->state_text;
}

class Indicator : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display";
        CORVANE_REQUIRE_SOUND_SERVER();
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
        speech = audio_dir.file("speech.wav");
        audio::make_speech_wav(speech, "Hello world, this is a test of the recording indicator.");
    }

    // Settings read from a file stay in the environment, where they would win over the next window's file.
    void fresh_environment() {
        clear_settings_environment();
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
    }

    Corvane& make_fake_window() {
        Corvane& w = make_window(kFakeApiKey);
        w.message_boxes().hook = [this](BoxKind kind, const QString& title, const QString& text) {
            boxes.push_back({kind, title, text});
            return true;
        };
        return w;
    }

    // Plays the speech into the virtual microphone while the event loop runs; gives the highest level the
    // indicator showed meanwhile.
    float play_speech(const Corvane& w, const std::function<void()>& meanwhile = {}) {
        audio::Child player({"paplay", "-d", "speaker", speech});
        float loudest = 0.0f;
        wait_until(
            [&] {
                if (w.indicator()) loudest = std::max(loudest, w.indicator()->level);
                if (meanwhile) meanwhile();
                return false;
            },
            4500);
        EXPECT_EQ(player.wait(), 0) << "paplay failed";
        return loudest;
    }

    static bool idle(Corvane& w) {
        return !w.recorder().is_recording() && w.dictation().processing_threads_running() == 0 &&
               !w.dictation().runs_under_way() && w.status_label()->text() == QLatin1String("Status: Idle");
    }

    audio::ScratchDir audio_dir;
    std::string speech;
    FakeOpenAIServer fake;
};

TEST_F(Indicator, ShowsTheRecordingWithItsLevelThenProcessingThenGoes) {
    fake.enqueue(FakeReply::transcript("hello world").after(1500ms));
    Corvane& w = make_fake_window();
    w.paste_checkbox()->setChecked(false);
    EXPECT_EQ(indicator_state(w), QStringLiteral("hidden"));

    w.record_button_transcribe()->click();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == kTranscribing; }));
    // Near the bottom centre of the screen with the pointer.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const QRect at = w.indicator()->frameGeometry();
    EXPECT_LE(std::abs(at.center().x() - area.center().x()), 1);
    EXPECT_TRUE(area.contains(at)) << at.y() << " " << at.height();
    EXPECT_GT(at.top(), area.bottom() - 150);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);

    // The start cue plays into the microphone too; once it is over, the microphone is silent.
    wait_until([] { return false; }, 800);
    float silent = 0.0f;
    wait_until(
        [&] {
            silent = std::max(silent, w.indicator()->level);
            return false;
        },
        400);
    const float speaking = play_speech(w);
    EXPECT_GT(speaking, 0.3f);
    EXPECT_LT(silent, speaking - 0.2f);
    EXPECT_TRUE(w.indicator()->time_text.startsWith(QStringLiteral("0:0")))
        << w.indicator()->time_text.toStdString();
    EXPECT_NEAR(w.indicator()->time_text.section(QLatin1Char(':'), 1).toInt(), clock.elapsed() / 1000, 1);

    w.record_button_transcribe()->click();
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("Processing"); }));
    EXPECT_LE(std::abs(w.indicator()->frameGeometry().center().x() - area.center().x()), 1);
    ASSERT_TRUE(wait_until([&] { return idle(w); }, 15000));
    // The text went to the clipboard alone (paste is off): the indicator says so, then goes.
    EXPECT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("Copied"); }))
        << indicator_state(w).toStdString();
    EXPECT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }, 8000));
    ASSERT_EQ(w.history().size(), 1u);
    EXPECT_EQ(w.history()[0], QStringLiteral("hello world"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Indicator, ASilentTakeSaysNoSpeechWasHeardThenGoes) {
    Corvane& w = make_fake_window();
    w.paste_checkbox()->setChecked(false);
    // Stopped at once, before anything could be said: the take holds no speech, and nothing is sent.
    w.record_button_transcribe()->click();
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == kTranscribing; }));
    w.record_button_transcribe()->click();
    const QString note = QStringLiteral("No speech heard — check the microphone");
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == note; }, 15000))
        << indicator_state(w).toStdString();
    EXPECT_TRUE(w.indicator()->note);
    // Wide enough for the note, and still inside the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(w.indicator()->frameGeometry()));
    EXPECT_GE(w.indicator()->width(), QFontMetrics(w.indicator()->font()).horizontalAdvance(note));
    // The status line keeps its text.
    EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }, 8000));
    EXPECT_TRUE(boxes.empty());

    // The next take shows its own state, not the note.
    w.record_button_transcribe()->click();
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == kTranscribing; }));
    EXPECT_FALSE(w.indicator()->note);
    w.dictation().cancel_recording();
}

TEST_F(Indicator, TheFocusStaysWithTheApplicationTheDictationIsPastedInto) {
    fake.enqueue(FakeReply::transcript("typed where the user was").after(1000ms));
    ChildProcess target({CORVANE_PASTE_TARGET, "-platform", "xcb"}, ChildProcess::Pipes{true, true, false});
    ASSERT_EQ(target.read_line(10000ms), "ready") << "the paste target did not get the focus";
    const std::optional<unsigned long> focus = focused_x_window();
    ASSERT_TRUE(focus.has_value());

    Corvane& w = make_fake_window();
    ASSERT_EQ(w.triggers().hotkeys().size(), 4u) << "the chords could not be registered";
    ASSERT_TRUE(run_command({"xdotool", "key", "super+ctrl+j"}));
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == kTranscribing; }));
    bool focus_kept = true;
    play_speech(w, [&] { focus_kept = focus_kept && focused_x_window() == focus; });
    EXPECT_TRUE(focus_kept) << "the focus moved while recording";

    ASSERT_TRUE(run_command({"xdotool", "key", "super+ctrl+j"}));
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("Processing"); }));
    EXPECT_EQ(focused_x_window(), focus) << "the focus moved when processing began";
    ASSERT_TRUE(wait_until([&] { return idle(w); }, 15000));
    EXPECT_EQ(focused_x_window(), focus);

    std::string line;
    for (int i = 0; i < 20 && line != "text:typed where the user was"; ++i) {
        wait_until([] { return false; }, 300);
        target.write_stdin("text\n");
        line = target.read_line(3000ms);
    }
    EXPECT_EQ(line, "text:typed where the user was");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Indicator, TheSettingTurnsItOffAndIsKeptAcrossARestart) {
    const struct {
        const char* env;
        bool shown;
    } cases[] = {
        {"", true},
        {"SHOW_INDICATOR=True\n", true},
        {"SHOW_INDICATOR=false\n", false},
        {"SHOW_INDICATOR=False\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        fresh_environment();
        open_window(c.env);
        Corvane& w = *window;
        EXPECT_EQ(w.show_indicator_action()->isChecked(), c.shown);
        w.dictation().toggle_recording(Mode::transcribe);
        ASSERT_TRUE(w.recorder().is_recording());
        wait_until([] { return false; }, 300);
        EXPECT_EQ(indicator_state(w), c.shown ? kTranscribing : QStringLiteral("hidden"));
        w.dictation().cancel_recording();
        EXPECT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }));
    }

    // Turned off during a recording, it goes at once; the choice is in the settings file for the next start.
    fresh_environment();
    Corvane& first = open_window("SELECTED_PROMPT=Default\n");
    first.dictation().toggle_recording(Mode::transcribe);
    ASSERT_TRUE(wait_until([&] { return indicator_state(first) == kTranscribing; }));
    first.show_indicator_action()->trigger();
    EXPECT_EQ(indicator_state(first), QStringLiteral("hidden"));
    EXPECT_FALSE(first.show_indicator_action()->isChecked());
    EXPECT_NE(env_file().find("SHOW_INDICATOR=False\n"), std::string::npos) << env_file();
    first.dictation().cancel_recording();
    fresh_environment();

    Corvane& second = open_window();
    EXPECT_FALSE(second.settings().is_on(Switch::show_indicator));
    EXPECT_FALSE(second.show_indicator_action()->isChecked());
    second.dictation().toggle_recording(Mode::transcribe);
    wait_until([] { return false; }, 300);
    EXPECT_EQ(indicator_state(second), QStringLiteral("hidden"));
    second.show_indicator_action()->trigger();
    EXPECT_EQ(indicator_state(second), kTranscribing);
    EXPECT_NE(env_file().find("SHOW_INDICATOR=True\n"), std::string::npos) << env_file();
    second.dictation().cancel_recording();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Indicator, TheLatestWordsShowOnALastLineWhileTheTakeIsRecorded) {
    fake.enqueue(FakeReply::transcript("hello world").after(1000ms));
    Corvane& w = make_fake_window();
    w.paste_checkbox()->setChecked(false);
    w.dictation().toggle_recording(Mode::transcribe);
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == kTranscribing; }));
    RecordingIndicator* indicator = w.indicator();
    // As wide as the state needs, one row high.
    const QSize plain = indicator->size();
    EXPECT_GE(plain.width(), 240);
    EXPECT_EQ(plain.height(), 40);
    const QPoint placed = indicator->pos();

    const QString heard =
        QStringLiteral("Hello world, this is a long dictation\nthat goes on until the newest words");
    emit w.dictation().live_words(QStringLiteral("Hello"));
    EXPECT_EQ(indicator->words_line(), QStringLiteral("Hello"));
    EXPECT_EQ(indicator->width(), plain.width());
    EXPECT_GT(indicator->height(), plain.height());
    EXPECT_EQ(indicator->pos(), placed) << "the top row stays where it was";
    emit w.dictation().live_words(heard);
    const QString line = indicator->words_line();
    EXPECT_TRUE(line.startsWith(QChar(0x2026))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("until the newest words"))) << line.toStdString();
    EXPECT_EQ(indicator->state_text, kTranscribing);
    wait_until([] { return false; }, 200);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_FALSE(indicator->hasFocus());

    // Processing shows as it does without live words, and words that come after the take are not shown.
    w.dictation().toggle_recording(Mode::transcribe);
    emit w.dictation().live_words(heard + QStringLiteral(" late"));
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) != kTranscribing; }));
    EXPECT_TRUE(indicator->words_text.isEmpty());
    // This take holds no speech: once processed, the window may already be the note saying so, one row as
    // wide as the note needs.
    EXPECT_EQ(indicator->height(), plain.height());
    if (!indicator->note) {
        EXPECT_EQ(indicator->size(), QSize(240, 40));
    }
    ASSERT_TRUE(wait_until([&] { return idle(w); }, 15000));

    // The next take starts without words.
    w.dictation().toggle_recording(Mode::transcribe);
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == kTranscribing; }));
    EXPECT_TRUE(w.indicator()->words_text.isEmpty());
    EXPECT_EQ(w.indicator()->size(), plain);
    w.dictation().cancel_recording();
    EXPECT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }));
}

TEST_F(Indicator, TheStateNamesTheModeAndTheLastLineThePromptUntilTheFirstWords) {
    Corvane& w = make_fake_window();
    const struct {
        Mode mode;
        QString state;
    } modes[] = {{Mode::edit, QStringLiteral("Recording — AI Edit")},
                 {Mode::transcribe, kTranscribing},
                 {Mode::command, QStringLiteral("Recording — Voice Command")}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.state.toStdString());
        w.dictation().toggle_recording(m.mode);
        ASSERT_TRUE(wait_until([&] { return indicator_state(w) == m.state; }))
            << indicator_state(w).toStdString();
        // The whole state shows beside the time and the bar, in the middle of the screen as before.
        RecordingIndicator* indicator = w.indicator();
        EXPECT_GE(indicator->width(),
                  QFontMetrics(indicator->font()).horizontalAdvance(m.state + QStringLiteral(" 0:00")) + 48);
        const QRect area = QGuiApplication::screenAt(QCursor::pos())->availableGeometry();
        EXPECT_LE(std::abs(indicator->frameGeometry().center().x() - area.center().x()), 1);
        EXPECT_TRUE(indicator->words_text.isEmpty());
        emit w.dictation().live_words(QStringLiteral("make it"));
        EXPECT_EQ(indicator->words_line(), QStringLiteral("make it"));
        w.dictation().cancel_recording();
        ASSERT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }));
    }

    // The prompt a rule chose, as the dictation names it once the focused application is known.
    w.dictation().toggle_recording(Mode::edit);
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == QStringLiteral("Recording — AI Edit"); }));
    EXPECT_TRUE(w.indicator()->words_text.isEmpty());
    emit w.dictation().take_described(QStringLiteral("AI Edit — Formal"));
    EXPECT_EQ(w.indicator()->words_line(), QStringLiteral("AI Edit — Formal"));
    w.dictation().cancel_recording();
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }));
    // Nothing of it is left for the next take.
    w.dictation().toggle_recording(Mode::transcribe);
    ASSERT_TRUE(wait_until([&] { return indicator_state(w) == kTranscribing; }));
    EXPECT_TRUE(w.indicator()->words_text.isEmpty());
    w.dictation().cancel_recording();
}

TEST_F(Indicator, ASettingThatCannotBeSavedIsSaidAndStillHoldsForThisRun) {
    Corvane& w = open_window("SELECTED_PROMPT=Default\n");
    // A folder in place of the settings file: the rewrite cannot replace it.
    const QString env_path = QString::fromStdString(scratch.file(QStringLiteral("config/.env")));
    ASSERT_TRUE(QFile::remove(env_path));
    ASSERT_TRUE(QDir().mkpath(env_path + QStringLiteral("/blocked")));
    w.show_indicator_action()->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Settings Error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral(
        "The recording indicator setting is used until Corvane closes, but it could not be saved: ")))
        << boxes[0].text.toStdString();
    EXPECT_FALSE(w.settings().is_on(Switch::show_indicator));
    w.dictation().toggle_recording(Mode::transcribe);
    wait_until([] { return false; }, 300);
    EXPECT_EQ(indicator_state(w), QStringLiteral("hidden"));
    w.dictation().cancel_recording();
}

// The tray host's icon window for this process: Qt's own widget for an embedded tray icon.
QWidget* tray_icon_window() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qstrcmp(top->metaObject()->className(), "QSystemTrayIconSys") == 0) return top;
    }
    return nullptr;
}

// The backdrop colour of the tray's picture, which tells the state.
QColor tray_backdrop(const Corvane& w) {
    return w.tray_icon()->icon().pixmap(32, 32).toImage().pixelColor(3, 16);
}

QAction* tray_entry(const Corvane& w, const QString& text) {
    for (QAction* entry : w.tray_menu()->actions()) {
        if (entry->text() == text) return entry;
    }
    return nullptr;
}

class Tray : public Indicator {
  protected:
    void start_tray_host() {
        tray_host = std::make_unique<ChildProcess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                     "--width", "120", "--height", "32"},
            ChildProcess::Pipes{false, false, true});
        ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            << "the tray host did not come up";
    }
    void TearDown() override {
        Indicator::TearDown();
        tray_host.reset();
        wait_until([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 5000);
    }
    std::unique_ptr<ChildProcess> tray_host;
};

TEST_F(Tray, TheIconIsEmbeddedAndItsPictureFollowsTheState) {
    start_tray_host();
    Corvane& w = make_fake_window();
    w.paste_checkbox()->setChecked(false);
    ASSERT_NE(w.tray_icon(), nullptr);
    EXPECT_TRUE(w.tray_icon()->isVisible());
    QWidget* icon_window = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            icon_window = tray_icon_window();
            return icon_window && reparented_from_root(icon_window->winId()) == true;
        },
        10000))
        << "the tray host did not embed the icon";

    const QColor green("#058705"), red("#d93025"), amber("#e08a00"), grey("#5f6368");
    EXPECT_EQ(tray_backdrop(w), green);
    w.dictation().toggle_recording(Mode::transcribe);
    ASSERT_TRUE(wait_until([&] { return tray_backdrop(w) == red; }));
    // A silent take is kept but not sent; a retry sends it all the same, here to a slow service.
    w.dictation().toggle_recording(Mode::transcribe);
    ASSERT_TRUE(wait_until([&] { return idle(w); }, 15000));
    EXPECT_TRUE(wait_until([&] { return tray_backdrop(w) == green; }));
    // Its tooltip tells why nothing happened, after the indicator has gone too.
    EXPECT_TRUE(wait_until([&] {
        return w.tray_icon()->toolTip() == QStringLiteral("Corvane\nNo speech heard — check the microphone");
    })) << w.tray_icon()->toolTip().toStdString();
    fake.enqueue(FakeReply::transcript("slow").after(1500ms));
    w.dictation().retry_last_recording();
    EXPECT_TRUE(wait_until([&] { return tray_backdrop(w) == amber; }));
    ASSERT_TRUE(wait_until([&] { return idle(w); }, 15000));
    EXPECT_TRUE(wait_until([&] { return tray_backdrop(w) == green; }));

    // A failure stays shown after the run has ended, until something new starts.
    fake.enqueue(
        FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
    w.dictation().retry_last_recording();
    ASSERT_TRUE(wait_until([&] { return idle(w); }, 15000));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return tray_backdrop(w) == grey; }));
    EXPECT_TRUE(w.tray_icon()->toolTip().contains(QStringLiteral("Transcription Error")))
        << w.tray_icon()->toolTip().toStdString();
    w.dictation().toggle_recording(Mode::edit);
    EXPECT_TRUE(wait_until([&] { return tray_backdrop(w) == red; }));
    w.dictation().cancel_recording();
    EXPECT_TRUE(wait_until([&] { return tray_backdrop(w) == green; }))
        << w.tray_icon()->toolTip().toStdString() << "; boxes: " << boxes.size();
}

TEST_F(Tray, TheOutcomeShowsOnTheIndicatorAndTheTooltipKeepsIt) {
    start_tray_host();
    write_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")), read_file(speech));
    ChildProcess target({CORVANE_PASTE_TARGET, "-platform", "xcb"}, ChildProcess::Pipes{true, true, false});
    ASSERT_EQ(target.read_line(10000ms), "ready") << "the paste target did not get the focus";
    const std::optional<unsigned long> focus = focused_x_window();
    ASSERT_TRUE(focus.has_value());
    const std::optional<std::string> target_class = x_window_class(*focus);
    ASSERT_TRUE(target_class.has_value());
    Corvane& w = make_fake_window();
    ASSERT_NE(w.tray_icon(), nullptr);

    const struct {
        bool copy;
        bool paste;
        QString outcome;  // empty: nothing reached the clipboard or an application, so none is told
    } cases[] = {
        {true, true, QStringLiteral("Pasted into %1").arg(QString::fromStdString(*target_class))},
        // The chord pastes what the clipboard held before: the dictated text went nowhere.
        {false, true, QString()},
        {true, false, QStringLiteral("Copied")},
        {false, false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome.toStdString());
        w.copy_checkbox()->setChecked(c.copy);
        w.paste_checkbox()->setChecked(c.paste);
        fake.enqueue(FakeReply::transcript("the outcome of a take"));
        w.dictation().retry_last_recording();
        ASSERT_TRUE(wait_until([&] { return idle(w); }, 15000));
        if (c.outcome.isEmpty()) {
            EXPECT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }));
            EXPECT_EQ(w.tray_icon()->toolTip(), QStringLiteral("Corvane\nStatus: Idle"));
            continue;
        }
        EXPECT_TRUE(wait_until([&] { return indicator_state(w) == c.outcome; }))
            << indicator_state(w).toStdString();
        EXPECT_TRUE(w.indicator()->note);
        // The status line keeps its text.
        EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
        EXPECT_TRUE(wait_until([&] {
            return w.tray_icon()->toolTip() == QStringLiteral("Corvane\n") + c.outcome;
        })) << w.tray_icon()->toolTip().toStdString();
        // The indicator goes; the tooltip keeps the outcome until something new starts.
        EXPECT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }, 8000));
        EXPECT_EQ(w.tray_icon()->toolTip(), QStringLiteral("Corvane\n") + c.outcome);
    }
    EXPECT_EQ(focused_x_window(), focus);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Tray, TheMenuRunsTheWindowsCommands) {
    start_tray_host();
    Corvane& w = make_fake_window();
    w.paste_checkbox()->setChecked(false);
    ASSERT_NE(w.tray_icon(), nullptr);
    QStringList entries;
    for (QAction* entry : w.tray_menu()->actions())
        entries << (entry->isSeparator() ? QStringLiteral("(separator)") : entry->text());
    EXPECT_EQ(entries,
              QStringList({"Record + AI Edit (Win+J)", "Record + Transcript (Win+Ctrl+J)",
                           "Record Voice Command (Win+Shift+J)", "Cancel Recording", "Retry Last Recording",
                           "(separator)", "History", "Show Corvane", "Quit"}));

    // Each record entry starts a recording in its mode; those of the record buttons read as the buttons do
    // meanwhile, the voice command's, which has no button, keeps its label.
    const struct {
        const char* entry;
        const char* mode;
        const char* meanwhile;
    } records[] = {{"Record + AI Edit (Win+J)", "edit", "Stop and Process"},
                   {"Record + Transcript (Win+Ctrl+J)", "transcribe", "Stop and Process"},
                   {"Record Voice Command (Win+Shift+J)", "command", "Record Voice Command (Win+Shift+J)"}};
    for (const auto& r : records) {
        SCOPED_TRACE(r.entry);
        QAction* entry = tray_entry(w, QString::fromLatin1(r.entry));
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_TRUE(w.recorder().is_recording());
        EXPECT_EQ(mode_name(w.dictation().current_button_mode()), QString::fromLatin1(r.mode));
        EXPECT_TRUE(wait_until([&] { return entry->text() == QLatin1String(r.meanwhile); }));
        ASSERT_NE(tray_entry(w, QStringLiteral("Cancel Recording")), nullptr);
        tray_entry(w, QStringLiteral("Cancel Recording"))->trigger();
        EXPECT_FALSE(w.recorder().is_recording());
        EXPECT_TRUE(wait_until([&] { return entry->text() == QString::fromLatin1(r.entry); }));
    }
    EXPECT_EQ(w.dictation().processing_threads_running(), 0);
    EXPECT_TRUE(!w.dictation().runs_under_way());

    // As Play > "Retry Last Recording": nothing to retry yet.
    tray_entry(w, QStringLiteral("Retry Last Recording"))->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Retry Failed"));

    EXPECT_FALSE(w.isVisible());
    tray_entry(w, QStringLiteral("Show Corvane"))->trigger();
    EXPECT_TRUE(w.isVisible());

    tray_entry(w, QStringLiteral("Quit"))->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.tray_icon()->isVisible());
}

TEST_F(Tray, CloseToTrayHidesTheWindowAndSaysSoOnce) {
    start_tray_host();
    const std::string note = scratch.file(QStringLiteral("tmp/tray-note-shown"));
    // Off by default: closing ends Corvane, tray icon and all.
    {
        Corvane& w = open_window();
        ASSERT_NE(w.tray_icon(), nullptr);
        ASSERT_NE(w.close_to_tray_action(), nullptr);
        EXPECT_FALSE(w.close_to_tray_action()->isChecked());
        w.show();
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.tray_icon()->isVisible());
        EXPECT_TRUE(boxes.empty());
    }

    // Switched on in the Settings menu, and kept in the settings file.
    fresh_environment();
    Corvane& first = open_window();
    first.close_to_tray_action()->trigger();
    EXPECT_TRUE(first.settings().is_on(Switch::close_to_tray));
    EXPECT_NE(env_file().find("CLOSE_TO_TRAY=True\n"), std::string::npos) << env_file();
    fresh_environment();

    Corvane& w = open_window();
    EXPECT_TRUE(w.close_to_tray_action()->isChecked());
    w.show();
    ASSERT_TRUE(wait_until([&] { return w.isVisible(); }));
    w.close();
    // Hidden, still running: the tray icon is there, and the chords and commands still work.
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.tray_icon()->isVisible());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Corvane Keeps Running"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("Settings > \"Close to Tray\"")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(note)));
    w.dictation().toggle_recording(Mode::transcribe);
    EXPECT_TRUE(w.recorder().is_recording());
    w.dictation().cancel_recording();

    // "Show Corvane" brings it back; the next close hides it without a word, in this run and the next.
    tray_entry(w, QStringLiteral("Show Corvane"))->trigger();
    EXPECT_TRUE(w.isVisible());
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.tray_icon()->isVisible());
    Corvane& next = open_window();
    next.show();
    ASSERT_TRUE(wait_until([&] { return next.isVisible(); }));
    next.close();
    EXPECT_FALSE(next.isVisible());
    EXPECT_TRUE(next.tray_icon()->isVisible());
    EXPECT_EQ(boxes.size(), 1u);

    // The tray's "Quit" ends it for good.
    tray_entry(next, QStringLiteral("Quit"))->trigger();
    EXPECT_FALSE(next.tray_icon()->isVisible());
    EXPECT_TRUE(next.triggers().hotkeys().empty());
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(Tray, WithoutATrayHostThereIsNoIconAndRecordingWorks) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray host runs on the test display";
    Corvane& w = make_fake_window();
    EXPECT_EQ(w.tray_icon(), nullptr);
    EXPECT_EQ(tray_icon_window(), nullptr);
    // Nothing to close into: closing ends Corvane whatever CLOSE_TO_TRAY says.
    EXPECT_EQ(w.close_to_tray_action(), nullptr);
    w.dictation().toggle_recording(Mode::transcribe);
    EXPECT_TRUE(wait_until([&] { return indicator_state(w) == kTranscribing; }));
    w.dictation().cancel_recording();
    EXPECT_TRUE(wait_until([&] { return indicator_state(w) == QLatin1String("hidden"); }));
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace corvane::test
