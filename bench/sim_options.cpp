#include "sim_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <stdexcept>

#include "host_port.h"
#include "sim_exit.h"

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
    if (!(value >= 0) || !std::isfinite(value))
        throw std::invalid_argument("a duration must be positive: " + text);
    return static_cast<SimTime>(std::llround(value * scale));
}

namespace {

void parse_uart0(const std::string& spec, SimOptions& options) {
    if (spec == "none") {
        options.uart0 = Uart0Kind::None;
    } else if (spec == "builtin") {
        options.uart0 = Uart0Kind::Builtin;
    } else if (spec == "pty") {
        options.uart0 = Uart0Kind::Pty;
    } else if (spec.rfind("unix:", 0) == 0) {
        options.uart0 = Uart0Kind::Unix;
        options.uart0_path = spec.substr(5);
    } else if (spec.rfind("tcp:", 0) == 0) {
        const std::string rest = spec.substr(4);
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) throw CLI::ValidationError("--uart0", "expected tcp:127.0.0.1:PORT");
        options.uart0 = Uart0Kind::Tcp;
        options.tcp_host = rest.substr(0, colon);
        const int port = std::atoi(rest.substr(colon + 1).c_str());
        if (port <= 0 || port > 65535) throw CLI::ValidationError("--uart0", "the TCP port must be 1-65535");
        options.tcp_port = static_cast<std::uint16_t>(port);
        if (options.tcp_host != "127.0.0.1" && options.tcp_host != "localhost" && options.tcp_host != "::1")
            throw CLI::ValidationError("--uart0", "the TCP port listens on this machine only (127.0.0.1)");
    } else {
        throw CLI::ValidationError(
            "--uart0", "expected unix:PATH, pty, tcp:127.0.0.1:PORT, builtin or none, not \"" + spec + "\"");
    }
}

}  // namespace

SimOptions sim_parse_options(int argc, char** argv) {
    SimOptions options;
    options.uart0_path = zoz::host::host_port_default_socket_path();
    CLI::App app{"zoz-sim: the ZORV Zoz co-processor firmware on the simulated board"};
    std::string uart0 = "unix:" + options.uart0_path;
    std::string pacing;
    std::string duration;
    app.add_option("--uart0", uart0,
                   "host link: unix:PATH (default), pty, tcp:127.0.0.1:PORT, builtin (the host library "
                   "inside the simulation) or none")
        ->capture_default_str();
    bool no_wait = false;
    app.add_flag("--no-wait", no_wait, "power on at once instead of waiting for the host to connect");
    app.add_option("--pacing", pacing,
                   "realtime or virtual (default: realtime when the host link goes outside)")
        ->check(CLI::IsMember({"realtime", "virtual"}));
    app.add_option("--for", duration, "stop after this much simulated time (60s, 500ms, 2m)");
    auto* seed = app.add_option("--seed", options.seed, "seed of everything random on the board")->capture_default_str();
    app.add_option("--scenario", options.scenario_file,
                   "the world at power-on (access points, MAC, seed, held buttons) from a JSON FILE");
    app.add_option("--heap-size", options.heap_size,
                   "bytes of the firmware heap (default: the chip's 204800)");
    app.add_option("--log", options.log_file, "write the log UART to FILE instead of standard output");
    app.add_option("--flash", options.flash_file, "keep the chip's flash in FILE (key store and settings)");
    app.add_option("--led-trace", options.led_trace_file,
                   "write the status LED's colour over time to FILE (CSV)");
    app.add_option("--hold", options.held_buttons,
                   "power on with BUTTON held (Ok, Back, Start/Pause); repeatable")
        ->type_name("BUTTON");
    try {
        app.parse(argc, argv);
        parse_uart0(uart0, options);
        options.wait_for_host = !no_wait;
        options.seed_given = seed->count() > 0;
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
        // --help is a parse "error" that succeeds; every real one is a usage error.
        std::exit(app.exit(e) == 0 ? 0 : kSimExitUsage);
    }
    return options;
}
