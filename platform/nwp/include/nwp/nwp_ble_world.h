// The air around the network processor's BLE controller, as centrals (the bench's phones,
// tests) see it: the device's advertising, one link at a time, GATT requests answered by
// the device's GATT server, pairing, encryption and the link procedures. Every call runs
// in host context on the simulated CPU (an engine event, the bench's inbox, or a test
// inside EngineHostScope); answers come back later, on the central's callbacks, in
// host context, after the air time a real link would take.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Six bytes, least significant first, as the SDK has them.
using NwpBleAddress = std::array<std::uint8_t, 6>;
using NwpBleKey = std::array<std::uint8_t, 16>;
using NwpBleBytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kNwpBleAddressPublic = 0;
constexpr std::uint8_t kNwpBleAddressRandom = 1;

// Chosen timings of the air: the connection interval every exchange waits for, and how long
// a central waits for an advertiser that ignores its connection request.
constexpr std::uint32_t kNwpBleConnectionIntervalMs = 30;
constexpr std::uint32_t kNwpBleConnectTimeoutMs = 5000;
// ATT and SMP give up on a transaction after 30 s.
constexpr std::uint32_t kNwpBleTransactionTimeoutMs = 30000;
// Chosen: the largest ATT MTU the device's server takes.
constexpr std::uint16_t kNwpBleServerMtu = 517;
constexpr std::uint16_t kNwpBleDefaultMtu = 23;

// What a scanner hears from the device.
struct NwpBleAdvertisement {
    NwpBleAddress address{};
    std::uint8_t address_type = kNwpBleAddressPublic;
    NwpBleBytes data;
    NwpBleBytes scan_response;       // empty when the device gives none to this scanner
    std::uint16_t interval_min = 0;  // units of 0.625 ms
    std::uint16_t interval_max = 0;
    std::uint8_t filter_policy = 0;
};

// A central as the device's link layer sees it.
struct NwpBleCentralIdentity {
    NwpBleAddress identity{};  // public or static random
    std::uint8_t identity_type = kNwpBleAddressPublic;
    std::optional<NwpBleKey> irk;  // present: it connects with resolvable private addresses
    // Feature bytes as the remote-features event gives them (byte 0 bit 5 DLE, byte 1 bit 0 2M).
    std::array<std::uint8_t, 8> features{};
    std::uint16_t max_octets = 251;  // data length it supports both ways
};

// A resolvable private address from `irk`, with `prand`'s low 22 bits as its random part.
NwpBleAddress nwp_ble_make_rpa(const NwpBleKey& irk, std::uint32_t prand);
// Whether `address` is a resolvable private address made from `irk`.
bool nwp_ble_rpa_matches(const NwpBleKey& irk, const NwpBleAddress& address);
// "AA:BB:CC:DD:EE:FF", most significant byte first.
std::string nwp_ble_format_address(const NwpBleAddress& address);

// One attribute of a discovered database, in the standard form a client reads.
struct NwpBleAttribute {
    std::uint16_t handle = 0;
    NwpBleBytes type;  // the attribute type's UUID as on the air (2 or 16 bytes, little-endian)
    NwpBleBytes value;
};

// The result of a GATT request. `att_error` 0 means success.
struct NwpBleAttResult {
    std::uint8_t att_error = 0;
    bool timed_out = false;                   // no answer within the transaction timeout
    NwpBleBytes value;                        // read
    std::vector<NwpBleAttribute> attributes;  // discovery: every attribute in handle order
};

// Pairing as the central asks for it (its Pairing Request), always Just Works here.
struct NwpBlePairingRequest {
    bool bonding = true;
    bool secure_connections = true;
};

// What a bonded central keeps of the device.
struct NwpBleBond {
    NwpBleKey ltk{};
    std::uint16_t ediv = 0;
    std::array<std::uint8_t, 8> rand{};
    bool secure_connections = true;
    NwpBleKey device_irk{};  // resolves the device's private addresses
    NwpBleAddress device_identity{};
    std::uint8_t device_identity_type = kNwpBleAddressPublic;
};

// The central's side of a link: the device's answers and events. Each runs in host context.
class NwpBleCentral {
   public:
    virtual ~NwpBleCentral() = default;
    virtual NwpBleCentralIdentity identity() const = 0;
    // The link is up (`address` what the device advertised with), or the device never answered.
    virtual void on_connected(const NwpBleAddress& address) = 0;
    virtual void on_connect_failed() = 0;
    virtual void on_disconnected(std::uint8_t reason) = 0;
    // The answer to the pending GATT request.
    virtual void on_att_result(const NwpBleAttResult& result) = 0;
    virtual void on_mtu(std::uint16_t mtu) = 0;
    virtual void on_notification(std::uint16_t handle, const NwpBleBytes& value) = 0;
    virtual void on_indication(std::uint16_t handle, const NwpBleBytes& value) = 0;
    virtual void on_data_length(std::uint16_t tx_octets, std::uint16_t rx_octets) = 0;
    virtual void on_phy(std::uint8_t tx_phy, std::uint8_t rx_phy) = 0;
    // Pairing: the device accepted and the link is encrypted (`bond` set when both bond), or it
    // failed with an SMP reason.
    virtual void on_paired(const std::optional<NwpBleBond>& bond) = 0;
    virtual void on_pairing_failed(std::uint8_t reason) = 0;
    // Encryption with a stored bond: on, or refused (the device has no such key).
    virtual void on_encrypted(bool ok) = 0;
};

// What the device advertises to `scanner` now; nothing while it does not advertise.
std::optional<NwpBleAdvertisement> nwp_ble_world_advertisement(const NwpBleCentral& scanner);

// Connects with `address` (its identity or a private address of it); answers on_connected or,
// after kNwpBleConnectTimeoutMs, on_connect_failed. The central must stay alive until
// on_disconnected or on_connect_failed, or until it leaves (nwp_ble_world_forget_central).
void nwp_ble_world_connect(NwpBleCentral& central, const NwpBleAddress& address, std::uint8_t address_type);
// The central drops the link (reason 0x13 as the device sees it); on_disconnected follows.
void nwp_ble_world_disconnect(NwpBleCentral& central);
// The central is gone (destroyed, out of range): any link ends without telling it.
void nwp_ble_world_forget_central(NwpBleCentral& central);

enum class NwpBleRequest : std::uint8_t { Discover, Read, Write, WriteCommand };
// One GATT request; one at a time per link (on_att_result answers; a write command has none).
// Returns false when the link is down or a request is still pending.
bool nwp_ble_world_request(NwpBleCentral& central, NwpBleRequest request, std::uint16_t handle = 0,
                           const NwpBleBytes& value = {});
bool nwp_ble_world_exchange_mtu(NwpBleCentral& central, std::uint16_t client_mtu);
// The central confirms the indication it got last.
bool nwp_ble_world_confirm_indication(NwpBleCentral& central);
bool nwp_ble_world_set_data_length(NwpBleCentral& central, std::uint16_t octets);
bool nwp_ble_world_set_phy(NwpBleCentral& central, std::uint8_t phy);
bool nwp_ble_world_pair(NwpBleCentral& central, const NwpBlePairingRequest& request);
// Encryption with a stored bond (a bonded reconnect).
bool nwp_ble_world_encrypt(NwpBleCentral& central, const NwpBleBond& bond);

// Faults: the next `count` indications answer busy (-39); the next `count` PHY requests
// answer "command disallowed" (0x4E0C).
void nwp_ble_world_busy_indications(std::uint32_t count);
void nwp_ble_world_disallow_setphy(std::uint32_t count);

// What the controller holds, for tests and the bench.
struct NwpBleState {
    bool up = false;
    bool advertising = false;
    bool connected = false;
    std::optional<NwpBleAdvertisement> advertisement;  // as an outsider hears it
    std::string name;                                  // GAP device name
    std::vector<NwpBleAddress> accept_list;
    std::vector<NwpBleAddress> resolving_list;  // identities
    bool resolution_enabled = false;
    NwpBleKey local_irk{};
    std::uint16_t mtu = kNwpBleDefaultMtu;
    std::uint8_t tx_phy = 1;
    std::uint16_t tx_octets = 27;
    bool encrypted = false;
    std::uint16_t pending_write_handle = 0;  // a client write waiting for the firmware's answer
    bool indication_pending = false;
};
NwpBleState nwp_ble_world_state();
// The device's database as a client discovers it.
std::vector<NwpBleAttribute> nwp_ble_world_database();
