// The network manager's interface calls: each goes to the application's hook for the
// interface (station or access point).
#include "sl_net.h"
#include "nwp/nwp_boot.h"

// Init and deinit dispatch without a boot check, so they work before the NWP is up, unlike up and
// down. The routing depends only on the interface.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler) {
    switch (interface) {
        case SL_NET_WIFI_CLIENT_INTERFACE:
            return sl_net_wifi_client_init(interface, configuration, context, event_handler);
        case SL_NET_WIFI_AP_INTERFACE:
            return sl_net_wifi_ap_init(interface, configuration, context, event_handler);
    }
    // Reached by every interface value other than the two handled, including values outside the
    // enum.
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    switch (interface) {
        case SL_NET_WIFI_CLIENT_INTERFACE:
            return sl_net_wifi_client_deinit(interface);
        case SL_NET_WIFI_AP_INTERFACE:
            return sl_net_wifi_ap_deinit(interface);
    }
    return SL_STATUS_NOT_SUPPORTED;
}

// Boot is checked first, so before boot even an unsupported interface reports
// SL_STATUS_NOT_INITIALIZED rather than SL_STATUS_NOT_SUPPORTED.
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    if (!nwp_boot_is_up()) return SL_STATUS_NOT_INITIALIZED;
    switch (interface) {
        case SL_NET_WIFI_CLIENT_INTERFACE:
            return sl_net_wifi_client_up(interface, profile_id);
        case SL_NET_WIFI_AP_INTERFACE:
            return sl_net_wifi_ap_up(interface, profile_id);
    }
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    if (!nwp_boot_is_up()) return SL_STATUS_NOT_INITIALIZED;
    switch (interface) {
        case SL_NET_WIFI_CLIENT_INTERFACE:
            return sl_net_wifi_client_down(interface);
        case SL_NET_WIFI_AP_INTERFACE:
            return sl_net_wifi_ap_down(interface);
    }
    return SL_STATUS_NOT_SUPPORTED;
}
