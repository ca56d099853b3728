// The whole firmware on the simulated board with the host library on USART0, for
// benchmark programs: one power-on per process, a "BenchSrv" firmware task that plays
// one more service, and the log handed to a callback instead of a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/engine.h"
#include "kernel/kernel.h"
#include "uart0_builtin.h"

class BenchChip {
   public:
    // Above the services, so the log handler is in place before any of them logs.
    static constexpr KernelPriority kBenchPriority = 17;

    BenchChip(EngineConfig config, zoz::host::HostLinkConfig host_config);
    ~BenchChip();
    BenchChip(const BenchChip&) = delete;
    BenchChip& operator=(const BenchChip&) = delete;

    // Log bytes as the log UART would carry them; host context.
    void on_log(std::function<void(std::string_view)> handler) { log_handler_ = std::move(handler); }

    // Powers on. `body` runs in "BenchSrv" (firmware thread context), then the task sleeps.
    void boot(std::function<void()> body);

    Uart0BuiltinHost host;

   private:
    static void log_to_handler(const std::uint8_t* data, std::size_t size, void* context);
    static void bench_task(void* parameter);
    static void reset_entry();

    std::function<void()> body_;
    std::function<void(std::string_view)> log_handler_;
    StaticTask_t tcb_{};
    static constexpr std::uint32_t kStackWords = 4096;
    alignas(16) std::uint32_t stack_[kStackWords]{};
};

// The control string of the firmware built with this program.
zoz::host::HostLinkConfig bench_host_config();
