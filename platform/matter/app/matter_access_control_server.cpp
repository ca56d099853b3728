#include "matter/matter_access_control_server.h"

#include "matter/matter_data_model_ids.h"

namespace ids = MatterIdsAccessControl;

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
    if (context.path.attribute != ids::kAttributeACL) return MatterImStatusUnsupportedWrite;
    return static_cast<MatterImStatus>(m_access.write(reader, context.subject.fabric_index, context.append));
}
