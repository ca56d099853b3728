// Persistent storage as the stack sees it: the key-value store manager the platform port
// implements, and the delegate the server persists through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/chip_error.h"

namespace chip {

class PersistentStorageDelegate {
   public:
    // `size`: the buffer's size in, the value's size out (also when the buffer is short).
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, std::uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, std::uint16_t size) = 0;
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;

   protected:
    virtual ~PersistentStorageDelegate() = default;
};

namespace DeviceLayer::PersistedStorage {

class KeyValueStoreManager {
   public:
    // Reads from `offset` into the buffer; `read_size` gets the bytes copied. A short buffer
    // is MatterErrorBufferTooSmall with the buffer filled.
    virtual CHIP_ERROR _Get(const char* key, void* buffer, std::size_t size, std::size_t* read_size,
                            std::size_t offset) = 0;
    virtual CHIP_ERROR _Put(const char* key, const void* value, std::size_t size) = 0;
    virtual CHIP_ERROR _Delete(const char* key) = 0;

   protected:
    virtual ~KeyValueStoreManager() = default;
};

// Defined by the platform port.
KeyValueStoreManager& KeyValueStoreMgr();

}  // namespace DeviceLayer::PersistedStorage

// The server's delegate over the platform's key-value store.
class KvsPersistentStorageDelegate final : public PersistentStorageDelegate {
   public:
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, std::uint16_t& size) override;
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, std::uint16_t size) override;
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override;
};

}  // namespace chip
