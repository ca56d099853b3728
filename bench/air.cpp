/*
 * Keeps one process-wide record that joins the station's frames to the chosen carrier, an optional
 * capture file and the traffic counters. air_prepare opens the TAP interface once, and air_start
 * later hands that descriptor to the TAP backend, so air_prepare must run first for --air tap.
 * air_start also installs a listener in nwp_air: every frame the station sends is counted,
 * recorded and passed to the backend. air_deliver carries frames the other way, and the console
 * command reads the same counters and mode.
 */
#include "air.h"

#include <cstdio>
#include <memory>

#include "air_backend.h"
#include "air_pcap.h"
#include "bench_console.h"
#include "engine/engine.h"
#include "nwp/nwp_air.h"

namespace {

struct Air {
    int tap_fd = -1;  // opened before the first power-on, inherited by every one
    std::unique_ptr<AirBackend> backend;
    std::FILE* pcap = nullptr;
    AirCounters counters;
    // Stays "none" unless a backend starts, which is the case for AirKind::None.
    std::string mode = "none";
};

// The listener lambda captures nothing and reaches all state through this single instance.
Air g_air;

}  // namespace

std::string air_prepare(const AirOptions& options) {
    // Only TAP has anything that must outlive power cycles; every other kind reports success with
    // an empty string.
    if (options.kind != AirKind::Tap) return {};
    std::string error;
    g_air.tap_fd = air_tap_open(options.tap_name, error);
    return error;
}

std::string air_start(const AirOptions& options, const AirDnsNames& names, const std::string& pcap_file) {
    std::string error;
    // An empty path means no capture, and the pcap pointer stays null.
    if (!pcap_file.empty()) {
        g_air.pcap = air_pcap_open(pcap_file, error);
        if (!g_air.pcap) return "--pcap: " + error;
    }
    switch (options.kind) {
        case AirKind::Slirp:
            g_air.backend = air_slirp_start(options, names, error);
            break;
        case AirKind::Tap:
            g_air.backend = air_tap_start(g_air.tap_fd, options.tap_name, error);
            break;
        case AirKind::None:
            break;
    }
    // A backend that cannot start fills `error`; the prefix names the option that chose it.
    if (!error.empty()) return "--air: " + error;
    if (g_air.backend) g_air.mode = g_air.backend->describe();
    // A LAN behind slirp or a TAP interface does not repeat the station's own multicast back to it;
    // repeated, its probe for a global address would look like another holder of that address.
    nwp_air_set_reflect_multicast(!g_air.backend);
    // Frames are counted before they are recorded, so to_air also counts frames when there is no
    // capture and no backend.
    nwp_air_set_listener([](const std::vector<std::uint8_t>& frame) {
        g_air.counters.to_air++;
        if (g_air.pcap) air_pcap_write_frame(g_air.pcap, engine_now(), frame);
        if (g_air.backend) g_air.backend->transmit(frame);
    });
    return {};
}

void air_deliver(const std::vector<std::uint8_t>& frame) {
    g_air.counters.from_air++;
    if (g_air.pcap) air_pcap_write_frame(g_air.pcap, engine_now(), frame);
    // The frame is counted and recorded before the station sees it, so not_heard is at most
    // from_air.
    if (!nwp_air_receive(frame.data(), frame.size())) g_air.counters.not_heard++;
}

AirCounters air_counters() {
    return g_air.counters;
}

void air_count_blocked() {
    g_air.counters.blocked++;
}

void air_count_dns_answer() {
    g_air.counters.dns_answers++;
}

void air_add_commands(BenchConsole& console) {
    console.add({"air", "", "what carries the station's frames, and how many went each way",
                 [](const std::vector<std::string>&) {
                     const AirCounters& c = g_air.counters;
                     // Five 64-bit values take at most 20 digits each, which with the fixed text
                     // fits in 256 bytes.
                     char line[256];
                     std::snprintf(line, sizeof line,
                                   "\nto the air %llu, from the air %llu (not heard %llu), blocked %llu, DNS "
                                   "answers %llu",
                                   static_cast<unsigned long long>(c.to_air),
                                   static_cast<unsigned long long>(c.from_air),
                                   static_cast<unsigned long long>(c.not_heard),
                                   static_cast<unsigned long long>(c.blocked),
                                   static_cast<unsigned long long>(c.dns_answers));
                     return "air: " + g_air.mode + line;
                 }});
}
