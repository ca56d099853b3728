// The network processor's Wi-Fi interface as the firmware calls it: boot, the station's
// scan/join/leave calls, link queries, raw frames and the event callbacks. Events (scan
// results, module-state reports) arrive on the SDK's own event thread ("driver
// context"); synchronous calls never wait for that thread.
#pragma once

#include <cstdint>

#include "sl_status.h"

// The one station: every client name means it.
typedef enum : uint32_t {
    SL_WIFI_CLIENT_INTERFACE = 0x01,
    SL_WIFI_AP_INTERFACE = 0x02,
    SL_WIFI_2_4GHZ_INTERFACE = 0x04,
    SL_WIFI_CLIENT_2_4GHZ_INTERFACE = SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
} sl_wifi_interface_t;

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef struct {
    uint8_t value[32];
    uint8_t length;
} sl_wifi_ssid_t;

// Security codes as the NWP reports and takes them.
typedef enum : uint16_t {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
} sl_wifi_security_t;

typedef enum : uint8_t {
    SL_WIFI_DEFAULT_ENCRYPTION = 0,
} sl_wifi_encryption_t;

typedef uint32_t sl_wifi_credential_id_t;

// ---------------------------------------------------------------------------------
// Boot configuration

typedef enum : uint8_t { SL_WIFI_BAND_MODE_2_4GHZ = 1 } sl_wifi_band_mode_t;
typedef enum : uint8_t { SL_WIFI_REGION_US = 1, SL_WIFI_REGION_WORLD_DOMAIN = 4 } sl_wifi_region_code_t;

typedef struct {
    uint32_t oper_mode;  // 0 client; test modes are the shells' own
    uint32_t coex_mode;  // 13: Wi-Fi and BLE
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_wifi_boot_configuration_t;

typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_wifi_ta_pool_t;

typedef struct {
    uint8_t boot_option;
    const sl_mac_address_t* mac_address;  // null: the NWP's own address
    sl_wifi_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_wifi_boot_configuration_t boot_config;
    sl_wifi_ta_pool_t ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

// How the station rejoins by itself after losing its access point.
typedef struct {
    uint32_t max_retry_attempts;   // 0xFFFFFFFF: without limit
    uint32_t scan_interval;        // seconds between rejoin attempts
    uint32_t beacon_missed_count;  // missed beacons that count as a lost access point
    uint32_t first_time_retry_enable;
} sl_wifi_advanced_client_configuration_t;

// ---------------------------------------------------------------------------------
// Events

typedef uint32_t sl_wifi_event_t;

// Set in an event value: the operation failed; the data's first 32-bit word is its status.
#define SL_WIFI_EVENT_FAIL_INDICATION ((sl_wifi_event_t)0x80000000u)

typedef enum : uint32_t {
    SL_WIFI_SCAN_RESULT_EVENTS = 0,
    SL_WIFI_JOIN_EVENTS = 1,
    SL_WIFI_STATS_RESPONSE_EVENTS = 4,
    SL_WIFI_EVENT_GROUP_COUNT = 8,
} sl_wifi_event_group_t;

// Events of the statistics group: the group in the low bits, the kind above.
#define SL_WIFI_STATS_ASYNC_EVENT ((sl_wifi_event_t)0x20004)
#define SL_WIFI_STATS_MODULE_STATE_EVENT ((sl_wifi_event_t)0x50004)

// Called on the SDK's event thread with the event's data (valid during the call) and
// the context given at registration. The return value is only logged by the SDK.
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                   void* arg);
// Events nobody registered for go to the handler given at boot.
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, void* data, uint32_t data_length);

// Upper nibble of `state_code`: 0x8 associated, 0x9 disassociated (with `reason_code`).
typedef struct {
    uint32_t timestamp;  // ms since boot
    uint8_t state_code;
    uint8_t reason_code;
    uint8_t channel;
    uint8_t rssi_val;  // magnitude of the negative dBm value
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_module_state_stats_response_t;

// One network of a scan-result event.
typedef struct __attribute__((packed)) {
    uint8_t rf_channel;
    uint8_t security_mode;  // sl_wifi_security_t
    uint8_t rssi_val;       // magnitude of the negative dBm value
    uint8_t network_type;   // 1: infrastructure
    uint8_t ssid[34];
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_scan_info_t;
static_assert(sizeof(sl_wifi_scan_info_t) == 46);

// The data of a scan-result event: `scan_count` entries follow the header.
typedef struct __attribute__((packed)) {
    uint32_t scan_count;
    uint32_t reserved;
    sl_wifi_scan_info_t scan_info[];
} sl_wifi_scan_result_t;

// ---------------------------------------------------------------------------------
// Scanning

typedef enum : uint8_t {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0,
    // Results are also kept in the NWP's store until flushed.
    SL_WIFI_SCAN_TYPE_EXTENDED = 2,
} sl_wifi_scan_type_t;

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;  // bit n-1: channel n; 0: every channel
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

// One network kept in the NWP's store.
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;  // sl_wifi_security_t
    uint8_t rssi;           // magnitude of the negative dBm value
    uint8_t network_type;
    uint8_t ssid[34];
    uint8_t bssid[6];
    uint16_t beacon_interval;  // time units of 1024 us
} sl_wifi_extended_scan_result_t;

typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;
    uint16_t array_length;
    uint16_t* result_count;  // out: entries written
} sl_wifi_extended_scan_result_parameters_t;

// ---------------------------------------------------------------------------------
// Joining

typedef struct {
    sl_wifi_ssid_t ssid;
    uint16_t channel;  // 0: any
    uint8_t bssid[6];  // all zero: any
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t client_options;
    sl_wifi_credential_id_t credential_id;
} sl_wifi_client_configuration_t;

// The association the station holds.
typedef struct {
    uint8_t bssid[6];
    uint16_t channel;
    sl_wifi_ssid_t ssid;
    sl_wifi_security_t security;
    sl_mac_address_t mac_address;
} sl_wifi_interface_info_t;

// ---------------------------------------------------------------------------------
// Calls

// Boots the NWP (blocks the caller for the boot time). `device_context` is unused.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, const void* device_context,
                         sl_wifi_event_handler_t event_handler);
sl_status_t sl_wifi_deinit(void);
// The SDK's own handler for events nobody registered for: it drops them.
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* data, uint32_t data_length);

// One callback per group; a later registration replaces the earlier one.
sl_status_t sli_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                  void* context);

sl_status_t sl_wifi_set_advanced_client_configuration(
    sl_wifi_interface_t interface, const sl_wifi_advanced_client_configuration_t* configuration);
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);

// Answers SL_STATUS_IN_PROGRESS once the scan runs; its results come as a
// SL_WIFI_SCAN_RESULT_EVENTS event. `optional_ssid` (null: any) filters by name.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);
// Copies at most `array_length` stored networks, strongest first; they stay until flushed.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
void sli_wifi_flush_scan_results_database(void);

// Blocks until the join succeeded or failed, at most `timeout_ms`. The credential comes
// from the network layer's store (sl_net_set_credential).
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* configuration, uint32_t timeout_ms);
// Leaves the access point and stops rejoining; harmless while not associated.
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);
sl_status_t sl_wifi_get_interface_info(sl_wifi_interface_t interface, sl_wifi_interface_info_t* info);
// dBm of the access point the station is associated with.
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);

// One whole Ethernet II frame without FCS; refused while not associated.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length);

// ---------------------------------------------------------------------------------
// Radio tests (a processor booted in transmit-test mode, oper_mode 8)

typedef enum : uint8_t {
    SL_WIFI_ANTENNA_INTERNAL = 0,
    SL_WIFI_ANTENNA_EXTERNAL = 1,
} sl_wifi_antenna_t;

sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna);

// One receive-statistics report (SL_WIFI_STATS_ASYNC_EVENT): the counts of the last period.
typedef struct {
    uint16_t tx_pkts;
    uint16_t tx_retries;
    uint16_t crc_pass;  // frames received intact
    uint16_t crc_fail;  // frames received damaged
    uint16_t cca_stk;
    uint16_t cca_not_stk;
    uint16_t pkt_abort;
    uint16_t fls_rx_start;
    uint16_t cca_idle;
    uint16_t rx_retries;
    uint16_t cal_rssi;  // magnitude of the negative dBm value of what was heard
    uint16_t xretries;
    uint16_t bss_broadcast_pkts;
    uint16_t bss_multicast_pkts;
    uint16_t ack_sent;
    uint16_t reserved;
} sl_wifi_async_stats_response_t;

// Answers SL_STATUS_IN_PROGRESS, then reports on `channel` periodically until stopped.
// The regulatory region the Wi-Fi radio obeys on `band`, for the interface's mode (client).
sl_status_t sl_wifi_set_region(sl_wifi_interface_t interface, sl_wifi_band_mode_t band,
                               sl_wifi_region_code_t region);
// Switches the Wi-Fi radio off until the next boot; BLE keeps running (its radio tests want
// the Wi-Fi side quiet).
sl_status_t sl_wifi_radio_disable(void);

sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, uint16_t channel);
sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface);
