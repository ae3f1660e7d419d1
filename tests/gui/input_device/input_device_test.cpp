// The device chooser with the sound server's sources, and the choice kept across restarts (INPUT_DEVICE).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include <algorithm>

#include "platform/audio/wav_file.h"
#include "support/fake_openai_server.h"
#include "support/generated_take.h"
#include "support/main_window_fixture.h"
#include "support/sound_server.h"
#include "support/wav_reader.h"

namespace corvane::test {
namespace {

constexpr const char* kMicrophone = "Virtual Microphone";  // the test desktop's source (scripts/test-env.sh)

QStringList items_of(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

class InputDevice : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // CORVANE_TEST_SINK marks a run that must have a sound server, so a missing one fails
        // there and only skips elsewhere.
        if (audio::no_sound_server_reason()) {
            if (std::getenv("CORVANE_TEST_SINK") != nullptr) FAIL() << "The test desktop has no sound server";
            GTEST_SKIP() << "needs the test sound server (scripts/test-env.sh)";
        }
    }
    // A restart: a new process would not have the settings of the last one in its environment.
    Corvane& restart() {
        window.reset();
        // The service URL is set after the clearing, so the clearing cannot undo it.
        clear_settings_environment();
        ::setenv("OPENAI_BASE_URL", kNoServiceUrl, 1);
        return open_window();
    }

    // Chooses `name` with the keyboard, as the user does.
    static void choose(QComboBox* combo, const QString& name) {
        // Home gives a known start, and the count bounds the Down presses: with 3 items, 2 presses
        // reach the last. A name that is not listed ends the loop too, and the assertion below
        // reports it.
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < combo->count() && combo->currentText() != name; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        ASSERT_EQ(combo->currentText(), name);
    }
};

TEST_F(InputDevice, TheServersMicrophoneIsListedByItsDescriptionAfterTheDevices) {
    Corvane& w = open_window();
    const QStringList items = items_of(w.device_combo());
    ASSERT_TRUE(items.contains(QString::fromLatin1(kMicrophone))) << items.join(", ").toStdString();
    EXPECT_FALSE(items.contains(QStringLiteral("Monitor of Null Output"))) << "monitors are not microphones";
    // The devices keep their places, so nothing stored still means the first of them.
    const int default_device = static_cast<int>(items.indexOf(QStringLiteral("default")));
    ASSERT_GE(default_device, 0);
    EXPECT_GT(items.indexOf(QString::fromLatin1(kMicrophone)), default_device);
    EXPECT_EQ(w.settings().input_device(), items.first());
    EXPECT_EQ(items.count(QString::fromLatin1(kMicrophone)), 1);
}

TEST_F(InputDevice, TheChoiceIsKeptAcrossRestarts) {
    // The second pass starts with the microphone stored by the first, so it also shows that a
    // stored choice is replaced.
    for (const char* name : {kMicrophone, "default"}) {
        SCOPED_TRACE(name);
        Corvane& w = restart();
        choose(w.device_combo(), QString::fromLatin1(name));
        EXPECT_EQ(w.settings().input_device(), QString::fromLatin1(name));
        // The newline is part of the search, so a longer name that merely starts with this one
        // does not match.
        EXPECT_NE(env_file().find(std::string("INPUT_DEVICE=") + name + "\n"), std::string::npos)
            << env_file();

        Corvane& again = restart();
        EXPECT_EQ(again.settings().input_device(), QString::fromLatin1(name));
        EXPECT_EQ(again.device_combo()->currentText(), QString::fromLatin1(name));
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(InputDevice, AChoiceThatIsGoneFallsBackToTheFirstDeviceWithAConsoleLine) {
    const std::string env = "INPUT_DEVICE=USB microphone\n";
    // The capture starts before the window opens, because the fallback line is printed while it is
    // being set up.
    testing::internal::CaptureStdout();
    Corvane& w = open_window(env);
    const std::string out = testing::internal::GetCapturedStdout();
    const QString first = w.device_combo()->itemText(0);
    EXPECT_EQ(w.settings().input_device(), first);
    EXPECT_EQ(w.device_combo()->currentIndex(), 0);
    EXPECT_NE(
        out.find("Selected input device 'USB microphone' not found. Using '" + first.toStdString() + "'.\n"),
        std::string::npos)
        << out;
    EXPECT_TRUE(boxes.empty());
    // The choice stays stored, for when the microphone is back.
    EXPECT_EQ(env_file(), env);
}

TEST_F(InputDevice, RecordingFromTheChosenSourceGivesA16kMonoFile) {
    FakeOpenAIServer fake;
    ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
    // The choice is written before the window is made, since it is read at startup.
    write_file(scratch.file(QStringLiteral("config/.env")),
               std::string("INPUT_DEVICE=") + kMicrophone + "\n");
    Corvane& w = make_window(kFakeApiKey);
    ASSERT_EQ(w.settings().input_device(), QString::fromLatin1(kMicrophone));
    w.delivery().set_auto_paste(false);

    // The tone lasts 3 s. Recording starts about 0.5 s into it and runs for about 1.5 s, so it
    // ends near 2 s, while the tone is still playing.
    const std::string tone = scratch.file(QStringLiteral("tone.wav"));
    write_file(tone, Take{}.square(3.0, 8000).wav());
    audio::Child player({"paplay", "-d", "speaker", tone});
    // A condition that never holds turns wait_until into a plain delay, here giving the player
    // time to start.
    wait_until([] { return false; }, 500);
    w.dictation().toggle_recording(Mode::transcribe);
    ASSERT_TRUE(w.recorder().is_recording())
        << (modals.boxes.empty() ? "" : modals.boxes[0].text.toStdString());
    // The chosen source is recorded by way of the sound server, so the recorder holds no device
    // number for it.
    EXPECT_EQ(w.recorder().device_index(), -1);
    wait_until([] { return false; }, 1500);
    w.dictation().toggle_recording(Mode::transcribe);
    player.wait();

    const audio::WavContents wav =
        audio::parse_wav(read_file(scratch.file(QStringLiteral("tmp/temp_recording.wav"))));
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_EQ(wav.bits_per_sample, 16);
    EXPECT_EQ(wav.data.size() % kBlockBytes, 0u);
    const std::vector<std::int16_t> samples = audio::samples_of(wav.data);
    // The peak is the largest distance from zero, so negative samples count: 100, -7900, 300 gives
    // 7900. An empty recording gives 0 instead of dereferencing the end iterator, and then fails
    // the check below.
    const int peak =
        samples.empty() ? 0 : std::abs(*std::max_element(samples.begin(), samples.end(), [](auto a, auto b) {
            return std::abs(a) < std::abs(b);
        }));
    EXPECT_GT(peak, 4000) << "the tone played into the microphone is not in the recording";
    // Sending happens on processing threads, so the requests are looked at only after these have
    // ended. The count is asserted first because the next check indexes the first request.
    ASSERT_TRUE(wait_until([&] { return w.dictation().processing_threads_running() == 0; }, 15000));
    ASSERT_EQ(fake.requests().size(), 1u);
    // The tolerance is 1024 samples, or 0.064 s: for a file of 24000 samples (1.5 s), 1.436 to
    // 1.564 s passes.
    EXPECT_NEAR(fake.requests()[0].audio_seconds, static_cast<double>(samples.size()) / 16000.0,
                1024.0 / 16000.0)
        << "the service got another recording than the file";
    // The message is evaluated only when the check fails, which means there is a first box to
    // read.
    EXPECT_TRUE(modals.boxes.empty()) << modals.boxes[0].text.toStdString();
}

}  // namespace
}  // namespace corvane::test
