// The Access Control cluster: the ACL attribute (each fabric's entries, written by its
// administrators, read fabric-filtered) and the table limits.
#pragma once

#include "matter/matter_access_control.h"
#include "matter/matter_cluster_server.h"

class MatterAccessControlServer final : public MatterClusterServer {
   public:
    explicit MatterAccessControlServer(MatterAccessControl& access) : m_access(access) {}
    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
    MatterImStatus write(const MatterAttributeWriteContext& context, MatterTlvReader& reader) override;

   private:
    MatterAccessControl& m_access;
};
