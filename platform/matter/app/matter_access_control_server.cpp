/*
 * Serves the access control cluster: reads return the ACL, filtered by the reading subject's
 * fabric, or one of three fixed limits, and writes to the ACL go to m_access. After a successful
 * write, and only when an event sink is set, it builds an entry-changed event that records who
 * made the change and on which fabric.
 */
#include "matter/matter_access_control_server.h"

#include "matter/matter_data_model_ids.h"

namespace ids = MatterIdsAccessControl;

namespace {

// Values for event field 3: an append is reported as added, and any other write as changed.
constexpr std::uint8_t kChangeTypeChanged = 0, kChangeTypeAdded = 1;
// Context tag number under which the event payload carries the fabric index.
constexpr std::uint8_t kTagFabricIndex = 0xFE;

}  // namespace

MatterImStatus MatterAccessControlServer::read(const MatterAttributeReadContext& context, MatterTlvWriter& w,
                                               MatterTlvTag tag) {
    switch (context.path.attribute) {
        case ids::kAttributeACL:
            // A subject sees its own fabric's entries only; one without a fabric sees none.
            (void)m_access.encode(w, tag,
                                  context.subject.fabric_index == 0 ? 0xFF : context.subject.fabric_index);
            return MatterImStatusSuccess;
        case ids::kAttributeSubjectsPerAccessControlEntry:
            (void)w.put_unsigned(tag, kMatterAclSubjectsPerEntry);
            return MatterImStatusSuccess;
        case ids::kAttributeTargetsPerAccessControlEntry:
            (void)w.put_unsigned(tag, kMatterAclTargetsPerEntry);
            return MatterImStatusSuccess;
        case ids::kAttributeAccessControlEntriesPerFabric:
            (void)w.put_unsigned(tag, kMatterAclEntriesPerFabric);
            return MatterImStatusSuccess;
        default:
            return MatterImStatusUnsupportedAttribute;
    }
}

MatterImStatus MatterAccessControlServer::write(const MatterAttributeWriteContext& context,
                                                MatterTlvReader& reader) {
    // Only the ACL can be written; the three limits and any other attribute answer
    // UnsupportedWrite.
    if (context.path.attribute != ids::kAttributeACL) return MatterImStatusUnsupportedWrite;
    const auto status =
        static_cast<MatterImStatus>(m_access.write(reader, context.subject.fabric_index, context.append));
    if (status == MatterImStatusSuccess && m_events != nullptr) {
        // Who changed the fabric's entries: its administrator's node id over CASE, passcode 0 over
        // PASE. The entries themselves are left out (LatestValue null): the ACL holds them.
        const MatterImSubject& who = context.subject;
        // The event is emitted only if finalize returns ok, so a payload that fails to encode
        // drops the event while the write itself still succeeds.
        std::uint8_t fields[kMatterEventDataMaxLength];
        MatterTlvWriter w(fields);
        (void)w.start_structure(matter_tlv_anonymous());
        // Tag 1 holds the node id only for CASE, and tag 2 holds 0 only for PASE; under any other
        // auth mode both are null.
        who.auth_mode == MatterAuthModeCase ? (void)w.put_unsigned(matter_tlv_context(1), who.node_id)
                                            : (void)w.put_null(matter_tlv_context(1));
        who.auth_mode == MatterAuthModePase ? (void)w.put_unsigned(matter_tlv_context(2), 0u)
                                            : (void)w.put_null(matter_tlv_context(2));
        (void)w.put_unsigned(matter_tlv_context(3), context.append ? kChangeTypeAdded : kChangeTypeChanged);
        (void)w.put_null(matter_tlv_context(4));
        (void)w.put_unsigned(matter_tlv_context(kTagFabricIndex), who.fabric_index);
        (void)w.end_container();
        if (w.finalize() == MatterErrorOk)
            (void)m_events->emit(context.path.endpoint, ids::kCluster, ids::kEventAccessControlEntryChanged,
                                 MatterEventPriorityInfo, who.fabric_index, w.written());
    }
    return status;
}
