/*
 * Keeps each fabric's access control list in a fixed table of slots, where a fabric index of 0
 * marks a free slot, and persists each slot as the raw bytes of its FabricEntries under a
 * per-fabric key. init reloads the slots, write and add_admin change a slot and store it again,
 * and remove_fabric frees it. Written entries are validated by decode_entry and turned back into
 * ACL attribute TLV by encode_entry. check decides whether a subject may use an endpoint and
 * cluster with a given privilege.
 */
#include "matter/matter_access_control.h"

#include <cstdio>
#include <cstring>

#include "matter/matter_im_status.h"

namespace {

// Context tag of the fabric index that encode_entry appends to every entry; decode_entry ignores
// it through its default case.
constexpr std::uint8_t kTagFabricIndex = 0xFE;
// CASE Authenticated Tags appear among ACL subjects as node ids in this range: the tag's
// identifier in bits 31-16, its version in bits 15-0.
constexpr std::uint64_t kCatNodeIdMask = 0xFFFFFFFF00000000ull;
// A subject whose upper 32 bits equal 0xFFFFFFFD is a CAT: 0xFFFFFFFD00010002, for instance, names
// identifier 0x0001 at version 2.
constexpr std::uint64_t kCatNodeIdPrefix = 0xFFFFFFFD00000000ull;

// Whether a granted privilege includes the required one: Administer includes everything,
// Manage and Operate include the lower of the two and View, ProxyView includes View.
bool privilege_covers(MatterPrivilege granted, MatterPrivilege required) {
    // Any real privilege covers View, and a privilege always covers itself. ProxyView is covered
    // only by itself or by Administer. Otherwise the enumerators' numeric order decides, from
    // Operate up: granted Manage passes against required Operate, while granted Operate fails
    // against required Manage.
    if (granted == required || required == MatterPrivilegeView) return granted != MatterPrivilegeNone;
    if (granted == MatterPrivilegeAdminister) return true;
    if (required == MatterPrivilegeProxyView) return false;
    return granted >= MatterPrivilegeOperate && granted >= required;
}

// A CAT entry matches when the subject holds a nonzero CAT with the same identifier and at least
// the entry's version. Against entry 0x00010002, held 0x00010003 matches, while 0x00010001 and
// 0x00020005 do not. Any other entry subject must equal the node id exactly.
bool subject_matches(const MatterImSubject& subject, std::uint64_t entry_subject) {
    if ((entry_subject & kCatNodeIdMask) == kCatNodeIdPrefix) {
        const std::uint32_t cat = static_cast<std::uint32_t>(entry_subject);
        for (std::uint32_t held : subject.cats) {
            if (held != 0 && (held >> 16) == (cat >> 16) && (held & 0xFFFF) >= (cat & 0xFFFF)) return true;
        }
        return false;
    }
    return entry_subject == subject.node_id;
}

// Every field the target names must match. A device type matches only when the endpoint's metadata
// lists it, so an endpoint with no metadata fails.
bool target_matches(const MatterAclTarget& target, std::uint16_t endpoint, std::uint32_t cluster) {
    if (target.has_cluster && target.cluster != cluster) return false;
    if (target.has_endpoint && target.endpoint != endpoint) return false;
    if (target.has_device_type) {
        const MatterEndpointMetadata* ep = matter_data_model_find_endpoint(endpoint);
        bool found = false;
        for (std::uint8_t i = 0; ep != nullptr && i < ep->device_type_count; i++)
            found = found || ep->device_types[i].id == target.device_type;
        if (!found) return false;
    }
    return true;
}

// Starts from a zeroed entry, so absent or null subjects and targets stay empty, which check
// treats as any subject or any target. Only context tags count: 1 is the privilege, 2 the auth
// mode, 3 the subjects and 4 the targets.
MatterError decode_entry(MatterTlvReader& reader, MatterAclEntry& entry) {
    entry = {};
    if (reader.type() != MatterTlvTypeStructure) return MatterErrorWrongTlvType;
    MatterError error = reader.enter_container();
    bool has_privilege = false, has_auth = false;
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        if (reader.tag().form != MatterTlvTagFormContext) continue;
        switch (reader.tag().number) {
            case 1: {
                std::uint8_t value = 0;
                error = reader.get(value);
                if (value < MatterPrivilegeView || value > MatterPrivilegeAdminister)
                    return MatterErrorInvalidArgument;
                entry.privilege = static_cast<MatterPrivilege>(value);
                has_privilege = true;
                break;
            }
            case 2: {
                std::uint8_t value = 0;
                error = reader.get(value);
                if (value != MatterAuthModeCase && value != MatterAuthModeGroup)
                    return MatterErrorInvalidArgument;
                entry.auth_mode = static_cast<MatterAuthMode>(value);
                has_auth = true;
                break;
            }
            case 3:
                if (reader.is_null()) break;
                error = reader.enter_container();
                while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
                    // More subjects or targets than an entry can hold fail the whole entry rather
                    // than being truncated.
                    if (entry.subject_count == kMatterAclSubjectsPerEntry) return MatterErrorNoMemory;
                    error = reader.get(entry.subjects[entry.subject_count++]);
                }
                if (error == MatterErrorEndOfTlv) error = reader.exit_container();
                break;
            case 4:
                if (reader.is_null()) break;
                error = reader.enter_container();
                while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
                    if (entry.target_count == kMatterAclTargetsPerEntry) return MatterErrorNoMemory;
                    MatterAclTarget& target = entry.targets[entry.target_count++];
                    error = reader.enter_container();
                    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
                        // A null field leaves that part of the target unset, so target_matches
                        // does not compare it.
                        if (reader.is_null()) continue;
                        if (reader.tag() == matter_tlv_context(0)) {
                            target.has_cluster = true;
                            error = reader.get(target.cluster);
                        } else if (reader.tag() == matter_tlv_context(1)) {
                            target.has_endpoint = true;
                            error = reader.get(target.endpoint);
                        } else if (reader.tag() == matter_tlv_context(2)) {
                            target.has_device_type = true;
                            error = reader.get(target.device_type);
                        }
                    }
                    if (error == MatterErrorEndOfTlv) error = reader.exit_container();
                    // A target naming nothing, or a device type with an endpoint, is malformed.
                    if (!target.has_cluster && !target.has_endpoint && !target.has_device_type)
                        return MatterErrorInvalidArgument;
                    if (target.has_endpoint && target.has_device_type) return MatterErrorInvalidArgument;
                }
                if (error == MatterErrorEndOfTlv) error = reader.exit_container();
                break;
            default:
                break;  // the fabric index is the writer's, whatever the entry says
        }
    }
    if (error == MatterErrorEndOfTlv) error = reader.exit_container();
    if (error != MatterErrorOk) return error;
    // The privilege and the auth mode must both be present; subjects and targets may be absent.
    if (!has_privilege || !has_auth) return MatterErrorInvalidArgument;
    // Group subjects are group ids; CASE subjects are operational node ids or CATs.
    for (std::uint8_t i = 0; i < entry.subject_count; i++) {
        const std::uint64_t s = entry.subjects[i];
        // Group subjects must be group ids from 1 to 0xFFFF. CASE subjects in the CAT range pass
        // unchecked here; any other must be a node id from 1 to 0xFFFFFFEFFFFFFFFF.
        if (entry.auth_mode == MatterAuthModeGroup && (s == 0 || s > 0xFFFF))
            return MatterErrorInvalidArgument;
        if (entry.auth_mode == MatterAuthModeCase && (s & kCatNodeIdMask) != kCatNodeIdPrefix &&
            (s == 0 || s > 0xFFFFFFEFFFFFFFFFull))
            return MatterErrorInvalidArgument;
    }
    // Administer is never granted to a group.
    if (entry.auth_mode == MatterAuthModeGroup && entry.privilege == MatterPrivilegeAdminister)
        return MatterErrorInvalidArgument;
    return MatterErrorOk;
}

// Writes the layout that decode_entry reads: empty subject or target lists and unset target fields
// become null. The fabric index comes from the caller, that is from the slot holding the entry.
// Writer results are discarded here.
void encode_entry(MatterTlvWriter& w, const MatterAclEntry& entry, std::uint8_t fabric_index) {
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(matter_tlv_context(1), entry.privilege);
    (void)w.put_unsigned(matter_tlv_context(2), entry.auth_mode);
    if (entry.subject_count == 0) {
        (void)w.put_null(matter_tlv_context(3));
    } else {
        (void)w.start_array(matter_tlv_context(3));
        for (std::uint8_t i = 0; i < entry.subject_count; i++)
            (void)w.put_unsigned(matter_tlv_anonymous(), entry.subjects[i]);
        (void)w.end_container();
    }
    if (entry.target_count == 0) {
        (void)w.put_null(matter_tlv_context(4));
    } else {
        (void)w.start_array(matter_tlv_context(4));
        for (std::uint8_t i = 0; i < entry.target_count; i++) {
            const MatterAclTarget& t = entry.targets[i];
            (void)w.start_structure(matter_tlv_anonymous());
            t.has_cluster ? (void)w.put_unsigned(matter_tlv_context(0), t.cluster)
                          : (void)w.put_null(matter_tlv_context(0));
            t.has_endpoint ? (void)w.put_unsigned(matter_tlv_context(1), t.endpoint)
                           : (void)w.put_null(matter_tlv_context(1));
            t.has_device_type ? (void)w.put_unsigned(matter_tlv_context(2), t.device_type)
                              : (void)w.put_null(matter_tlv_context(2));
            (void)w.end_container();
        }
        (void)w.end_container();
    }
    (void)w.put_unsigned(matter_tlv_context(kTagFabricIndex), fabric_index);
    (void)w.end_container();
}

// Puts the fabric index in lowercase hex: fabric 254 gives "f/fe/acl", well inside the 16-byte
// buffer.
void storage_key(char (&key)[16], std::uint8_t fabric_index) {
    std::snprintf(key, sizeof key, "f/%x/acl", fabric_index);
}

}  // namespace

void MatterAccessControl::init(MatterPersistentStorage* storage) {
    m_storage = storage;
    for (FabricEntries& f : m_fabrics) f = {};
    if (storage == nullptr) return;
    std::size_t slot = 0;
    // Fabric indices are probed in order from 1 to 254, and their records fill the slots in that
    // order; once the table is full, records for higher indices are not loaded.
    for (unsigned index = 1; index <= 254 && slot < kMatterAclFabrics; index++) {
        char key[16];
        storage_key(key, static_cast<std::uint8_t>(index));
        FabricEntries loaded = {};
        std::size_t size = 0;
        // A record is the raw bytes of FabricEntries, so the stored layout must match the struct
        // as compiled.
        if (storage->read(key, {reinterpret_cast<std::uint8_t*>(&loaded), sizeof loaded}, size) !=
            MatterErrorOk)
            continue;
        // A record of another size or naming another fabric is damaged: drop it.
        if (size != sizeof loaded || loaded.fabric_index != index ||
            loaded.count > kMatterAclEntriesPerFabric) {
            (void)storage->remove(key);
            continue;
        }
        m_fabrics[slot++] = loaded;
    }
}

// Existing slots are searched first, so one fabric never gets two slots; otherwise the first free
// slot is cleared and claimed. Null means the table is full or create was false.
MatterAccessControl::FabricEntries* MatterAccessControl::fabric(std::uint8_t fabric_index, bool create) {
    for (FabricEntries& f : m_fabrics)
        if (f.fabric_index == fabric_index) return &f;
    if (!create) return nullptr;
    for (FabricEntries& f : m_fabrics) {
        if (f.fabric_index == 0) {
            f = {};
            f.fabric_index = fabric_index;
            return &f;
        }
    }
    return nullptr;
}

const MatterAccessControl::FabricEntries* MatterAccessControl::fabric(std::uint8_t fabric_index) const {
    for (const FabricEntries& f : m_fabrics)
        if (f.fabric_index == fabric_index && fabric_index != 0) return &f;
    return nullptr;
}

// Without storage, changes stay in memory only; a failed storage write is ignored, and the
// in-memory table keeps the change.
void MatterAccessControl::store(const FabricEntries& entries) {
    if (m_storage == nullptr) return;
    char key[16];
    storage_key(key, entries.fabric_index);
    (void)m_storage->write(key, {reinterpret_cast<const std::uint8_t*>(&entries), sizeof entries});
}

bool MatterAccessControl::check(const MatterImSubject& subject, std::uint16_t endpoint, std::uint32_t cluster,
                                MatterPrivilege required) const {
    // Commissioning over PASE is implicitly granted Administer.
    if (subject.auth_mode == MatterAuthModePase) return true;
    // Any auth mode other than PASE or CASE, Group included, is refused.
    if (subject.auth_mode != MatterAuthModeCase) return false;
    const FabricEntries* entries = fabric(subject.fabric_index);
    if (entries == nullptr) return false;
    // The first entry that covers the privilege, names the subject or no subject, and names a
    // matching target or no target grants access. An Operate entry with no targets, for example,
    // lets its subjects use any endpoint and cluster that needs Operate or View.
    for (std::uint8_t i = 0; i < entries->count; i++) {
        const MatterAclEntry& entry = entries->entries[i];
        if (entry.auth_mode != subject.auth_mode || !privilege_covers(entry.privilege, required)) continue;
        bool subject_ok = entry.subject_count == 0;
        for (std::uint8_t s = 0; s < entry.subject_count && !subject_ok; s++)
            subject_ok = subject_matches(subject, entry.subjects[s]);
        if (!subject_ok) continue;
        bool target_ok = entry.target_count == 0;
        for (std::uint8_t t = 0; t < entry.target_count && !target_ok; t++)
            target_ok = target_matches(entry.targets[t], endpoint, cluster);
        if (target_ok) return true;
    }
    return false;
}

std::size_t MatterAccessControl::entry_count(std::uint8_t fabric_index) const {
    const FabricEntries* f = fabric(fabric_index);
    return f == nullptr ? 0 : f->count;
}

const MatterAclEntry* MatterAccessControl::entry(std::uint8_t fabric_index, std::size_t i) const {
    const FabricEntries* f = fabric(fabric_index);
    return f == nullptr || i >= f->count ? nullptr : &f->entries[i];
}

// A fabric_filter of 0 lists the entries of every fabric in slot order; otherwise only that
// fabric's entries are listed.
MatterError MatterAccessControl::encode(MatterTlvWriter& writer, MatterTlvTag tag,
                                        std::uint8_t fabric_filter) const {
    (void)writer.start_array(tag);
    for (const FabricEntries& f : m_fabrics) {
        if (f.fabric_index == 0 || (fabric_filter != 0 && f.fabric_index != fabric_filter)) continue;
        for (std::uint8_t i = 0; i < f.count; i++) encode_entry(writer, f.entries[i], f.fabric_index);
    }
    return writer.end_container();
}

// Decodes into a staged copy and replaces the fabric's list only when every entry has decoded, so
// a rejected write leaves the old list in place. Append adds one entry to a copy of the current
// list; otherwise the array replaces the list, and an empty array clears it.
std::uint8_t MatterAccessControl::write(MatterTlvReader& reader, std::uint8_t fabric_index, bool append) {
    if (fabric_index == 0) return MatterImStatusUnsupportedAccess;
    FabricEntries staged = {};
    staged.fabric_index = fabric_index;
    if (append) {
        if (const FabricEntries* current = fabric(fabric_index)) staged = *current;
        if (staged.count == kMatterAclEntriesPerFabric) return MatterImStatusResourceExhausted;
        // Every decoding failure, including too many subjects or targets, is answered as
        // ConstraintError.
        if (decode_entry(reader, staged.entries[staged.count]) != MatterErrorOk)
            return MatterImStatusConstraintError;
        staged.count++;
    } else {
        if (reader.type() != MatterTlvTypeArray) return MatterImStatusInvalidDataType;
        MatterError error = reader.enter_container();
        while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
            if (staged.count == kMatterAclEntriesPerFabric) return MatterImStatusResourceExhausted;
            if (decode_entry(reader, staged.entries[staged.count]) != MatterErrorOk)
                return MatterImStatusConstraintError;
            staged.count++;
        }
        if (error != MatterErrorEndOfTlv) return MatterImStatusInvalidDataType;
        (void)reader.exit_container();
    }
    // A slot is claimed only after the staged list is complete, so a rejected write takes no slot.
    FabricEntries* target = fabric(fabric_index, true);
    if (target == nullptr) return MatterImStatusResourceExhausted;
    *target = staged;
    store(*target);
    return MatterImStatusSuccess;
}

// Appends one CASE entry that grants Administer to a single subject with no targets, so it holds
// on every endpoint and cluster, then persists the list. Returns NoMemory when no slot is free or
// the list is full.
MatterError MatterAccessControl::add_admin(std::uint8_t fabric_index, std::uint64_t subject) {
    FabricEntries* f = fabric(fabric_index, true);
    if (f == nullptr || f->count == kMatterAclEntriesPerFabric) return MatterErrorNoMemory;
    MatterAclEntry& entry = f->entries[f->count++];
    entry = {};
    entry.privilege = MatterPrivilegeAdminister;
    entry.auth_mode = MatterAuthModeCase;
    entry.subject_count = 1;
    entry.subjects[0] = subject;
    store(*f);
    return MatterErrorOk;
}

// Frees the slot by zeroing it, which also sets its fabric index to 0, and then deletes the stored
// record when storage exists.
void MatterAccessControl::remove_fabric(std::uint8_t fabric_index) {
    FabricEntries* f = fabric(fabric_index, false);
    if (f == nullptr) return;
    *f = {};
    if (m_storage == nullptr) return;
    char key[16];
    storage_key(key, fabric_index);
    (void)m_storage->remove(key);
}
