// What the stack persists through: a small key-value store with text keys. The platform's
// key-value store implements it; tests use a map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"

class MatterPersistentStorage {
   public:
    // Copies the value into `out` and gives its size; MatterErrorPersistedStorageValueNotFound
    // when the key is absent, MatterErrorBufferTooSmall (with the size) when `out` is short.
    virtual MatterError read(const char* key, std::span<std::uint8_t> out, std::size_t& size) = 0;
    virtual MatterError write(const char* key, std::span<const std::uint8_t> value) = 0;
    // Removing an absent key is not an error.
    virtual MatterError remove(const char* key) = 0;

   protected:
    ~MatterPersistentStorage() = default;
};
