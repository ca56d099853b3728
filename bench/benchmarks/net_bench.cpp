// The station's frame path between the host link and the air, whole firmware in virtual pacing:
// 10 MB of full frames (1019 bytes, IPv4) from the host to the air, then 10 MB from the air to the
// host fed at the link's frame rate. For each: the frames per wall second the bridge sustains, the
// simulated rate against the link's 1,098.6 frames/s, the frames lost, and the firmware heap's peak
// use during the transfer (against its use just before). Each direction is one power-on in a child
// process. The TCP throughput in real time through Linux's stacks is net_throughput.sh's.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_chip.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "nwp/nwp_air.h"
#include "nwp/nwp_wifi_world.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLinkFramesPerSecond = 11'250'000.0 / 10 / 1024;
constexpr std::size_t kFrame = 1019;
constexpr std::size_t kTransferBytes = 10 * 1024 * 1024;
constexpr std::size_t kFrames = (kTransferBytes + kFrame - 1) / kFrame;
constexpr std::uint8_t kWifiControl = 1;
constexpr std::uint8_t kWifiData = 2;
constexpr std::size_t kWifiResponseSize = 1016;
constexpr SimTime kPhaseLimit = sim_s(120);
// The heap is sampled this often during the transfer; its allocations last longer than this.
constexpr std::uint32_t kHeapSampleMs = 1;
const NwpMacAddress kStationMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const NwpMacAddress kPeerMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

enum class Direction { HostToAir, AirToHost };

struct Result {
    std::size_t frames_sent;
    std::size_t frames_arrived;
    double wall_seconds;
    double sim_seconds;
    std::size_t heap_total;
    std::size_t heap_used_before;
    std::size_t heap_used_peak;
};

// Written by the firmware's sampler task, read by the driver between runs.
volatile bool g_sampling = false;
volatile std::size_t g_heap_free_lowest = 0;

void heap_sampler() {
    for (;;) {
        if (g_sampling) {
            const std::size_t free = memmgr_get_free_heap();
            if (free < g_heap_free_lowest) g_heap_free_lowest = free;
        }
        vorn_delay_ms(kHeapSampleMs);
    }
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "net_bench: %s (halt: %s)\n", what,
                 engine_is_halted() ? engine_halt_message().c_str() : "none");
    std::exit(1);
}

void run_until(const std::function<bool()>& predicate, const char* what) {
    if (engine_run_until(predicate, kPhaseLimit) != EngineRunResult::PredicateHeld) fail(what);
}

std::vector<std::uint8_t> frame(const NwpMacAddress& destination, const NwpMacAddress& source, std::size_t i) {
    std::vector<std::uint8_t> f(kFrame);
    for (std::size_t j = 0; j < kFrame; j++) f[j] = static_cast<std::uint8_t>(i + j * 13);
    std::copy(destination.begin(), destination.end(), f.begin());
    std::copy(source.begin(), source.end(), f.begin() + 6);
    f[12] = 0x08;
    f[13] = 0x00;
    return f;
}

Result measure(Direction direction) {
    BenchChip chip({.pacing = EnginePacing::Virtual, .watchdog_seconds = 0}, bench_host_config());
    std::size_t arrived = 0;
    int connect_status = -1;
    nwp_wifi_world_set_mac(kStationMac);
    NwpAccessPoint ap;
    ap.ssid = "Lab";
    ap.bssid = {0x02, 0, 0, 0, 0, 1};
    nwp_wifi_world_add(ap);
    nwp_air_set_reflect_multicast(false);
    nwp_air_set_listener([&](const std::vector<std::uint8_t>& f) {
        if (direction == Direction::HostToAir && f.size() == kFrame && f[0] == kPeerMac[0]) arrived++;
    });
    chip.host.open_channel(kWifiControl, [&](std::span<const std::uint8_t> m) {
        if (m.size() == kWifiResponseSize && m[0] == 2) connect_status = m[1];
    });
    chip.host.open_channel(kWifiData, [&](std::span<const std::uint8_t> m) {
        if (direction == Direction::AirToHost && m.size() == kFrame) arrived++;
    });
    chip.boot(heap_sampler);
    run_until([&] { return chip.host.link().channel_open_on_chip(kWifiData); }, "the link did not come up");
    std::vector<std::uint8_t> connect(100, 0);
    connect[0] = 2;
    std::memcpy(&connect[1], "Lab", 3);
    engine_post([&] { chip.host.send(kWifiControl, connect); });
    run_until([&] { return connect_status >= 0; }, "the Wi-Fi connect was not answered");
    if (connect_status != 0) fail("the Wi-Fi connect failed");
    engine_run_for(sim_s(2));  // the IPv6 bring-up's frames settle

    Result result{};
    result.frames_sent = kFrames;
    result.heap_total = memmgr_get_total_heap();
    result.heap_used_before = result.heap_total - memmgr_get_free_heap();
    g_heap_free_lowest = memmgr_get_free_heap();
    g_sampling = true;
    const SimTime sim_start = engine_now();
    const Clock::time_point wall_start = Clock::now();
    if (direction == Direction::HostToAir) {
        engine_post([&] {
            for (std::size_t i = 0; i < kFrames; i++) chip.host.send(kWifiData, frame(kPeerMac, kStationMac, i));
        });
    } else {
        const SimTime gap = static_cast<SimTime>(1e9 / kLinkFramesPerSecond);
        for (std::size_t i = 0; i < kFrames; i++) {
            engine_schedule_at(sim_start + gap * (i + 1), [i] {
                const auto f = frame(kStationMac, kPeerMac, i);
                nwp_air_receive(f.data(), f.size());
            });
        }
    }
    const SimTime last_send = sim_start + static_cast<SimTime>(kFrames * 1e9 / kLinkFramesPerSecond);
    // Until every frame arrived, or a second after the last was sent (the rest were lost).
    engine_run_until([&] { return arrived >= kFrames; }, last_send - sim_start + sim_s(5));
    result.wall_seconds = std::chrono::duration<double>(Clock::now() - wall_start).count();
    result.sim_seconds = static_cast<double>(engine_now() - sim_start) / 1e9;
    g_sampling = false;
    result.frames_arrived = arrived;
    result.heap_used_peak = result.heap_total - g_heap_free_lowest;
    if (engine_is_halted()) fail("the chip halted");
    return result;
}

Result in_child(Direction direction) {
    return bench_in_child("net_bench", [&] { return measure(direction); });
}

void report(const char* name, const Result& r) {
    std::printf("  %-12s %zu of %zu frames (%zu lost); %.0f frames per wall second; %.1f frames/s simulated "
                "(%.1f %% of the link's %.1f)\n",
                name, r.frames_arrived, r.frames_sent, r.frames_sent - r.frames_arrived,
                static_cast<double>(r.frames_arrived) / r.wall_seconds,
                static_cast<double>(r.frames_arrived) / r.sim_seconds,
                100.0 * static_cast<double>(r.frames_arrived) / r.sim_seconds / kLinkFramesPerSecond,
                kLinkFramesPerSecond);
    std::printf("  %-12s firmware heap in use: %zu bytes before, peak %zu during (+%zu) of %zu\n", "",
                r.heap_used_before, r.heap_used_peak, r.heap_used_peak - r.heap_used_before, r.heap_total);
}

}  // namespace

int main() {
    std::printf("net_bench: 10 MB of 1019-byte frames through the station's frame path, virtual pacing\n");
    std::fflush(stdout);
    const Result to_air = in_child(Direction::HostToAir);
    report("host → air", to_air);
    std::fflush(stdout);
    const Result to_host = in_child(Direction::AirToHost);
    report("air → host", to_host);
    return 0;
}
