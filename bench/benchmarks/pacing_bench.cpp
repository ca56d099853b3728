// Real-time pacing under load: the whole firmware in real time with the host library on USART0, the
// link up, heartbeats flowing and a frame each way every 10 ms, first on a quiet machine, then with
// both cores loaded (busy processes, or a command such as the test suite), then through a 0.6 s stall
// of the pacer, and through a 0.5 s stall followed by a host that stops reading for 0.6 s, each caught
// up in one jump and at the bounded rate. Per run: the lag (wall time
// elapsed minus simulated time elapsed, at each pacing step) at worst, at the 99th and 50th
// percentile (of the steps thinned to one per 0.1 ms of simulated time), the wall time spent more than 20 ms
// behind, and what an outside peer sees of the chip's 1000 ms transmit watchdog: the least wall time in which
// 1000 ms of simulated time went by.
//   pacing_bench [--seconds S] [--busy N] [--load-command CMD]
// With --load-command the loaded run lasts as long as CMD (run by sh, e.g. "ctest --test-dir build -j2").
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_chip.h"
#include "core/kernel.h"
#include "core/record.h"
#include "host_scheduling.h"
#include "intercom.h"

namespace {

constexpr std::uint8_t kSinkChannel = IntercomChannelIdDebug;
constexpr std::size_t kFramePayload = 1019;
constexpr SimTime kFramePeriod = sim_ms(10);
constexpr SimTime kBootLimit = sim_s(30);
constexpr std::int64_t kBehindNs = 20'000'000;  // the lag the pacing aims to stay under
constexpr SimTime kWatchdogSpan = sim_ms(1000);
constexpr auto kStall = std::chrono::milliseconds(600);
// A pacer stall, and a host that stops reading for a while once it is over: caught up in one jump,
// the chip's simulated time runs 1100 ms while the host is away and its 1000 ms transmit watchdog trips.
constexpr auto kPacerStall = std::chrono::milliseconds(500);
constexpr auto kHostStall = std::chrono::milliseconds(600);
constexpr const char* kLinkLostText = "Other side is not responding";

struct Options {
    double seconds = 20;
    int busy = 0;  // 0: two per host CPU
    std::string load_command;
};

enum class Load { None, Busy, Command, Stall, StallThenHostStall };

struct Figures {
    double max_ms;
    double p99_ms;
    double p50_ms;
    double behind_s;          // wall time with the lag above 20 ms
    double watchdog_wall_ms;  // least wall time for 1000 ms of simulated time
    double written_off_ms;
    double sim_s;
    double wall_s;
    double cpu_share;  // host CPU time the simulation took per wall second
    std::size_t samples;
    std::size_t heartbeats;
    std::size_t frames;
    bool link_lost;
};

// Every step counts for the worst lag; for the rest, the steps are thinned to one per 0.1 ms of
// simulated time (a byte on the wire is a step of its own, hundreds of thousands a second).
constexpr SimTime kSampleSpacing = sim_us(100);
std::vector<EnginePacingSample> g_samples;
std::int64_t g_worst_lag_ns = 0;
std::atomic<bool> g_load_done{false};
std::atomic<bool> g_bench_ready{false};
std::size_t g_frames = 0;

void record_sample(const EnginePacingSample& sample, void*) {
    g_worst_lag_ns = std::max(g_worst_lag_ns, sample.lag_ns);
    if (g_samples.empty() || sample.sim >= g_samples.back().sim + kSampleSpacing ||
        sample.lag_ns > g_samples.back().lag_ns)
        g_samples.push_back(sample);
}

void sink_callback(const std::uint8_t*, std::size_t, void*) {
    g_frames++;
}

// The chip's side of the traffic: a frame to the host every 10 ms, from the firmware's own memory.
void bench_service() {
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    IntercomChannel* channel =
        intercom_channel_open(intercom, static_cast<IntercomChannelId>(kSinkChannel), sink_callback, nullptr);
    g_bench_ready = true;
    static std::uint8_t frame[kFramePayload];
    for (;;) {
        intercom_tx(channel, frame, sizeof frame, kIntercomWaitForever);
        vorn_delay_ms(kFramePeriod / sim_ms(1));
    }
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "pacing_bench: %s (halt: %s)\n", what,
                 engine_is_halted() ? engine_halt_message().c_str() : "none");
    std::exit(1);
}

Figures figures(const std::vector<EnginePacingSample>& samples) {
    Figures f{};
    if (samples.size() < 2) fail("too few pacing steps to measure");
    std::vector<std::int64_t> lags;
    lags.reserve(samples.size());
    for (const auto& s : samples) lags.push_back(s.lag_ns);
    std::sort(lags.begin(), lags.end());
    f.max_ms = static_cast<double>(std::max(lags.back(), g_worst_lag_ns)) / 1e6;
    f.p99_ms = static_cast<double>(lags[lags.size() * 99 / 100]) / 1e6;
    f.p50_ms = static_cast<double>(lags[lags.size() / 2]) / 1e6;
    std::int64_t behind = 0;
    std::int64_t least = INT64_MAX;
    std::size_t j = 0;
    for (std::size_t i = 1; i < samples.size(); i++) {
        if (samples[i].lag_ns > kBehindNs) behind += samples[i].wall_ns - samples[i - 1].wall_ns;
        // The latest earlier step at least a watchdog span of simulated time before this one.
        while (j + 1 < i && samples[i].sim - samples[j + 1].sim >= kWatchdogSpan) j++;
        if (samples[i].sim - samples[j].sim >= kWatchdogSpan)
            least = std::min(least, samples[i].wall_ns - samples[j].wall_ns);
    }
    f.behind_s = static_cast<double>(behind) / 1e9;
    f.watchdog_wall_ms = least == INT64_MAX ? 0 : static_cast<double>(least) / 1e6;
    f.written_off_ms = static_cast<double>(samples.back().written_off_ns) / 1e6;
    f.sim_s = static_cast<double>(samples.back().sim - samples.front().sim) / 1e9;
    f.wall_s = static_cast<double>(samples.back().wall_ns - samples.front().wall_ns) / 1e9;
    f.samples = samples.size();
    return f;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void send_frames(BenchChip& chip) {
    static const std::vector<std::uint8_t> payload(kFramePayload, 0x5A);
    chip.host.send(kSinkChannel, payload);
    engine_schedule_after(kFramePeriod, [&chip] { send_frames(chip); });
}

// Runs `command` by sh in a process group of its own; `g_load_done` is set when it exits.
void start_load_command(const std::string& command) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) fail("cannot start the load command");
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
        g_load_done = true;
    }).detach();
}

Figures measure(double catch_up_rate, Load load, double seconds, const std::string& command) {
    // As zoz-sim's chip does in real time: the load started beside it shares out its own CPU time.
    host_scheduling_own_session();
    if (load == Load::Command) start_load_command(command);
    BenchChip chip({.pacing = EnginePacing::Realtime, .watchdog_seconds = 0, .catch_up_rate = catch_up_rate},
                   bench_host_config());
    bool link_lost = false;
    chip.on_log([&](std::string_view text) {
        if (text.find(kLinkLostText) != std::string_view::npos) link_lost = true;
    });
    std::size_t frames_to_host = 0;
    chip.host.open_channel(kSinkChannel, [&](std::span<const std::uint8_t>) { frames_to_host++; });
    chip.boot(bench_service);
    if (engine_run_until([&] { return g_bench_ready && chip.host.link().channel_open_on_chip(kSinkChannel); },
                         kBootLimit) != EngineRunResult::PredicateHeld)
        fail("the link did not come up");
    const std::size_t events_before = chip.host.events().size();
    engine_schedule_after(0, [&chip] { send_frames(chip); });
    if (load == Load::Stall) {
        // The thread holding the CPU does not come back to pacing for a while, as under a host pause.
        engine_schedule_after(sim_s(2), [] { std::this_thread::sleep_for(kStall); });
    }
    if (load == Load::StallThenHostStall) {
        engine_schedule_after(sim_s(2), [&chip] {
            std::this_thread::sleep_for(kPacerStall);
            chip.host.set_reading(false);
            // The host comes back after its own wall time, as a peer process would.
            std::thread([&chip] {
                std::this_thread::sleep_for(kHostStall);
                engine_post([&chip] { chip.host.set_reading(true); });
            }).detach();
        });
    }
    const double cpu_before = cpu_seconds();
    g_samples.reserve(1 << 18);
    engine_set_pacing_observer(record_sample, nullptr);
    if (load == Load::Command) {
        engine_run_until([] { return g_load_done.load(); }, kSimTimeNever);
    } else {
        engine_run_for(static_cast<SimTime>(seconds * 1e9));
    }
    engine_set_pacing_observer(nullptr, nullptr);
    Figures f = figures(g_samples);
    f.cpu_share = (cpu_seconds() - cpu_before) / f.wall_s;
    for (std::size_t i = events_before; i < chip.host.events().size(); i++) {
        if (std::holds_alternative<zoz::host::HeartbeatReceived>(chip.host.events()[i].event)) f.heartbeats++;
        if (std::holds_alternative<zoz::host::LinkLost>(chip.host.events()[i].event)) link_lost = true;
    }
    f.frames = g_frames + frames_to_host;
    f.link_lost = link_lost;
    return f;
}

// Busy processes, started before the measuring child and ended after it.
class LoadProcesses {
   public:
    void spin(int count) {
        for (int i = 0; i < count; i++) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile std::uint64_t n = 0;
                for (;;) n = n + 1;
            }
            pids_.push_back(pid);
        }
    }
    ~LoadProcesses() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }

   private:
    std::vector<pid_t> pids_;
};

void print_row(const char* what, const Figures& f) {
    std::printf("%-34s %8.1f %8.1f %8.1f %9.2f %10.0f %8.1f %6.1f/%-6.1f %5.0f%% %4zu %s\n", what, f.max_ms,
                f.p99_ms, f.p50_ms, f.behind_s, f.watchdog_wall_ms, f.written_off_ms, f.sim_s, f.wall_s,
                100 * f.cpu_share, f.heartbeats, f.link_lost ? "LINK LOST" : "ok");
    std::fflush(stdout);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--seconds" && has_value) {
            options.seconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--busy" && has_value) {
            options.busy = std::atoi(argv[++i]);
        } else if (arg == "--load-command" && has_value) {
            options.load_command = argv[++i];
        } else {
            std::fprintf(stderr, "usage: pacing_bench [--seconds S] [--busy N] [--load-command CMD]\n");
            std::exit(2);
        }
    }
    if (!(options.seconds >= 5 && options.seconds <= 3600) || options.busy < 0) {
        std::fprintf(stderr, "pacing_bench: --seconds must be 5 to 3600 and --busy not negative\n");
        std::exit(2);
    }
    if (options.busy == 0)
        options.busy = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const EngineConfig defaults;
    std::printf(
        "Real-time pacing lag, the host link up with a frame each way every 10 ms (catch-up rate %.2f)\n",
        defaults.catch_up_rate);
    std::printf("%-34s %8s %8s %8s %9s %10s %8s %13s %6s %4s %s\n", "run", "max ms", "p99 ms", "p50 ms",
                ">20ms s", "1s-wdg ms", "off ms", "sim/wall s", "cpu", "hb", "link");
    auto run = [&](const char* what, double rate, Load load) {
        print_row(what, bench_in_child("pacing_bench", [&] {
                      return measure(rate, load, options.seconds, options.load_command);
                  }));
    };
    run("quiet machine", defaults.catch_up_rate, Load::None);
    {
        LoadProcesses load;
        if (options.load_command.empty()) {
            load.spin(options.busy);
            const std::string what = std::to_string(options.busy) + " busy processes";
            run(what.c_str(), defaults.catch_up_rate, Load::Busy);
        } else {
            std::printf("(running \"%s\" as the load; the run lasts as long as it does)\n",
                        options.load_command.c_str());
            std::fflush(stdout);
            run("under the load command", defaults.catch_up_rate, Load::Command);
        }
    }
    run("0.6 s stall, caught up in a jump", 0, Load::Stall);
    run("0.6 s stall, caught up smoothly", defaults.catch_up_rate, Load::Stall);
    run("0.5 s stall + host away, jump", 0, Load::StallThenHostStall);
    run("0.5 s stall + host away, smooth", defaults.catch_up_rate, Load::StallThenHostStall);
    return 0;
}
