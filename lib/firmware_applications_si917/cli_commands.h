// The build-time table of the system registry's shell commands, in registration order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../cli/cli_registry.h"

struct QuorlinInternalCommandApplication {
    CliCommandExecuteCallback callback;
    const char* name;  // the command word
    std::uint32_t stack_size;
    std::uint8_t flags;  // CliCommandFlag bits
};

extern const QuorlinInternalCommandApplication* const QUORLIN_CLI_COMMANDS;
extern const std::size_t QUORLIN_CLI_COMMANDS_COUNT;
