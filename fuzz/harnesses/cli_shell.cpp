// The shell's key input and line editor: a real session on Bob's side of a pipe, the
// input typed from Alice's side (the way the host link drives it) and the output read
// back, then a hang-up. Commands: the built-ins and "args", which prints its arguments on
// a thread of its own.
#include <cstdio>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/vorn_string.h"
#include "fuzz_chip.h"

namespace {

constexpr std::size_t kPipeCapacity = 1024;
// Long input is typed in pieces, the output read between them, as a terminal would.
constexpr std::size_t kTypingChunk = 256;
constexpr std::uint32_t kSettleMs = 20;

CliRegistry* g_registry;

void motd(void* context) {
    printf("fuzz\r\n");
}

void args_command(PipeSide* pipe, VornString* args, void* context) {
    printf("[%s]\r\n", vorn_string_get_cstr(args));
}

void setup() {
    g_registry = cli_registry_alloc();
    cli_registry_add_command(g_registry, "args", 0, args_command, nullptr);
}

void drain(PipeSide* alice) {
    char sink[256];
    while (std::size_t available = pipe_bytes_available(alice))
        pipe_receive(alice, sink, available < sizeof sink ? available : sizeof sink);
}

void run(const std::uint8_t* data, std::size_t size) {
    const PipeSideBundle bundle = pipe_alloc(kPipeCapacity, 1);
    CliShell* shell = cli_shell_alloc(motd, nullptr, bundle.bobs_side, g_registry, nullptr);
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_set_prompt(shell, "917");
    cli_shell_start(shell);
    for (std::size_t at = 0; at < size; at += kTypingChunk) {
        const std::size_t n = size - at < kTypingChunk ? size - at : kTypingChunk;
        pipe_send(bundle.alices_side, data + at, n);
        vorn_delay_ms(kSettleMs);
        drain(bundle.alices_side);
    }
    vorn_delay_ms(kSettleMs);
    drain(bundle.alices_side);
    pipe_free(bundle.alices_side);
    cli_shell_join(shell);
    cli_shell_free(shell);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_chip_run({setup, run}, data, size);
    return 0;
}
