#include "chip_runner.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "bench_console.h"
#include "board_controls.h"
#include "board_pins.h"
#include "board_wifi.h"
#include "engine/engine.h"
#include "flash_file.h"
#include "nwp_faults.h"
#include "log_sink.h"
#include "log_uart.h"
#include "main.h"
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
    flash_file_add_commands(console);
    nwp_faults_add_commands(console);
    return console;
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
    EngineConfig config;
    config.seed = options.seed;
    config.pacing = options.effective_pacing();
    engine_configure(config);
    if (options.heap_size) soc_ram_set_heap_size(options.heap_size);
    log_sink_open(options.log_file);
    if (!options.flash_file.empty()) {
        if (const std::string error = flash_file_attach(options.flash_file); !error.empty()) {
            std::fprintf(stderr, "zoz-sim: %s\n", error.c_str());
            return kSimExitUsage;
        }
    }
    scenario_apply_world(options.scenario);
    log_uart_attach();
    if (uart0_fd >= 0) uart0_bridge_start(uart0_fd);
    if (options.uart0 == Uart0Kind::Builtin) builtin_host_start();

    static const BenchConsole console = make_console();
    bench_console_start(console);

    for (const std::string& button : options.held_buttons) {
        if (const std::string error = board_controls_hold(button); !error.empty()) {
            std::fprintf(stderr, "zoz-sim: --hold: %s\n", error.c_str());
            return kSimExitUsage;
        }
    }
    if (!options.led_trace_file.empty()) {
        if (const std::string error = board_controls_start_led_trace(options.led_trace_file);
            !error.empty()) {
            std::fprintf(stderr, "zoz-sim: --led-trace: %s\n", error.c_str());
            return kSimExitUsage;
        }
    }
    engine_power_on(kx9_main);
    const EngineRunResult result =
        engine_run_until([] { return g_stop_status.load() >= 0; }, options.run_for);
    switch (result) {
        case EngineRunResult::Halted:
            if (flash_file_power_was_cut()) {
                std::fprintf(stderr, "zoz-sim: power cut at %s; powering on again\n", format_time(engine_now()).c_str());
                return kSimExitPowerCycle;
            }
            std::fprintf(stderr, "zoz-sim: the chip halted at %s: %s\n", format_time(engine_now()).c_str(),
                         engine_halt_message().c_str());
            return kSimExitHalted;
        case EngineRunResult::PredicateHeld:
            return g_stop_status.load();
        case EngineRunResult::LimitReached:
            break;
    }
    return kSimExitOk;
}
