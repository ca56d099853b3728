// The network's state for the stack: the Matter thread is made ready for lwIP, and the Wi-Fi
// service's state changes become connectivity events and a DNS-SD restart.
#include <atomic>

#include "PlatformManagerImpl.h"
#include "chip/configuration_manager.h"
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
        mIsConnected.store(false);
        mWifiPubSub = static_cast<VornPubSub*>(vorn_record_open(kWifiRecordName));
        mPubSubSub = vorn_pubsub_subscribe(mWifiPubSub, &ConnectivityManagerImpl::WifiEvent, this);
        return MatterErrorOk;
    }

    void OnPlatformEvent(const ChipDeviceEvent* event) override {
        vorn_log_print_format(VornLogLevelDebug, kTag, "Platform event of type %hu", event->Type);
    }

   private:
    static void post(const ChipDeviceEvent& event) {
        (void)PlatformManagerImpl::sInstance.PostEventOrRetry(&event);
    }

    // On the Wi-Fi service's thread. Posting needs no stack lock; taking it here would stall the
    // Wi-Fi service for as long as the Matter start-up holds it (up to 5 s waiting for the host).
    // A full queue must neither stop the firmware nor block the Wi-Fi service, so the events
    // wait for the loop to drain it, in their order.
    static void WifiEvent(const void* message, void* context) {
        auto* self = static_cast<ConnectivityManagerImpl*>(context);
        const auto state = *static_cast<const WifiBackendState*>(message);
        vorn_log_print_format(VornLogLevelDebug, kTag, "ConnectivityManagerImpl::WifiEvent(%d)",
                              static_cast<int>(state));
        const bool connected = state == WifiBackendStateConnected;
        self->mIsConnected.store(connected);
        const ConnectivityChange change = connected ? kConnectivity_Established : kConnectivity_Lost;
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kWiFiConnectivityChange;
        event.WiFiConnectivityChange.Result = change;
        post(event);
        event = {};
        event.Type = DeviceEventType::kInternetConnectivityChange;
        event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
        event.InternetConnectivityChange.IPv6 = change;
        post(event);
        event = {};
        event.Type = DeviceEventType::kInterfaceIpAddressChanged;
        event.InterfaceIpAddressChanged.Type =
            connected ? IPAddressChangeType::kIPv6_Assigned : IPAddressChangeType::kIPv6_Lost;
        post(event);
        event = {};
        event.Type = DeviceEventType::kDnssdRestartNeeded;
        post(event);
    }

    std::atomic<bool> mIsConnected{false};
    VornPubSub* mWifiPubSub = nullptr;
    VornPubSubSubscription* mPubSubSub = nullptr;
};

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

ConnectivityManager& ConnectivityMgr() {
    return ConnectivityManagerImpl::sInstance;
}

}  // namespace chip::DeviceLayer
