// Stop -> text in the focused field over a shaped link, for the installed program as the user runs it: the
// real `corvane` with a home folder of its own and the key in its environment, takes of speech-like audio
// played into the virtual microphone, the start and stop given with its command line, the text pasted into a
// field of a client of our own. The fake service answers behind a user-space link with the service's own
// pace.
//
//   bench_link PROGRAM [SECONDS ...] [--modes transcribe,edit] [--rounds N] [--live]
//
// Floor, for each take: what no client can avoid once the stop comes, the fake's service time for the audio
// the program had not sent before the stop (the last transcription request's audio) and, in edit mode, the
// chat's, plus a round trip for each of those requests. With --live the program streams the take over a
// live session (LIVE_TRANSCRIPTION=True) to the stand-in of the service's live transcription, which sits
// behind the same link in front of the fake; the floor is then the round trip of the last commit and the
// stand-in's time to complete it (and, in edit mode, the chat's time and round trip).
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "home_link.h"
#include "shaped_link.h"
#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/fake_realtime_server.h"
#include "support/scratch_dir.h"
#include "support/sound_server.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace corvane {
namespace {

const bench::LinkShape& kLink = bench::kHomeLink;
constexpr auto kTranscriptionBase = 300ms;
constexpr auto kPerAudioSecond = 50ms;
constexpr auto kChat = 500ms;

// The live stand-in completes a committed part this long after the commit, and sends a word of the part as
// each 400 ms of its audio arrives (150 words a minute).
constexpr auto kLiveCompletion = 150ms;
constexpr auto kLiveWordEvery = 400ms;

constexpr double kGoalTranscribeMs = 1000;
constexpr double kGoalEditMs = 1600;
constexpr double kGoalBytesPerSecond = 5000;
constexpr double kGoalLiveTranscribeMs = 500;
constexpr double kGoalLiveEditMs = 1100;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Clock::duration round_trip() {
    return 2 * kLink.one_way_delay;
}

enum class TakeMode { transcribe, edit };

const char* name_of(TakeMode mode) {
    return mode == TakeMode::transcribe ? "transcribe" : "edit";
}

const char* command_of(TakeMode mode) {
    return mode == TakeMode::transcribe ? "--toggle-transcribe" : "--toggle-edit";
}

struct Options {
    std::string program;
    std::vector<int> seconds;
    std::vector<TakeMode> modes{TakeMode::transcribe, TakeMode::edit};
    int rounds = 1;
    bool live = false;
};

Options parse(int argc, char** argv) {
    if (argc < 2) {
        throw std::runtime_error(
            "usage: bench_link PROGRAM [SECONDS ...] [--modes M,M] [--rounds N] [--live]");
    }
    Options options;
    options.program = std::filesystem::absolute(argv[1]).string();
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--modes" && i + 1 < argc) {
            options.modes.clear();
            std::stringstream list(argv[++i]);
            for (std::string mode; std::getline(list, mode, ',');) {
                if (mode != "transcribe" && mode != "edit") throw std::runtime_error("unknown mode " + mode);
                options.modes.push_back(mode == "edit" ? TakeMode::edit : TakeMode::transcribe);
            }
        } else if (arg == "--live") {
            options.live = true;
        } else if (std::atoi(arg.c_str()) > 0) {
            options.seconds.push_back(std::atoi(arg.c_str()));
        } else {
            throw std::runtime_error("unknown argument " + arg);
        }
    }
    if (options.seconds.empty()) options.seconds = {10, 60, 300};
    return options;
}

struct Result {
    TakeMode mode;
    int seconds;
    bool live = false;
    bool delivered = false;
    std::string failure;
    double stop_to_text_ms = 0;
    double floor_ms = 0;
    double tail_seconds = 0;
    double uploaded_per_second = 0;
    std::size_t transcriptions = 0;
    std::size_t sent_before_stop = 0;
    std::size_t refused = 0;
    std::string refusal;  // why the fake refused the last request it refused
    bool streamed = false;
    std::size_t ports = 0;
    int new_connections = 0;
    double command_ms = 0;
    double stop_to_last_request_ms = 0;
    int later_changes = 0;  // changes of the field's text after the first
    double last_change_ms = 0;
    // Live mode, as the stand-in saw the take.
    std::size_t sessions = 0;
    std::size_t parts = 0;
    std::size_t parts_after_stop = 0;
    double streamed_seconds = 0;
    double stop_to_last_commit_ms = 0;
    // In edit mode: whether the chat went on a connection the program had used before the stop.
    std::optional<bool> chat_kept;
};

double goal_ms(const Result& r) {
    if (r.live) return r.mode == TakeMode::transcribe ? kGoalLiveTranscribeMs : kGoalLiveEditMs;
    return r.mode == TakeMode::transcribe ? kGoalTranscribeMs : kGoalEditMs;
}

// A live take that was sent as a file after all measured the file's way, not the live one.
bool fell_back(const Result& r) {
    return r.live && r.transcriptions > 0;
}

// The fake's transcript shows which audio it was given.
std::string part_text(const std::vector<std::int16_t>& samples, int rate) {
    char text[64];
    std::snprintf(text, sizeof text, "A part of %.1f seconds.",
                  static_cast<double>(samples.size()) / std::max(rate, 1));
    return text;
}

// The link itself, measured through the proxy with the fake answering at once: a round trip on a kept
// connection, and 1 MB sent up, each against what the model of the link says.
void calibrate(const bench::ShapedLink& link) {
    httplib::Client http("127.0.0.1", link.port());
    http.set_keep_alive(true);
    const httplib::Headers key{{"Authorization", std::string("Bearer ") + test::kFakeApiKey}};
    if (!http.Get("/v1/models", key)) throw std::runtime_error("no answer through the shaped link");
    std::vector<double> trips;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        http.Get("/v1/models", key);
        trips.push_back(ms(Clock::now() - start));
    }
    std::sort(trips.begin(), trips.end());
    const std::string body(1'000'000, 'x');
    const auto start = Clock::now();
    http.Post("/v1/chat/completions", key, body, "application/json");
    const double upload = ms(Clock::now() - start);
    const double segments = std::ceil(1'000'250.0 / 1448);
    const double modelled =
        (1'000'250.0 + 52 * segments) * 8 / kLink.up_bits_per_second * 1000 + ms(round_trip());
    std::printf(
        "link check: round trip on a kept connection %.1f ms (median of 7; model %.1f ms); 1 MB up "
        "and the answer %.0f ms (model %.0f ms)\n",
        trips[3], ms(round_trip()), upload, modelled);
}

// Where the fake's records and the link's counters stood before a take.
struct Marks {
    std::size_t requests = 0;
    std::size_t sessions = 0;
    std::size_t completions = 0;
    std::uint64_t up = 0;
    int connections = 0;
};

class Bench {
  public:
    explicit Bench(Options options)
        : options_(std::move(options)),
          live_(options_.live ? std::make_unique<test::FakeRealtimeServer>(fake_) : nullptr),
          link_(live_ ? live_->port() : fake_.port(), kLink) {
        fake_.set_service_time(kTranscriptionBase, kPerAudioSecond, kChat);
        fake_.set_audio_transcriber(part_text);
        // The program finds its settings beside its working folder before its home: it gets a fresh one of
        // each.
        std::filesystem::current_path(home_.path());
        env_ = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.path() + "/.config",
                "XDG_STATE_HOME=" + home_.path() + "/.local/state",
                std::string("OPENAI_API_KEY=") + test::kFakeApiKey,
                "OPENAI_BASE_URL=http://127.0.0.1:" + std::to_string(link_.port()) + "/v1"};
        if (live_) set_up_live();
    }

    ~Bench() {
        if (field_) field_->close_stdin();
        field_.reset();
        if (program_) {
            program_->kill(SIGTERM);
            program_->wait();
        }
    }

    int run() {
        std::printf(
            "link: %.0f Mbit/s up, %.0f Mbit/s down, %.0f ms each way; the fake answers a transcription "
            "in %lld ms + %lld ms per second of audio, a chat in %lld ms\n",
            kLink.up_bits_per_second / 1e6, kLink.down_bits_per_second / 1e6, ms(kLink.one_way_delay),
            static_cast<long long>(kTranscriptionBase.count()),
            static_cast<long long>(kPerAudioSecond.count()), static_cast<long long>(kChat.count()));
        if (live_) {
            std::printf(
                "live: LIVE_TRANSCRIPTION=True; the live stand-in, behind the same link, sends a word per "
                "%lld ms of audio and completes a part %lld ms after its commit\n",
                static_cast<long long>(kLiveWordEvery.count()),
                static_cast<long long>(kLiveCompletion.count()));
        }
        calibrate(link_);
        start_program();
        std::vector<Result> results;
        for (const int seconds : options_.seconds) {
            const std::string take = home_.file("take-" + std::to_string(seconds) + ".wav");
            test::write_file(take, bench::speech_like_take(seconds).wav());
            for (int round = 0; round < options_.rounds; ++round) {
                for (const TakeMode mode : options_.modes) {
                    results.push_back(dictate(mode, seconds, take));
                    report(results.back());
                }
            }
        }
        return summary(results);
    }

  private:
    void set_up_live() {
        live_->set_completion_time(kLiveCompletion);
        live_->set_deltas(kLiveWordEvery,
                          [](const std::vector<std::int16_t>&, double) { return std::string("word "); });
        // Called as the part completes: its commit came kLiveCompletion before.
        live_->set_transcriber([this](const std::vector<std::int16_t>& samples, int rate) {
            const auto now = Clock::now();
            const std::lock_guard<std::mutex> lock(completions_mutex_);
            completions_.push_back(now);
            return part_text(samples, rate);
        });
        env_.push_back("LIVE_TRANSCRIPTION=True");
    }

    int command(const std::string& argument) { return test::audio::run({options_.program, argument}, env_); }

    // The end of the program's console, for a failure: the scratch folder holding it goes with the run.
    std::string log_tail() const {
        const std::string log = test::audio::read_file(home_.file("corvane.log"));
        return "\n--- the program's console, its end:\n" +
               log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }

    int started_recordings() const {
        const std::string log = test::audio::read_file(home_.file("corvane.log"));
        int count = 0;
        for (std::size_t at = log.find("Starting Recording\n"); at != std::string::npos;
             at = log.find("Starting Recording\n", at + 1))
            ++count;
        return count;
    }

    void start_program() {
        program_.emplace(std::vector<std::string>{options_.program}, env_, home_.file("corvane.log"));
        // The command is refused while the program starts, and taken once it listens.
        const auto deadline = Clock::now() + 60s;
        while (command("--show") != 0) {
            if (Clock::now() > deadline) throw std::runtime_error("the program did not start" + log_tail());
            std::this_thread::sleep_for(200ms);
        }
        // The field comes last, so it has the focus, as the application the user dictates into.
        field_.emplace(std::vector<std::string>{CORVANE_LINK_FIELD},
                       test::ChildProcess::Pipes{true, true, false});
        if (field_->read_line(20000ms) != "ready")
            throw std::runtime_error("the text field did not get the focus");
    }

    Marks marks() {
        Marks m;
        m.requests = fake_.requests().size();
        m.up = link_.bytes_up();
        m.connections = link_.connections();
        if (live_) {
            m.sessions = live_->sessions().size();
            const std::lock_guard<std::mutex> lock(completions_mutex_);
            m.completions = completions_.size();
        }
        return m;
    }

    Result dictate(TakeMode mode, int seconds, const std::string& take) {
        Result result;
        result.mode = mode;
        result.seconds = seconds;
        result.live = options_.live;
        field_->write_stdin("clear\n");
        const std::string cleared = field_->read_line(5000ms);
        if (cleared != "cleared 1")
            std::printf("  (the field had lost the focus before this take: %s)\n", cleared.c_str());
        const Marks before = marks();
        Clock::time_point stop;
        if (!record(mode, take, result, stop) || !wait_for_text(result, stop)) return result;
        result.uploaded_per_second = static_cast<double>(link_.bytes_up() - before.up) / seconds;
        result.new_connections = link_.connections() - before.connections;
        const bool file_sent = tally_uploads(result, before, stop);
        const double chat = mode == TakeMode::edit ? ms(kChat + round_trip()) : 0;
        if (live_) {
            tally_live(result, before, stop);
            result.floor_ms = ms(round_trip() + kLiveCompletion) + chat;
            return result;
        }
        if (!file_sent) {
            fail(result, "the fake received no transcription it took");
            return result;
        }
        const auto service = kTranscriptionBase + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      result.tail_seconds * kPerAudioSecond);
        result.floor_ms = ms(service + round_trip()) + chat;
        return result;
    }

    // Starts the take, plays it into the microphone and stops it the moment it ends.
    bool record(TakeMode mode, const std::string& take, Result& result, Clock::time_point& stop) {
        const int recordings = started_recordings();
        if (command(command_of(mode)) != 0) return fail(result, "the start command was refused");
        const auto started_by = Clock::now() + 15s;
        while (started_recordings() == recordings) {
            if (Clock::now() > started_by) return fail(result, "no recording started" + log_tail());
            std::this_thread::sleep_for(10ms);
        }
        if (test::audio::run({"paplay", "-d", "speaker", take}) != 0) return fail(result, "paplay failed");
        stop = Clock::now();
        if (command(command_of(mode)) != 0) return fail(result, "the stop command was refused");
        result.command_ms = ms(Clock::now() - stop);
        return true;
    }

    bool wait_for_text(Result& result, Clock::time_point stop) {
        std::optional<Clock::time_point> text_at;
        const auto deadline = Clock::now() + std::chrono::seconds(120 + result.seconds);
        while (!text_at && Clock::now() < deadline) {
            long long ns = 0;
            long long length = 0;
            const std::string line = field_->read_line(1000ms);
            if (std::sscanf(line.c_str(), "changed %lld %lld", &ns, &length) == 2 && length > 0) {
                text_at = Clock::time_point(std::chrono::nanoseconds(ns));
            }
        }
        if (!text_at) return fail(result, "no text reached the field" + log_tail());
        result.delivered = true;
        result.stop_to_text_ms = ms(*text_at - stop);
        // What the program sends after the paste (nothing, as a rule) still counts as this take's upload; a
        // text that comes in pieces is seen here too.
        for (const auto settled = Clock::now() + 1500ms; Clock::now() < settled;) {
            long long ns = 0;
            long long length = 0;
            const std::string line = field_->read_line(
                std::max(1ms, std::chrono::duration_cast<std::chrono::milliseconds>(settled - Clock::now())));
            if (std::sscanf(line.c_str(), "changed %lld %lld", &ns, &length) == 2) {
                ++result.later_changes;
                result.last_change_ms = ms(Clock::time_point(std::chrono::nanoseconds(ns)) - stop);
            }
        }
        return true;
    }

    // The take's file requests; false when none was taken.
    bool tally_uploads(Result& result, const Marks& before, Clock::time_point stop) {
        const std::vector<test::RecordedRequest> all = fake_.requests();
        std::set<int> ports;
        const test::RecordedRequest* last = nullptr;
        for (std::size_t i = before.requests; i < all.size(); ++i) {
            const test::RecordedRequest& r = all[i];
            ports.insert(r.client_port);
            if (r.path != "/v1/audio/transcriptions") continue;
            if (!r.problems.empty()) {
                ++result.refused;
                result.refusal = r.problems.front();
                continue;
            }
            ++result.transcriptions;
            if (r.received_at < stop) ++result.sent_before_stop;
            if (last == nullptr || r.received_at > last->received_at) last = &r;
        }
        result.ports = ports.size();
        if (last == nullptr) return false;
        result.tail_seconds = std::max(0.0, last->audio_seconds);
        result.streamed = last->stream == "true";
        result.stop_to_last_request_ms = ms(last->received_at - stop);
        return true;
    }

    void tally_live(Result& result, const Marks& before, Clock::time_point stop) {
        const std::vector<test::RealtimeSessionRecord> sessions = live_->sessions();
        for (std::size_t i = before.sessions; i < sessions.size(); ++i) {
            ++result.sessions;
            result.parts += sessions[i].commits.size();
            result.streamed_seconds += static_cast<double>(sessions[i].audio.size()) / 24000.0;
        }
        result.chat_kept = chat_connection_kept(stop);
        const std::lock_guard<std::mutex> lock(completions_mutex_);
        for (std::size_t i = before.completions; i < completions_.size(); ++i) {
            const Clock::time_point committed = completions_[i] - kLiveCompletion;
            if (committed < stop) continue;
            ++result.parts_after_stop;
            result.stop_to_last_commit_ms = ms(committed - stop);
        }
    }

    // A warm connection spares the chat a handshake at the stop. Warm-ups are recorded with the listings.
    std::optional<bool> chat_connection_kept(Clock::time_point stop) const {
        std::set<int> used_before;
        std::optional<int> chat_port;
        for (const auto& list : {fake_.requests(), fake_.model_list_requests()}) {
            for (const test::RecordedRequest& r : list) {
                if (r.received_at < stop) used_before.insert(r.client_port);
                if (r.received_at >= stop && r.path == "/v1/chat/completions") chat_port = r.client_port;
            }
        }
        if (!chat_port) return std::nullopt;
        return used_before.count(*chat_port) > 0;
    }

    // Always false, so a step can end with it.
    static bool fail(Result& result, const std::string& why) {
        result.failure = why;
        return false;
    }

    static void report(const Result& r) {
        if (!r.delivered) {
            std::printf("%-10s %3d s: FAILED: %s\n", name_of(r.mode), r.seconds, r.failure.c_str());
        } else if (r.live) {
            std::printf(
                "%-10s %3d s: stop -> text %.0f ms, floor %.0f ms, ratio %.2f | live: %zu session(s), %zu "
                "part(s), %zu committed after the stop, %.1f s of audio streamed, stop -> last commit at the "
                "stand-in %.0f ms | %zu file upload(s)%s | %d new connection(s) | %.0f B up per second of "
                "audio | stop command %.0f ms\n",
                name_of(r.mode), r.seconds, r.stop_to_text_ms, r.floor_ms, r.stop_to_text_ms / r.floor_ms,
                r.sessions, r.parts, r.parts_after_stop, r.streamed_seconds, r.stop_to_last_commit_ms,
                r.transcriptions, fell_back(r) ? " (the live session failed: sent as a file)" : "",
                r.new_connections, r.uploaded_per_second, r.command_ms);
            if (r.chat_kept) {
                std::printf("  the chat went on %s\n",
                            *r.chat_kept ? "a connection kept from before the stop" : "a new connection");
            }
        } else {
            std::printf(
                "%-10s %3d s: stop -> text %.0f ms, floor %.0f ms, ratio %.2f | tail %.1f s; %zu "
                "transcription request(s), %zu before the stop%s, last %s | %zu connection(s) used, %d "
                "new | %.0f B up per second of audio | stop command %.0f ms, stop -> last request in %.0f "
                "ms\n",
                name_of(r.mode), r.seconds, r.stop_to_text_ms, r.floor_ms, r.stop_to_text_ms / r.floor_ms,
                r.tail_seconds, r.transcriptions, r.sent_before_stop,
                r.refused ? (", " + std::to_string(r.refused) + " refused").c_str() : "",
                r.streamed ? "streamed" : "not streamed", r.ports, r.new_connections, r.uploaded_per_second,
                r.command_ms, r.stop_to_last_request_ms);
        }
        if (r.refused) std::printf("  refused: %s\n", r.refusal.c_str());
        if (r.delivered && r.later_changes > 0) {
            std::printf("  the text changed %d more time(s), the last %.0f ms after the stop\n",
                        r.later_changes, r.last_change_ms);
        }
        std::fflush(stdout);
    }

    // The byte goal is the file path's: a live session takes the audio as the service asks for it.
    static int summary(const std::vector<Result>& results) {
        std::printf(
            "\nmode        take    stop->text   floor      ratio   goal        met   uploaded/s   goal      "
            "met\n");
        bool all_met = true;
        for (const Result& r : results) {
            if (!r.delivered) {
                std::printf("%-10s  %3d s   failed: %s\n", name_of(r.mode), r.seconds,
                            r.failure.substr(0, r.failure.find('\n')).c_str());
                all_met = false;
                continue;
            }
            const bool time_met = r.stop_to_text_ms <= goal_ms(r) && !fell_back(r);
            const bool bytes_met = r.live || r.uploaded_per_second <= kGoalBytesPerSecond;
            all_met = all_met && time_met && bytes_met;
            std::printf("%-10s  %3d s   %7.0f ms  %6.0f ms  %5.2f   <= %4.0f ms  %-4s  %7.0f B    ",
                        name_of(r.mode), r.seconds, r.stop_to_text_ms, r.floor_ms,
                        r.stop_to_text_ms / r.floor_ms, goal_ms(r), time_met ? "yes" : "no",
                        r.uploaded_per_second);
            if (r.live) {
                std::printf("none\n");
            } else {
                std::printf("<= %4.0f B  %s\n", kGoalBytesPerSecond, bytes_met ? "yes" : "no");
            }
        }
        std::printf("goals %s\n", all_met ? "met" : "not met");
        return all_met ? 0 : 1;
    }

    Options options_;
    test::FakeOpenAIServer fake_;
    // Written on the live stand-in's thread; outlive it.
    std::mutex completions_mutex_;
    std::vector<Clock::time_point> completions_;
    std::unique_ptr<test::FakeRealtimeServer> live_;
    bench::ShapedLink link_;
    test::audio::ScratchDir home_;
    std::vector<std::string> env_;
    std::optional<test::audio::Child> program_;
    std::optional<test::ChildProcess> field_;
};

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
    try {
        corvane::Options options = corvane::parse(argc, argv);
        corvane::bench::prepare_bench_environment();
        corvane::Bench bench(std::move(options));
        return bench.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_link: %s\n", e.what());
        return 2;
    }
}
