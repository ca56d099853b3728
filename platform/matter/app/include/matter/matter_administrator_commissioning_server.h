// The Administrator Commissioning cluster: an administrator opens an enhanced commissioning
// window with a new PAKE verifier, or revokes an open window. The window itself (advertising,
// PASE with the verifier) belongs to the server that owns PASE; it sits behind an interface.
#pragma once

#include <cstdint>
#include <span>

#include "matter/matter_cluster_server.h"
#include "matter/matter_commissioning.h"

enum MatterWindowStatus : std::uint8_t {
    MatterWindowStatusNotOpen = 0,
    MatterWindowStatusEnhancedOpen = 1,
    MatterWindowStatusBasicOpen = 2,
};

struct MatterEnhancedWindowRequest {
    std::uint16_t timeout_s;
    std::span<const std::uint8_t> verifier;
    std::uint16_t discriminator;
    std::uint32_t iterations;
    std::span<const std::uint8_t> salt;
    std::uint8_t fabric_index;  // who opened it
};

class MatterCommissioningWindow {
   public:
    virtual MatterWindowStatus window_status() const = 0;
    virtual std::uint8_t admin_fabric_index() const = 0;  // 0 when none
    virtual std::uint16_t admin_vendor_id() const = 0;
    virtual MatterError open_enhanced(const MatterEnhancedWindowRequest& request) = 0;
    virtual void close() = 0;

   protected:
    ~MatterCommissioningWindow() = default;
};

// Cluster-specific statuses.
enum MatterAdminCommissioningStatus : std::uint8_t {
    MatterAdminCommissioningStatusBusy = 2,
    MatterAdminCommissioningStatusPakeParameterError = 3,
    MatterAdminCommissioningStatusWindowNotOpen = 4,
};

class MatterAdministratorCommissioningServer final : public MatterClusterServer {
   public:
    MatterAdministratorCommissioningServer(MatterCommissioningWindow& window,
                                           MatterCommissioning& commissioning)
        : m_window(window), m_commissioning(commissioning) {}
    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
    MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) override;

   private:
    MatterCommissioningWindow& m_window;
    MatterCommissioning& m_commissioning;
};
