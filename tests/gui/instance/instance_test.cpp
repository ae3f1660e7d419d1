// The running instance: commands and second starts come from the real program, as a desktop shortcut or
// a launcher would start it; the data folders are checked before anything is asked or recorded.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/data_folders.h"
#include "app/instance_channel.h"
#include "support/child_process.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

const std::string kProgram = CORVANE_BINARY_DIR "/corvane";

struct Finished {
    int exit_code = -1;
    std::string output;  // standard output and error together
};

// Runs the real program to its end with `shell_prefix` (such as "unset DISPLAY;") before it, keeping this
// process's event loop going meanwhile: the instance it talks to may live here.
Finished run_program(const std::vector<std::string>& args, const std::string& shell_prefix = {}) {
    QTemporaryFile output;
    EXPECT_TRUE(output.open());
    std::vector<std::string> argv = {
        "sh", "-c", shell_prefix + " exec \"$0\" \"$@\" >" + output.fileName().toStdString() + " 2>&1",
        kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!child.wait_for(std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Finished finished;
    if (!child.wait_for(std::chrono::milliseconds(0))) {
        ADD_FAILURE() << "corvane did not end";
        return finished;
    }
    finished.exit_code = child.exit_code();
    finished.output = read_file(output.fileName().toStdString());
    return finished;
}

// The standard output of a short command, such as xdotool's; nothing when it fails.
std::string output_of(const std::string& command) {
    QTemporaryFile output;
    EXPECT_TRUE(output.open());
    ChildProcess child({"sh", "-c", command + " >" + output.fileName().toStdString() + " 2>/dev/null"});
    if (!child.wait_for(std::chrono::milliseconds(5000)) || child.exit_code() != 0) return {};
    return read_file(output.fileName().toStdString());
}

// The main windows `pid` shows. Other tests may make and close windows on the same display meanwhile, which
// can make xdotool fail; it is asked again then.
int corvane_windows(pid_t pid) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string ids = output_of("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                          " --name '^Corvane by ' | sort -u");
        if (!ids.empty()) return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

std::string focused_window_pid() {
    return output_of("xdotool getwindowfocus getwindowpid");
}

class Instance : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        use_data_folders(DataFolders::under(scratch.path().toStdString(), DataFolders::Origin::Option));
    }

    // The window of this test as the instance of the scratch data folder.
    Corvane& open_instance() {
        Corvane& w = open_window();
        server = std::make_unique<InstanceServer>(data_folders());
        EXPECT_TRUE(server->claim());
        server->serve(
            &w, [&w](const QString& command) { w.triggers().run_instance_command(command); },
            [&w](const QString& command) { return w.triggers().refusal(command); });
        return w;
    }

    void TearDown() override {
        server.reset();
        MainWindowTest::TearDown();
    }

    std::unique_ptr<InstanceServer> server;
};

struct CommandCase {
    const char* command;
    std::function<void(Corvane&)> before;
    std::function<void(Corvane&, const std::vector<Box>&)> check;
};

TEST_F(Instance, EachCommandRunsWhatItsChordOrMenuEntryRuns) {
    const CommandCase cases[] = {
        {"--toggle-edit", [](Corvane&) {},
         [](Corvane& w, const std::vector<Box>&) {
             EXPECT_TRUE(wait_until([&] { return w.recorder().is_recording(); }));
             EXPECT_EQ(mode_name(w.dictation().current_button_mode()), QStringLiteral("edit"));
         }},
        {"--toggle-transcribe", [](Corvane&) {},
         [](Corvane& w, const std::vector<Box>&) {
             EXPECT_TRUE(wait_until([&] { return w.recorder().is_recording(); }));
             EXPECT_EQ(mode_name(w.dictation().current_button_mode()), QStringLiteral("transcribe"));
         }},
        {"--toggle-command", [](Corvane&) {},
         [](Corvane& w, const std::vector<Box>&) {
             EXPECT_TRUE(wait_until([&] { return w.recorder().is_recording(); }));
             EXPECT_EQ(mode_name(w.dictation().current_button_mode()), QStringLiteral("command"));
         }},
        {"--cancel",
         [](Corvane& w) {
             w.dictation().toggle_recording(Mode::edit);
             ASSERT_TRUE(w.recorder().is_recording());
         },
         [](Corvane& w, const std::vector<Box>&) {
             EXPECT_TRUE(wait_until([&] { return !w.recorder().is_recording(); }));
             EXPECT_EQ(w.status_label()->text(), QStringLiteral("Status: Idle"));
             EXPECT_EQ(w.dictation().processing_threads_running(), 0)
                 << "a cancelled recording must not be processed";
         }},
        {"--retry", [](Corvane&) {},
         [](Corvane&, const std::vector<Box>& seen) {
             // No recording yet: the menu entry's own answer.
             EXPECT_TRUE(wait_until([&] { return !seen.empty(); }));
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(seen[0].title, QStringLiteral("Retry Failed"));
         }},
        {"--show", [](Corvane& w) { w.hide(); },
         [](Corvane& w, const std::vector<Box>&) { EXPECT_TRUE(wait_until([&] { return w.isVisible(); })); }},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.command);
        boxes.clear();
        Corvane& w = open_instance();
        c.before(w);
        const Finished sent = run_program({"--data-dir", scratch.path().toStdString(), c.command});
        EXPECT_EQ(sent.exit_code, 0) << sent.output;
        EXPECT_EQ(sent.output, "");
        c.check(w, boxes);
        if (w.recorder().is_recording()) w.dictation().cancel_recording();
        server.reset();
    }
}

TEST_F(Instance, RetryWhileRecordingIsRefusedWithOneLine) {
    Corvane& w = open_instance();
    w.dictation().toggle_recording(Mode::edit);
    ASSERT_TRUE(w.recorder().is_recording());
    const Finished sent = run_program({"--data-dir", scratch.path().toStdString(), "--retry"});
    EXPECT_EQ(sent.exit_code, 1);
    EXPECT_EQ(sent.output, "corvane: Corvane is recording; stop the recording first\n");
    QTest::qWait(200);
    EXPECT_TRUE(w.recorder().is_recording());
    EXPECT_EQ(w.dictation().processing_threads_running(), 0);
    EXPECT_TRUE(boxes.empty());
    w.dictation().cancel_recording();
}

TEST_F(Instance, CommandWithoutARunningInstanceExitsOneWithOneLine) {
    // An instance of another data folder does not answer for this one.
    open_instance();
    const std::string elsewhere = scratch.file(QStringLiteral("elsewhere"));
    const Finished sent = run_program({"--data-dir", elsewhere, "--toggle-edit"});
    EXPECT_EQ(sent.exit_code, 1);
    EXPECT_EQ(sent.output, "corvane: Corvane is not running for the data folder " + elsewhere + "\n");
    EXPECT_FALSE(window->recorder().is_recording());
}

TEST_F(Instance, DataFolderNamedInBytesThatAreNotUtf8IsThatFolder) {
    // Two folders whose names differ in a byte that is not UTF-8: both would read as "caf\uFFFD".
    const std::string folder = scratch.file(QStringLiteral("caf")) + "\xE9";
    const std::string other = scratch.file(QStringLiteral("caf")) + "\xE8";
    use_data_folders(DataFolders::under(folder, DataFolders::Origin::Option));
    Corvane& w = open_instance();
    w.hide();
    const Finished shown = run_program({"--data-dir", folder, "--show"});
    EXPECT_EQ(shown.exit_code, 0) << shown.output;
    EXPECT_TRUE(wait_until([&] { return w.isVisible(); }));

    const Finished elsewhere = run_program({"--data-dir", other, "--toggle-edit"});
    EXPECT_EQ(elsewhere.exit_code, 1);
    EXPECT_EQ(elsewhere.output, "corvane: Corvane is not running for the data folder " + other + "\n");
    EXPECT_FALSE(w.recorder().is_recording());
    // Qt's own removal of the scratch folder cannot name it.
    window.reset();
    server.reset();
    std::filesystem::remove_all(folder);
}

TEST(CommandLine, WithoutHomeTheAccountsHomeFolderIsUsedOrTheStartRefused) {
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const ScratchDir scratch;  // the working directory, with no config/ in it
    // Neither HOME nor the XDG variables: the account's home folder, not the working directory.
    const Finished found =
        run_program({"--toggle-edit"}, "unset HOME XDG_CONFIG_HOME XDG_STATE_HOME CORVANE_DATA_DIR;");
    EXPECT_EQ(found.exit_code, 1);
    EXPECT_EQ(found.output, "corvane: Corvane is not running for the data folder " +
                                std::string(account->pw_dir) + "/.config/corvane\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.file(QStringLiteral(".config"))));

    // An account with no home folder at all (a user id without an entry) is refused before anything else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as a user id of no account";
    ASSERT_EQ(::getpwuid(54321), nullptr);
    QTemporaryFile output;
    ASSERT_TRUE(output.open());
    ChildProcess child({"sh", "-c",
                        "unset HOME XDG_CONFIG_HOME XDG_STATE_HOME CORVANE_DATA_DIR; cd /; exec setpriv "
                        "--reuid=54321 --regid=54321 --clear-groups \"$0\" --toggle-edit >" +
                            output.fileName().toStdString() + " 2>&1",
                        kProgram});
    ASSERT_TRUE(child.wait_for(std::chrono::milliseconds(20000)));
    Finished refused;
    refused.exit_code = child.exit_code();
    refused.output = read_file(output.fileName().toStdString());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.output,
              "corvane: there is no home folder (HOME is not set and the account has none); start Corvane "
              "with --data-dir DIR, or set HOME or CORVANE_DATA_DIR\n");
}

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
    const struct {
        const char* argument;
        int exit_code;
        std::vector<std::string> output_holds;
    } cases[] = {
        {"--help",
         0,
         {"Usage: ", "--data-dir <DIR>", "--toggle-edit", "--toggle-transcribe", "--toggle-command",
          "--cancel", "--retry", "--show", "--version"}},
        {"--version", 0, {"corvane 1.7\n"}},
        {"--no-such-option", 2, {"corvane: Unknown option 'no-such-option'. Try 'corvane --help'.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const Finished run = run_program({c.argument}, "unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM;");
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        for (const std::string& part : c.output_holds)
            EXPECT_NE(run.output.find(part), std::string::npos) << part << " not in:\n" << run.output;
    }
}

// A client of another user: connects to the instance's socket and asks it to start a recording. Its exit
// code says how far it got: 0 answered "ok", 2 connected but got no answer, 3 could not connect.
int command_as_other_user(const std::string& socket_path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const char request[] = "toggle-edit\n";
        if (::write(fd, request, sizeof request - 1) < 0) ::_exit(2);
        char reply[16] = {};
        const ssize_t n = ::read(fd, reply, sizeof reply - 1);
        ::_exit(n > 0 && std::strncmp(reply, "ok", 2) == 0 ? 0 : 2);
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A connection to the instance's socket that has sent nothing yet, or -1.
int idle_connection(const QString& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket_path).constData(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// What a connection has received so far: "closed" once it was ended, "" while it waits.
std::string received(int fd) {
    char chunk[64];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0) return "closed";
    return got > 0 ? std::string(chunk, static_cast<std::size_t>(got)) : std::string();
}

TEST_F(Instance, IdleConnectionsPastTheCapAreRefusedAtOnce) {
    Corvane& w = open_instance();
    const QString socket_path = server->address().socket;
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(idle_connection(socket_path));
        ASSERT_GE(idle.back(), 0);
        QCoreApplication::processEvents();
    }
    const int one_more = idle_connection(socket_path);
    ASSERT_GE(one_more, 0);
    EXPECT_TRUE(wait_until([&] { return received(one_more) == "closed"; }));
    // Refused because of the others, not timed out with them: they are still open.
    for (const int fd : idle)
        EXPECT_EQ(received(fd), "");
    ::close(one_more);
    for (const int fd : idle)
        ::close(fd);
    const Finished sent = run_program({"--data-dir", scratch.path().toStdString(), "--show"});
    EXPECT_EQ(sent.exit_code, 0) << sent.output;
    EXPECT_TRUE(wait_until([&] { return w.isVisible(); }));
}

TEST_F(Instance, NoDescriptorLeftDoesNotSpinAndTheWaitingCommandsRunLater) {
    open_instance();
    const QString socket_path = server->address().socket;
    // Commands that wait in the listener's queue while the process has no descriptor to accept them with.
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(idle_connection(socket_path));
        ASSERT_GE(waiting.back(), 0);
        ASSERT_EQ(::send(waiting.back(), "show\n", 5, MSG_NOSIGNAL), 5);
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    // A listener watched while it cannot accept would keep the thread busy the whole second.
    rusage start{};
    ::getrusage(RUSAGE_THREAD, &start);
    QTest::qWait(1000);
    rusage end{};
    ::getrusage(RUSAGE_THREAD, &end);
    const auto cpu_ms = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    for (const int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_LT(cpu_ms(end) - cpu_ms(start), 500) << "the UI thread spun while no descriptor was free";

    for (const int fd : waiting) {
        std::string reply;
        EXPECT_TRUE(wait_until(
            [&] {
                if (reply.empty()) reply = received(fd);
                return !reply.empty();
            },
            5000));
        EXPECT_EQ(reply, "ok\n");
        ::close(fd);
    }
}

TEST_F(Instance, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    Corvane& w = open_window();
    // A runtime folder the other user can pass through, as /run/user is; the sound server's stays as it is.
    const std::string runtime = scratch.file(QStringLiteral("runtime"));
    std::filesystem::create_directories(runtime);
    ::chmod(scratch.path().toStdString().c_str(), 0711);
    ::chmod(runtime.c_str(), 0711);
    const QByteArray sound_runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
    server = std::make_unique<InstanceServer>(data_folders());
    qputenv("XDG_RUNTIME_DIR", sound_runtime);
    ASSERT_TRUE(server->claim());
    server->serve(&w, [&w](const QString& command) { w.triggers().run_instance_command(command); });
    const InstanceAddress& address = server->address();
    const QByteArray folder = QFile::encodeName(address.folder);
    const QByteArray socket = QFile::encodeName(address.socket);

    // The private folder keeps the other user out; opened up, the server itself refuses the peer.
    EXPECT_EQ(command_as_other_user(socket.toStdString()), 3);
    ::chmod(folder.constData(), 0711);
    ::chmod(socket.constData(), 0777);
    EXPECT_EQ(command_as_other_user(socket.toStdString()), 2);
    ::chmod(folder.constData(), 0700);
    wait_until([] { return false; }, 200);
    EXPECT_FALSE(w.recorder().is_recording()) << "the other user's command ran";

    // The same user still gets through.
    EXPECT_EQ(run_program({"--data-dir", scratch.path().toStdString(), "--toggle-edit"},
                          "XDG_RUNTIME_DIR=" + runtime + ";")
                  .exit_code,
              0);
    EXPECT_TRUE(wait_until([&] { return w.recorder().is_recording(); }));
    w.dictation().cancel_recording();
}

TEST_F(Instance, UnsafeFolderForSocketsStillAllowsOneInstancePerDataFolder) {
    const struct {
        const char* what;
        bool needs_root;
        std::function<void(const std::string& folder_for_sockets)> make;
    } cases[] = {
        {"a symlink to another folder", false,
         [this](const std::string& folder) {
             const std::string target = scratch.file(QStringLiteral("elsewhere"));
             std::filesystem::create_directories(target);
             std::filesystem::create_directory_symlink(target, folder);
         }},
        {"another user's folder", true,
         [](const std::string& folder) {
             std::filesystem::create_directories(folder);
             ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
         }},
    };
    const QByteArray sound_runtime = qgetenv("XDG_RUNTIME_DIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;
        const std::string runtime = scratch.file(QStringLiteral("runtime-%1").arg(c.needs_root));
        std::filesystem::create_directories(runtime);
        c.make(runtime + "/corvane");
        // The first instance: no socket in such a folder, but the data folder is its own.
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
        server = std::make_unique<InstanceServer>(data_folders());
        qputenv("XDG_RUNTIME_DIR", sound_runtime);
        ASSERT_TRUE(server->claim());
        const Finished second =
            run_program({"--data-dir", scratch.path().toStdString()}, "XDG_RUNTIME_DIR=" + runtime + ";");
        EXPECT_EQ(second.exit_code, 1) << second.output;
        EXPECT_NE(second.output.find("corvane: Corvane is already running for this data folder"),
                  std::string::npos)
            << second.output;
        server.reset();
    }
}

TEST_F(Instance, SecondStartRaisesTheFirstAndExitsZeroWhileAnotherFolderRunsBeside) {
    if (!on_x_display()) GTEST_SKIP() << "needs the test desktop's X display (scripts/test-env.sh)";
    ::setenv("OPENAI_API_KEY", "sk-test", 1);
    const std::string first_folder = scratch.file(QStringLiteral("first"));
    const std::string other_folder = scratch.file(QStringLiteral("other"));
    ChildProcess first({kProgram, "--data-dir", first_folder}, ChildProcess::Pipes{false, false, true});
    ASSERT_TRUE(wait_until([&] { return corvane_windows(first.pid()) == 1; }, 20000));

    QLineEdit elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(wait_until([&] { return elsewhere.isActiveWindow(); }));
    // Without a window manager, the X server takes a focus request only when it is newer than the last
    // focus change: the pointer crossing the first window gives that instance a newer time, as a user's
    // desktop does.
    ASSERT_TRUE(run_command({"xdotool", "mousemove", "960", "540"}));

    const Finished second = run_program({"--data-dir", first_folder});
    EXPECT_EQ(second.exit_code, 0) << second.output;
    const std::string first_pid = std::to_string(first.pid()) + "\n";
    EXPECT_TRUE(wait_until([&] { return focused_window_pid() == first_pid; }))
        << "focus is on a window of " << focused_window_pid();
    EXPECT_EQ(corvane_windows(first.pid()), 1)
        << output_of("for w in $(xdotool search --pid " + std::to_string(first.pid()) +
                     "); do xwininfo -id $w | grep -E 'xwininfo|Map State'; done");
    EXPECT_FALSE(first.wait_for(std::chrono::milliseconds(0))) << "the first instance ended";

    ChildProcess beside({kProgram, "--data-dir", other_folder}, ChildProcess::Pipes{false, false, true});
    EXPECT_TRUE(wait_until([&] { return corvane_windows(beside.pid()) == 1; }, 20000));
    EXPECT_FALSE(beside.wait_for(std::chrono::milliseconds(0))) << "another data folder's start ended";
}

TEST_F(Instance, FolderThatCannotBeWrittenIsReportedBeforeAnythingElse) {
    write_file(scratch.file(QStringLiteral("a-file")), "");
    use_data_folders(DataFolders::under(scratch.file(QStringLiteral("a-file")), DataFolders::Origin::Option));
    Corvane& w = make_window();
    EXPECT_FALSE(w.startup_complete);
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Data Folder Error"));
    const QString folder = scratch.path() + QStringLiteral("/a-file/config");
    EXPECT_TRUE(modals.boxes[0].text.startsWith(
        QStringLiteral("Corvane cannot use the folder %1: Not a directory.").arg(folder)))
        << modals.boxes[0].text.toStdString();
    EXPECT_TRUE(modals.boxes[0].text.contains(QStringLiteral("--data-dir")));
}

}  // namespace
}  // namespace corvane::test
