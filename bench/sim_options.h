// zoz-sim's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "air_options.h"
#include "engine/engine.h"
#include "scenario.h"

enum class Uart0Kind { Unix, Pty, Tcp, Builtin, None };

struct SimOptions {
    Uart0Kind uart0 = Uart0Kind::Unix;
    std::string uart0_path;  // Unix: socket path
    std::string tcp_host = "127.0.0.1";
    std::uint16_t tcp_port = 0;
    bool wait_for_host = true;
    std::optional<EnginePacing> pacing;  // default: real time when a connector is open
    SimTime run_for = kSimTimeNever;
    std::uint64_t seed = 1;
    std::size_t heap_size = 0;  // 0: the chip's own
    std::string log_file;
    std::string flash_file;
    std::string led_trace_file;             // CSV of the LED colour over simulated time
    std::string pcap_file;                  // every frame on the air
    AirOptions air;                         // --air, --forward
    std::vector<std::string> held_buttons;  // pressed from power-on
    std::string scenario_file;              // the world at power-on; empty: the default world
    std::string control_path;               // the bench console's control socket; empty: none
    bool control_required = false;          // --control given: failing to serve it stops zoz-sim
    std::string phones_state_file;          // where the phones keep their state across power cycles
    bool seed_given = false;                // --seed wins over the scenario's seed
    Scenario scenario;

    EnginePacing effective_pacing() const {
        if (pacing) return *pacing;
        const bool outside = uart0 != Uart0Kind::None && uart0 != Uart0Kind::Builtin;
        return outside ? EnginePacing::Realtime : EnginePacing::Virtual;
    }
};

// The firmware heap's size on the command line: below the minimum the firmware cannot boot with a
// shell session open; the maximum keeps the simulated RAM well within what any test machine gives.
constexpr std::uint64_t kSimHeapSizeMin = 128 * 1024;
constexpr std::uint64_t kSimHeapSizeMax = 64 * 1024 * 1024;

// "zoz-sim COMMIT (branch B, built DATE)": the build's identity.
std::string sim_version_text();

// Parses "60s", "1.5s", "500ms", "250us", "2m" or a plain number of seconds.
// Throws std::invalid_argument with a readable message.
SimTime sim_parse_duration(const std::string& text);

// Exits with a usage message on bad input; returns the options otherwise.
SimOptions sim_parse_options(int argc, char** argv);
