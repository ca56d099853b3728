// The host link's sustained throughput: frames per second host→chip (full frames to a
// channel sink on the chip, and keystrokes into a shell) and chip→host (a shell command's
// output through the Cli channel), over the USART0 model at 11.25 Mbaud, against the wire
// limit. Each
// measurement is one power-on in a child process: virtual pacing gives what the firmware
// achieves in simulated time, real-time pacing whether the simulation keeps up with the
// wire on this machine.
//
// `link_bench --rx-cost FRAMES` instead receives FRAMES full frames and runs a plain
// table-driven CRC-16 over 1022 bytes as often, for tools/link_rx_cost.sh to weigh under
// callgrind.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_chip.h"
#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/record.h"
#include "host_cli_session.h"
#include "intercom.h"
#include "soc/soc_uart.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kUsart0Baud = 11'250'000.0;
constexpr double kBitsPerByte = 10.0;  // 8N1
constexpr double kFrameBytes = 1024.0;
constexpr double kWireFramesPerSecond = kUsart0Baud / kBitsPerByte / kFrameBytes;
constexpr std::size_t kFramePayload = 1019;
constexpr std::size_t kCliPayload = 63;
// Long enough that the first frame's start-up does not count: about 2.3 s of wire.
constexpr std::size_t kMeasuredFrames = 2500;
constexpr std::size_t kWarmUpFrames = 200;
constexpr std::uint8_t kSinkChannel = IntercomChannelIdDebug;
constexpr SimTime kPhaseLimit = sim_s(60);

enum class Direction { HostToChip, HostToChipShell, ChipToHost };

// Arrival times of the measured frames, simulated and wall.
struct Arrivals {
    std::vector<SimTime> sim;
    std::vector<Clock::time_point> wall;
    void add() {
        sim.push_back(engine_now());
        wall.push_back(Clock::now());
    }
};

struct Result {
    double sim_fps;
    double wall_fps;
    std::size_t frames;
};

Arrivals g_arrivals;
std::atomic<bool> g_bench_ready{false};
std::size_t g_flood_bytes = 0;

void sink_callback(const std::uint8_t* data, std::size_t size, void* context) {
    EngineHostScope host;
    g_arrivals.add();
}

// Shell output as fast as the pipe takes it.
void flood_command(PipeSide* pipe, VornString* args, void* context) {
    std::uint8_t chunk[256];
    for (std::size_t i = 0; i < sizeof chunk; i++) chunk[i] = static_cast<std::uint8_t>('a' + i % 26);
    for (std::size_t left = g_flood_bytes; left > 0;) {
        const std::size_t n = left < sizeof chunk ? left : sizeof chunk;
        if (pipe_send(pipe, chunk, n) != n) return;
        left -= n;
    }
}

void bench_service() {
    auto* registry = static_cast<CliRegistry*>(vorn_record_open("cli"));
    cli_registry_add_command(registry, "flood", 0, flood_command, nullptr);
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    intercom_channel_open(intercom, static_cast<IntercomChannelId>(kSinkChannel), sink_callback, nullptr);
    g_bench_ready = true;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "link_bench: %s (halt: %s)\n", what,
                 engine_is_halted() ? engine_halt_message().c_str() : "none");
    std::exit(1);
}

void run_until(const std::function<bool()>& predicate, const char* what) {
    if (engine_run_until(predicate, kPhaseLimit) != EngineRunResult::PredicateHeld) fail(what);
}

void boot_with_link(BenchChip& chip, std::function<void(std::span<const std::uint8_t>)> cli_callback) {
    chip.host.open_channel(kSinkChannel);
    chip.host.open_channel(zoz::host::kHostCliChannelId, std::move(cli_callback));
    chip.boot(bench_service);
    run_until(
        [&] {
            return g_bench_ready && chip.host.link().channel_open_on_chip(kSinkChannel) &&
                   chip.host.link().channel_open_on_chip(zoz::host::kHostCliChannelId);
        },
        "the link did not come up");
}

// Over the arrivals after a warm-up, so that in real time a simulation still catching up
// with the wall clock after boot does not flatter the figure.
Result rate(const Arrivals& arrivals) {
    const std::size_t n = arrivals.sim.size();
    if (n < kWarmUpFrames + 2) fail("too few frames arrived to measure a rate");
    const std::size_t first = kWarmUpFrames;
    const double frames = static_cast<double>(n - 1 - first);
    const double sim_span = static_cast<double>(arrivals.sim.back() - arrivals.sim[first]) / 1e9;
    const double wall_span =
        std::chrono::duration<double>(arrivals.wall.back() - arrivals.wall[first]).count();
    return {frames / sim_span, frames / wall_span, n - first};
}

Result measure_host_to_chip(EnginePacing pacing) {
    BenchChip chip({.pacing = pacing, .watchdog_seconds = 0}, bench_host_config());
    boot_with_link(chip, [](std::span<const std::uint8_t>) {});
    std::vector<std::uint8_t> data(kMeasuredFrames * kFramePayload);
    for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<std::uint8_t>(i * 7);
    engine_post([&] { chip.host.send(kSinkChannel, data); });
    run_until([] { return g_arrivals.sim.size() >= kMeasuredFrames; }, "host→chip frames did not all arrive");
    return rate(g_arrivals);
}

// Keystrokes the shell takes without a word back (SOH is bound to nothing), 63 to a Data
// message and so one message per frame; a last printable key comes back as the sign that
// the shell has read them all. Timed from the first frame's start to the last byte
// entering the chip's UART.
Result measure_host_to_chip_shell(EnginePacing pacing) {
    BenchChip chip({.pacing = pacing, .watchdog_seconds = 0}, bench_host_config());
    std::string output;
    boot_with_link(chip, [&](std::span<const std::uint8_t> payload) {
        const auto event = zoz::host::host_cli_parse_message(payload);
        if (const auto* data = std::get_if<zoz::host::HostCliOutput>(&event))
            output.append(data->bytes.begin(), data->bytes.end());
    });
    engine_post([&] { chip.host.send(zoz::host::kHostCliChannelId, zoz::host::host_cli_spawn_message()); });
    run_until([&] { return output.find(zoz::host::kHostCliPrompt) != std::string::npos; },
              "the shell never showed its prompt");
    std::vector<std::uint8_t> keys(kMeasuredFrames * kCliPayload, 0x01);
    keys.back() = '!';
    const auto messages = zoz::host::host_cli_data_messages(keys);
    output.clear();
    const SimTime sim_start = engine_now();
    const Clock::time_point wall_start = Clock::now();
    engine_post([&] {
        for (const auto& message : messages) chip.host.send(zoz::host::kHostCliChannelId, message);
    });
    SimTime sim_end = kSimTimeNever;
    Clock::time_point wall_end;
    run_until(
        [&] {
            if (sim_end == kSimTimeNever && engine_now() > sim_start &&
                soc_uart_world_pending(SocUartIdUsart0) == 0) {
                sim_end = engine_now();
                wall_end = Clock::now();
            }
            return sim_end != kSimTimeNever && output.find('!') != std::string::npos;
        },
        "the shell did not read every keystroke");
    const double frames = static_cast<double>(messages.size());
    return {frames / (static_cast<double>(sim_end - sim_start) / 1e9),
            frames / std::chrono::duration<double>(wall_end - wall_start).count(), messages.size()};
}

Result measure_chip_to_host(EnginePacing pacing) {
    BenchChip chip({.pacing = pacing, .watchdog_seconds = 0}, bench_host_config());
    std::string output;
    bool flooding = false;
    std::size_t flood_received = 0;
    boot_with_link(chip, [&](std::span<const std::uint8_t> payload) {
        const auto event = zoz::host::host_cli_parse_message(payload);
        const auto* data = std::get_if<zoz::host::HostCliOutput>(&event);
        if (!data) return;
        if (flooding) {
            // Only full messages of the flood count; the echo and the prompt around it do not.
            if (data->bytes.size() == kCliPayload && data->bytes[0] >= 'a' && data->bytes[0] <= 'z') {
                g_arrivals.add();
                flood_received += data->bytes.size();
            }
            return;
        }
        output.append(data->bytes.begin(), data->bytes.end());
    });
    g_flood_bytes = kMeasuredFrames * kCliPayload;
    engine_post([&] { chip.host.send(zoz::host::kHostCliChannelId, zoz::host::host_cli_spawn_message()); });
    run_until([&] { return output.find(zoz::host::kHostCliPrompt) != std::string::npos; },
              "the shell never showed its prompt");
    const std::string line = "flood";
    engine_post([&] {
        for (const auto& message : zoz::host::host_cli_data_messages(
                 {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}))
            chip.host.send(zoz::host::kHostCliChannelId, message);
    });
    run_until([&] { return output.find(line) != std::string::npos; }, "the shell did not echo the command");
    flooding = true;
    const std::uint8_t enter[] = {'\r'};
    engine_post([&] {
        for (const auto& message : zoz::host::host_cli_data_messages(enter))
            chip.host.send(zoz::host::kHostCliChannelId, message);
    });
    run_until([&] { return flood_received >= g_flood_bytes - kCliPayload; },
              "the shell's output did not all arrive");
    return rate(g_arrivals);
}

// One measurement per child process (one power-on per process).
Result in_child(Direction direction, EnginePacing pacing) {
    return bench_in_child("link_bench", [&] {
        return direction == Direction::HostToChip        ? measure_host_to_chip(pacing)
               : direction == Direction::HostToChipShell ? measure_host_to_chip_shell(pacing)
                                                         : measure_chip_to_host(pacing);
    });
}

// ---------------------------------------------------------------------------------------
// The comparison for the receive path: a plain table-driven CRC-16 (polynomial 0x0007,
// MSB first, initial 0), as a textbook would write it.

std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; i++) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; bit++)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x0007 : crc << 1);
        table[i] = crc;
    }
    return table;
}

const std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

extern "C" __attribute__((noinline)) std::uint16_t link_bench_crc16_table(const std::uint8_t* data,
                                                                          std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; i++)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

int rx_cost(std::size_t frames) {
    BenchChip chip({.pacing = EnginePacing::Virtual, .watchdog_seconds = 0}, bench_host_config());
    boot_with_link(chip, [](std::span<const std::uint8_t>) {});
    std::vector<std::uint8_t> data(frames * kFramePayload);
    for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<std::uint8_t>(i * 13);
    engine_post([&] { chip.host.send(kSinkChannel, data); });
    run_until([&] { return g_arrivals.sim.size() >= frames; }, "the frames did not all arrive");

    std::vector<std::uint8_t> block(1022);
    volatile std::uint16_t sum = 0;
    for (std::size_t i = 0; i < frames; i++) {
        block[i % block.size()] = static_cast<std::uint8_t>(i);
        sum = static_cast<std::uint16_t>(sum ^ link_bench_crc16_table(block.data(), block.size()));
    }
    // "123456789" → 0xEF6F: the comparison computes the link's CRC, not some other.
    const auto* check = reinterpret_cast<const std::uint8_t*>("123456789");
    if (link_bench_crc16_table(check, 9) != 0xEF6F) fail("the table CRC is not the link's CRC");
    std::printf("frames %zu\ncrc_runs %zu\n", g_arrivals.sim.size(), frames);
    return 0;
}

void print_row(const char* what, EnginePacing pacing, const Result& r) {
    const bool virt = pacing == EnginePacing::Virtual;
    const double fps = virt ? r.sim_fps : r.wall_fps;
    // Virtual: frames per simulated second, and what this machine simulates per wall second.
    // Real time: frames per wall second, with the simulated-time rate beside it.
    std::printf("%-34s %-9s %9.1f %8.2f %%   (%zu frames; %s %.1f)\n", what, virt ? "virtual" : "real time",
                fps, 100.0 * fps / kWireFramesPerSecond, r.frames,
                virt ? "simulated per wall second" : "simulated-time rate", virt ? r.wall_fps : r.sim_fps);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--rx-cost") == 0)
        return rx_cost(std::strtoul(argv[2], nullptr, 10));
    if (argc != 1) {
        std::fprintf(stderr,
                     "usage: link_bench            (throughput table)\n"
                     "       link_bench --rx-cost N (N frames and N table CRCs, for callgrind)\n");
        return 2;
    }
    std::printf("Host link throughput over USART0 at 11.25 Mbaud (wire limit %.1f frames/s)\n",
                kWireFramesPerSecond);
    std::printf("%-32s %-9s %9s %10s\n", "direction", "pacing", "frames/s", "of wire");
    for (EnginePacing pacing : {EnginePacing::Virtual, EnginePacing::Realtime}) {
        print_row("host→chip, 1019-byte frames", pacing, in_child(Direction::HostToChip, pacing));
        print_row("host→chip, shell keystrokes", pacing, in_child(Direction::HostToChipShell, pacing));
        print_row("chip→host, shell output", pacing, in_child(Direction::ChipToHost, pacing));
    }
    return 0;
}
