// The General Commissioning cluster: ArmFailSafe, SetRegulatoryConfig, CommissioningComplete
// and the commissioning limits. The breadcrumb is an attribute of the store.
#pragma once

#include "matter/matter_basic_information_server.h"
#include "matter/matter_cluster_server.h"
#include "matter/matter_commissioning.h"

// The error code carried by a General Commissioning response command. respond takes one, and Ok
// (0) means the command succeeded.
enum MatterCommissioningError : std::uint8_t {
    MatterCommissioningErrorOk = 0,
    MatterCommissioningErrorValueOutsideRange = 1,
    MatterCommissioningErrorInvalidAuthentication = 2,
    MatterCommissioningErrorNoFailSafe = 3,
    MatterCommissioningErrorBusyWithOtherAdmin = 4,
};

// Regulatory location types.
inline constexpr std::uint8_t kMatterRegulatoryIndoorOutdoor = 2;

class MatterGeneralCommissioningServer final : public MatterClusterServer {
   public:
    // Only references are kept, so the commissioning state, the attribute store and the Basic
    // Information server must outlive this server.
    MatterGeneralCommissioningServer(MatterCommissioning& commissioning, MatterAttributeStore& store,
                                     MatterBasicInformationServer& basic_information)
        : m_commissioning(commissioning), m_store(store), m_basic_information(basic_information) {}
    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
    MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) override;

   private:
    // Answers a command with the response command `response`, carrying `error` as its error code.
    MatterImStatus respond(const MatterCommandContext& context, std::uint32_t response,
                           MatterCommissioningError error);

    MatterCommissioning& m_commissioning;
    MatterAttributeStore& m_store;
    // The Basic Information server keeps the Location that SetRegulatoryConfig sets.
    MatterBasicInformationServer& m_basic_information;
    // Unlike the breadcrumb, the regulatory config is kept here in the server, not in the
    // attribute store.
    std::uint8_t m_regulatory_config = kMatterRegulatoryIndoorOutdoor;
};
