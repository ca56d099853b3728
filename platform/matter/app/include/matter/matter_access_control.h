// Access control: the ACL entries of every fabric and the check made on every path the
// interaction model touches. A PASE session (commissioning) is granted Administer; a CASE
// session is granted what the entries of its fabric give its node id or CASE Authenticated
// Tags. Entries are persisted per fabric.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter/matter_data_model.h"
#include "matter/matter_error.h"
#include "matter/matter_persistent_storage.h"
#include "matter/matter_tlv.h"

enum MatterAuthMode : std::uint8_t {
    MatterAuthModeNone = 0,
    MatterAuthModePase = 1,
    MatterAuthModeCase = 2,
    MatterAuthModeGroup = 3,
};

// Who is asking: what the session says about its peer.
struct MatterImSubject {
    MatterAuthMode auth_mode = MatterAuthModeNone;
    std::uint64_t node_id = 0;      // CASE: the peer's operational node id
    std::uint8_t fabric_index = 0;  // the accessing fabric; 0 when none (PASE before AddNOC)
    std::uint32_t cats[3] = {};
};

// Chosen: the minimums a node must support.
inline constexpr std::size_t kMatterAclSubjectsPerEntry = 4;
inline constexpr std::size_t kMatterAclTargetsPerEntry = 3;
inline constexpr std::size_t kMatterAclEntriesPerFabric = 4;
inline constexpr std::size_t kMatterAclFabrics = 5;

struct MatterAclTarget {
    bool has_cluster, has_endpoint, has_device_type;
    std::uint32_t cluster;
    std::uint16_t endpoint;
    std::uint32_t device_type;
};

struct MatterAclEntry {
    MatterPrivilege privilege;
    MatterAuthMode auth_mode;
    std::uint8_t subject_count;  // 0: any subject of the auth mode
    std::uint64_t subjects[kMatterAclSubjectsPerEntry];
    std::uint8_t target_count;  // 0: every target
    MatterAclTarget targets[kMatterAclTargetsPerEntry];
};

class MatterAccessControl {
   public:
    // Loads the stored entries (storage may be null: entries live in RAM only).
    void init(MatterPersistentStorage* storage);

    bool check(const MatterImSubject& subject, std::uint16_t endpoint, std::uint32_t cluster,
               MatterPrivilege required) const;

    std::size_t entry_count(std::uint8_t fabric_index) const;
    const MatterAclEntry* entry(std::uint8_t fabric_index, std::size_t i) const;

    // The ACL attribute: every entry of every fabric (or of `fabric_index` only when filtering),
    // each with its fabric index (tag 0xFE).
    MatterError encode(MatterTlvWriter& writer, MatterTlvTag tag, std::uint8_t fabric_filter) const;
    // A write of the ACL attribute by a subject of `fabric_index`: the whole list replaces that
    // fabric's entries, or (append) one entry is added. Refuses a malformed entry, one that
    // would lock every administrator out is the writer's own business, as the protocol says.
    // Returns an IM status code.
    std::uint8_t write(MatterTlvReader& reader, std::uint8_t fabric_index, bool append);
    // The entry a commissioner's AddNOC creates: Administer for the CaseAdminSubject.
    MatterError add_admin(std::uint8_t fabric_index, std::uint64_t subject);
    void remove_fabric(std::uint8_t fabric_index);

   private:
    struct FabricEntries {
        std::uint8_t fabric_index;  // 0: free
        std::uint8_t count;
        MatterAclEntry entries[kMatterAclEntriesPerFabric];
    };
    FabricEntries* fabric(std::uint8_t fabric_index, bool create);
    const FabricEntries* fabric(std::uint8_t fabric_index) const;
    void store(const FabricEntries& entries);

    MatterPersistentStorage* m_storage = nullptr;
    FabricEntries m_fabrics[kMatterAclFabrics] = {};
};
