// The station's network layer: frames between the air, the host (WifiData channel) and
// the chip's own IPv6 stack, split by EtherType; the station's lwIP interface, which goes
// up and down with the association; and the SDK's network-layer hooks that join and leave.
#include "wifi_backend_net.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "core/semaphore.h"
#include "intercom.h"
#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"
#include "network/network.h"
#include "sl_net.h"
#include "sl_si91x_host_interface.h"
#include "wifi_i.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr std::uint32_t kWifiNetJoinTimeoutMs = 120000;
constexpr std::uint32_t kWifiNetIpv6ReadyTimeoutMs = 5000;
constexpr std::uint16_t kWifiNetMtu = 1500;
constexpr std::uint8_t kWifiNetFlags =
    NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr std::size_t kEthernetHeaderSize = 14;
// Frames to the host are at least this long.
constexpr std::size_t kWifiNetHostFrameMin = 60;
// The link carries a message in one frame only up to this size; a longer air frame cannot
// reach the host whole.
constexpr std::size_t kWifiNetHostFrameMax = 1019;
// Chosen: how long the driver context waits for the link to take a frame for the host
// (about two frame times at 11.25 Mbaud) before dropping it; it never waits on the host
// for longer.
constexpr std::uint32_t kWifiNetHostSendTimeoutMs = 2;
// Chosen: the packaged lwIP reports no address changes, so while a bring-up waits, the
// core thread looks at the link-local address this often.
constexpr std::uint32_t kWifiNetStatusPollMs = 10;
constexpr std::size_t kWifiNetFrameMax = 1514;

// Set once by wifi_net_tcpip_init: the entry points called by the SDK and by lwIP reach
// the service through it.
Wifi* instance = nullptr;

// Watches the first IPv6 address while a bring-up waits; installed and removed under the
// core lock, run in the core thread.
struct WifiNetStatusWatch {
    bool installed;
    std::uint8_t last_state;
};
WifiNetStatusWatch status_watch{};

void wifi_net_tcpip_unlock(Wifi* wifi) {
    vorn_check(vorn_semaphore_release(wifi->tcpip_lock) == VornStatusOk);
}

// Runs `function` in lwIP's core thread and returns once it has finished.
void wifi_net_tcpip_callback(tcpip_callback_fn function, void* context) {
    vorn_check(tcpip_callback(function, context) == ERR_OK);
    vorn_check(vorn_semaphore_acquire(instance->tcpip_lock, VornWaitForever) == VornStatusOk);
}

err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p) {
    // A chained buffer is joined first, so no frame leaves cut short.
    std::array<std::uint8_t, kWifiNetFrameMax> joined;
    const void* data = p->payload;
    std::uint16_t length = p->len;
    if (p->next) {
        if (p->tot_len > joined.size()) return ERR_IF;
        length = pbuf_copy_partial(p, joined.data(), p->tot_len, 0);
        data = joined.data();
    }
    if (sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, length) != SL_STATUS_OK) return ERR_IF;
    return ERR_OK;
}

err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    network_netif_assign_name(netif, NetworkNetifWifi);
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_tcpip_output_callback;
    netif->output = nullptr;
    netif->mtu = kWifiNetMtu;
    netif->flags = kWifiNetFlags;
    return ERR_OK;
}

struct WifiNetCreate {
    Wifi* wifi;
    const sl_mac_address_t* mac;
};

void wifi_net_tcpip_create(void* context) {
    auto* create = static_cast<WifiNetCreate*>(context);
    struct netif* netif = &create->wifi->netif;
    vorn_check(netif_add(netif, nullptr, nullptr, nullptr, create->wifi, wifi_net_tcpip_netif_init_callback,
                         tcpip_input) != nullptr);
    netif_set_default(netif);
    netif->hwaddr_len = 6;
    std::memcpy(netif->hwaddr, create->mac->octet, 6);
    wifi_net_tcpip_unlock(create->wifi);
}

void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
    const std::uint8_t state = netif_ip6_addr_state(netif, 0);
    VORN_LOG_D(kTag, "Netif ipv6 addr status changed: 0x%02x", state);
    if (state & IP6_ADDR_VALID) {
        VORN_LOG_D(kTag, "IPv6 address is valid");
        vorn_semaphore_release(instance->ipv6_ready_semaphore);
    } else if (state == IP6_ADDR_DUPLICATED) {
        VORN_LOG_W(kTag, "Duplicate IPv6 address detected (possible false positive)");
        vorn_semaphore_release(instance->ipv6_ready_semaphore);
    }
}

void wifi_net_tcpip_status_poll(void* context) {
    if (!status_watch.installed) return;
    auto* netif = static_cast<struct netif*>(context);
    const std::uint8_t state = netif_ip6_addr_state(netif, 0);
    if (state != status_watch.last_state) {
        status_watch.last_state = state;
        wifi_net_tcpip_netif_status_callback(netif);
    }
    sys_timeout(kWifiNetStatusPollMs, wifi_net_tcpip_status_poll, netif);
}

void wifi_net_tcpip_up(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    struct netif* netif = &wifi->netif;
    netif_set_up(netif);
    netif_set_link_up(netif);
    netif_set_ip6_autoconfig_enabled(netif, 1);
    netif_create_ip6_linklocal_address(netif, 1);
    wifi_net_tcpip_unlock(wifi);
}

void wifi_net_tcpip_down(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    netif_set_link_down(&wifi->netif);
    netif_set_down(&wifi->netif);
    wifi_net_tcpip_unlock(wifi);
}

// Frames the host cannot take whole, or does not take in time, are dropped and counted:
// the driver context must never wait on the host link.
void wifi_net_intercom_input(const std::uint8_t* data, std::size_t length) {
    if (length > kWifiNetHostFrameMax) {
        instance->host_drop_count++;
        VORN_LOG_D(kTag, "Frame of %u bytes too long for the host, dropped (%lu total)",
                   static_cast<unsigned>(length), static_cast<unsigned long>(instance->host_drop_count));
        return;
    }
    // Padded from a zeroed copy, never by reading past the frame.
    std::array<std::uint8_t, kWifiNetHostFrameMin> padded{};
    if (length < kWifiNetHostFrameMin) {
        std::memcpy(padded.data(), data, length);
        data = padded.data();
        length = padded.size();
    }
    if (intercom_tx(instance->intercom_ch_data, data, length, kWifiNetHostSendTimeoutMs) != length) {
        instance->host_drop_count++;
        VORN_LOG_D(kTag, "Host did not take a frame, dropped (%lu total)",
                   static_cast<unsigned long>(instance->host_drop_count));
    }
}

void wifi_net_tcpip_input(const std::uint8_t* data, std::size_t length) {
    struct netif* netif = &instance->netif;
    if (netif_ip6_addr_state(netif, 0) != IP6_ADDR_PREFERRED) {
        // The access point repeats this station's own multicast; during duplicate address
        // detection that would look like another holder of the address.
        const bool from_me = std::memcmp(data + 6, netif->hwaddr, 6) == 0;
        const bool to_me = std::memcmp(data, netif->hwaddr, 6) == 0;
        if (from_me && !to_me) {
            VORN_LOG_W(kTag, "Dropping packet");
            return;
        }
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(length), PBUF_POOL);
    if (!p) return;
    pbuf_take(p, data, static_cast<u16_t>(length));
    if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

}  // namespace

void wifi_net_tcpip_init(Wifi* wifi, const sl_mac_address_t* mac_address) {
    vorn_check(wifi && mac_address);
    vorn_check(!instance);
    instance = wifi;
    WifiNetCreate create{wifi, mac_address};
    wifi_net_tcpip_callback(wifi_net_tcpip_create, &create);
}

void wifi_net_tcpip_netif_up(Wifi* wifi) {
    vorn_check(wifi == instance);
    // A token left by an earlier bring-up (a late status change) must not pass this wait.
    while (vorn_semaphore_acquire(wifi->ipv6_ready_semaphore, 0) == VornStatusOk) {
    }
    LOCK_TCPIP_CORE();
    status_watch = {true, netif_ip6_addr_state(&wifi->netif, 0)};
    sys_timeout(kWifiNetStatusPollMs, wifi_net_tcpip_status_poll, &wifi->netif);
    UNLOCK_TCPIP_CORE();

    wifi_net_tcpip_callback(wifi_net_tcpip_up, wifi);
    const VornStatus status = vorn_semaphore_acquire(wifi->ipv6_ready_semaphore, kWifiNetIpv6ReadyTimeoutMs);

    LOCK_TCPIP_CORE();
    status_watch.installed = false;
    sys_untimeout(wifi_net_tcpip_status_poll, &wifi->netif);
    UNLOCK_TCPIP_CORE();

    if (status == VornStatusErrorTimeout) {
        VORN_LOG_W(kTag, "IPv6 configuration failed in %d ms, continuing anyway",
                   static_cast<int>(kWifiNetIpv6ReadyTimeoutMs));
    } else {
        vorn_check(status == VornStatusOk);
    }
    char text[IP6ADDR_STRLEN_MAX];
    ip6addr_ntoa_r(netif_ip6_addr(&wifi->netif, 0), text, sizeof text);
    VORN_LOG_I(kTag, "IPv6 link-local addr: %s", text);
}

void wifi_net_tcpip_netif_down(Wifi* wifi) {
    vorn_check(wifi == instance);
    wifi_net_tcpip_callback(wifi_net_tcpip_down, wifi);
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
// The SDK's receive hook and network-layer hooks.

extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    std::uint16_t length = 0;
    const auto* data = static_cast<const std::uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
    if (!instance || !data) return SL_STATUS_OK;
    if (length < kEthernetHeaderSize) {
        instance->host_drop_count++;
        return SL_STATUS_OK;
    }
    const std::uint16_t ether_type = static_cast<std::uint16_t>(data[12] << 8 | data[13]);
    if (ether_type == kEtherTypeIpv6) {
        wifi_net_tcpip_input(data, length);
    } else {
        wifi_net_intercom_input(data, length);
    }
    return SL_STATUS_OK;
}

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
