// The station's network layer. The chip's own IPv6 stack is not part of this firmware
// yet, so the station interface has no IP side: bringing it up or down only follows the
// association, and frames from the host go straight to the air.
#include "wifi_backend_net.h"

#include "core/check.h"
#include "core/log.h"
#include "sl_net.h"
#include "wifi_i.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr std::uint32_t kWifiNetJoinTimeoutMs = 120000;

// Set once by wifi_net_tcpip_init: the entry points called by the SDK reach the service
// through it.
Wifi* instance = nullptr;

}  // namespace

void wifi_net_tcpip_init(Wifi* wifi, const sl_mac_address_t* mac_address) {
    vorn_check(wifi && mac_address);
    vorn_check(!instance);
    instance = wifi;
}

void wifi_net_tcpip_netif_up(Wifi* wifi) {
    vorn_check(wifi == instance);
}

void wifi_net_tcpip_netif_down(Wifi* wifi) {
    vorn_check(wifi == instance);
}

void wifi_net_intercom_rx_callback(const std::uint8_t* data, std::size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    vorn_check(wifi);
    const sl_status_t status =
        sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<std::uint16_t>(size));
    if (status != SL_STATUS_OK) {
        wifi->drop_count++;
        VORN_LOG_W(kTag, "Dropped packet (%lu total), reason: 0x%lX",
                   static_cast<unsigned long>(wifi->drop_count), static_cast<unsigned long>(status));
    }
}

// ---------------------------------------------------------------------------------
// The SDK's network-layer hooks.

sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    sl_net_wifi_client_profile_t profile{};
    if (const sl_status_t status = sl_net_get_profile(interface, profile_id, &profile)) return status;
    if (const sl_status_t status =
            sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kWifiNetJoinTimeoutMs))
        return status;
    if (instance) wifi_net_tcpip_netif_up(instance);
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    if (instance) wifi_net_tcpip_netif_down(instance);
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

// Access-point mode is not offered.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
