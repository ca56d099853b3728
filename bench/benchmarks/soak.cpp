// The soak: simulated hours of a busy device with the host inside. Shell sessions are
// opened and closed (by "exit" and by the host), commands run, `log` is attached and the
// host stalls reading for a moment, lights presets change, buttons are pressed, the
// switch moves and the encoder turns, with idle time between, all from one seed in
// virtual pacing. Reports the firmware heap at start (after one round of every activity)
// and end, in the same state (equal when nothing leaks), the simulated/wall ratio and any
// shell byte lost on the way. Last, the host stops reading for good with `log` attached:
// the chip must report the lost link, not wedge.
//   soak [--hours H] [--seed N] [--log FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_chip.h"
#include "bench_console.h"
#include "board_controls.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "host_cli_session.h"
#include "zoz_host_lights.h"

namespace {

using Clock = std::chrono::steady_clock;
using zoz::host::kHostCliChannelId;
using zoz::host::kHostCliPrompt;

constexpr std::uint8_t kInputChannel = 0;
constexpr std::uint8_t kLightsChannel = 3;
// Time a step of a scenario may take before the chip counts as not answering.
constexpr SimTime kStepLimit = sim_s(30);
// Quiet before the heap is weighed: sessions' threads are reaped, queues drained.
constexpr SimTime kSettle = sim_s(5);
constexpr std::uint32_t kHeapSamplePeriodMs = 100;
// Shorter than the link's 1000 ms transmit watchdog: a busy host, not a dead one.
constexpr int kStallMinMs = 200;
constexpr int kStallMaxMs = 700;
// A heartbeat is due within 5 s and must leave within 1 s; this is plenty.
constexpr SimTime kHostGoneLimit = sim_s(20);
constexpr int kHostGoneBurst = 40;
constexpr const char* kLinkLostText = "Other side is not responding";
constexpr const char* kSessionEndText = "[CliShell] \x1b[0mStopped";
constexpr std::size_t kLogTailSize = 4096;

struct Options {
    double hours = 24.0;
    std::uint64_t seed = 1;
    std::string log_file;
};

struct Counts {
    std::size_t sessions = 0;
    std::size_t commands = 0;
    std::size_t log_stalls = 0;
    std::size_t presets = 0;
    std::size_t presses = 0;
    std::size_t switch_moves = 0;
    std::size_t turns = 0;
    std::size_t input_events = 0;
    // Bytes of a typed line, or of a text echoed back, that did not come back.
    std::size_t lost_bytes = 0;
    std::size_t log_bytes = 0;
};

volatile std::size_t g_heap_free = 0;
volatile std::size_t g_heap_min = 0;

void heap_sampler() {
    for (;;) {
        g_heap_free = memmgr_get_free_heap();
        g_heap_min = memmgr_get_minimum_free_heap();
        vorn_delay_ms(kHeapSamplePeriodMs);
    }
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--hours" && has_value) {
            options.hours = std::strtod(argv[++i], nullptr);
        } else if (arg == "--seed" && has_value) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--log" && has_value) {
            options.log_file = argv[++i];
        } else {
            std::fprintf(stderr, "usage: soak [--hours H] [--seed N] [--log FILE]\n");
            std::exit(2);
        }
    }
    if (!(options.hours > 0 && options.hours <= 24 * 365)) {
        std::fprintf(stderr, "soak: --hours must be above 0 and at most a year of hours\n");
        std::exit(2);
    }
    return options;
}

class Soak {
   public:
    explicit Soak(const Options& options)
        : options_(options),
          chip_({.seed = options.seed, .pacing = EnginePacing::Virtual}, bench_host_config()),
          random_(options.seed) {
        board_controls_add_commands(console_);
        if (!options.log_file.empty()) {
            log_ = std::fopen(options.log_file.c_str(), "w");
            if (!log_) {
                std::fprintf(stderr, "soak: cannot write the log to %s\n", options.log_file.c_str());
                std::exit(2);
            }
        }
        chip_.on_log([this](std::string_view text) {
            counts_.log_bytes += text.size();
            log_tail_.append(text);
            if (log_tail_.size() > kLogTailSize) log_tail_.erase(0, log_tail_.size() - kLogTailSize);
            if (log_) std::fwrite(text.data(), 1, text.size(), log_);
        });
    }
    ~Soak() {
        if (log_) std::fclose(log_);
    }

    int run() {
        chip_.host.open_channel(kHostCliChannelId,
                                [this](std::span<const std::uint8_t> payload) { on_cli(payload); });
        chip_.host.open_channel(kInputChannel,
                                [this](std::span<const std::uint8_t>) { counts_.input_events++; });
        chip_.host.open_channel(kLightsChannel);
        chip_.boot(heap_sampler);
        wall_start_ = Clock::now();
        step(
            [&] {
                return chip_.host.link().channel_open_on_chip(kHostCliChannelId) &&
                       chip_.host.link().channel_open_on_chip(kLightsChannel);
            },
            "the link and the Cli and StatusLights channels did not come up");
        // The heap is weighed once every kind of activity has run: what the first of each
        // allocates for good (a preset's state, a registry's room) is not a leak.
        shell_session();
        log_session_with_stall();
        lights();
        controls();
        const std::size_t heap_start = weigh_heap();

        const SimTime end = static_cast<SimTime>(options_.hours * 3600.0 * 1e9);
        SimTime next_report = sim_s(3600);
        while (engine_now() < end) {
            episode();
            idle(sim_ms(std::uniform_int_distribution<int>(500, 60'000)(random_)));
            if (engine_now() >= next_report) {
                report_progress(end);
                next_report += sim_s(3600);
            }
        }
        const std::size_t heap_end = weigh_heap();
        const int status = summary(heap_start, heap_end);
        return host_gone_with_log_attached() ? status : 1;
    }

   private:
    // --- driving the simulation -----------------------------------------------------------

    [[noreturn]] void fail(const std::string& what) {
        std::fprintf(stderr, "\nsoak: at %.3f s simulated: %s\n", engine_now() / 1e9, what.c_str());
        std::fprintf(stderr, "soak: rerun with --seed %llu --log FILE to see the chip's log up to here\n",
                     static_cast<unsigned long long>(options_.seed));
        std::exit(1);
    }

    void step(const std::function<bool()>& done, const char* what) {
        const EngineRunResult result = engine_run_until(done, kStepLimit);
        if (result == EngineRunResult::Halted) fail("the chip halted: " + engine_halt_message());
        if (result != EngineRunResult::PredicateHeld) fail(what);
    }

    void idle(SimTime duration) {
        if (engine_run_for(duration) == EngineRunResult::Halted)
            fail("the chip halted: " + engine_halt_message());
    }

    void host(std::function<void()> action) { engine_post(std::move(action)); }

    void send_cli(const zoz::host::HostCliMessage& message) {
        host([this, message] { chip_.host.send(kHostCliChannelId, message); });
    }

    void type(const std::string& keys) {
        const std::vector<std::uint8_t> bytes(keys.begin(), keys.end());
        for (const auto& message : zoz::host::host_cli_data_messages(bytes)) send_cli(message);
    }

    void bench(const std::string& line) {
        host([this, line] { console_.execute(line); });
    }

    void on_cli(std::span<const std::uint8_t> payload) {
        const auto event = zoz::host::host_cli_parse_message(payload);
        if (const auto* data = std::get_if<zoz::host::HostCliOutput>(&event)) {
            output_.append(data->bytes.begin(), data->bytes.end());
        } else if (std::holds_alternative<zoz::host::HostCliDisconnected>(event)) {
            disconnects_++;
        } else {
            fail("a malformed shell message came from the chip");
        }
    }

    template <typename T>
    const T& pick(const std::vector<T>& options) {
        return options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(random_)];
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // --- scenarios ---------------------------------------------------------------------------

    void episode() {
        switch (between(0, 9)) {
            case 0:
            case 1:
            case 2:
                shell_session();
                break;
            case 3:
                log_session_with_stall();
                break;
            case 4:
            case 5:
                lights();
                break;
            default:
                controls();
                break;
        }
    }

    void open_session() {
        output_.clear();
        send_cli(zoz::host::host_cli_spawn_message());
        step([&] { return output_.find(kHostCliPrompt) != std::string::npos; },
             "a new session showed no prompt");
        counts_.sessions++;
    }

    void close_session() {
        const std::size_t before = disconnects_;
        if (between(0, 1) == 0) {
            type("exit\r");
        } else {
            send_cli(zoz::host::host_cli_disconnect_message());
        }
        step([&] { return disconnects_ > before; }, "the chip did not end the session");
    }

    // Types a line and waits for the next prompt; what came back must hold the echoed line
    // and, for `echo`, the text once more.
    void command(const std::string& line, const std::string& expected = {}) {
        output_.clear();
        type(line + "\r");
        step([&] { return output_.find(kHostCliPrompt) != std::string::npos; },
             "a command never gave the prompt back");
        counts_.commands++;
        if (output_.find(line) == std::string::npos) counts_.lost_bytes += line.size();
        if (!expected.empty() && output_.find("\r\n" + expected + "\r\n") == std::string::npos)
            counts_.lost_bytes += expected.size();
    }

    std::string token() {
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";
        std::string text(static_cast<std::size_t>(between(1, 200)), ' ');
        for (char& c : text) c = kLetters[between(0, static_cast<int>(sizeof kLetters) - 2)];
        return text;
    }

    void shell_session() {
        open_session();
        const int commands = between(1, 6);
        for (int i = 0; i < commands; i++) {
            switch (between(0, 5)) {
                case 0: {
                    const std::string text = token();
                    command("echo " + text, text);
                    break;
                }
                case 1:
                    command("uptime");
                    break;
                case 2:
                    command("free");
                    break;
                case 3:
                    command("help");
                    break;
                case 4:
                    command("top 0");
                    break;
                default:
                    command("free_blocks");
                    break;
            }
        }
        close_session();
    }

    // `log` attached, log lines flowing (the lights service warns about each bad frame), and
    // the host stops reading for a moment, then reads on and stops `log` with Ctrl+C.
    void log_session_with_stall() {
        open_session();
        output_.clear();
        type("log debug\r");
        step([&] { return output_.find("Press CTRL+C to stop...") != std::string::npos; },
             "`log` did not start");
        for (int i = 0; i < 5; i++) bad_lights_frame();
        idle(sim_ms(50));
        host([this] { chip_.host.set_reading(false); });
        for (int i = 0; i < 20; i++) bad_lights_frame();
        idle(sim_ms(between(kStallMinMs, kStallMaxMs)));
        host([this] { chip_.host.set_reading(true); });
        counts_.log_stalls++;
        idle(sim_ms(200));
        output_.clear();
        type("\x03");
        step([&] { return output_.find(kHostCliPrompt) != std::string::npos; },
             "after the host stalled reading with `log` attached, the session never gave the prompt back "
             "(the log wedged the chip)");
        close_session();
    }

    // In the same state both times: the lights on one preset, quiet long enough for every
    // thread of a session to be reaped and every queue to drain.
    std::size_t weigh_heap() {
        const auto frame = zoz::host::host_lights_preset_frame("off", "0,0,0");
        host([this, frame] { chip_.host.send(kLightsChannel, frame); });
        idle(kSettle);
        return g_heap_free;
    }

    // The last phase, since it ends the link for good: `log` attached and the host stops
    // reading for ever. The chip must notice at its next transmission ("Other side is not
    // responding") and end the session ("Stopped"), rather than wedge with its log blocked
    // on the session's full pipe.
    bool host_gone_with_log_attached() {
        std::printf("\nLast phase: `log` attached, then the host stops reading for good ... ");
        std::fflush(stdout);
        open_session();
        output_.clear();
        type("log debug\r");
        step([&] { return output_.find("Press CTRL+C to stop...") != std::string::npos; },
             "`log` did not start");
        host([this] { chip_.host.set_reading(false); });
        log_tail_.clear();
        const SimTime stalled_at = engine_now();
        // More log than the session's pipe holds, before the link's next transmission fails.
        for (int i = 0; i < kHostGoneBurst; i++) bad_lights_frame();
        SimTime noticed = kSimTimeNever;
        SimTime ended = kSimTimeNever;
        while (engine_now() - stalled_at < kHostGoneLimit && ended == kSimTimeNever) {
            bad_lights_frame();
            idle(sim_ms(100));
            const std::size_t lost = log_tail_.find(kLinkLostText);
            if (lost != std::string::npos && noticed == kSimTimeNever) noticed = engine_now();
            if (lost != std::string::npos && log_tail_.find(kSessionEndText, lost) != std::string::npos)
                ended = engine_now();
        }
        if (ended != kSimTimeNever) {
            std::printf("the chip logged \"%s\" and ended the session within %.1f s\n", kLinkLostText,
                        (ended - stalled_at) / 1e9);
            return true;
        }
        std::printf(
            "WEDGED\n  FAILED: %.0f s after the host stopped reading, %s; every later log line is "
            "missing (the log blocks on the session's full pipe)\n",
            kHostGoneLimit / 1e9,
            noticed == kSimTimeNever ? "the chip had not logged \"Other side is not responding\""
                                     : "the chip noticed the lost link but never ended the session");
        return false;
    }

    bool log_tail_has(const char* text) const { return log_tail_.find(text) != std::string::npos; }

    void bad_lights_frame() {
        // A preset number no preset has: dropped by the chip with a warning.
        const std::vector<std::uint8_t> frame = {0x7F, 0, 0, 0, 0, 0};
        host([this, frame] { chip_.host.send(kLightsChannel, frame); });
    }

    void lights() {
        static const std::vector<std::string> kPresets = {"off", "static", "fade", "rainbow", "blink"};
        const int count = between(1, 3);
        for (int i = 0; i < count; i++) {
            const std::string colour = std::to_string(between(0, 255)) + "," +
                                       std::to_string(between(0, 255)) + "," +
                                       std::to_string(between(0, 255));
            const auto frame = zoz::host::host_lights_preset_frame(pick(kPresets), colour);
            host([this, frame] { chip_.host.send(kLightsChannel, frame); });
            counts_.presets++;
            idle(sim_ms(between(100, 3000)));
        }
        if (between(0, 3) == 0) {
            const auto frame = zoz::host::host_lights_brightness_frame(std::to_string(between(0, 100)));
            host([this, frame] { chip_.host.send(kLightsChannel, frame); });
        }
    }

    void controls() {
        static const std::vector<std::string> kButtons = {"ok", "back", "start"};
        static const std::vector<std::string> kPositions = {"zorv", "status", "off", "apps", "settings"};
        switch (between(0, 2)) {
            case 0: {
                const std::string button = pick(kButtons);
                bench("press " + button);
                idle(sim_ms(between(50, 1500)));
                bench("release " + button);
                counts_.presses++;
                break;
            }
            case 1:
                bench("switch " + pick(kPositions));
                counts_.switch_moves++;
                break;
            default: {
                int detents = between(-20, 20);
                if (detents == 0) detents = 1;
                bench("turn " + std::to_string(detents));
                counts_.turns++;
                break;
            }
        }
        idle(sim_ms(between(100, 2000)));
    }

    // --- reporting ------------------------------------------------------------------------

    double wall_seconds() const { return std::chrono::duration<double>(Clock::now() - wall_start_).count(); }

    void report_progress(SimTime end) {
        const double sim_h = engine_now() / 3.6e12;
        std::printf(
            "soak: %5.1f of %.0f h simulated, %6.1f s wall (%4.0fx); %zu sessions, %zu commands, "
            "%zu log stalls, %zu presets, %zu presses, %zu turns; heap free %zu; lost bytes %zu\n",
            sim_h, end / 3.6e12, wall_seconds(), engine_now() / 1e9 / wall_seconds(), counts_.sessions,
            counts_.commands, counts_.log_stalls, counts_.presets, counts_.presses, counts_.turns,
            static_cast<std::size_t>(g_heap_free), counts_.lost_bytes);
        std::fflush(stdout);
    }

    int summary(std::size_t heap_start, std::size_t heap_end) {
        const double wall = wall_seconds();
        std::printf("\nSoak: %.1f h simulated in %.1f s wall (%.0fx), seed %llu\n", engine_now() / 3.6e12,
                    wall, engine_now() / 1e9 / wall, static_cast<unsigned long long>(options_.seed));
        std::printf("  shell: %zu sessions, %zu commands, %zu log stalls; lost shell bytes: %zu\n",
                    counts_.sessions, counts_.commands, counts_.log_stalls, counts_.lost_bytes);
        std::printf(
            "  lights presets %zu; button presses %zu, switch moves %zu, encoder turns %zu; "
            "input events at the host %zu\n",
            counts_.presets, counts_.presses, counts_.switch_moves, counts_.turns, counts_.input_events);
        std::printf("  firmware heap free: %zu at start, %zu at end (lowest %zu); log %zu bytes\n",
                    heap_start, heap_end, static_cast<std::size_t>(g_heap_min), counts_.log_bytes);
        bool ok = true;
        if (heap_start != heap_end) {
            std::printf("  FAILED: the heap lost %lld bytes\n",
                        static_cast<long long>(heap_start) - static_cast<long long>(heap_end));
            ok = false;
        }
        if (counts_.lost_bytes != 0) {
            std::printf("  FAILED: shell bytes were lost\n");
            ok = false;
        }
        return ok ? 0 : 1;
    }

    Options options_;
    BenchChip chip_;
    std::mt19937_64 random_;
    BenchConsole console_;
    std::FILE* log_ = nullptr;
    Counts counts_;
    std::string output_;
    std::string log_tail_;
    std::size_t disconnects_ = 0;
    Clock::time_point wall_start_;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::printf("soak: %.1f simulated hours of a busy device, seed %llu (progress every simulated hour)\n",
                options.hours, static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);
    static Soak soak(options);
    return soak.run();
}
