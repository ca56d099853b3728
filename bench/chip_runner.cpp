#include "chip_runner.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "air.h"
#include "bench_console.h"
#include "board_controls.h"
#include "board_led.h"
#include "board_phones.h"
#include "board_pins.h"
#include "board_radio.h"
#include "board_wifi.h"
#include "control_socket.h"
#include "engine/engine.h"
#include "flash_file.h"
#include "halt_backtrace.h"
#include "log_sink.h"
#include "log_uart.h"
#include "main.h"
#include "nwp_faults.h"
#include "nwp_flash.h"
#include "pacing_report.h"
#include "sim_exit.h"
#include "soc/soc_ram.h"
#include "uart0_bridge.h"
#include "uart0_builtin.h"
#include "version/version.h"

namespace {

// Every channel but the link's own meta channel.
constexpr std::uint8_t kBuiltinHostChannels = 11;

// Set from the simulated CPU (console commands); read by the run's predicate.
std::atomic<int> g_stop_status{-1};

std::string format_time(SimTime t) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%06llu s", static_cast<unsigned long long>(t / sim_s(1)),
                  static_cast<unsigned long long>(t % sim_s(1) / sim_us(1)));
    return text;
}

BenchConsole make_console() {
    BenchConsole console;
    console.add({"time", "", "simulated time since power-on", [](const std::vector<std::string>&) {
                     return "simulated time " + format_time(engine_now());
                 }});
    console.add({"reset", "", "power-cycle the chip", [](const std::vector<std::string>&) {
                     g_stop_status = kSimExitPowerCycle;
                     return std::string("power-cycling the chip");
                 }});
    console.add({"quit", "", "stop zoz-sim", [](const std::vector<std::string>&) {
                     g_stop_status = kSimExitOk;
                     return std::string();
                 }});
    board_pins_add_commands(console);
    board_controls_add_commands(console);
    board_wifi_add_commands(console);
    board_phones_add_commands(console);
    flash_file_add_commands(console);
    nwp_faults_add_commands(console);
    board_radio_add_commands(console);
    air_add_commands(console);
    return console;
}

// Ctrl+C or a kill from the board's supervisor stops the run at the next event boundary, as quit does; a
// second one while the first is still being handled ends the process at once. Called before any thread
// exists, so every thread inherits the blocked set and only this one takes the signals.
void stop_on_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        engine_post([] { g_stop_status = kSimExitOk; });
        sigwait(&signals, &signal);
        std::_Exit(128 + signal);
    }).detach();
}

// The run's last line: how far it got and how it ends. Scripts read it; people see it last.
void say_stopped(std::chrono::steady_clock::time_point started, int status, const char* why) {
    std::fprintf(stderr, "zoz-sim: stopped after %.3f s simulated (%.2f s wall), exit %d%s\n",
                 static_cast<double>(engine_now()) / 1e9,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), status,
                 why);
}

// The host library on USART0 inside the simulation: it synchronises, keeps the link alive
// and opens every channel, so the chip's services have a live link in scripted runs.
void builtin_host_start() {
    zoz::host::HostLinkConfig config;
    config.control_string = version_get()->git_hash;
    static Uart0BuiltinHost host(config);
    for (std::uint8_t channel = 0; channel < kBuiltinHostChannels; channel++) host.open_channel(channel);
    host.attach();
}

}  // namespace

int chip_run(const SimOptions& options, int uart0_fd) {
    const auto started = std::chrono::steady_clock::now();
    stop_on_signals();
    EngineConfig config;
    config.seed = options.seed;
    config.pacing = options.effective_pacing();
    engine_configure(config);
    if (options.heap_size) soc_ram_set_heap_size(options.heap_size);
    // The flash model is made here, in host context: made by a firmware thread's first flash read, its exit
    // hook would take a block of the firmware's heap once the C library's own table of them is full (the
    // libraries zoz-sim loads fill it).
    nwp_flash_world_steps();
    log_sink_open(options.log_file, options.seed);
    if (!options.flash_file.empty()) {
        if (const std::string error = flash_file_attach(options.flash_file); !error.empty()) {
            std::fprintf(stderr, "zoz-sim: %s\n", error.c_str());
            return kSimExitUsage;
        }
    }
    scenario_apply_world(options.scenario);
    if (const std::string error = board_phones_start(options.scenario.phones, options.phones_state_file);
        !error.empty())
        std::fprintf(stderr, "zoz-sim: %s; the phones start as the scenario has them\n", error.c_str());
    log_uart_attach();
    if (uart0_fd >= 0) uart0_bridge_start(uart0_fd);
    if (options.uart0 == Uart0Kind::Builtin) builtin_host_start();

    static const BenchConsole console = make_console();
    bench_console_start(console);
    if (!options.control_path.empty()) {
        if (const std::string error = control_socket_start(options.control_path, console); !error.empty()) {
            std::fprintf(stderr, "zoz-sim: --control: %s\n", error.c_str());
            if (options.control_required) return kSimExitUsage;
        }
    }

    for (const std::string& button : options.held_buttons) {
        if (const std::string error = board_controls_hold(button); !error.empty()) {
            std::fprintf(stderr, "zoz-sim: --hold: %s\n", error.c_str());
            return kSimExitUsage;
        }
    }
    if (!options.led_trace_file.empty()) {
        if (const std::string error = board_led_start_trace(options.led_trace_file); !error.empty()) {
            std::fprintf(stderr, "zoz-sim: --led-trace: %s\n", error.c_str());
            return kSimExitUsage;
        }
    }
    if (const std::string error = air_start(options.air, options.scenario.dns_names, options.pcap_file);
        !error.empty()) {
        std::fprintf(stderr, "zoz-sim: %s\n", error.c_str());
        return kSimExitUsage;
    }
    halt_backtrace_install();
    if (config.pacing == EnginePacing::Realtime) pacing_report_attach();
    engine_power_on(kx9_main);
    const EngineRunResult result =
        engine_run_until([] { return g_stop_status.load() >= 0; }, options.run_for);
    switch (result) {
        case EngineRunResult::Halted:
            if (flash_file_power_was_cut()) {
                std::fprintf(stderr, "zoz-sim: power cut at %s; powering on again\n",
                             format_time(engine_now()).c_str());
                return kSimExitPowerCycle;
            }
            std::fprintf(stderr, "zoz-sim: the chip halted at %s: %s\n", format_time(engine_now()).c_str(),
                         engine_halt_message().c_str());
            halt_backtrace_print(stderr);
            say_stopped(started, kSimExitHalted, " (the chip halted)");
            return kSimExitHalted;
        case EngineRunResult::PredicateHeld:
            // The line that asked for this ("reset", "quit") gets its answer before the process goes.
            control_socket_drain(std::chrono::milliseconds(1000));
            // A power cycle is not the end of the run: the next power-on follows.
            if (g_stop_status.load() != kSimExitPowerCycle) say_stopped(started, g_stop_status.load(), "");
            return g_stop_status.load();
        case EngineRunResult::LimitReached:
            break;
    }
    say_stopped(started, kSimExitOk, "");
    return kSimExitOk;
}
