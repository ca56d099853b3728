// The Access Control cluster: the ACL attribute (each fabric's entries, written by its
// administrators, read fabric-filtered), the table limits, and an AccessControlEntryChanged
// event for every write that changed a fabric's entries.
#pragma once

#include "matter/matter_access_control.h"
#include "matter/matter_cluster_server.h"
#include "matter/matter_event_log.h"

class MatterAccessControlServer final : public MatterClusterServer {
   public:
    explicit MatterAccessControlServer(MatterAccessControl& access) : m_access(access) {}
    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
    MatterImStatus write(const MatterAttributeWriteContext& context, MatterTlvReader& reader) override;
    void set_event_log(MatterEventLog* log) { m_events = log; }

   private:
    MatterAccessControl& m_access;
    MatterEventLog* m_events = nullptr;
};
