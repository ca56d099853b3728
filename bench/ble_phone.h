// A phone near the board, doing what a phone app does with the device: scan and read the
// advertising, connect (with its identity or a resolvable private address), exchange the
// MTU, set data length and PHY, pair (bonding or not) and keep or forget the bond, discover
// the GATT database, read, write (waiting for the device's answer), subscribe, take
// notifications and indications (confirming them or not), and disconnect at any moment.
//
// Everything runs in host context on the simulated CPU (an engine event, the bench's
// console, a test's engine_post). Operations start an exchange and return at once; what
// comes back is recorded as events (`events()`) and in the phone's state, in virtual time.
// An operation refused at once returns false and says why in `error()`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ble_advertising.h"
#include "engine/engine.h"
#include "nwp/nwp_ble_world.h"

struct BlePhoneConfig {
    std::string name;
    NwpBleAddress identity{};  // derived from the name when all zero
    std::uint8_t identity_type = kNwpBleAddressPublic;
    // Connects with a fresh resolvable private address each time and hands its IRK out when
    // bonding.
    bool privacy = false;
    bool data_length_extension = true;
    bool phy_2m = true;
    bool bonding = true;  // pair() asks to bond
    bool secure_connections = true;
    bool confirm_indications = true;
    // With a bond, start encryption as soon as the link is up (as phones do on reconnection).
    bool encrypt_on_connect = true;
};

enum class BlePhoneEventKind : std::uint8_t {
    Connected,
    ConnectFailed,
    Disconnected,
    Mtu,
    DataLength,
    Phy,
    Paired,
    PairingFailed,
    Encrypted,
    EncryptionRefused,
    Discovered,
    ReadDone,
    WriteDone,  // the device answered the write (`code` 0) or refused it (`code` the ATT error)
    RequestTimedOut,
    Notification,
    Indication,
};

struct BlePhoneEvent {
    SimTime time = 0;
    BlePhoneEventKind kind{};
    std::uint16_t handle = 0;
    std::uint32_t code = 0;  // ATT error, disconnection or SMP reason, MTU ...
    NwpBleBytes value;
    std::string text;  // the event as a line
};

struct BlePhoneCharacteristic {
    std::string uuid;  // "2A00" or canonical "6E400002-B5A3-F393-E0A9-E50E24DCCA9E"
    std::uint16_t declaration_handle = 0;
    std::uint16_t value_handle = 0;
    std::uint8_t properties = 0;
    std::uint16_t cccd_handle = 0;  // 0: none
};

struct BlePhoneService {
    std::string uuid;
    std::uint16_t start_handle = 0;
    std::uint16_t end_handle = 0;
    std::vector<BlePhoneCharacteristic> characteristics;
};

struct BlePhoneScan {
    NwpBleAdvertisement advertisement;
    BleAdvertisingReport report;
    // The device's identity, when the advertising address is a private address this phone can
    // resolve with a bond's IRK.
    std::optional<NwpBleAddress> resolved_identity;
};

// The UUID of an attribute as on the air, as text.
std::string ble_phone_uuid_text(const NwpBleBytes& on_air);

class BlePhone final : public NwpBleCentral {
   public:
    explicit BlePhone(BlePhoneConfig config);
    ~BlePhone() override;
    BlePhone(const BlePhone&) = delete;
    BlePhone& operator=(const BlePhone&) = delete;

    const BlePhoneConfig& config() const { return config_; }
    const std::string& name() const { return config_.name; }

    // Operations.
    std::optional<BlePhoneScan> scan();
    bool connect();
    bool disconnect();
    bool exchange_mtu(std::uint16_t mtu);
    bool set_data_length(std::uint16_t octets);
    bool set_phy(std::uint8_t phy);
    bool pair();
    bool pair(bool bonding);
    // Drops the phone's bond (the device keeps its own).
    void forget();
    bool discover();
    bool read(std::uint16_t handle);
    bool write(std::uint16_t handle, const NwpBleBytes& value);
    bool write_command(std::uint16_t handle, const NwpBleBytes& value);
    // Writes the client configuration of the characteristic whose value (or descriptor) is at
    // `handle`: 0x0001 notify, 0x0002 indicate, 0 off.
    bool subscribe(std::uint16_t handle, std::uint16_t value);
    bool confirm_indication();
    void set_confirm_indications(bool confirm) { config_.confirm_indications = confirm; }
    // The phone's bond, as it would come back after a restart of the bench.
    void set_bond(const std::optional<NwpBleBond>& bond) { bond_ = bond; }

    // State.
    bool connected() const { return connected_; }
    bool connecting() const { return connecting_; }
    bool request_pending() const { return pending_ != Pending::None; }
    bool encrypted() const { return encrypted_; }
    bool pairing() const { return pairing_; }
    std::uint16_t mtu() const { return mtu_; }
    const std::optional<NwpBleBond>& bond() const { return bond_; }
    const std::vector<BlePhoneService>& services() const { return services_; }
    // The value handle (or client configuration handle) of the first characteristic with
    // this UUID after discovery; 0 when there is none.
    std::uint16_t value_handle(const std::string& uuid) const;
    std::uint16_t cccd_handle(const std::string& uuid) const;
    const BlePhoneCharacteristic* characteristic(std::uint16_t handle) const;
    const NwpBleBytes& last_read() const { return last_read_; }
    std::optional<std::uint8_t> last_write_error() const { return last_write_error_; }
    // The address it used last (its identity or a private address).
    const NwpBleAddress& own_address() const { return own_address_; }
    const std::string& error() const { return error_; }

    const std::vector<BlePhoneEvent>& events() const { return events_; }
    std::size_t count(BlePhoneEventKind kind) const;
    const BlePhoneEvent* last(BlePhoneEventKind kind) const;
    // Called with every event as it happens (the bench prints them).
    void set_listener(std::function<void(const BlePhone&, const BlePhoneEvent&)> listener) {
        listener_ = std::move(listener);
    }

    // NwpBleCentral
    NwpBleCentralIdentity identity() const override;
    void on_connected(const NwpBleAddress& address) override;
    void on_connect_failed() override;
    void on_disconnected(std::uint8_t reason) override;
    void on_att_result(const NwpBleAttResult& result) override;
    void on_mtu(std::uint16_t mtu) override;
    void on_notification(std::uint16_t handle, const NwpBleBytes& value) override;
    void on_indication(std::uint16_t handle, const NwpBleBytes& value) override;
    void on_data_length(std::uint16_t tx_octets, std::uint16_t rx_octets) override;
    void on_phy(std::uint8_t tx_phy, std::uint8_t rx_phy) override;
    void on_paired(const std::optional<NwpBleBond>& bond) override;
    void on_pairing_failed(std::uint8_t reason) override;
    void on_encrypted(bool ok) override;

   private:
    enum class Pending : std::uint8_t { None, Discover, Read, Write };

    bool refuse(const std::string& why);
    bool ready(const char* what);
    void record(BlePhoneEventKind kind, std::string text, std::uint16_t handle = 0, std::uint32_t code = 0,
                NwpBleBytes value = {});
    void parse_database(const std::vector<NwpBleAttribute>& attributes);

    BlePhoneConfig config_;
    NwpBleKey irk_{};
    EngineRandom random_;
    bool connecting_ = false;
    bool connected_ = false;
    bool encrypted_ = false;
    bool pairing_ = false;
    std::uint16_t mtu_ = kNwpBleDefaultMtu;
    NwpBleAddress own_address_{};
    std::optional<NwpBleBond> bond_;
    Pending pending_ = Pending::None;
    std::uint16_t pending_handle_ = 0;
    std::vector<BlePhoneService> services_;
    NwpBleBytes last_read_;
    std::optional<std::uint8_t> last_write_error_;
    std::string error_;
    std::vector<BlePhoneEvent> events_;
    std::function<void(const BlePhone&, const BlePhoneEvent&)> listener_;
};
