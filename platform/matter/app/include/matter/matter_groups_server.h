// The Groups cluster of an endpoint, and Group Key Management on the root: groups and the
// key sets that protect their messages, per fabric, in the shared group data.
#pragma once

#include "matter/matter_cluster_server.h"
#include "matter/matter_group_data.h"

class MatterGroupsServer final : public MatterClusterServer {
   public:
    MatterGroupsServer(MatterGroupData& data, MatterAttributeStore& store) : m_data(data), m_store(store) {}
    MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) override;

   private:
    MatterImStatus add(const MatterCommandContext& context, std::uint16_t group, std::string_view name,
                       std::uint16_t& status);

    MatterGroupData& m_data;
    MatterAttributeStore& m_store;
};

class MatterGroupKeyManagementServer final : public MatterClusterServer {
   public:
    explicit MatterGroupKeyManagementServer(MatterGroupData& data) : m_data(data) {}
    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
    MatterImStatus write(const MatterAttributeWriteContext& context, MatterTlvReader& reader) override;
    MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) override;

   private:
    MatterGroupData& m_data;
};
