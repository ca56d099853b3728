/*
 * Keeps the command table behind a recursive mutex as a growable array of name and record pairs,
 * searched linearly by name. Adding a name that already exists overwrites its record in place and
 * frees the old record's semaphore, so registration order is kept. Lookups copy the record out
 * while holding the lock; walking the whole table is left to callers through lock, get_commands
 * and unlock, in that order.
 */
#include "cli_registry.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/vorn_string.h"

struct CliRegistry {
    CliCommandDict commands;
    VornMutex* mutex;  // recursive: a listing may look words up while it walks
};

namespace {

// Compares each stored name in turn and returns a pointer into items; that pointer stays valid
// only until a later growth moves the array.
CliCommandDictItem* cli_command_dict_find(CliCommandDict* dict, const char* name) {
    for (std::size_t i = 0; i < dict->count; i++) {
        if (vorn_string_equal_str(dict->items[i].name, name)) return &dict->items[i];
    }
    return nullptr;
}

// The semaphore is the only thing a record releases here; context and callback are not freed.
void cli_command_dict_release(CliRegistryCommand* command) {
    if (command->run_semaphore) vorn_semaphore_free(command->run_semaphore);
    command->run_semaphore = nullptr;
}

void cli_command_dict_set(CliCommandDict* dict, const char* name, const CliRegistryCommand& command) {
    CliCommandDictItem* item = cli_command_dict_find(dict, name);
    if (item) {
        cli_command_dict_release(&item->command);
        item->command = command;
        return;
    }
    // Capacity doubles starting from 16 (16, 32, 64). The new block is zeroed by calloc, and the
    // old items are copied over before the old block is freed.
    if (dict->count == dict->capacity) {
        const std::size_t capacity = dict->capacity ? dict->capacity * 2 : 16;
        CliCommandDictItem* items =
            static_cast<CliCommandDictItem*>(calloc(capacity, sizeof(CliCommandDictItem)));
        if (dict->count) std::memcpy(items, dict->items, dict->count * sizeof(CliCommandDictItem));
        free(dict->items);
        dict->items = items;
        dict->capacity = capacity;
    }
    // The name is copied into a new string, so the caller's text need not outlive the call.
    dict->items[dict->count].name = vorn_string_alloc_set_str(name);
    dict->items[dict->count].command = command;
    dict->count++;
}

void cli_command_dict_clear(CliCommandDict* dict) {
    for (std::size_t i = 0; i < dict->count; i++) {
        vorn_string_free(dict->items[i].name);
        cli_command_dict_release(&dict->items[i].command);
    }
    free(dict->items);
    dict->items = nullptr;
    dict->count = 0;
    dict->capacity = 0;
}

}  // namespace

CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = static_cast<CliRegistry*>(calloc(1, sizeof(CliRegistry)));
    registry->mutex = vorn_mutex_alloc(VornMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    // Acquiring and then releasing waits out any thread still holding the lock before the mutex is
    // freed; the table is cleared afterwards without a lock.
    vorn_check(vorn_mutex_acquire(registry->mutex, VornWaitForever) == VornStatusOk);
    vorn_mutex_release(registry->mutex);
    vorn_mutex_free(registry->mutex);
    cli_command_dict_clear(&registry->commands);
    free(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, std::uint8_t flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kCliRegistryDefaultStackDepth);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, std::uint8_t flags,
                                 CliCommandExecuteCallback callback, void* context, std::size_t stack_depth) {
    vorn_check(registry != nullptr);
    vorn_check(name != nullptr);
    vorn_check(callback != nullptr);
    // A command on the shell's thread always shares the shell's streams.
    vorn_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    vorn_check(std::strchr(name, ' ') == nullptr);

    CliRegistryCommand command = {};
    command.context = context;
    command.execute_callback = callback;
    command.flags = flags;
    command.stack_depth = stack_depth;
    // Exclusive commands get a semaphore with a single token. The shell takes it without waiting
    // before a run and gives it back afterwards, so a second session trying the same command at
    // the same time is refused.
    if (flags & CliCommandFlagExclusive) command.run_semaphore = vorn_semaphore_alloc(1, 1);

    vorn_check(vorn_mutex_acquire(registry->mutex, VornWaitForever) == VornStatusOk);
    cli_command_dict_set(&registry->commands, name, command);
    vorn_mutex_release(registry->mutex);
}

bool cli_registry_get_command(CliRegistry* registry, VornString* name, CliRegistryCommand* command) {
    vorn_check(vorn_mutex_acquire(registry->mutex, VornWaitForever) == VornStatusOk);
    CliCommandDictItem* item = cli_command_dict_find(&registry->commands, vorn_string_get_cstr(name));
    // The whole record is copied, semaphore pointer included, so the copy still points at the
    // registry's semaphore, which is freed if the entry is replaced or the registry is freed.
    if (item) *command = item->command;
    vorn_mutex_release(registry->mutex);
    return item != nullptr;
}

void cli_registry_lock(CliRegistry* registry) {
    vorn_check(vorn_mutex_acquire(registry->mutex, VornWaitForever) == VornStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    vorn_check(vorn_mutex_release(registry->mutex) == VornStatusOk);
}

CliCommandDict* cli_registry_get_commands(CliRegistry* registry) {
    return &registry->commands;
}
