// The recording file on a real file system: its content, and what a failed write leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/audio/wav_file.h"
#include "support/sound_server.h"
#include "support/wav_reader.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace test::audio;

// The count is cut to whole blocks of 1024 samples, 2048 bytes each: 1.0 s gives 15 (from 15.625),
// 0.5 s gives 7 and 10.0 s gives 156. The fill byte runs from 1 to 97 and then starts over, so
// neighbouring blocks differ and a swapped or dropped block would change the content.
std::vector<std::string> blocks_of_seconds(double seconds) {
    const auto count = static_cast<std::size_t>(seconds * 16000 / 1024);
    std::vector<std::string> blocks;
    for (std::size_t i = 0; i < count; ++i)
        blocks.emplace_back(2048, static_cast<char>(i % 97 + 1));
    return blocks;
}

// The iteration order of a directory is unspecified. The callers compare with a single expected
// name, so no sorting is needed here.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(WavFile, BlocksAreJoinedInOrderAndReplaceTheEarlierFile) {
    ScratchDir dir;
    const std::string path = dir.file("temp_recording.wav");
    // The earlier file is much longer (15 blocks) than the four bytes written next. Data left over
    // from it would show up in the comparison below.
    write_wav(path, blocks_of_seconds(1.0));
    // A sample may straddle two blocks; the bytes are joined as they came.
    write_wav(path, {std::string("\x01", 1), std::string("\x02\x03\x04", 3), std::string()});
    const WavContents wav = parse_wav(read_file(path));
    EXPECT_EQ(wav.data, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"temp_recording.wav"});
}

TEST(WavFile, NoBlocksGiveAnEmptyRecording) {
    ScratchDir dir;
    write_wav(dir.file("empty.wav"), {});
    EXPECT_EQ(parse_wav(read_file(dir.file("empty.wav"))).data.size(), 0u);
}

// Runs `write` in a child process under `restrict` (a lowered limit, another user), so the restriction
// cannot leak into this process. Returns the failure message, or "" when nothing was thrown.
std::string failure_in_child(const std::function<void()>& restrict, const std::function<void()>& write) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    // The child leaves through _exit, which skips the exit handlers and static destructors copied
    // from the test process. Exceptions end inside this branch, so the child cannot go on running
    // the tests of its parent.
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string message;
        try {
            restrict();
            write();
        } catch (const std::exception& e) {
            message = e.what();
        }
        if (message.empty()) message = "<no failure>";
        const ssize_t ignored = ::write(pipe_fds[1], message.data(), message.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    ssize_t n;
    // The loop ends when read returns 0, which needs all write ends closed; that is why the parent
    // closes its own copy first. Reading comes before waitpid, so a child with a long message
    // cannot block on a full pipe while the parent waits for it.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return message == "<no failure>" ? "" : message;
}

// One cause of a failed write. `prepare` runs in the test process once the earlier recording
// exists, `restrict` in the child just before the write.
struct FailedWrite {
    // Also becomes the end of the test's name, so it may hold only characters that gtest accepts
    // there: letters, digits and underscores.
    const char* what;
    const char* cause;  // the system's words for it, which the message must carry
    std::function<void(const std::string& dir)> prepare;
    std::function<void()> restrict;
};

class WavFileFailure : public ::testing::TestWithParam<FailedWrite> {};

TEST_P(WavFileFailure, KeepsTheEarlierRecordingAndSaysWhy) {
    ScratchDir scratch;
    const std::string dir = scratch.file("tmp");
    fs::create_directory(dir);
    const std::string path = dir + "/temp_recording.wav";
    write_wav(path, blocks_of_seconds(0.5));
    const std::string earlier = read_file(path);
    // Comes after the first write, because it may take away the very permission that write needed.
    GetParam().prepare(dir);

    // Ten seconds are 156 blocks, 319488 bytes, far above the 65536 bytes the size limit allows.
    // The earlier half second has 14336 bytes, so the two recordings cannot be confused.
    const std::string message =
        failure_in_child(GetParam().restrict, [&] { write_wav(path, blocks_of_seconds(10.0)); });

    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().cause), std::string::npos) << message;
    EXPECT_EQ(read_file(path), earlier);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"temp_recording.wav"}) << "a partial file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WavFileFailure,
    ::testing::Values(FailedWrite{"UnwritableDirectory", "Permission denied",
                                  [](const std::string& dir) {
                                      // The parent gets search permission for others, so that the
                                      // ordinary user switched to below can reach the directory.
                                      // The directory itself then loses its write bits and keeps
                                      // reading and searching, so creating a file in it is what
                                      // fails.
                                      fs::permissions(fs::path(dir).parent_path(), fs::perms(0755));
                                      fs::permissions(dir, fs::perms(0555));
                                  },
                                  [] {
                                      // Root writes anywhere; the write is made as an ordinary user instead.
                                      if (::geteuid() == 0 && ::setuid(65534) != 0)
                                          throw std::runtime_error("setuid failed");
                                  }},
                      // A file-size limit makes the kernel refuse the write part-way, as a full disk does.
                      FailedWrite{"DiskFullPartWay", "File too large", [](const std::string&) {},
                                  [] {
                                      ::signal(SIGXFSZ, SIG_IGN);
                                      // With SIGXFSZ ignored, a write past the limit returns an
                                      // error instead of ending the process. That lets the child
                                      // report the cause.
                                      rlimit limit{64 * 1024, 64 * 1024};
                                      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                                          throw std::runtime_error("setrlimit failed");
                                  }}),
    [](const auto& test_info) { return std::string(test_info.param.what); });

TEST(WavFile, MissingDirectoryAndHalfSamplesAreRefused) {
    ScratchDir dir;
    const std::string in_missing_dir = dir.file("gone/temp_recording.wav");
    // The inner catch looks at the message and throws again, so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        try { write_wav(in_missing_dir, blocks_of_seconds(0.2)); } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
            throw;
        },
        std::runtime_error);

    const std::string path = dir.file("temp_recording.wav");
    write_wav(path, blocks_of_seconds(0.2));
    const std::string earlier = read_file(path);
    // Three bytes are one and a half 16-bit samples. It is the total that counts: the first test
    // passes blocks of 1 and 3 bytes, which add up to two whole samples.
    EXPECT_THROW(write_wav(path, {std::string(3, '\0')}), std::runtime_error);
    EXPECT_EQ(read_file(path), earlier);
}

}  // namespace
}  // namespace corvane
