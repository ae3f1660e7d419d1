// The whole loop on a Wayland desktop: a headless sway binds Win+J, Win+Ctrl+J and Win+X to the program's
// commands, the chords are pressed on a virtual keyboard, speech goes into the virtual microphone, and the
// fake service answers. The program and the text field are native Wayland clients.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/sound_server.h"
#include "support/sway_session.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// A test gets its own fake service, data directory, sway session and sound socket. SetUp starts
// them in order of need: the session first, then the socket and the speech file inside its scratch
// directory, then the program, and the text field last.
class WaylandDictation : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = audio::no_sound_server_reason()) GTEST_SKIP() << *reason;
        // `command -v` looks a tool up without running it, so a machine lacking one skips the test
        // here instead of failing halfway through.
        for (const char* tool : {"sway", "wtype", "wl-copy", "wl-paste", "swaymsg", "espeak-ng", "paplay"}) {
            if (!command_output({"sh", "-c", std::string("command -v ") + tool}))
                GTEST_SKIP() << tool << " is not installed";
        }
        // mkdtemp writes the unique name over the X's, so it needs a writable array and not a
        // string literal.
        char data_template[] = "/tmp/corvane-wayland-data.XXXXXX";
        ASSERT_NE(::mkdtemp(data_template), nullptr);
        data_dir = data_template;
        corvane = std::make_unique<ProgramForSessionUser>(CORVANE_PROGRAM, true);
        field = std::make_unique<ProgramForSessionUser>(CORVANE_PASTE_TARGET);
        // The trailing dashes join up with the command's name: `--` plus `cancel` gives
        // `--cancel`. The chords pass the same data directory as the program started below.
        const std::string command = corvane->path() + " --data-dir " + data_dir + " --";
        sway = std::make_unique<SwaySession>(std::vector<std::string>{
            "bindsym Mod4+j exec " + command + "toggle-edit",
            "bindsym Mod4+Ctrl+j exec " + command + "toggle-transcribe",
            "bindsym Mod4+x exec " + command + "cancel",
        });
        ASSERT_TRUE(sway->failure().empty()) << sway->failure();
        sway->give_to_user(data_dir);
        for (const std::string& path : {corvane->path(), field->path()})
            ASSERT_TRUE(sway->user_can_run(path)) << "the session's user cannot run " << path;

        // The sound server belongs to this process's user; the session's user gets a socket of its own.
        const std::string socket = sway->scratch_dir() + "/pulse";
        // pactl prints the new module's index. TearDown needs it to unload the module, and the
        // loop below strips its newline so that it can serve as an argument.
        const auto module = command_output(
            {"pactl", "load-module", "module-native-protocol-unix", "socket=" + socket, "auth-anonymous=1"});
        ASSERT_TRUE(module) << "the sound server took no socket for the session's user";
        pulse_module = *module;
        while (!pulse_module.empty() && pulse_module.back() == '\n')
            pulse_module.pop_back();

        speech = sway->scratch_dir() + "/speech.wav";
        ASSERT_TRUE(run_command({"espeak-ng", "-w", speech, "Hello world, this is a dictation test."}, 10s));

        // Its stdout is piped because wait_for_line follows the program's progress there.
        program = std::make_unique<ChildProcess>(
            sway->as_user(
                {corvane->path(), "--data-dir", data_dir},
                {"QT_QPA_PLATFORM=wayland", "PULSE_SERVER=unix:" + socket,
                 std::string("OPENAI_API_KEY=") + kFakeApiKey, "OPENAI_BASE_URL=" + fake.base_url()}),
            ChildProcess::Pipes{false, true, false});
        ASSERT_TRUE(wait_for_window("org.corvane.Corvane")) << "the program's window did not appear";
        // The field opens last, so it has the focus, as the application the user dictates into.
        target = std::make_unique<ChildProcess>(sway->as_user({field->path()}, {"QT_QPA_PLATFORM=wayland"}),
                                                ChildProcess::Pipes{true, true, false});
        ASSERT_EQ(target->read_line(15000ms), "ready") << "the text field did not get the focus";
    }

    // Also runs after a skip or a failed SetUp, hence the checks for empty strings. The two
    // clients end before their compositor, and the data directory goes last, when the program that
    // uses it has ended.
    void TearDown() override {
        target.reset();
        program.reset();
        if (!pulse_module.empty()) run_command({"pactl", "unload-module", pulse_module});
        sway.reset();
        if (!data_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(data_dir, ignored);
        }
    }

    // Looks 300 times with 100 ms between, so it gives up after 30 seconds or a little more.
    bool wait_for_window(const std::string& app_id) {
        for (int i = 0; i < 300; ++i) {
            if (sway->has_window(app_id)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits for the program to print `line`, keeping what it printed before.
    bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = 20000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Short reads let the deadline be checked at least about every 200 ms while the
            // program is silent.
            const std::string next = program->read_line(200ms);
            if (next.empty()) continue;
            console += next + "\n";
            // The whole line must match, and lines read are used up: a second wait for "Starting
            // Recording" needs the program to print it again.
            if (next == line) return true;
        }
        return false;
    }

    // A chord on the virtual keyboard, which sway's binding takes before any application sees it.
    void press(const std::vector<std::string>& modifiers, const std::string& key) {
        // wtype waits 100 ms, then holds the modifiers with -M, types the key and lets go with -m
        // in reverse order. {"logo", "ctrl"} with "j" becomes `-M logo -M ctrl -k j -m ctrl -m
        // logo`.
        std::vector<std::string> argv{"wtype", "-s", "100"};
        for (const auto& m : modifiers)
            argv.insert(argv.end(), {"-M", m});
        argv.insert(argv.end(), {"-k", key});
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            argv.insert(argv.end(), {"-m", *m});
        // A failed ASSERT returns from this helper alone; the test is marked as failed, but the
        // caller carries on.
        ASSERT_TRUE(run_command(sway->as_user(argv), 10s));
    }

    // The same chord starts and stops a recording. Waiting for the printed line keeps the speech
    // from starting too early, and run_command returns when paplay has ended, so the second press
    // comes after the speech.
    void dictate(const std::vector<std::string>& modifiers) {
        press(modifiers, "j");
        ASSERT_TRUE(wait_for_line("Starting Recording")) << "the chord started no recording:\n" << console;
        ASSERT_TRUE(run_command({"paplay", "-d", "speaker", speech}, 15s));
        press(modifiers, "j");
    }

    // Asks the field for its content until it equals `expected`, up to 40 times with 250 ms
    // between, since the paste arrives some time after the chord. The last answer is returned
    // either way, so a failed comparison shows what the field held.
    std::string field_text_when(const std::string& expected) {
        std::string line;
        for (int i = 0; i < 40; ++i) {
            target->write_stdin("text\n");
            line = target->read_line(3000ms);
            if (line == "text:" + expected) break;
            std::this_thread::sleep_for(250ms);
        }
        // Drops the five characters of "text:"; an answer without them is returned whole, to show
        // up in the failure message.
        return line.rfind("text:", 0) == 0 ? line.substr(5) : line;
    }

    std::string wayland_clipboard() const {
        return command_output(sway->as_user({"wl-paste", "--no-newline"})).value_or("(nothing)");
    }

    FakeOpenAIServer fake;
    std::string data_dir;
    // Outlive the session and the programs it runs.
    std::unique_ptr<ProgramForSessionUser> corvane;
    std::unique_ptr<ProgramForSessionUser> field;
    std::unique_ptr<SwaySession> sway;
    // Empty until the module is loaded, which tells TearDown whether there is one to unload.
    std::string pulse_module;
    std::string speech;
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ChildProcess> target;
    // What wait_for_line has read so far, shown when a check fails.
    std::string console;
};

TEST_F(WaylandDictation, BothModesPasteIntoTheNativeFieldAndLeaveTheTextOnTheClipboard) {
    // Both answers are set before the chord, because the fake picks its answer when a request
    // arrives.
    fake.set_transcript("hello world this is a dictation test");
    fake.set_chat_content("Hello, world. This is a dictation test.");
    dictate({"logo"});
    const std::string edited = "Hello, world. This is a dictation test.";
    EXPECT_EQ(field_text_when(edited), edited) << console;
    EXPECT_TRUE(
        wait_for_line("Transcription Complete: The audio has been transcribed and the text has been placed "
                      "in the input area."))
        << console;
    EXPECT_EQ(wayland_clipboard(), edited);
    ASSERT_EQ(fake.requests().size(), 2u);  // the transcription and the copy-edit

    // The leading space keeps the words apart, as this text is expected right behind the first one
    // in the field. The clipboard should hold the new text alone.
    fake.set_transcript(" and the raw transcript");
    dictate({"logo", "ctrl"});
    EXPECT_EQ(field_text_when(edited + " and the raw transcript"), edited + " and the raw transcript")
        << console;
    EXPECT_EQ(wayland_clipboard(), " and the raw transcript");
    EXPECT_EQ(fake.requests().size(), 3u);  // no copy-edit in "transcribe" mode
}

TEST_F(WaylandDictation, CancelChordThrowsTheRecordingAway) {
    press({"logo"}, "j");
    ASSERT_TRUE(wait_for_line("Starting Recording")) << console;
    ASSERT_TRUE(run_command({"paplay", "-d", "speaker", speech}, 15s));
    press({"logo"}, "x");
    // The next chord starts a new recording instead of stopping the cancelled one.
    std::this_thread::sleep_for(1s);
    press({"logo"}, "j");
    ASSERT_TRUE(wait_for_line("Starting Recording")) << "the cancel left the recording running:\n" << console;
    // Had the cancel sent the recording off, the fake would have a request by now. The field must
    // be empty for the same reason.
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(field_text_when(""), "");

    fake.set_transcript("after the cancel");
    fake.set_chat_content("After the cancel.");
    // The recording begun by the chord above is still running, so this speech goes into it and the
    // next press ends it.
    ASSERT_TRUE(run_command({"paplay", "-d", "speaker", speech}, 15s));
    press({"logo"}, "j");
    EXPECT_EQ(field_text_when("After the cancel."), "After the cancel.") << console;
}

}  // namespace
}  // namespace corvane::test
