// The whole firmware on the simulated board with the host library on USART0, for
// benchmark programs: one power-on per process, a "BenchSrv" firmware task that plays
// one more service, and the log handed to a callback instead of a terminal.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>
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

// Runs `measure` in a child process (one power-on per process, as the firmware's globals
// want) and reads its trivially copyable result back through a pipe; a failed child ends
// the program with a line naming `program`.
template <typename Measure>
auto bench_in_child(const char* program, Measure measure) -> decltype(measure()) {
    using Result = decltype(measure());
    static_assert(std::is_trivially_copyable_v<Result>);
    int fds[2];
    if (pipe(fds) != 0) {
        std::fprintf(stderr, "%s: cannot create a pipe\n", program);
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Result result = measure();
        if (write(fds[1], &result, sizeof result) != sizeof result) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Result result{};
    const bool got = read(fds[0], &result, sizeof result) == sizeof result;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: a measurement failed; see the lines above\n", program);
        std::exit(1);
    }
    return result;
}
