/*
 * Runs a nested command shell over the NVM store. nvm_test_command opens the store's record,
 * registers six sub-commands that share one NvmTestApp holding the record's handle, and blocks
 * until the shell ends; it then frees the shell and registry and closes the record. read, write
 * and del first parse a non-negative key. read hides the bytes of keys in the secret ranges and
 * shows at most 100 bytes, while write and del refuse the key store's access-mode key. test checks
 * a data object and a counter object with fixed values, and erase and purge act on the whole
 * store.
 */
#include "nvm_test_shell.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/record.h"
#include "core/vorn_string.h"
#include "nvm/nvm.h"

namespace {

// Largest number of bytes one command reads or writes; the stack buffers in read and write are
// this size.
constexpr std::size_t kNvmTestDataMax = 100;
constexpr std::uint32_t kNvmTestDataKey = 0x10000;
// Chosen: no other object of the firmware lives here (0x10001 holds the BLE pairing data).
constexpr std::uint32_t kNvmTestCounterKey = 0x10003;
// The self-test sets the counter to this value, then expects 6 and 7 after two increments.
constexpr std::uint32_t kNvmTestCounterStart = 5;
// sizeof counts the terminating zero, so the self-test writes and compares 12 bytes.
constexpr char kNvmTestMessage[] = "Hello World";

// Objects whose bytes are secrets: their size is shown, never their content.
struct NvmTestKeyRange {
    // Both bounds are inclusive, so a single key is a range whose first and last are equal.
    std::uint32_t first;
    std::uint32_t last;
};
constexpr NvmTestKeyRange kNvmTestSecretKeys[] = {
    {kNvmKeyBlePairing, kNvmKeyBlePairing},  // bond keys and identity-resolving keys
    {0x87501, 0x875FF},                      // Matter blobs: fabrics, operational and group keys
};

// Reaches every sub-command through the registry's context pointer. It lives on nvm_test_command's
// stack, so it is valid only while that function's shell runs.
struct NvmTestApp {
    Nvm* nvm;
};

// Scans inclusive ranges. For example, 0x87580 falls in 0x87501..0x875FF and gives true, while
// 0x87600 matches no range and gives false.
bool nvm_test_is_secret(std::uint32_t key) {
    for (const NvmTestKeyRange& range : kNvmTestSecretKeys)
        if (key >= range.first && key <= range.last) return true;
    return false;
}

// The key argument; false when the sub-command must stop (its message printed).
bool nvm_test_read_key(VornString* args, const char* usage, std::uint32_t* key) {
    std::int32_t value = 0;
    if (!args_read_int_and_trim(args, &value)) {
        printf("%s\r\n", usage);
        return false;
    }
    // Rejected because the unsigned cast would wrap: -1 would become key 0xFFFFFFFF.
    if (value < 0) {
        printf("Key can't be negative\r\n");
        return false;
    }
    *key = static_cast<std::uint32_t>(value);
    return true;
}

void nvm_test_read_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<NvmTestApp*>(context);
    std::uint32_t key = 0;
    if (!nvm_test_read_key(args, "Usage: read <key>", &key)) return;
    std::size_t length = 0;
    // Besides the presence check, this gives the stored length, which is used for the message and
    // as the read length.
    if (!nvm_exists(app->nvm, key, &length)) {
        printf("Failed to find key 0x%lX\r\n", static_cast<unsigned long>(key));
        return;
    }
    // Checked after the existence test, so a missing secret key still reports "not found". A
    // present one reports only its size.
    if (nvm_test_is_secret(key)) {
        printf("Key 0x%lX holds %zu bytes of secrets; not shown\r\n", static_cast<unsigned long>(key),
               length);
        return;
    }
    // Longer objects are shown truncated: a 250-byte object prints its first 100 bytes, read from
    // offset 0.
    if (length > kNvmTestDataMax) length = kNvmTestDataMax;
    std::uint8_t data[kNvmTestDataMax] = {};
    if (!nvm_read_partial(app->nvm, key, data, 0, length)) {
        printf("Failed to read %zu bytes from key 0x%lX\r\n", length, static_cast<unsigned long>(key));
        return;
    }
    printf("Read %zu bytes: ", length);
    for (std::size_t i = 0; i < length; i++) printf("%hhX", data[i]);
    printf("\r\n");
}

// The access-mode counter unlocks the key store for writing; the test shell must not.
bool nvm_test_refuse_protected(std::uint32_t key) {
    if (key != kNvmKeyCryptoStorageAccessMode) return false;
    printf("Key 0x%lX is the key store's access mode; change it with the crypto command\r\n",
           static_cast<unsigned long>(key));
    return true;
}

void nvm_test_write_command(PipeSide*, VornString* args, void* context) {
    constexpr const char* kUsage = "Usage: write <key> <hex data>";
    auto* app = static_cast<NvmTestApp*>(context);
    std::uint32_t key = 0;
    if (!nvm_test_read_key(args, kUsage, &key)) return;
    // Counts the data word's characters before parsing it. For "0A1B" that is 4 digits, giving 2
    // bytes. An odd count or fewer than 2 digits fails because each byte needs two hex digits.
    const std::size_t digits = args_get_first_word_length(args);
    if (digits < 2 || digits % 2 != 0) {
        printf("%s\r\n", kUsage);
        return;
    }
    const std::size_t length = digits / 2;
    // At most 200 digits pass this check.
    if (length > kNvmTestDataMax) {
        printf("Data too long: %zu > %lu\r\n", length, static_cast<unsigned long>(kNvmTestDataMax));
        return;
    }
    std::uint8_t data[kNvmTestDataMax] = {};
    if (!args_read_hex_bytes(args, data, length)) {
        printf("%s\r\n", kUsage);
        return;
    }
    // Runs after parsing, so malformed input reports usage before the protected-key refusal.
    if (nvm_test_refuse_protected(key)) return;
    if (nvm_write(app->nvm, key, data, length)) {
        printf("Wrote %zu bytes to key 0x%lX\r\n", length, static_cast<unsigned long>(key));
    } else {
        printf("Failed to write %zu bytes to key 0x%lX\r\n", length, static_cast<unsigned long>(key));
    }
}

void nvm_test_del_command(PipeSide*, VornString* args, void* context) {
    auto* app = static_cast<NvmTestApp*>(context);
    std::uint32_t key = 0;
    if (!nvm_test_read_key(args, "Usage: del <key>", &key)) return;
    // The refusal comes before the existence test, so the protected key is refused whether or not
    // it is stored.
    if (nvm_test_refuse_protected(key)) return;
    if (!nvm_exists(app->nvm, key, nullptr)) {
        printf("Failed to find key 0x%lX\r\n", static_cast<unsigned long>(key));
        return;
    }
    if (nvm_delete(app->nvm, key)) {
        printf("Deleted key 0x%lX\r\n", static_cast<unsigned long>(key));
    } else {
        printf("Failed to delete key 0x%lX\r\n", static_cast<unsigned long>(key));
    }
}

// Reads the counter and compares; false (message printed) ends the self-test.
bool nvm_test_check_counter(Nvm* nvm, std::uint32_t expected) {
    // Converted once so the messages can print the key with %X.
    const auto key = static_cast<unsigned>(kNvmTestCounterKey);
    std::uint32_t value = 0;
    if (!nvm_read_counter(nvm, kNvmTestCounterKey, &value)) {
        printf("Failed to read counter 0x%X\r\n", key);
        return false;
    }
    if (value != expected) {
        printf("Counter 0x%X: %lu != %lu\r\n", key, static_cast<unsigned long>(value),
               static_cast<unsigned long>(expected));
        return false;
    }
    return true;
}

// Runs three stages in order. First it writes and reads back the message, then deletes it and
// expects a later read to fail, then exercises the counter. Failures in the first two stages only
// print and let the test continue; the counter stage returns at its first failure.
void nvm_test_test_command(PipeSide*, VornString*, void* context) {
    Nvm* nvm = static_cast<NvmTestApp*>(context)->nvm;
    const auto data_key = static_cast<unsigned>(kNvmTestDataKey);
    const auto counter_key = static_cast<unsigned>(kNvmTestCounterKey);

    if (!nvm_write(nvm, kNvmTestDataKey, kNvmTestMessage, sizeof kNvmTestMessage)) {
        printf("Failed to write data to key 0x%X\r\n", data_key);
    } else {
        char back[sizeof kNvmTestMessage] = {};
        if (!nvm_read(nvm, kNvmTestDataKey, back, sizeof back)) {
            printf("Failed to read data from key 0x%X\r\n", data_key);
        } else if (std::memcmp(back, kNvmTestMessage, sizeof back) != 0) {
            printf("Data mismatch at key 0x%X", data_key);
        } else {
            printf("Write/read key 0x%X OK\r\n", data_key);
        }
    }

    // Runs even when the write failed, so the data key is removed either way.
    if (!nvm_delete(nvm, kNvmTestDataKey)) {
        printf("Failed to delete key 0x%X\r\n", data_key);
    } else {
        char back[sizeof kNvmTestMessage] = {};
        // A successful read here means the object is still stored.
        if (nvm_read(nvm, kNvmTestDataKey, back, sizeof back)) {
            printf("Data read from key 1 after delete\r\n");
        } else {
            printf("Delete key 0x%X OK\r\n", data_key);
        }
    }

    // Expected values are 5 after the write, then 6 and 7 from the loop. Each check reads the
    // counter again instead of using the value the increment returns.
    if (!nvm_write_counter(nvm, kNvmTestCounterKey, kNvmTestCounterStart)) {
        printf("Failed to write counter 0x%X\r\n", counter_key);
        return;
    }
    if (!nvm_test_check_counter(nvm, kNvmTestCounterStart)) return;
    for (std::uint32_t expected = kNvmTestCounterStart + 1; expected <= kNvmTestCounterStart + 2;
         expected++) {
        std::uint32_t ignored = 0;
        if (!nvm_increment_counter(nvm, kNvmTestCounterKey, &ignored)) {
            printf("Failed to increment counter 0x%X\r\n", counter_key);
            return;
        }
        if (!nvm_test_check_counter(nvm, expected)) return;
    }
    printf("Counter 0x%X OK\r\n", counter_key);
}

void nvm_test_erase_command(PipeSide*, VornString*, void* context) {
    printf("Erasing nvm storage...\r\n");
    if (nvm_erase_all(static_cast<NvmTestApp*>(context)->nvm)) {
        printf("Successfully erased nvm storage\r\n");
    } else {
        printf("Failed to erase nvm storage\r\n");
    }
}

void nvm_test_purge_command(PipeSide*, VornString*, void* context) {
    printf("Purging nvm storage...\r\n");
    if (nvm_purge_all(static_cast<NvmTestApp*>(context)->nvm)) {
        printf("Successfully purged nvm storage\r\n");
    } else {
        printf("Failed to purge nvm storage\r\n");
    }
}

void nvm_test_motd(void*) {
    printf("\r\n+----------------------------+\r\n");
    printf("| Welcome to nvm test shell! |\r\n");
    printf("+----------------------------+\r\n\r\n");
    printf("Read the manual: https://docs.zorv.dev/kx9/nvm3-store\r\n");
    printf("Read the manual: https://docs.zorv.dev/kx9/nvm3-keys-and-counters\r\n");
}

}  // namespace

void nvm_test_command(PipeSide* pipe, VornString*, void*) {
    // The record stays open until the shell has been joined and freed, so every sub-command runs
    // against an open record.
    NvmTestApp app{static_cast<Nvm*>(vorn_record_open(kNvmRecord))};

    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "read", CliCommandFlagDefault, nvm_test_read_command, &app);
    cli_registry_add_command(registry, "write", CliCommandFlagDefault, nvm_test_write_command, &app);
    cli_registry_add_command(registry, "del", CliCommandFlagDefault, nvm_test_del_command, &app);
    cli_registry_add_command(registry, "test", CliCommandFlagDefault, nvm_test_test_command, &app);
    cli_registry_add_command(registry, "erase", CliCommandFlagDefault, nvm_test_erase_command, &app);
    cli_registry_add_command(registry, "purge", CliCommandFlagDefault, nvm_test_purge_command, &app);

    CliShell* shell = cli_shell_alloc(nvm_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "nvm_test");
    cli_shell_start(shell);
    // Blocks until the user leaves the nested shell.
    cli_shell_join(shell);
    cli_shell_free(shell);
    // The shell is freed before the registry it was given.
    cli_registry_free(registry);

    vorn_record_close(kNvmRecord);
}
