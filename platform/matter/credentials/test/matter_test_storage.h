// The stack's persistent storage as a map in memory, for tests; writes can be made to fail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "matter/matter_persistent_storage.h"

// Keys are held as std::string copies of the C strings, so two different pointers with the same
// text reach the same entry.
class MatterTestStorage final : public MatterPersistentStorage {
   public:
    // A miss leaves size untouched. When the stored value is longer than out, size still reports
    // the full length and nothing is copied, so the caller can retry with a larger buffer.
    // Example: a 97-byte value read into a 64-byte span gives MatterErrorBufferTooSmall with size
    // 97.
    MatterError read(const char* key, std::span<std::uint8_t> out, std::size_t& size) override {
        auto it = values.find(key);
        if (it == values.end()) return MatterErrorPersistedStorageValueNotFound;
        size = it->second.size();
        if (out.size() < size) return MatterErrorBufferTooSmall;
        std::copy(it->second.begin(), it->second.end(), out.begin());
        return MatterErrorOk;
    }
    MatterError write(const char* key, std::span<const std::uint8_t> value) override {
        // While fail_writes is set, any earlier value for the key stays in the map. A test can use
        // this to check what a failed write leaves behind.
        if (fail_writes) return MatterErrorWriteFailed;
        values[key] = {value.begin(), value.end()};
        return MatterErrorOk;
    }
    // Removing a key that is not present also reports success.
    MatterError remove(const char* key) override {
        values.erase(key);
        return MatterErrorOk;
    }
    std::map<std::string, std::vector<std::uint8_t>> values;
    bool fail_writes = false;
};
