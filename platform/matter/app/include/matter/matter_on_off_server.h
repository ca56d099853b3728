// The On/Off cluster server (lighting feature) and the calls the firmware makes on it:
// OnOffServer::Instance().setOnOffValue / getOnOffValue, and StartUpOnOff's Set / SetNull.
// The attribute values live in the attribute store (OnOff and StartUpOnOff persisted);
// every change reaches the application through the store's listeners.
#pragma once

#include <cstdint>

#include "matter/matter_cluster_server.h"
#include "matter/matter_system.h"

namespace chip::app::Clusters::OnOff {

enum class StartUpOnOffEnum : std::uint8_t { kOff = 0, kOn = 1, kToggle = 2 };

namespace Attributes::StartUpOnOff {
MatterImStatus Set(std::uint16_t endpoint, StartUpOnOffEnum value);
MatterImStatus SetNull(std::uint16_t endpoint);
}  // namespace Attributes::StartUpOnOff

}  // namespace chip::app::Clusters::OnOff

class OnOffServer final : public MatterClusterServer {
   public:
    static OnOffServer& Instance();

    // Binds the server to the store and timers; then applies StartUpOnOff to each endpoint
    // with the cluster (the cluster's init hook).
    void init(MatterAttributeStore& store, MatterTimerService& timers);
    void shutdown();

    // `command`: 0 off, 1 on, 2 toggle.
    MatterImStatus setOnOffValue(std::uint16_t endpoint, std::uint8_t command,
                                 bool initiated_by_level_change);
    MatterImStatus getOnOffValue(std::uint16_t endpoint, bool* value);

    MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) override;

    MatterAttributeStore* store() const { return m_store; }

   private:
    OnOffServer() = default;
    void start_up(std::uint16_t endpoint);
    static void off_timer(void* context);

    MatterAttributeStore* m_store = nullptr;
    MatterTimerService* m_timers = nullptr;
    std::uint16_t m_timed_endpoint = 0;
};
