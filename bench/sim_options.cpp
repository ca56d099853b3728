/*
 * Turns zoz-sim's command line into SimOptions. CLI11 writes some options straight into their
 * fields and collects the others as text; after app.parse that text is checked and converted in
 * turn (host link, air and port forwards, control socket, seed, heap size, pacing, run time). Each
 * failure is rethrown as a CLI::ValidationError naming its option. One catch turns every
 * ParseError into the process's exit, 0 for --help and --version and kSimExitUsage otherwise, so a
 * caller only ever gets options that passed every check.
 */
#include "sim_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "control_client.h"
#include "host_port.h"
#include "sim_exit.h"
#include "version_info.h"

// std::stod reads the longest number at the front and reports in used how many characters it took;
// what remains is the unit. For "1.5s" the value is 1.5, the unit "s" and the scale 1e9, giving
// 1500000000 ns; "2m" gives 120000000000 ns, and a bare number counts as seconds. stod also takes
// a sign, so "-1s" parses here and is refused below.
SimTime sim_parse_duration(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        throw std::invalid_argument("not a duration: \"" + text + "\" (try 60s, 500ms or 2m)");
    }
    const std::string unit = text.substr(used);
    double scale = 1e9;
    if (unit.empty() || unit == "s")
        scale = 1e9;
    else if (unit == "ms")
        scale = 1e6;
    else if (unit == "us")
        scale = 1e3;
    else if (unit == "ns")
        scale = 1;
    else if (unit == "m" || unit == "min")
        scale = 60e9;
    else if (unit == "h")
        scale = 3600e9;
    else
        throw std::invalid_argument("unknown unit \"" + unit + "\" in \"" + text +
                                    "\" (use ns, us, ms, s, m or h)");
    // Written as !(value >= 0) so that a NaN, which compares false with everything, is refused
    // along with negatives; "inf", which stod accepts, is refused by isfinite. Zero passes.
    if (!(value >= 0) || !std::isfinite(value))
        throw std::invalid_argument("a duration must be positive: " + text);
    // Rounds to the nearest nanosecond, so "250.4ns" gives 250.
    return static_cast<SimTime>(std::llround(value * scale));
}

namespace {

// A whole number within [min, max], nothing else: no sign, no fraction, no unit.
std::uint64_t parse_bounded(const std::string& option, const std::string& text, std::uint64_t min,
                            std::uint64_t max) {
    // from_chars into an unsigned type accepts no sign, so "-1" and "+1" both fail. It stops at
    // the first non-digit, so the end check refuses "12k" and "1.5"; a number beyond uint64 gives
    // result_out_of_range. Only then are min and max compared.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
        value > max) {
        throw CLI::ValidationError(option, "must be a whole number from " + std::to_string(min) + " to " +
                                               std::to_string(max) + ", not \"" + text + "\"");
    }
    return value;
}

void parse_uart0(const std::string& spec, SimOptions& options) {
    if (spec == "none") {
        options.uart0 = Uart0Kind::None;
    } else if (spec == "builtin") {
        options.uart0 = Uart0Kind::Builtin;
    } else if (spec == "pty") {
        options.uart0 = Uart0Kind::Pty;
    } else if (spec.rfind("unix:", 0) == 0) {
        options.uart0 = Uart0Kind::Unix;
        // substr(5) drops the five characters of "unix:"; an empty remainder means "unix:" alone.
        options.uart0_path = spec.substr(5);
        if (options.uart0_path.empty())
            throw CLI::ValidationError("--uart0", "unix: needs a path (unix:PATH)");
        // One name per socket whatever the working directory: how a second zoz-sim, and zoz-host up, tell it.
        options.uart0_path = std::filesystem::absolute(options.uart0_path).lexically_normal().string();
    } else if (spec.rfind("tcp:", 0) == 0) {
        // rfind takes the last colon, so a host that has colons keeps them: "tcp:::1:4000" gives
        // host "::1" and port 4000.
        const std::string rest = spec.substr(4);
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) throw CLI::ValidationError("--uart0", "expected tcp:127.0.0.1:PORT");
        options.uart0 = Uart0Kind::Tcp;
        options.tcp_host = rest.substr(0, colon);
        // atoi gives 0 for text that is not a number, which the range check refuses; it ignores
        // anything after the digits, so "4000x" is port 4000.
        const int port = std::atoi(rest.substr(colon + 1).c_str());
        if (port <= 0 || port > 65535) throw CLI::ValidationError("--uart0", "the TCP port must be 1-65535");
        options.tcp_port = static_cast<std::uint16_t>(port);
        // The host text itself is compared with three loopback spellings; it is not resolved.
        if (options.tcp_host != "127.0.0.1" && options.tcp_host != "localhost" && options.tcp_host != "::1")
            throw CLI::ValidationError("--uart0", "the TCP port listens on this machine only (127.0.0.1)");
    } else {
        throw CLI::ValidationError(
            "--uart0", "expected unix:PATH, pty, tcp:127.0.0.1:PORT, builtin or none, not \"" + spec + "\"");
    }
}

}  // namespace

// The VERSION_ macros come from version_info.h; "-dirty" is appended when VERSION_BUILD_DIRTY is
// true.
std::string sim_version_text() {
    return std::string("zoz-sim ") + VERSION_GIT_HASH + (VERSION_BUILD_DIRTY ? "-dirty" : "") + " (branch " +
           VERSION_GIT_BRANCH + ", built " + VERSION_BUILD_DATE + ")";
}

SimOptions sim_parse_options(int argc, char** argv) {
    SimOptions options;
    // The default socket path must be known before the --uart0 default text below is built from
    // it.
    options.uart0_path = zoz::host::host_port_default_socket_path();
    CLI::App app{"zoz-sim: the ZORV Zoz co-processor firmware on the simulated board"};
    app.footer(
        "Exit status:\n"
        "  0    --for elapsed, quit typed on the bench console, or Ctrl+C\n"
        "  2    bad command line, or the host link's socket or port cannot be used\n"
        "  3    the chip halted (its crash report is on the log; the message also on standard error)\n"
        "  125  a firmware thread kept the simulated CPU without ever blocking (the watchdog names it)\n"
        "Every run ends with one line on standard error: how long it ran (simulated and wall time) and its\n"
        "exit status.");
    app.set_version_flag("--version", sim_version_text(), "print the build's commit and stop");
    // These strings hold the options' raw text; converting them after app.parse gives each its own
    // range and message. capture_default_str shows the starting text in --help.
    std::string uart0 = "unix:" + options.uart0_path;
    std::string pacing;
    std::string duration;
    // The default text is options.seed's own default, so parsing it back leaves the seed unchanged
    // when --seed is absent.
    std::string seed = std::to_string(options.seed);
    std::string heap_size;
    app.add_option("--uart0", uart0,
                   "host link: unix:PATH (default), pty, tcp:127.0.0.1:PORT, builtin (the host library "
                   "inside the simulation) or none")
        ->capture_default_str();
    bool no_wait = false;
    app.add_flag("--no-wait", no_wait, "power on at once instead of waiting for the host to connect");
    app.add_option("--pacing", pacing,
                   "realtime or virtual (default: realtime when the host link goes outside)")
        ->check(CLI::IsMember({"realtime", "virtual"}));
    app.add_option("--for", duration,
                   "stop after this much simulated time (60s, 500ms, 2m), counted from power-on: with the "
                   "host link outside, the chip is held in reset (and time does not run) until a host "
                   "connects");
    // Kept so that, after parsing, the code can ask whether --seed was actually typed; only then
    // does it win over a scenario's seed.
    auto* seed_option = app.add_option("--seed", seed, "seed of everything random on the board, 0 to 18446744073709551615")
        ->capture_default_str();
    app.add_option("--scenario", options.scenario_file,
                   "the world at power-on (access points, phones, MAC, seed, held buttons) from a JSON FILE");
    std::string control;
    app.add_option(
        "--control", control,
        "serve the bench console on the Unix socket PATH too (zoz-phone uses it), or none; default: the "
        "USART0 socket's path with .control added (with --uart0 unix only)");
    app.add_option("--heap-size", heap_size,
                   "bytes of the firmware heap, " + std::to_string(kSimHeapSizeMin) + " to " +
                       std::to_string(kSimHeapSizeMax) + " (default: the chip's 204800)");
    app.add_option("--log", options.log_file,
                   "append the log UART to FILE instead of standard output; each power-on starts with a "
                   "header line");
    app.add_option("--flash", options.flash_file, "keep the chip's flash in FILE (key store and settings)");
    app.add_option("--led-trace", options.led_trace_file,
                   "write the status LED's colour over time, and how the PWM drives it, to FILE (CSV)");
    app.add_option("--pcap", options.pcap_file,
                   "write every frame on the air, both ways, to FILE (pcap, appended; readable by tcpdump)");
    std::string air = "slirp";
    app.add_option("--air", air,
                   "what carries the station's frames: slirp (a network inside zoz-sim: DHCP for the host, "
                   "IPv6 router advertisements, the scenario's DNS names, nothing beyond this machine's "
                   "loopback), tap:NAME (a Linux TAP interface; root) or none")
        ->capture_default_str();
    std::vector<std::string> forwards;
    app.add_option("--forward", forwards,
                   "slirp: tcp:HOSTPORT:GUESTPORT makes 127.0.0.1:HOSTPORT reach GUESTPORT of the host's "
                   "IPv4 address (10.0.2.15); repeatable")
        ->type_name("FORWARD");
    app.add_option("--hold", options.held_buttons,
                   "power on with BUTTON held (Ok, Back, Start/Pause); repeatable")
        ->type_name("BUTTON");
    try {
        app.parse(argc, argv);
        // The connector is parsed first because the control socket's default below depends on
        // whether it is Unix.
        parse_uart0(uart0, options);
        try {
            air_parse_kind(air, options.air);
        } catch (const std::invalid_argument& e) {
            throw CLI::ValidationError("--air", e.what());
        }
        try {
            for (const std::string& forward : forwards)
                options.air.forwards.push_back(air_parse_forward(forward));
        } catch (const std::invalid_argument& e) {
            throw CLI::ValidationError("--forward", e.what());
        }
        // Checked after both --air and every --forward have been read, so their order on the
        // command line does not matter.
        if (!options.air.forwards.empty() && options.air.kind != AirKind::Slirp)
            throw CLI::ValidationError("--forward", "port forwards need --air slirp");
        options.wait_for_host = !no_wait;
        // By default the console's socket sits beside USART0's socket; other connectors have no place
        // of their own for it, so it is served only when asked for.
        if (control.empty()) {
            if (options.uart0 == Uart0Kind::Unix)
                options.control_path = control_socket_default_path(options.uart0_path);
        } else if (control != "none") {
            // Made absolute and normalised so the same socket has one name whatever the working
            // directory.
            options.control_path = std::filesystem::absolute(control).lexically_normal().string();
            options.control_required = true;
        }
        // Over the whole 64-bit range only the form is checked: digits and nothing else.
        options.seed = parse_bounded("--seed", seed, 0, UINT64_MAX);
        // Left empty, heap_size stays 0, which means the chip's own size.
        if (!heap_size.empty())
            options.heap_size = parse_bounded("--heap-size", heap_size, kSimHeapSizeMin, kSimHeapSizeMax);
        // count() is above zero only when --seed appeared on the command line, not when its
        // default text was used.
        options.seed_given = seed_option->count() > 0;
        // IsMember has already limited the text, so anything but "virtual" is "realtime"; left
        // unset, effective_pacing chooses by connector.
        if (!pacing.empty())
            options.pacing = pacing == "virtual" ? EnginePacing::Virtual : EnginePacing::Realtime;
        if (!duration.empty()) {
            try {
                options.run_for = sim_parse_duration(duration);
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--for", e.what());
            }
        }
    } catch (const CLI::ParseError& e) {
        // --help and --version are parse "errors" that succeed; every real one is a usage error.
        std::exit(app.exit(e) == 0 ? 0 : kSimExitUsage);
    }
    // Reached only when every check passed; every failure has already exited.
    return options;
}
