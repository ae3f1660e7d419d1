// A microphone that goes away in the middle of a take: the read fails with a message instead of hanging,
// and the stream can still be stopped and closed. The sound server is a private one, so killing it touches
// no other test.
//
// Through the ALSA PulseAudio plugin a killed server is met in one of two ways. Without shared memory the
// read fails at once (an unanticipated host error). With shared memory (PulseAudio's default) libpulse
// deadlocks when the connection drops while the plugin still holds a received block: its main loop waits,
// under the lock the plugin needs, for that block to be released. Only the read time-out gets the take out of
// that.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "platform/audio/capture.h"
#include "support/sound_server.h"

namespace corvane {
namespace {

using namespace test::audio;

// Waits for `work` on a thread of its own; a hang ends the whole test program at once with a message,
// since a thread stuck inside PortAudio can be neither joined nor cancelled.
template <typename Result>
Result within(std::chrono::seconds limit, const char* what, std::function<Result()> work) {
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        std::cerr << "HANG: " << what << " did not return within " << limit.count() << " s" << std::endl;
        std::_Exit(1);
    }
    return result.get();
}

enum class Loss { Killed, Frozen };

struct VanishingCase {
    const char* name;
    std::vector<std::string> server_options;
    Loss loss;
    const char* message;  // the read's failure must contain it; "" for any
};

class VanishingDevice : public ::testing::TestWithParam<VanishingCase> {};

TEST_P(VanishingDevice, ReadFailsInsteadOfHangingAndTheStreamCloses) {
    std::optional<PrivateSoundServer> server;
    try {
        server.emplace(GetParam().server_options);
    } catch (const std::exception& e) {
        if (std::getenv("CORVANE_TEST_SINK") != nullptr) FAIL() << e.what();
        GTEST_SKIP() << "Cannot start a PulseAudio server of our own: " << e.what();
    }
    ScopedEnv pulse("PULSE_SERVER", server->address());
    AudioSystem audio;
    std::unique_ptr<InputStream> stream = audio.open_input(device_index_by_name(audio.devices(), "default"));
    within<bool>(std::chrono::seconds(10), "the first reads", [&] {
        for (int i = 0; i < 3; ++i)
            stream->read_block();
        return true;
    });

    const auto lost_at = std::chrono::steady_clock::now();
    GetParam().loss == Loss::Killed ? server->kill() : server->freeze();
    const std::string message = within<std::string>(std::chrono::seconds(15), "read_block", [&] {
        try {
            for (;;)
                stream->read_block();
        } catch (const AudioError& e) {
            return std::string(e.what());
        }
    });
    const std::chrono::duration<double> noticed = std::chrono::steady_clock::now() - lost_at;
    std::cout << "read failed after " << noticed.count() << " s: " << message << std::endl;
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;

    // A frozen server blocks even the stop of a stream until it answers or dies; here it dies.
    if (GetParam().loss == Loss::Frozen) server->kill();
    within<bool>(std::chrono::seconds(10), "stop and close", [&] {
        try {
            stream->stop();
        } catch (const AudioError& e) {
            std::cout << "stop failed: " << e.what() << std::endl;
        }
        try {
            stream->close();
        } catch (const AudioError& e) {
            std::cout << "close failed: " << e.what() << std::endl;
        }
        stream.reset();
        return true;
    });
    audio.shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Losses, VanishingDevice,
    ::testing::Values(
        VanishingCase{"KilledWithoutSharedMemory", {"--disable-shm=yes"}, Loss::Killed, "host error"},
        VanishingCase{"Killed", {}, Loss::Killed, ""},
        VanishingCase{"Frozen", {}, Loss::Frozen, "No audio from the input device"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace corvane
