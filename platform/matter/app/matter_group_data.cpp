/*
 * Keeps group data per fabric in a fixed set of slots, where fabric index 0 marks a free slot.
 * Each fabric's record is stored as raw struct bytes under a key built from its fabric index. init
 * reloads those records and drops damaged ones. fabric() finds a slot or claims a free one, and
 * store writes one record back. remove_fabric frees the slot and deletes the stored entry.
 */
#include "matter/matter_group_data.h"

#include <cstdio>

namespace {

void storage_key(char (&key)[16], std::uint8_t fabric_index) {
    // The fabric index is written in lowercase hex: fabric 26 gives "f/1a/grp".
    std::snprintf(key, sizeof key, "f/%x/grp", fabric_index);
}

}  // namespace

void MatterGroupData::init(MatterPersistentStorage* storage) {
    m_storage = storage;
    for (MatterFabricGroups& f : m_fabrics) f = {};
    if (storage == nullptr) return;
    std::size_t slot = 0;
    // Indexes 1 to 254 are probed in order until every slot is filled; records beyond that are not
    // loaded.
    for (unsigned index = 1; index <= 254 && slot < kMatterGroupDataFabrics; index++) {
        char key[16];
        storage_key(key, static_cast<std::uint8_t>(index));
        MatterFabricGroups loaded = {};
        std::size_t size = 0;
        if (storage->read(key, {reinterpret_cast<std::uint8_t*>(&loaded), sizeof loaded}, size) !=
            MatterErrorOk)
            continue;
        // A record of another layout or fabric is damaged: drop it.
        if (size != sizeof loaded || loaded.fabric_index != index) {
            (void)storage->remove(key);
            continue;
        }
        m_fabrics[slot++] = loaded;
    }
}

MatterFabricGroups* MatterGroupData::fabric(std::uint8_t fabric_index, bool create) {
    // Index 0 marks free slots, so it can never be found or created.
    if (fabric_index == 0) return nullptr;
    for (MatterFabricGroups& f : m_fabrics)
        if (f.fabric_index == fabric_index) return &f;
    if (!create) return nullptr;
    // Creating claims the first free slot and returns null when every slot is taken.
    for (MatterFabricGroups& f : m_fabrics) {
        if (f.fabric_index == 0) {
            f = {};
            f.fabric_index = fabric_index;
            return &f;
        }
    }
    return nullptr;
}

const MatterFabricGroups* MatterGroupData::fabric(std::uint8_t fabric_index) const {
    for (const MatterFabricGroups& f : m_fabrics)
        if (f.fabric_index == fabric_index && fabric_index != 0) return &f;
    return nullptr;
}

void MatterGroupData::store(const MatterFabricGroups& groups) {
    if (m_storage == nullptr) return;
    char key[16];
    storage_key(key, groups.fabric_index);
    (void)m_storage->write(key, {reinterpret_cast<const std::uint8_t*>(&groups), sizeof groups});
}

void MatterGroupData::remove_fabric(std::uint8_t fabric_index) {
    MatterFabricGroups* f = fabric(fabric_index, false);
    if (f == nullptr) return;
    *f = {};
    if (m_storage == nullptr) return;
    char key[16];
    storage_key(key, fabric_index);
    (void)m_storage->remove(key);
}
