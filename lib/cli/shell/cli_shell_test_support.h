// Test support: a shell session on Bob's side of a pipe, driven from Alice's side by the
// test thread, the way the host link drives it.
#pragma once

#include <cstdio>
#include <string>

#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/log.h"
#include "engine/engine.h"

constexpr std::size_t kCliShellTestPipeCapacity = 1024;

// Test threads print (test failures among them) through the log when they have no
// output of their own: show it on the host's standard error.
inline void cli_test_log_to_stderr() {
    vorn_log_add_handler(VornLogHandler{[](const std::uint8_t* data, std::size_t size, void*) {
                                            EngineHostScope host;
                                            fwrite(data, 1, size, stderr);
                                        },
                                        nullptr});
}

class CliShellTestSession {
   public:
    void open(CliRegistry* registry, CliShellMotd motd, void* context = nullptr, const char* prompt = "917") {
        const PipeSideBundle bundle = pipe_alloc(kCliShellTestPipeCapacity, 1);
        alice = bundle.alices_side;
        shell = cli_shell_alloc(motd, context, bundle.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell);
        if (prompt) cli_shell_set_prompt(shell, prompt);
        cli_shell_start(shell);
    }

    // Everything the shell wrote once `settle_ms` passed.
    std::string read(std::uint32_t settle_ms = 50) {
        vorn_delay_ms(settle_ms);
        std::string out;
        while (std::size_t available = pipe_bytes_available(alice)) {
            std::string chunk(available, '\0');
            pipe_receive(alice, chunk.data(), available);
            out += chunk;
        }
        return out;
    }

    std::string type(const std::string& keys, std::uint32_t settle_ms = 50) {
        pipe_send(alice, keys.data(), keys.size());
        return read(settle_ms);
    }

    // Hangs up and waits for the session to end.
    void close() {
        if (alice) pipe_free(alice);
        alice = nullptr;
        cli_shell_join(shell);
        cli_shell_free(shell);
        shell = nullptr;
    }

    PipeSide* alice = nullptr;
    CliShell* shell = nullptr;
};
