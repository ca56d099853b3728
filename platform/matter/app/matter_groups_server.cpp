/*
 * Serves two clusters over shared per-fabric group data: the Groups cluster's commands on an
 * application endpoint, and Group Key Management's attributes and commands. Each fabric's record
 * holds group entries (id, name, endpoint bitmask), a group-to-key-set map and epoch key sets.
 * Each handler finds the record through m_data.fabric(), changes it in place and calls
 * m_data.store() to persist the whole record. The map ties the two clusters together: add refuses
 * a group that no mapping names, and removing a key set drops every mapping that uses it. Reads of
 * the group table and key map walk every fabric record through m_data.at().
 */
#include "matter/matter_groups_server.h"

#include <cstring>

#include "matter/matter_command_fields.h"
#include "matter/matter_data_model_ids.h"

namespace {

namespace groups = MatterIdsGroups;
namespace gkm = MatterIdsGroupKeyManagement;

// Context tag of the fabric index member in each GroupKeyMap and GroupTable entry that read
// writes.
constexpr std::uint8_t kTagFabricIndex = 0xFE;
// Key set 0 is the fabric's identity protection key, which AddNOC sets and nobody removes.
constexpr std::uint16_t kIpkKeySetId = 0;
// The only policy KeySetWrite accepts; any other value is a constraint error.
constexpr std::uint8_t kPolicyTrustFirst = 0;

MatterTlvTag ctx(std::uint8_t n) {
    return matter_tlv_context(n);
}

// Returns the in-use entry with this group id, or null; freed entries are zeroed, so they never
// match.
MatterGroupEntry* find_group(MatterFabricGroups* f, std::uint16_t id) {
    for (MatterGroupEntry& g : f->groups)
        if (g.in_use && g.group_id == id) return &g;
    return nullptr;
}

// True when any in-use mapping in the fabric's key map names this group, whatever key set it
// points at.
bool mapped(const MatterFabricGroups* f, std::uint16_t group) {
    for (const MatterGroupMapping& m : f->map)
        if (m.in_use && m.group_id == group) return true;
    return false;
}

}  // namespace

// ---- Groups

MatterImStatus MatterGroupsServer::add(const MatterCommandContext& context, std::uint16_t group,
                                       std::string_view name, std::uint16_t& status) {
    // Fetched with creation allowed; a null result means no record could be had, and it is
    // reported as unsupported access below, the same as a missing mapping.
    MatterFabricGroups* f = m_data.fabric(context.subject.fabric_index, true);
    // Group 0 is refused, as is a name longer than kMatterGroupNameMaxLength; the length check
    // also keeps the memcpy below inside entry->name.
    if (group == 0 || name.size() > kMatterGroupNameMaxLength) {
        status = MatterImStatusConstraintError;
    } else if (f == nullptr || !mapped(f, group)) {
        // A group without a key has no way to reach this node.
        status = MatterImStatusUnsupportedAccess;
    } else {
        // An existing entry is reused, so a second add from another endpoint sets one more
        // endpoint bit and overwrites the name; otherwise the first free slot is taken.
        MatterGroupEntry* entry = find_group(f, group);
        for (std::size_t i = 0; entry == nullptr && i < kMatterGroupsPerFabric; i++)
            if (!f->groups[i].in_use) entry = &f->groups[i];
        if (entry == nullptr) {
            status = MatterImStatusResourceExhausted;
        } else {
            // Only a fresh slot is zeroed, so a reused entry keeps the endpoint bits it already
            // has.
            if (!entry->in_use) *entry = {};
            entry->in_use = true;
            entry->group_id = group;
            std::memcpy(entry->name, name.data(), name.size());
            entry->name_length = static_cast<std::uint8_t>(name.size());
            // Endpoints 32 and above have no bit in the mask; the entry is still created or
            // renamed but records no membership.
            if (context.endpoint < 32) entry->endpoints |= 1u << context.endpoint;
            m_data.store(*f);
            status = MatterImStatusSuccess;
        }
    }
    // The outcome goes back through status and the return is always success, so AddGroup can still
    // send its response carrying the failure code.
    return MatterImStatusSuccess;
}

// Handles the Groups commands for the requester's fabric record, fetched without creating one, so
// data may be null and every loop below checks for that.
MatterImStatus MatterGroupsServer::invoke(const MatterCommandContext& context, MatterTlvReader& fields) {
    MatterCommandFields f;
    if (!matter_command_fields_read(fields, f)) return MatterImStatusInvalidCommand;
    // Fabric index 0 means a requester with no fabric; group state exists only per fabric.
    if (context.subject.fabric_index == 0) return MatterImStatusUnsupportedAccess;
    const auto group = static_cast<std::uint16_t>(f.number[0]);
    // The endpoint's bit in the membership mask, for example 0x2 for endpoint 1; for endpoint 32
    // or above it is 0, so every membership test below finds nothing.
    const std::uint32_t bit = context.endpoint < 32 ? 1u << context.endpoint : 0;
    MatterFabricGroups* data = m_data.fabric(context.subject.fabric_index, false);
    std::uint16_t status = MatterImStatusSuccess;
    switch (context.command) {
        case groups::kCommandAddGroup: {
            // Field 0 is the group id and field 1 the name; an id wider than 16 bits would be
            // truncated by the cast above, so it is refused first.
            if (!f.present[0] || !f.present[1] || f.number[0] > 0xFFFF) return MatterImStatusInvalidCommand;
            (void)add(context, group, f.text[1], status);
            // The response carries the status from add at tag 0 and the group id at tag 1, so a
            // refused add still yields a normal response.
            MatterTlvWriter* w = context.responder.start_response(groups::kCommandAddGroupResponse);
            if (w == nullptr) return MatterImStatusResourceExhausted;
            (void)w->put_unsigned(ctx(0), status);
            (void)w->put_unsigned(ctx(1), group);
            return MatterImStatusSuccess;
        }
        case groups::kCommandAddGroupIfIdentifying: {
            if (!f.present[0] || !f.present[1] || f.number[0] > 0xFFFF) return MatterImStatusInvalidCommand;
            // Reads this endpoint's IdentifyTime from the attribute store; a failed read counts as
            // not identifying.
            std::uint64_t identify_time = 0;
            // Not identifying: nothing to do, and nothing to say.
            if (m_store.get_unsigned({context.endpoint, MatterIdsIdentify::kCluster,
                                      MatterIdsIdentify::kAttributeIdentifyTime},
                                     identify_time) != MatterImStatusSuccess ||
                identify_time == 0)
                return MatterImStatusSuccess;
            (void)add(context, group, f.text[1], status);
            // Unlike AddGroup, there is no response command here: add's status becomes the
            // interaction status itself.
            return static_cast<MatterImStatus>(status);
        }
        // View and Remove share the lookup and the reply shape; they differ only in the removal
        // and the name field.
        case groups::kCommandViewGroup:
        case groups::kCommandRemoveGroup: {
            if (!f.present[0] || f.number[0] > 0xFFFF) return MatterImStatusInvalidCommand;
            MatterGroupEntry* entry = data != nullptr ? find_group(data, group) : nullptr;
            if (group == 0) {
                status = MatterImStatusConstraintError;
            } else if (entry == nullptr || (entry->endpoints & bit) == 0) {
                status = MatterImStatusNotFound;
            } else if (context.command == groups::kCommandRemoveGroup) {
                // Only this endpoint leaves the group; the slot is freed by zeroing once no
                // endpoint remains.
                entry->endpoints &= ~bit;
                if (entry->endpoints == 0) *entry = {};
                m_data.store(*data);
            }
            const bool view = context.command == groups::kCommandViewGroup;
            MatterTlvWriter* w = context.responder.start_response(view ? groups::kCommandViewGroupResponse
                                                                       : groups::kCommandRemoveGroupResponse);
            if (w == nullptr) return MatterImStatusResourceExhausted;
            (void)w->put_unsigned(ctx(0), status);
            (void)w->put_unsigned(ctx(1), group);
            // The name is read from entry only on success, the one case where entry is non-null;
            // otherwise an empty string is sent.
            if (view)
                (void)w->put_string(ctx(2), status == MatterImStatusSuccess
                                                ? std::string_view{entry->name, entry->name_length}
                                                : "");
            return MatterImStatusSuccess;
        }
        case groups::kCommandGetGroupMembership: {
            // Field 0 is the list of group ids being asked about; a list longer than the field
            // reader holds is refused rather than answered in part.
            if (!f.present[0] || f.list_overflow) return MatterImStatusInvalidCommand;
            MatterTlvWriter* w = context.responder.start_response(groups::kCommandGetGroupMembershipResponse);
            if (w == nullptr) return MatterImStatusResourceExhausted;
            // Counts every in-use slot, across all endpoints, to report the remaining capacity.
            std::size_t used = 0;
            (void)w->start_array(ctx(1));
            for (std::size_t i = 0; data != nullptr && i < kMatterGroupsPerFabric; i++) {
                const MatterGroupEntry& g = data->groups[i];
                if (!g.in_use) continue;
                used++;
                if ((g.endpoints & bit) == 0) continue;
                // An empty list asks for every group on this endpoint; otherwise a group is listed
                // only if its id is in the list. Example: the list {5}, with groups 5 and 7 on the
                // endpoint, returns [5].
                bool asked = f.list_count == 0;
                for (std::size_t k = 0; k < f.list_count && !asked; k++) asked = f.list[k] == g.group_id;
                if (asked) (void)w->put_unsigned(matter_tlv_anonymous(), g.group_id);
            }
            (void)w->end_container();
            (void)w->put_unsigned(ctx(0), kMatterGroupsPerFabric - used);
            return MatterImStatusSuccess;
        }
        case groups::kCommandRemoveAllGroups:
            // Clears this endpoint's bit in every slot and frees in-use slots left with no
            // endpoint; groups still on other endpoints survive.
            for (std::size_t i = 0; data != nullptr && i < kMatterGroupsPerFabric; i++) {
                MatterGroupEntry& g = data->groups[i];
                g.endpoints &= ~bit;
                if (g.in_use && g.endpoints == 0) g = {};
            }
            if (data != nullptr) m_data.store(*data);
            // Succeeds without a response command, including when the fabric has no record.
            return MatterImStatusSuccess;
        default:
            return MatterImStatusUnsupportedCommand;
    }
}

// ---- Group Key Management

MatterImStatus MatterGroupKeyManagementServer::read(const MatterAttributeReadContext& context,
                                                    MatterTlvWriter& w, MatterTlvTag tag) {
    // The two list attributes share one walk over all fabric records; accessing is the fabric kept
    // when the read is fabric-filtered.
    const std::uint8_t accessing = context.subject.fabric_index;
    switch (context.path.attribute) {
        case gkm::kAttributeGroupKeyMap:
        case gkm::kAttributeGroupTable: {
            const bool map = context.path.attribute == gkm::kAttributeGroupKeyMap;
            (void)w.start_array(tag);
            // m_data.at(i) yields fabric records until it returns null; a record with fabric index
            // 0 is an unused slot and is skipped, as are other fabrics on a filtered read.
            for (std::size_t i = 0; const MatterFabricGroups* f = m_data.at(i); i++) {
                if (f->fabric_index == 0 || (context.fabric_filtered && f->fabric_index != accessing))
                    continue;
                // kMatterGroupsPerFabric slots are walked for either list, and only in-use ones
                // are written, so free slots leave no gaps in the output.
                for (std::size_t k = 0; k < kMatterGroupsPerFabric; k++) {
                    if (map && f->map[k].in_use) {
                        (void)w.start_structure(matter_tlv_anonymous());
                        (void)w.put_unsigned(ctx(1), f->map[k].group_id);
                        (void)w.put_unsigned(ctx(2), f->map[k].key_set_id);
                        (void)w.put_unsigned(ctx(kTagFabricIndex), f->fabric_index);
                        (void)w.end_container();
                    } else if (!map && f->groups[k].in_use) {
                        const MatterGroupEntry& g = f->groups[k];
                        (void)w.start_structure(matter_tlv_anonymous());
                        (void)w.put_unsigned(ctx(1), g.group_id);
                        (void)w.start_array(ctx(2));
                        // The endpoint mask expands into a list, lowest first: a mask of 0x6 lists
                        // endpoints 1 and 2.
                        for (std::uint16_t ep = 0; ep < 32; ep++)
                            if (g.endpoints & (1u << ep)) (void)w.put_unsigned(matter_tlv_anonymous(), ep);
                        (void)w.end_container();
                        (void)w.put_string(ctx(3), {g.name, g.name_length});
                        (void)w.put_unsigned(ctx(kTagFabricIndex), f->fabric_index);
                        (void)w.end_container();
                    }
                }
            }
            (void)w.end_container();
            return MatterImStatusSuccess;
        }
        case gkm::kAttributeMaxGroupsPerFabric:
            (void)w.put_unsigned(tag, kMatterGroupsPerFabric);
            return MatterImStatusSuccess;
        case gkm::kAttributeMaxGroupKeysPerFabric:
            (void)w.put_unsigned(tag, kMatterGroupKeySetsPerFabric);
            return MatterImStatusSuccess;
        default:
            return MatterImStatusUnsupportedAttribute;
    }
}

// Only GroupKeyMap is writable. Changes go to a staged copy of the fabric's map, so a list that
// fails part way leaves the stored map untouched.
MatterImStatus MatterGroupKeyManagementServer::write(const MatterAttributeWriteContext& context,
                                                     MatterTlvReader& reader) {
    if (context.path.attribute != gkm::kAttributeGroupKeyMap) return MatterImStatusUnsupportedWrite;
    MatterFabricGroups* f = m_data.fabric(context.subject.fabric_index, true);
    if (f == nullptr) return MatterImStatusResourceExhausted;
    MatterGroupMapping staged[kMatterGroupsPerFabric] = {};
    std::size_t count = 0;
    // An append adds to the current map, so staging starts from it, with count set to its in-use
    // entries; a full write starts from an empty map and replaces the map entirely.
    if (context.append) {
        std::memcpy(staged, f->map, sizeof staged);
        for (const MatterGroupMapping& m : staged) count += m.in_use ? 1 : 0;
    }
    // Decodes one map entry and appends it to staged: field 1 is the group id, field 2 the key set
    // id.
    auto decode_one = [&](MatterTlvReader& r) -> MatterImStatus {
        MatterCommandFields item;
        if (!matter_command_fields_read(r, item) || !item.present[1] || !item.present[2])
            return MatterImStatusInvalidDataType;
        // Group 0 and ids wider than 16 bits are refused before the narrowing casts below.
        if (item.number[1] == 0 || item.number[1] > 0xFFFF || item.number[2] > 0xFFFF)
            return MatterImStatusConstraintError;
        // The IPK protects unicast sessions only; a group needs a key set of its own.
        if (item.number[2] == kIpkKeySetId) return MatterImStatusConstraintError;
        // The same group and key set pair twice is refused; one group mapped to two key sets, or
        // two groups mapped to one key set, is accepted.
        for (std::size_t i = 0; i < count; i++)
            if (staged[i].group_id == item.number[1] && staged[i].key_set_id == item.number[2])
                return MatterImStatusConstraintError;
        // ResourceExhausted once the staged map holds kMatterGroupsPerFabric entries.
        if (count == kMatterGroupsPerFabric) return MatterImStatusResourceExhausted;
        staged[count++] = {true, static_cast<std::uint16_t>(item.number[1]),
                           static_cast<std::uint16_t>(item.number[2])};
        return MatterImStatusSuccess;
    };
    if (context.append) {
        const MatterImStatus status = decode_one(reader);
        if (status != MatterImStatusSuccess) return status;
    } else {
        // A full write must be an array; each element is decoded in turn, and the first failure
        // returns its status.
        if (reader.type() != MatterTlvTypeArray || reader.enter_container() != MatterErrorOk)
            return MatterImStatusInvalidDataType;
        MatterError error = MatterErrorOk;
        while ((error = reader.next()) == MatterErrorOk) {
            const MatterImStatus status = decode_one(reader);
            if (status != MatterImStatusSuccess) return status;
        }
        // The loop ends on any reader error; only the normal end of the array counts as success.
        if (error != MatterErrorEndOfTlv) return MatterImStatusInvalidDataType;
    }
    // Reached only when every entry decoded, so the whole staged map replaces the stored one at
    // once.
    std::memcpy(f->map, staged, sizeof staged);
    m_data.store(*f);
    return MatterImStatusSuccess;
}

// Handles the key set commands for the requester's fabric. Only KeySetWrite may create the fabric
// record, so for the other commands data may be null and found then stays null.
MatterImStatus MatterGroupKeyManagementServer::invoke(const MatterCommandContext& context,
                                                      MatterTlvReader& fields) {
    MatterCommandFields f;
    if (!matter_command_fields_read(fields, f)) return MatterImStatusInvalidCommand;
    MatterFabricGroups* data =
        m_data.fabric(context.subject.fabric_index, context.command == gkm::kCommandKeySetWrite);
    if (context.subject.fabric_index == 0) return MatterImStatusUnsupportedAccess;
    const auto id = static_cast<std::uint16_t>(f.number[0]);
    MatterGroupKeySet* found = nullptr;
    // Looks up the key set named by field 0 once for all commands; found is null when no in-use
    // set has that id.
    for (std::size_t i = 0; data != nullptr && i < kMatterGroupKeySetsPerFabric; i++)
        if (data->key_sets[i].in_use && data->key_sets[i].id == id) found = &data->key_sets[i];
    switch (context.command) {
        case gkm::kCommandKeySetWrite: {
            // The key set's members: 0 id, 1 policy, then key and start time pairs at 2/3, 4/5, 6/7.
            if (!f.present[0] || !f.present[1] || f.number[0] > 0xFFFF) return MatterImStatusInvalidCommand;
            if (data == nullptr) return MatterImStatusResourceExhausted;
            if (f.number[1] != kPolicyTrustFirst) return MatterImStatusConstraintError;
            // The new set is built and checked fully before any slot is touched, so a rejected
            // write leaves the old set in place.
            MatterGroupKeySet set = {};
            set.in_use = true;
            set.id = id;
            set.policy = static_cast<std::uint8_t>(f.number[1]);
            // Reads up to three epochs. Key and start time come in pairs, both present and
            // non-null or neither; epoch 0 is required, and the first absent pair ends the list,
            // so later pairs are not read.
            for (std::uint8_t k = 0; k < 3; k++) {
                const std::size_t key_tag = 2 + 2 * k, time_tag = 3 + 2 * k;
                const bool has_key = f.present[key_tag] && !f.null[key_tag];
                const bool has_time = f.present[time_tag] && !f.null[time_tag];
                if (has_key != has_time) return MatterImStatusInvalidCommand;
                if (!has_key) {
                    if (k == 0) return MatterImStatusInvalidCommand;
                    break;
                }
                // Each key must be exactly kMatterEpochKeyLength bytes.
                if (f.bytes[key_tag].size() != kMatterEpochKeyLength) return MatterImStatusConstraintError;
                // Start times must rise strictly: 1000 then 2000 is accepted, 1000 then 1000 is
                // refused.
                if (k > 0 && f.number[time_tag] <= set.start_times[k - 1])
                    return MatterImStatusConstraintError;
                std::memcpy(set.keys[k], f.bytes[key_tag].data(), kMatterEpochKeyLength);
                set.start_times[k] = f.number[time_tag];
                // key_count ends as the number of epochs accepted, from 1 to 3.
                set.key_count = static_cast<std::uint8_t>(k + 1);
            }
            // A write to an existing id overwrites that set in place; a new id takes the first
            // free slot.
            if (found == nullptr) {
                for (std::size_t i = 0; i < kMatterGroupKeySetsPerFabric && found == nullptr; i++)
                    if (!data->key_sets[i].in_use) found = &data->key_sets[i];
            }
            if (found == nullptr) return MatterImStatusResourceExhausted;
            *found = set;
            m_data.store(*data);
            return MatterImStatusSuccess;
        }
        case gkm::kCommandKeySetRead: {
            if (!f.present[0]) return MatterImStatusInvalidCommand;
            if (found == nullptr) return MatterImStatusNotFound;
            MatterTlvWriter* w = context.responder.start_response(gkm::kCommandKeySetReadResponse);
            if (w == nullptr) return MatterImStatusResourceExhausted;
            // Keys never leave the node: a read shows only which epochs exist.
            (void)w->start_structure(ctx(0));
            (void)w->put_unsigned(ctx(0), found->id);
            (void)w->put_unsigned(ctx(1), found->policy);
            // All three epochs are always written: every key as null, start times for epochs below
            // key_count, and null for the rest.
            for (std::uint8_t k = 0; k < 3; k++) {
                (void)w->put_null(ctx(static_cast<std::uint8_t>(2 + 2 * k)));
                k < found->key_count
                    ? (void)w->put_unsigned(ctx(static_cast<std::uint8_t>(3 + 2 * k)), found->start_times[k])
                    : (void)w->put_null(ctx(static_cast<std::uint8_t>(3 + 2 * k)));
            }
            (void)w->end_container();
            return MatterImStatusSuccess;
        }
        case gkm::kCommandKeySetRemove: {
            if (!f.present[0]) return MatterImStatusInvalidCommand;
            // Refused for key set 0 with InvalidCommand, before the NotFound check.
            if (id == kIpkKeySetId) return MatterImStatusInvalidCommand;
            if (found == nullptr) return MatterImStatusNotFound;
            *found = {};
            // Every mapping to the removed set goes too, so groups using it can't be added again
            // until they are remapped; the group entries themselves stay.
            for (MatterGroupMapping& m : data->map)
                if (m.in_use && m.key_set_id == id) m = {};
            m_data.store(*data);
            return MatterImStatusSuccess;
        }
        case gkm::kCommandKeySetReadAllIndices: {
            MatterTlvWriter* w = context.responder.start_response(gkm::kCommandKeySetReadAllIndicesResponse);
            if (w == nullptr) return MatterImStatusResourceExhausted;
            (void)w->start_array(ctx(0));
            // Lists the ids of in-use sets; with no fabric record the array is empty.
            for (std::size_t i = 0; data != nullptr && i < kMatterGroupKeySetsPerFabric; i++)
                if (data->key_sets[i].in_use)
                    (void)w->put_unsigned(matter_tlv_anonymous(), data->key_sets[i].id);
            (void)w->end_container();
            return MatterImStatusSuccess;
        }
        default:
            return MatterImStatusUnsupportedCommand;
    }
}
