// The network processor's BLE interface as the firmware calls it: identity, advertising
// and its accept list, the GATT server's database and values, notifications and
// indications, deferred write responses, link procedures (MTU, data length, PHY),
// pairing (SMP) and privacy (local IRK, resolving list).
//
// Every call returns a 32-bit status, 0 = success. Every call refuses with
// RSI_ERROR_BLE_NOT_READY before the network processor has booted with BLE (and after it
// was shut down), so a caller that starts early gets an answer instead of a hang.
//
// Addresses: every 6-byte Bluetooth address in this interface (calls and events) is least
// significant byte first, as rsi_bt_get_local_device_address gives the device's own;
// an address taken from an event can be passed back to a call unchanged.
//
// Events arrive on the registered callbacks in the SDK's event thread ("driver
// context"), one at a time, in the order the processor reported them. The data a
// callback receives is valid only during the call: copy what is needed.
#pragma once

#include <stdint.h>

#include "sl_wifi_identity.h"

// ---------------------------------------------------------------------------------
// Statuses

// The stack is busy with an earlier transfer (an indication not yet confirmed); try again.
#define RSI_ERROR_BLE_BUSY ((int32_t)-39)
// Chosen: the processor has not booted with BLE.
#define RSI_ERROR_BLE_NOT_READY ((int32_t)-40)
// Chosen: a null pointer, a length or value out of range.
#define RSI_ERROR_BLE_INVALID_PARAMETER ((int32_t)-41)
// Chosen: nothing waits for this answer (a write response with no write pending).
#define RSI_ERROR_BLE_NO_PENDING_REQUEST ((int32_t)-42)

// Controller errors: 0x4E00 plus the link layer's error code.
#define RSI_ERROR_BLE_UNKNOWN_CONNECTION ((int32_t)0x4E02)  // no link with that peer
#define RSI_ERROR_BLE_CMD_DISALLOWED ((int32_t)0x4E0C)      // not now: another procedure runs; retry later
#define RSI_ERROR_BLE_UNSUPPORTED_REMOTE_FEATURE ((int32_t)0x4E1A)
#define RSI_ERROR_BLE_MEMORY_FULL ((int32_t)0x4E07)  // a list or the database is full
// The GATT database: an attribute's handle is taken, outside its service, or unknown.
#define RSI_ERROR_BLE_INVALID_HANDLE ((int32_t)0x4A01)
#define RSI_ERROR_BLE_INVALID_ATTRIBUTE_LENGTH ((int32_t)0x4A0D)
// An indication to a client that has not enabled indications.
#define RSI_ERROR_BLE_NOT_SUBSCRIBED ((int32_t)0x4A80)

// Disconnection reasons (the link layer's codes).
#define RSI_BLE_REASON_CONNECTION_TIMEOUT 0x08
#define RSI_BLE_REASON_KEY_MISSING 0x06
#define RSI_BLE_REASON_REMOTE_USER_TERMINATED 0x13
#define RSI_BLE_REASON_LOCAL_HOST_TERMINATED 0x16
#define RSI_BLE_REASON_AUTHENTICATION_FAILURE 0x05

// ATT error codes a server answers a request with.
#define RSI_BLE_ATT_ERROR_INVALID_HANDLE 0x01
#define RSI_BLE_ATT_ERROR_WRITE_NOT_PERMITTED 0x03
#define RSI_BLE_ATT_ERROR_INVALID_OFFSET 0x07
#define RSI_BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH 0x0D
#define RSI_BLE_ATT_ERROR_UNLIKELY 0x0E
#define RSI_BLE_ATT_ERROR_INSUFFICIENT_RESOURCES 0x11

// SMP pairing-failed reasons.
#define RSI_BLE_SMP_ERROR_PAIRING_NOT_SUPPORTED 0x05
#define RSI_BLE_SMP_ERROR_UNSPECIFIED 0x08
// Chosen: the stack's own report of a pairing that timed out (30 s without progress).
#define RSI_BLE_SMP_ERROR_TIMEOUT 0x80

// ---------------------------------------------------------------------------------
// Addresses

#define RSI_DEV_ADDR_LEN 6

// Address types of calls and events.
#define RSI_BLE_ADDR_PUBLIC 0
#define RSI_BLE_ADDR_RANDOM 1
// Own address types of advertising: a resolvable private address made from the local IRK
// when the direct address is on the resolving list, else the public (2) or random (3)
// address.
#define RSI_BLE_OWN_ADDR_RPA_OR_PUBLIC 2
#define RSI_BLE_OWN_ADDR_RPA_OR_RANDOM 3

// The device's Bluetooth address.
// int32_t rsi_bt_get_local_device_address(uint8_t* address);  (sl_wifi_identity.h)

// The GAP device name (the value of the Device Name characteristic, 0x2A00); text of at
// most RSI_BLE_NAME_MAX bytes.
#define RSI_BLE_NAME_MAX 48
int32_t rsi_bt_set_local_name(const char* name);

typedef struct {
    uint8_t name_len;
    char name[RSI_BLE_NAME_MAX + 1];  // zero-terminated
} rsi_bt_resp_get_local_name_t;
int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* response);

// The device's random address (own address type 1 and the fallback of type 3).
int32_t rsi_ble_set_random_address_with_value(const uint8_t* address);

// ---------------------------------------------------------------------------------
// Advertising

#define RSI_BLE_ADV_DATA_MAX 31

// AD structures as advertised; at most RSI_BLE_ADV_DATA_MAX bytes.
int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t length);
int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint16_t length);

// The accept list that filter policies 1-3 consult (RSI_BLE_ACCEPTLIST_SIZE entries).
#define RSI_BLE_ACCEPTLIST_SIZE 8
int32_t rsi_ble_clear_acceptlist(void);
int32_t rsi_ble_addto_acceptlist(const uint8_t* address, uint8_t address_type);

#define RSI_BLE_ADV_TYPE_CONNECTABLE_UNDIRECTED 0x80
#define RSI_BLE_ADV_CHANNEL_MAP_ALL 0x07
// Filter policies: 0 anyone scans and connects; 3 only phones on the accept list (after
// their private address is resolved to the identity) may scan and connect.
#define RSI_BLE_ADV_FILTER_ANY 0
#define RSI_BLE_ADV_FILTER_ACCEPTLIST_SCAN 1
#define RSI_BLE_ADV_FILTER_ACCEPTLIST_CONNECT 2
#define RSI_BLE_ADV_FILTER_ACCEPTLIST_BOTH 3

typedef struct rsi_ble_req_adv_s {
    uint8_t status;  // 1: enable
    uint8_t adv_type;
    uint8_t filter_type;
    uint8_t direct_addr_type;
    uint8_t direct_addr[RSI_DEV_ADDR_LEN];
    uint16_t adv_int_min;  // units of 0.625 ms
    uint16_t adv_int_max;
    uint8_t own_addr_type;
    uint8_t adv_channel_map;
} rsi_ble_req_adv_t;

// Starts connectable advertising with these parameters; advertising stops when a phone
// connects. Refused with RSI_ERROR_BLE_CMD_DISALLOWED while advertising or connected.
int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* parameters);
// The same with the stack's defaults (connectable undirected, 100 ms, all channels, anyone,
// public address).
int32_t rsi_ble_start_advertising(void);
// Refused with RSI_ERROR_BLE_CMD_DISALLOWED when not advertising.
int32_t rsi_ble_stop_advertising(void);

// ---------------------------------------------------------------------------------
// GATT database

// The stack's form of a 128-bit UUID from its canonical bytes b0..b15 (as written, most
// significant first): data1 = b0..b3, data2 = b4 b5, data3 = b6 b7 (each read
// big-endian), data4 = b9, b8, b11, b10, b15, b14, b13, b12. The stack translates it back,
// so phones see the canonical UUID.
typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

typedef struct uuid_s {
    uint8_t size;  // 2 or 16
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uuid128_t val128;
    } val;
} uuid_t;

// Attribute types the stack knows.
#define RSI_BLE_PRIMARY_SERVICE_UUID 0x2800
#define RSI_BLE_CHAR_SERV_UUID 0x2803
#define RSI_BLE_CLIENT_CHAR_UUID 0x2902
#define RSI_BLE_GAP_SERVICE_UUID 0x1800
#define RSI_BLE_GATT_SERVICE_UUID 0x1801
#define RSI_BLE_DEVICE_NAME_UUID 0x2A00
#define RSI_BLE_APPEARANCE_UUID 0x2A01

// Characteristic properties (the declaration's first byte and an attribute's `property`).
#define RSI_BLE_ATT_PROPERTY_READ 0x02
#define RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE 0x04
#define RSI_BLE_ATT_PROPERTY_WRITE 0x08
#define RSI_BLE_ATT_PROPERTY_NOTIFY 0x10
#define RSI_BLE_ATT_PROPERTY_INDICATE 0x20

// `config_bitmap` of an attribute. Chosen: the stack keeps every value itself and answers
// reads from it; no bit restricts access here, the firmware decides what a write means.
#define RSI_BLE_ATT_CONFIG_AUTH_READ 0x10

// The longest attribute value the stack keeps, sends in an event or takes in a call.
#define RSI_BLE_MAX_ATT_VALUE 240

typedef struct {
    void* serv_handler;     // the stack's reference to the service
    uint16_t start_handle;  // the service declaration's handle h; its attributes follow from h + 1
} rsi_ble_resp_add_serv_t;

// Adds a primary service after everything already in the database (the built-in GAP
// service takes handles 1-5, the GATT service 6-9); its attributes are then added at
// chosen handles above `start_handle`, before the next service is added.
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response);

typedef struct rsi_ble_req_add_att_s {
    void* serv_handler;
    uint16_t handle;  // exactly where the attribute goes
    uint16_t config_bitmap;
    uuid_t att_uuid;  // the attribute's type
    uint8_t property;
    uint16_t data_len;
    // The initial value. A characteristic declaration (type 0x2803) is written here as
    // properties, 0x00, value handle (little-endian), then the UUID in the stack's form (6 or
    // 20 bytes); the stack keeps it in the standard form (properties, handle, UUID as on the
    // air: 5 or 19 bytes). A client configuration descriptor (type 0x2902) is 2 zero bytes.
    uint8_t data[RSI_BLE_MAX_ATT_VALUE];
} rsi_ble_req_add_att_t;

int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* attribute);

typedef struct {
    uint16_t handle;
    uint16_t length;
    uint8_t value[RSI_BLE_MAX_ATT_VALUE];
} rsi_ble_resp_local_att_value_t;

// A local attribute's value in the standard form, from handle 1 up; RSI_ERROR_BLE_INVALID_HANDLE
// past the last attribute.
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* response);
// Writes a local value: reads see it at once, and a connected client whose client
// configuration enables notifications (bit 0) gets it as a notification (at most MTU - 3
// bytes of it).
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t length, const uint8_t* data);

// Sends `data` as an indication of `handle` (at most MTU - 3 bytes of it) to a client
// that enabled indications (bit 1); the confirmation event follows. RSI_ERROR_BLE_BUSY while
// an earlier indication waits for its confirmation.
int32_t rsi_ble_indicate_value(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data);
// The same as a notification, whatever the client configuration says.
int32_t rsi_ble_notify_value(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data);

// The stack never answers a client's write request by itself: the write event comes
// first, the client waits until one of these answers it (the oldest write pending).
// `type` 0: the write response.
int32_t rsi_ble_gatt_write_response(const uint8_t* address, uint8_t type);
// Answers the pending write as rsi_ble_gatt_write_response does; used when the written
// characteristic has indications enabled.
int32_t rsi_ble_indicate_confirm(const uint8_t* address);
// Answers the pending write (or any request of `opcode` on `handle`) with an ATT error.
int32_t rsi_ble_att_error_response(const uint8_t* address, uint16_t handle, uint8_t opcode,
                                   uint8_t error_code);

// ATT opcodes the error response names.
#define RSI_BLE_ATT_OPCODE_WRITE_REQUEST 0x12

// ---------------------------------------------------------------------------------
// Link

// Closes the link with the peer; the disconnection event follows.
int32_t rsi_ble_disconnect(const uint8_t* address);
// PHYs: 1 = 1M, 2 = 2M, 3 = coded. The PHY-update event follows; RSI_ERROR_BLE_CMD_DISALLOWED
// while another link procedure runs (retry later).
int32_t rsi_ble_setphy(const uint8_t* address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
// Asks for this many payload octets and µs per packet; the data-length event follows.
int32_t rsi_ble_set_data_len(const uint8_t* address, uint16_t tx_octets, uint16_t tx_time);
// How notifications and value updates are buffered: mode 1 with `count` buffers.
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* address, uint8_t buffer_mode,
                                            uint8_t buffer_count);
// Asks the client for an ATT MTU exchange with this MTU; the MTU event follows.
int32_t rsi_ble_mtu_exchange_event(const uint8_t* address, uint16_t mtu);
// Connection parameters (units: 1.25 ms, events, 10 ms); the connection-update event follows.
int32_t rsi_ble_conn_params_update(const uint8_t* address, uint16_t min_interval, uint16_t max_interval,
                                   uint16_t latency, uint16_t timeout);
// The connected peer's signal, dBm.
int32_t rsi_bt_get_rssi(const uint8_t* address, int8_t* rssi);

// What the controller is doing, as bits (0 when idle).
#define RSI_BLE_DEVICE_STATE_ADVERTISING 0x01
#define RSI_BLE_DEVICE_STATE_CONNECTED 0x02
#define RSI_BLE_DEVICE_STATE_TEST_MODE 0x04
int32_t rsi_ble_get_device_state(uint8_t* state);

// ---------------------------------------------------------------------------------
// Radio tests. A test needs a controller that neither advertises nor holds a link (else
// RSI_ERROR_BLE_CMD_DISALLOWED), and only one test runs at a time. Channel n is 2402 + 2n MHz
// (0-39).

#define RSI_BLE_TEST_CHANNEL_MAX 39
// PHYs of the direct test mode: 1 = 1M, 2 = 2M, 3 = coded S8 (125 kbit/s), 4 = coded S2 (500 kbit/s).
#define RSI_BLE_TEST_PHY_MAX 4

// Direct test mode: transmits test packets of `length` payload bytes (0-255) of the given
// payload pattern (0-7) until rsi_ble_end_test_mode.
int32_t rsi_ble_tx_test_mode(uint8_t channel, uint8_t phy, uint8_t length, uint8_t payload_type);
// Direct test mode: counts the test packets heard on the channel (`modulation` 0 standard).
int32_t rsi_ble_rx_test_mode(uint8_t channel, uint8_t phy, uint8_t modulation);
// Ends the direct test mode; `packets` gets the packets received (0 after a transmit test).
int32_t rsi_ble_end_test_mode(uint16_t* packets);

// Packet error rate tests. The PHY rates are bits: 1 = 1M, 2 = 2M, 4 = coded 125 kbit/s,
// 8 = coded 500 kbit/s.
#define RSI_BLE_PER_TRANSMIT_CMD_ID 19
#define RSI_BLE_PER_RECEIVE_CMD_ID 20
#define RSI_BLE_PER_STATS_CMD_ID 8
#define RSI_BLE_PER_ACCESS_ADDRESS 0x71764129u
// transmit_mode
#define RSI_BLE_PER_MODE_BURST 0
#define RSI_BLE_PER_MODE_CONTINUOUS 1
#define RSI_BLE_PER_MODE_CW 2
// tx_power: dBm, or the most the region allows.
#define RSI_BLE_PER_MAX_POWER 127

typedef struct {
    uint8_t cmd_ix;           // RSI_BLE_PER_TRANSMIT_CMD_ID
    uint8_t transmit_enable;  // 1 starts, 0 stops
    uint32_t access_addr;
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;  // 1: data channel
    uint8_t freq_hop_en;   // 0 none, 1 fixed, 2 random
    uint8_t ant_sel;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
    uint16_t pkt_len;  // payload bytes, 1-255
    uint8_t payload_type;
    uint8_t tx_power;
    uint8_t transmit_mode;
    uint8_t inter_pkt_gap;  // slots between bursts
} rsi_ble_per_transmit_t;

typedef struct {
    uint8_t cmd_ix;          // RSI_BLE_PER_RECEIVE_CMD_ID
    uint8_t receive_enable;  // 1 starts, 0 stops
    uint32_t access_addr;
    uint8_t ext_data_len_indication;
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t loop_back_mode;
    uint8_t freq_hop_en;
    uint8_t ant_sel;
    uint8_t duty_cycling_en;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
} rsi_ble_per_receive_t;

int32_t rsi_ble_per_transmit(const rsi_ble_per_transmit_t* request);
int32_t rsi_ble_per_receive(const rsi_ble_per_receive_t* request);

// Counts since the previous read (the processor clears them when read).
typedef struct {
    uint16_t crc_fail_cnt;
    uint16_t crc_pass_cnt;
    uint16_t tx_abort_cnt;
    uint16_t rx_drop_cnt;
    uint16_t tx_dones;
    int8_t rssi;  // dBm of the last packet heard; the noise floor when none
    uint8_t reserved;
} rsi_bt_per_stats_t;
// `command` RSI_BLE_PER_STATS_CMD_ID.
int32_t rsi_bt_per_stats(uint8_t command, rsi_bt_per_stats_t* stats);

// ---------------------------------------------------------------------------------
// Pairing

// Accepts the phone's pairing request (after the SMP-response event).
#define RSI_BLE_IO_CAPABILITY_NO_INPUT_NO_OUTPUT 3
int32_t rsi_ble_smp_pair_response(const uint8_t* address, uint8_t io_capability, uint8_t mitm);
// Refuses the phone's pairing request, or ends a pairing under way, with an SMP reason.
int32_t rsi_ble_smp_pair_failed(const uint8_t* address, uint8_t reason);
// Answers the LTK-request event. `reply_type` bit 0: a positive reply with `key` (bit 7:
// the key comes from LE Secure Connections); 0: the negative reply (no key known), `key`
// ignored and may be null.
#define RSI_BLE_LTK_REPLY_POSITIVE 0x01
#define RSI_BLE_LTK_REPLY_SC 0x80
int32_t rsi_ble_ltk_req_reply(const uint8_t* address, uint8_t reply_type, const uint8_t* key);

// ---------------------------------------------------------------------------------
// Privacy

// The local IRK: the stack's resolvable private addresses come from it, and the
// security-keys event of a new bond reports it.
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk);
int32_t rsi_ble_get_resolving_list_size(uint8_t* size);

#define RSI_BLE_RESOLVING_LIST_SIZE 8
#define RSI_BLE_ADD_TO_RESOLVE_LIST 1
#define RSI_BLE_REMOVE_FROM_RESOLVE_LIST 2
#define RSI_BLE_CLEAR_RESOLVE_LIST 3

typedef struct rsi_ble_resolvlist_s {
    uint8_t process_type;  // 1 add, 2 remove, 3 clear
    uint8_t remote_dev_addr_type;
    uint8_t remote_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t peer_irk[16];
    uint8_t local_irk[16];
} rsi_ble_resolvlist_t;

int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, const uint8_t* remote_dev_addr,
                           const uint8_t* peer_irk, const uint8_t* local_irk);
// While enabled, a phone's resolvable private address is resolved through the list to its
// identity (what the accept list and events then name); `timeout` is the period, in
// seconds, after which the stack renews its own private address.
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout);
// Mode 0 (network privacy): a peer on the list with an IRK is accepted only through its
// private addresses. Mode 1 (device privacy): its identity address is accepted too.
#define RSI_BLE_NETWORK_PRIVACY_MODE 0
#define RSI_BLE_DEVICE_PRIVACY_MODE 1
int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_addr, uint8_t mode);

// ---------------------------------------------------------------------------------
// Events

// A connection as peripheral. `dev_addr` is the phone's identity when its private
// address was resolved, else the address it connected with; `peer_resolvable_addr` is the
// private address it used (zero when none), `local_resolvable_addr` ours.
typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_resolvable_addr[RSI_DEV_ADDR_LEN];
    uint8_t peer_resolvable_addr[RSI_DEV_ADDR_LEN];
    uint8_t role;  // 1: peripheral
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t supervision_timeout;
    uint8_t master_clock_accuracy;
    uint16_t status;  // 0: connected
} rsi_ble_event_enhance_conn_status_t;

// The legacy connection report (the same connection, without the private addresses).
typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t status;
} rsi_ble_event_conn_status_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t status;
    uint8_t TxPhy;
    uint8_t RxPhy;
} rsi_ble_event_phy_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_conn_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;

// Feature byte 0 bit 5: data length extension; byte 1 bit 0: the 2M PHY.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t remote_features[8];
} rsi_ble_event_remote_features_t;

// The stack has transmit buffers again after running out.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t available_buf_count;
} rsi_ble_event_le_dev_buf_ind_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t remote_dev_addr_type;
    uint16_t remote_min_interval;
    uint16_t remote_max_interval;
    uint16_t latency;
    uint16_t timeout;
} rsi_ble_event_remote_conn_param_req_t;

typedef struct {
    uint8_t event_type;
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    int8_t rssi;
    uint8_t adv_data_len;
    uint8_t adv_data[RSI_BLE_ADV_DATA_MAX];
} rsi_ble_event_adv_report_t;

typedef struct {
    uint8_t event_type;
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t directed_addr_type;
    uint8_t directed_addr[RSI_DEV_ADDR_LEN];
    int8_t rssi;
} rsi_ble_event_directedadv_report_t;

// `pkt_type` of a GATT write event.
#define RSI_BLE_WRITE_CMD_EVENT 1      // a write without response
#define RSI_BLE_WRITE_REQUEST_EVENT 2  // a write request: answer it (rsi_ble_gatt_write_response)
#define RSI_BLE_NOTIFICATION_EVENT 3   // a notification from a server (client role)
#define RSI_BLE_INDICATION_EVENT 4     // an indication from a server (client role)

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t pkt_type;
    uint16_t handle;
    uint16_t length;
    uint8_t att_value[RSI_BLE_MAX_ATT_VALUE];
} rsi_ble_event_write_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t mtu_size;  // the ATT MTU both sides now use
} rsi_ble_event_mtu_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t handle;
} rsi_ble_set_att_resp_t;

// Client-role responses the firmware only logs.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t handle;
    uint8_t opcode;
    uint8_t error;
} rsi_ble_event_error_resp_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t handle;
    uint16_t offset;
    uint16_t length;
    uint8_t att_value[RSI_BLE_MAX_ATT_VALUE];
} rsi_ble_event_prepare_write_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t exeflag;
} rsi_ble_execute_write_t;

typedef struct {
    uint8_t num_of_services;
    uint8_t reserved[3];
} rsi_ble_resp_char_services_t;

typedef struct {
    uint8_t num_of_att;
    uint8_t reserved[3];
} rsi_ble_resp_att_descs_t;

// The phone asks to pair (its Pairing Request); answer with rsi_ble_smp_pair_response.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t io_capability;
    uint8_t oob_data;
    uint8_t auth_req;  // bit 0: bonding, bit 2: MITM, bit 3: secure connections
    uint8_t min_req_key_size;
    uint8_t ini_key_distribution;
    uint8_t resp_key_distribution;
} rsi_bt_event_smp_resp_t;

// The peer asks for security (its Security Request; central role only, logged).
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t auth_req;
} rsi_bt_event_smp_req_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_passkey_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t passkey[6];
} rsi_bt_event_smp_passkey_display_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint32_t passkey;
} rsi_bt_event_sc_passkey_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_failed_t;

// The link is encrypted: 36 bytes, stored whole by the firmware.
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t enabled;
    uint8_t sc_enable;
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
    uint8_t pad;
} rsi_bt_event_encryption_enabled_t;
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36);

// A bonded phone starts encryption: answer with rsi_ble_ltk_req_reply.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t dev_addr_type;
} rsi_bt_event_le_ltk_request_t;

// The keys of a new bond: 80 bytes, stored whole by the firmware. `local_irk` is the IRK
// the stack gave the phone, `remote_irk` the phone's (zero when it has none).
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_irk[16];
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80);

// The pairing method both sides settled on (LE Secure Connections).
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t method;  // 0: Just Works
} rsi_bt_event_sc_method_t;

// ---------------------------------------------------------------------------------
// Callback registration. Each call replaces the whole set of its group; a null entry
// means the event is dropped. Registration is allowed before the processor is up.

typedef struct {
    void (*adv_report)(rsi_ble_event_adv_report_t* event);
    void (*connect)(rsi_ble_event_conn_status_t* event);
    void (*disconnect)(rsi_ble_event_disconnect_t* event, uint16_t reason);
    void (*phy_update)(uint16_t status, rsi_ble_event_phy_update_t* event);
    void (*data_length_update)(uint16_t status, rsi_ble_event_data_length_update_t* event);
    void (*enhance_conn_status)(rsi_ble_event_enhance_conn_status_t* event);
    void (*directed_adv_report)(rsi_ble_event_directedadv_report_t* event);
    void (*conn_update_complete)(rsi_ble_event_conn_update_t* event, uint16_t status);
    void (*remote_conn_params_request)(rsi_ble_event_remote_conn_param_req_t* event, uint16_t status);
} rsi_ble_gap_callbacks_t;
int32_t rsi_ble_gap_register_callbacks(const rsi_ble_gap_callbacks_t* callbacks);

typedef struct {
    void (*remote_features)(rsi_ble_event_remote_features_t* event);
    void (*more_data_request)(rsi_ble_event_le_dev_buf_ind_t* event);
} rsi_ble_gap_extended_callbacks_t;
int32_t rsi_ble_gap_extended_register_callbacks(const rsi_ble_gap_extended_callbacks_t* callbacks);

typedef struct {
    void (*smp_request)(rsi_bt_event_smp_req_t* event);
    void (*smp_response)(rsi_bt_event_smp_resp_t* event);
    void (*smp_passkey)(rsi_bt_event_smp_passkey_t* event);
    void (*smp_failed)(uint16_t status, rsi_bt_event_smp_failed_t* event);
    void (*encrypt_started)(uint16_t status, rsi_bt_event_encryption_enabled_t* event);
    void (*smp_passkey_display)(rsi_bt_event_smp_passkey_display_t* event);
    void (*sc_passkey)(rsi_bt_event_sc_passkey_t* event);
    void (*le_ltk_request)(rsi_bt_event_le_ltk_request_t* event);
    void (*le_security_keys)(rsi_bt_event_le_security_keys_t* event);
    void (*cli_smp_response)(rsi_bt_event_smp_resp_t* event);
    void (*sc_method)(rsi_bt_event_sc_method_t* event);
} rsi_ble_smp_callbacks_t;
int32_t rsi_ble_smp_register_callbacks(const rsi_ble_smp_callbacks_t* callbacks);

typedef struct {
    void (*char_services_response)(uint16_t status, rsi_ble_resp_char_services_t* response);
    void (*att_desc_response)(uint16_t status, rsi_ble_resp_att_descs_t* response);
    void (*write)(uint16_t event_id, rsi_ble_event_write_t* event);
    void (*prepare_write)(uint16_t event_id, rsi_ble_event_prepare_write_t* event);
    void (*execute_write)(uint16_t event_id, rsi_ble_execute_write_t* event);
    void (*mtu)(rsi_ble_event_mtu_t* event);
    void (*error_response)(uint16_t event_id, rsi_ble_event_error_resp_t* event);
    // `status` 0: the client confirmed the indication.
    void (*indication_confirmation)(uint16_t status, rsi_ble_set_att_resp_t* event);
} rsi_ble_gatt_callbacks_t;
int32_t rsi_ble_gatt_register_callbacks(const rsi_ble_gatt_callbacks_t* callbacks);
