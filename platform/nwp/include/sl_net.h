// The SDK's network manager: interfaces, profiles, credentials, up and down. The
// interface-specific work is done by hooks the application provides (declared at the end):
// sl_net_init calls the interface's init hook, sl_net_up its up hook, and so on.
#pragma once

#include <cstdint>

#include "sl_status.h"
#include "sl_wifi.h"

// Every client name means the one station.
typedef enum : uint32_t {
    SL_NET_WIFI_CLIENT_INTERFACE = 0x08,
    SL_NET_WIFI_CLIENT_1_INTERFACE = SL_NET_WIFI_CLIENT_INTERFACE,
    SL_NET_WIFI_AP_INTERFACE = 0x10,
    SL_NET_WIFI_AP_1_INTERFACE = SL_NET_WIFI_AP_INTERFACE,
} sl_net_interface_t;

typedef enum : uint8_t {
    SL_NET_PROFILE_ID_0 = 0,
    SL_NET_PROFILE_ID_1 = 1,
    SL_NET_PROFILE_COUNT = 2,
} sl_net_profile_id_t;

typedef enum : uint8_t {
    SL_NET_WIFI_PSK = 1,
    SL_NET_WIFI_PMK = 2,
} sl_net_credential_type_t;

#define SL_NET_NO_CREDENTIAL_ID ((sl_wifi_credential_id_t)0)
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_wifi_credential_id_t)1)
// Chosen: credential ids 0-3 exist; a passphrase or key holds at most 64 bytes.
#define SL_NET_CREDENTIAL_COUNT 4
#define SL_NET_CREDENTIAL_MAX_LENGTH 64

typedef struct {
    uint8_t mode;  // 0: the application configures addresses itself
} sl_net_ip_configuration_t;

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data,
                                              uint32_t data_length);

// Boots the NWP through the interface's init hook; `configuration` is the
// sl_wifi_device_configuration_t of the Wi-Fi interfaces.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               const sl_net_wifi_client_profile_t* profile);
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_wifi_client_profile_t* profile);
sl_status_t sl_net_set_credential(sl_wifi_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length);
// Copies the stored credential; `*length` holds the room on entry and the length on return.
sl_status_t sl_net_get_credential(sl_wifi_credential_id_t id, sl_net_credential_type_t* type,
                                  void* credential, uint32_t* length);

// ---------------------------------------------------------------------------------
// Provided by the application: the network layer of each interface.

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);
