// The network's state for the stack: the Matter thread is made ready for lwIP, and the Wi-Fi
// service's state changes become connectivity events and a DNS-SD restart.
#include "chip/configuration_manager.h"
#include "chip/platform_manager.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "network/network.h"
#include "wifi/wifi.h"

namespace chip::DeviceLayer {

namespace {
constexpr const char* kTag = "Matter";
}

class ConnectivityManagerImpl final : public ConnectivityManager {
   public:
    static ConnectivityManagerImpl sInstance;

    CHIP_ERROR Init() override {
        (void)network_init_current_thread(vorn_record_open(kNetworkRecordName));
        mIsConnected = false;
        mWifiPubSub = static_cast<VornPubSub*>(vorn_record_open(kWifiRecordName));
        mPubSubSub = vorn_pubsub_subscribe(mWifiPubSub, &ConnectivityManagerImpl::WifiEvent, this);
        return MatterErrorOk;
    }

    void OnPlatformEvent(const ChipDeviceEvent* event) override {
        vorn_log_print_format(VornLogLevelDebug, kTag, "Platform event of type %hu", event->Type);
    }

   private:
    // On the Wi-Fi service's thread.
    static void WifiEvent(const void* message, void* context) {
        auto* self = static_cast<ConnectivityManagerImpl*>(context);
        const auto state = *static_cast<const WifiBackendState*>(message);
        vorn_log_print_format(VornLogLevelDebug, kTag, "ConnectivityManagerImpl::WifiEvent(%d)", static_cast<int>(state));
        PlatformMgr().LockChipStack();
        self->mIsConnected = state == WifiBackendStateConnected;
        const ConnectivityChange change = self->mIsConnected ? kConnectivity_Established : kConnectivity_Lost;
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kWiFiConnectivityChange;
        event.WiFiConnectivityChange.Result = change;
        PlatformMgr().PostEventOrDie(&event);
        event = {};
        event.Type = DeviceEventType::kInternetConnectivityChange;
        event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
        event.InternetConnectivityChange.IPv6 = change;
        PlatformMgr().PostEventOrDie(&event);
        event = {};
        event.Type = DeviceEventType::kInterfaceIpAddressChanged;
        event.InterfaceIpAddressChanged.Type =
            self->mIsConnected ? IPAddressChangeType::kIPv6_Assigned : IPAddressChangeType::kIPv6_Lost;
        PlatformMgr().PostEventOrDie(&event);
        event = {};
        event.Type = DeviceEventType::kDnssdRestartNeeded;
        PlatformMgr().PostEventOrDie(&event);
        PlatformMgr().UnlockChipStack();
    }

    bool mIsConnected = false;
    VornPubSub* mWifiPubSub = nullptr;
    VornPubSubSubscription* mPubSubSub = nullptr;
};

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

ConnectivityManager& ConnectivityMgr() { return ConnectivityManagerImpl::sInstance; }

}  // namespace chip::DeviceLayer
