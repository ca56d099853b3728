// Group data per fabric: the group key sets (epoch keys), the map from groups to key sets,
// and the groups each endpoint belongs to. Persisted per fabric; the Groups and Group Key
// Management clusters share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "matter/matter_error.h"
#include "matter/matter_persistent_storage.h"

// Chosen: the minimums a node supports.
inline constexpr std::size_t kMatterGroupKeySetsPerFabric = 3;  // the IPK's and two more
inline constexpr std::size_t kMatterGroupsPerFabric = 4;
inline constexpr std::size_t kMatterGroupNameMaxLength = 16;
inline constexpr std::size_t kMatterGroupDataFabrics = 5;
inline constexpr std::size_t kMatterEpochKeyLength = 16;

struct MatterGroupKeySet {
    bool in_use;
    std::uint16_t id;
    std::uint8_t policy;
    std::uint8_t key_count;  // 1 to 3 epoch keys
    std::uint8_t keys[3][kMatterEpochKeyLength];
    std::uint64_t start_times[3];
};

struct MatterGroupMapping {
    bool in_use;
    std::uint16_t group_id;
    std::uint16_t key_set_id;
};

struct MatterGroupEntry {
    bool in_use;
    std::uint16_t group_id;
    char name[kMatterGroupNameMaxLength];
    std::uint8_t name_length;
    std::uint32_t endpoints;  // bit per endpoint id below 32
};

struct MatterFabricGroups {
    std::uint8_t fabric_index;  // 0: free
    MatterGroupKeySet key_sets[kMatterGroupKeySetsPerFabric];
    MatterGroupMapping map[kMatterGroupsPerFabric];
    MatterGroupEntry groups[kMatterGroupsPerFabric];
};

class MatterGroupData {
   public:
    void init(MatterPersistentStorage* storage);
    // The fabric's data; created on first use when `create`. Null when the table is full.
    MatterFabricGroups* fabric(std::uint8_t fabric_index, bool create);
    const MatterFabricGroups* fabric(std::uint8_t fabric_index) const;
    const MatterFabricGroups* at(std::size_t i) const {
        return i < kMatterGroupDataFabrics ? &m_fabrics[i] : nullptr;
    }
    void store(const MatterFabricGroups& groups);
    void remove_fabric(std::uint8_t fabric_index);

   private:
    MatterPersistentStorage* m_storage = nullptr;
    MatterFabricGroups m_fabrics[kMatterGroupDataFabrics] = {};
};
