// The NVM service: the firmware's one persistent key-value store (nvm3's default
// instance in the network processor's flash), published as the record "nvm" by a
// start-up hook. Every call takes the instance (null stops the chip) and returns true
// on success; nvm3 brackets each operation with the service's lock.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kNvmRecord = "nvm";

// Keys in use across the firmware.
constexpr std::uint32_t kNvmKeyBlePairing = 0x10001;              // data, 116 bytes
constexpr std::uint32_t kNvmKeyCryptoStorageAccessMode = 0x10002;  // counter: 0 read-only, 1 read-write

struct Nvm;

// What a counter read found, for callers that must tell "never set" from "unreadable".
enum NvmReadResult : std::uint8_t {
    NvmReadResultOk = 0,
    NvmReadResultAbsent = 1,
    NvmReadResultError = 2,
};

bool nvm_exists(Nvm* nvm, std::uint32_t key, std::size_t* len);
// The same, telling an absent key from a store that could not be read.
NvmReadResult nvm_exists_ex(Nvm* nvm, std::uint32_t key, std::size_t* len);
bool nvm_read(Nvm* nvm, std::uint32_t key, void* data, std::size_t length);
bool nvm_read_partial(Nvm* nvm, std::uint32_t key, void* data, std::size_t offset, std::size_t length);
bool nvm_write(Nvm* nvm, std::uint32_t key, const void* data, std::size_t length);
bool nvm_read_counter(Nvm* nvm, std::uint32_t key, std::uint32_t* value_out);
NvmReadResult nvm_read_counter_ex(Nvm* nvm, std::uint32_t key, std::uint32_t* value_out);
bool nvm_write_counter(Nvm* nvm, std::uint32_t key, std::uint32_t value);
bool nvm_increment_counter(Nvm* nvm, std::uint32_t key, std::uint32_t* new_value_out);
bool nvm_delete(Nvm* nvm, std::uint32_t key);
// Removes every object through nvm3.
bool nvm_erase_all(Nvm* nvm);
// Erases the whole nvm3 area with one raw erase under the lock, then opens the store
// afresh, so it is usable again at once.
bool nvm_purge_all(Nvm* nvm);

// Start-up hook (2560-byte stack): waits for "wifi", opens the store, publishes "nvm".
void nvm_on_system_start(void);
