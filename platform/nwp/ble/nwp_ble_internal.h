// The BLE controller's state, shared by its parts: the controller (advertising, links, link
// procedures), the GATT server and the security manager. Internal to the stand-in. Every
// function here runs in host context on the simulated CPU (the SDK calls enter it through
// EngineHostScope), so the state needs no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "nwp/nwp_ble_test_world.h"
#include "nwp/nwp_ble_world.h"
#include "rsi_ble.h"

struct NwpBleAttr {
    std::uint16_t handle = 0;
    NwpBleBytes type;  // as on the air: 2 or 16 bytes, little-endian
    std::uint8_t property = 0;
    std::uint16_t config = 0;
    NwpBleBytes value;  // the standard form
    std::size_t service = 0;
};

struct NwpBleService {
    std::uint16_t start = 0;
    std::uintptr_t handler = 0;
};

struct NwpBleResolvingEntry {
    std::uint8_t type = 0;
    NwpBleAddress identity{};
    NwpBleKey peer_irk{};
    NwpBleKey local_irk{};
    std::uint8_t privacy_mode = RSI_BLE_NETWORK_PRIVACY_MODE;
};

enum class NwpBleSmp : std::uint8_t {
    Idle,
    AwaitingPairResponse,  // the SMP-response event went out; the firmware has not answered
    Pairing,               // keys being made
    AwaitingLtk,           // the LTK-request event went out
};

struct NwpBleLink {
    std::uint32_t generation = 0;  // steps scheduled for an older link do nothing
    NwpBleCentral* central = nullptr;
    NwpBleCentralIdentity peer;
    NwpBleAddress address{};  // what the events name: the identity when resolved
    std::uint8_t address_type = 0;
    NwpBleAddress private_address{};  // the private address it used, zero when none
    NwpBleAddress local_address{};    // what the device advertised with
    std::uint16_t mtu = kNwpBleDefaultMtu;
    bool mtu_exchanged = false;
    std::uint8_t tx_phy = 1;
    std::uint8_t rx_phy = 1;
    std::uint16_t tx_octets = 27;
    std::uint16_t rx_octets = 27;
    SimTime procedure_busy_until = 0;  // one link-layer procedure at a time
    std::map<std::uint16_t, std::uint16_t> cccd;
    bool request_pending = false;                // a client request not yet answered
    std::optional<std::uint16_t> write_pending;  // ... a write waiting for the firmware's answer
    std::uint32_t request_serial = 0;
    bool indication_pending = false;
    std::uint16_t indication_handle = 0;
    std::uint32_t indication_serial = 0;
    bool encrypted = false;
    NwpBleSmp smp = NwpBleSmp::Idle;
    std::uint32_t smp_serial = 0;
    NwpBlePairingRequest pairing;
    NwpBleBond bond;  // the bond offered for encryption (AwaitingLtk)
};

struct NwpBleController {
    bool up = false;
    rsi_ble_gap_callbacks_t gap{};
    rsi_ble_gap_extended_callbacks_t gap_extended{};
    rsi_ble_smp_callbacks_t smp{};
    rsi_ble_gatt_callbacks_t gatt{};

    std::string name;
    NwpBleAddress public_address{};
    std::optional<NwpBleAddress> random_address;

    NwpBleBytes adv_data;
    NwpBleBytes scan_response;
    bool advertising = false;
    rsi_ble_req_adv_t adv{};
    NwpBleAddress adv_address{};
    std::uint8_t adv_address_type = 0;
    SimTime own_rpa_made = 0;
    std::optional<NwpBleAddress> own_rpa;

    std::vector<std::pair<NwpBleAddress, std::uint8_t>> accept_list;
    std::vector<NwpBleResolvingEntry> resolving_list;
    bool resolution_enabled = false;
    std::uint16_t rpa_timeout_s = 900;
    NwpBleKey local_irk{};
    std::uint8_t notify_buffer_mode = 0;
    std::uint8_t notify_buffer_count = 0;

    std::vector<NwpBleAttr> attributes;  // by handle
    std::vector<NwpBleService> services;

    std::optional<NwpBleLink> link;
    std::uint32_t generations = 0;
    std::vector<NwpBleCentral*> connecting;

    std::uint32_t busy_indications = 0;
    std::uint32_t disallowed_setphy = 0;
    EngineRandom random{0};
};

NwpBleController& nwp_ble();

// Boot and shutdown (also called by the processor's boot).
void nwp_ble_boot();
void nwp_ble_shutdown();

// Random bytes of the controller's own stream (keys, private addresses), from the seed.
void nwp_ble_random(std::uint8_t* out, std::size_t size);

// Runs `step` after `intervals` connection intervals, if the link of `generation` still stands.
void nwp_ble_after(std::uint32_t intervals, std::uint32_t generation, std::function<void()> step);
SimTime nwp_ble_interval();
// The link with `address` (the identity or private address it uses), or null.
NwpBleLink* nwp_ble_link_for(const std::uint8_t* address);
NwpBleLink* nwp_ble_link_of(const NwpBleCentral& central);
// Ends the link: events to the firmware and the central, waits released.
void nwp_ble_link_down(std::uint8_t reason_for_firmware, std::uint8_t reason_for_central, bool tell_central);

// Delivers an event to the firmware in driver context: `deliver` runs there with the
// registered callbacks.
void nwp_ble_post(std::function<void(const NwpBleController&)> deliver);

// GATT server (nwp_ble_gatt.cpp).
void nwp_ble_gatt_reset();
const NwpBleAttr* nwp_ble_gatt_find(std::uint16_t handle);
int32_t nwp_ble_gatt_add_service(const uuid_t& uuid, rsi_ble_resp_add_serv_t& response);
int32_t nwp_ble_gatt_add_attribute(const rsi_ble_req_add_att_t& attribute);
int32_t nwp_ble_gatt_get_value(std::uint16_t handle, rsi_ble_resp_local_att_value_t& response);
int32_t nwp_ble_gatt_set_value(std::uint16_t handle, const std::uint8_t* data, std::uint16_t length);
void nwp_ble_gatt_set_device_name(const std::string& name);
int32_t nwp_ble_gatt_send(const std::uint8_t* address, std::uint16_t handle, const std::uint8_t* data,
                          std::uint16_t length, bool indicate);
int32_t nwp_ble_gatt_answer_write(const std::uint8_t* address, std::uint8_t att_error);
bool nwp_ble_gatt_request(NwpBleLink& link, NwpBleRequest request, std::uint16_t handle,
                          const NwpBleBytes& value);
bool nwp_ble_gatt_confirm(NwpBleLink& link);
// The stack's 128-bit form and the canonical order, both ways.
NwpBleBytes nwp_ble_uuid_on_air(const uuid_t& uuid);
uuid128_t nwp_ble_uuid128_from_canonical(const std::uint8_t canonical[16]);

// The SDK calls' model side (nwp_ble_controller.cpp, nwp_ble_smp.cpp); arguments checked.
int32_t nwp_ble_set_name(const char* name);
int32_t nwp_ble_get_name(rsi_bt_resp_get_local_name_t& response);
int32_t nwp_ble_set_random_address(const std::uint8_t* address);
int32_t nwp_ble_set_adv_data(const std::uint8_t* data, std::uint16_t length, bool scan_response);
int32_t nwp_ble_acceptlist_clear();
int32_t nwp_ble_acceptlist_add(const std::uint8_t* address, std::uint8_t type);
int32_t nwp_ble_start_advertising(const rsi_ble_req_adv_t& parameters);
int32_t nwp_ble_stop_advertising();
int32_t nwp_ble_disconnect(const std::uint8_t* address);
int32_t nwp_ble_setphy(const std::uint8_t* address, std::uint8_t tx_phy, std::uint8_t rx_phy);
int32_t nwp_ble_set_data_len(const std::uint8_t* address, std::uint16_t octets, std::uint16_t time);
int32_t nwp_ble_set_notify_buffers(const std::uint8_t* address, std::uint8_t mode, std::uint8_t count);
int32_t nwp_ble_mtu_exchange(const std::uint8_t* address, std::uint16_t mtu);
int32_t nwp_ble_conn_params(const std::uint8_t* address, std::uint16_t min_interval,
                            std::uint16_t max_interval, std::uint16_t latency, std::uint16_t timeout);
int32_t nwp_ble_rssi(const std::uint8_t* address, std::int8_t& rssi);
int32_t nwp_ble_set_local_irk(const std::uint8_t* irk);
int32_t nwp_ble_resolvlist(std::uint8_t process, std::uint8_t type, const std::uint8_t* address,
                           const std::uint8_t* peer_irk, const std::uint8_t* local_irk);
int32_t nwp_ble_set_resolution(std::uint8_t enable, std::uint16_t timeout);
int32_t nwp_ble_set_privacy_mode(std::uint8_t type, const std::uint8_t* address, std::uint8_t mode);

// Security manager and privacy (nwp_ble_smp.cpp).
bool nwp_ble_smp_pair(NwpBleLink& link, const NwpBlePairingRequest& request);
int32_t nwp_ble_smp_pair_response(const std::uint8_t* address);
int32_t nwp_ble_smp_pair_failed(const std::uint8_t* address, std::uint8_t reason);
bool nwp_ble_smp_encrypt(NwpBleLink& link, const NwpBleBond& bond);
int32_t nwp_ble_smp_ltk_reply(const std::uint8_t* address, std::uint8_t reply_type, const std::uint8_t* key);
// The identity behind `address` when the resolving list resolves it.
const NwpBleResolvingEntry* nwp_ble_resolve(const NwpBleAddress& address, std::uint8_t type);

// Radio tests and injected failures (nwp_ble_test_mode.cpp).
std::optional<std::int32_t> nwp_ble_take_failure(NwpBleCall call);
bool nwp_ble_test_running();
void nwp_ble_near_forget(const NwpBleCentral& central);
int32_t nwp_ble_test_transmit(std::uint8_t channel, std::uint8_t phy, std::uint8_t length,
                              std::uint8_t payload_type);
int32_t nwp_ble_test_receive(std::uint8_t channel, std::uint8_t phy, std::uint8_t modulation);
int32_t nwp_ble_test_end(std::uint16_t& packets);
int32_t nwp_ble_test_per_transmit(const rsi_ble_per_transmit_t& request);
int32_t nwp_ble_test_per_receive(const rsi_ble_per_receive_t& request);
int32_t nwp_ble_test_per_stats(std::uint8_t command, rsi_bt_per_stats_t& stats);
