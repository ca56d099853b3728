// The command registry: command words mapped to the records that run them, and the
// contract every shell command implements.
#pragma once

#include <cstddef>
#include <cstdint>

struct PipeSide;
struct VornString;
struct VornSemaphore;

enum CliCommandFlag : std::uint8_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1,  // carried, not acted on
    CliCommandFlagInsomniaSafe = 2,  // carried, not acted on
    CliCommandFlagDontAttachStdio = 4,
    CliCommandFlagUseShellThread = 8,
    CliCommandFlagExternal = 16,  // carried, not acted on
    CliCommandFlagExclusive = 32,
};

// `args` is the text after the first space of the command line, untrimmed.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VornString* args, void* context);

struct CliRegistryCommand {
    void* context;
    CliCommandExecuteCallback execute_callback;
    std::uint8_t flags;  // CliCommandFlag bits
    std::size_t stack_depth;
    VornSemaphore* run_semaphore;  // only for exclusive commands
};

struct CliCommandDictItem {
    VornString* name;
    CliRegistryCommand command;
};

// Words in registration order; a replaced word keeps its place.
struct CliCommandDict {
    CliCommandDictItem* items;
    std::size_t count;
    std::size_t capacity;
};

struct CliRegistry;

// The stack of commands registered without one.
constexpr std::size_t kCliRegistryDefaultStackDepth = 4096;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

void cli_registry_add_command(CliRegistry* registry, const char* name, std::uint8_t flags,
                              CliCommandExecuteCallback callback, void* context);
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, std::uint8_t flags,
                                 CliCommandExecuteCallback callback, void* context, std::size_t stack_depth);
// Copies the record into `command` when the word is known; `command` is untouched otherwise.
bool cli_registry_get_command(CliRegistry* registry, VornString* name, CliRegistryCommand* command);

// For walking every word: hold the lock while reading the table.
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
CliCommandDict* cli_registry_get_commands(CliRegistry* registry);
