/*
 * Simulates a phone acting as a central against the board through the nwp_ble_world_* calls.
 * Methods such as connect, pair, read and write check local state, hand the request to the world,
 * and return false with a stored error text when they refuse. The world answers later through the
 * on_* callbacks, which update the link state and append a timestamped BlePhoneEvent, passing it
 * to the listener if one is set. At most one ATT request (discover, read or write) waits at a
 * time, tracked in pending_ and pending_handle_ until on_att_result. A bond kept from pairing is
 * used to encrypt later links and to resolve private addresses in scans.
 */
#include "ble_phone.h"

#include "nwp/nwp_ble_test_world.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Chosen: the phone's own random stream and identity come from its name and the run's seed, so a
// scenario gives the same phone every run.
std::uint64_t name_seed(const std::string& name) {
    std::uint64_t hash = 1469598103934665603ull;
    // Folds each name byte into the hash by xor then multiply, so every character of the name
    // changes the seed.
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string hex_bytes(const NwpBleBytes& bytes) {
    std::string text;
    char byte[4];
    for (auto b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        text += byte;
    }
    // An empty value prints as "(empty)" rather than nothing, so event text never ends in a bare
    // colon.
    return text.empty() ? "(empty)" : text;
}

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string hex8(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::uint16_t le16(const NwpBleBytes& bytes, std::size_t at) {
    // The byte at at is the low half; the caller must make sure at + 1 is in range.
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

std::string ble_phone_uuid_text(const NwpBleBytes& on_air) {
    char text[40];
    // A 2-byte UUID is stored low byte first and printed as four hex digits, e.g. bytes 00 28 give
    // "2800"; a 16-byte UUID is printed from its last byte back; any other size gives "?".
    if (on_air.size() == 2) {
        std::snprintf(text, sizeof text, "%04X", le16(on_air, 0));
        return text;
    }
    if (on_air.size() != 16) return "?";
    std::string out;
    for (int i = 15; i >= 0; i--) {
        std::snprintf(text, sizeof text, "%02X", on_air[static_cast<std::size_t>(i)]);
        out += text;
        // Dashes after bytes 12, 10, 8 and 6 split the 32 digits into groups of 8-4-4-4-12.
        if (i == 12 || i == 10 || i == 8 || i == 6) out += "-";
    }
    return out;
}

BlePhone::BlePhone(BlePhoneConfig config)
    : config_(std::move(config)), random_(name_seed(config_.name) ^ engine_config().seed) {
    // An identity equal to a default-constructed address is replaced by bytes from random_; a
    // configured identity is kept as given.
    if (config_.identity == NwpBleAddress{}) {
        random_.fill(config_.identity.data(), config_.identity.size());
        // A static random identity has its two top bits set.
        if (config_.identity_type == kNwpBleAddressRandom) config_.identity[5] |= 0xC0;
    }
    // The IRK is drawn after any identity bytes, so it too repeats for the same name and seed;
    // identity() hands it to the device only when privacy is on.
    random_.fill(irk_.data(), irk_.size());
    own_address_ = config_.identity;
    // Near the board from now on: the board's receive tests hear its traffic.
    nwp_ble_world_near(*this);
}

BlePhone::~BlePhone() {
    nwp_ble_world_forget_central(*this);
}

// Stores why in error_ and returns false, so each refusing method can end with return refuse(...).
bool BlePhone::refuse(const std::string& why) {
    error_ = why;
    return false;
}

bool BlePhone::ready(const char* what) {
    // Precondition for ATT requests: a live link and no request still waiting, since pending_ and
    // pending_handle_ can hold just one request.
    if (!connected_) return refuse(std::string("cannot ") + what + ": not connected (connect first)");
    if (pending_ != Pending::None)
        return refuse(std::string("cannot ") + what +
                      ": an earlier request still waits for the device's answer");
    return true;
}

void BlePhone::record(BlePhoneEventKind kind, std::string text, std::uint16_t handle, std::uint32_t code,
                      NwpBleBytes value) {
    // The event is appended before the listener runs, so the listener already sees it through
    // count() and last().
    events_.push_back({engine_now(), kind, handle, code, std::move(value), std::move(text)});
    if (listener_) listener_(*this, events_.back());
}

std::size_t BlePhone::count(BlePhoneEventKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [kind](const auto& e) { return e.kind == kind; }));
}

const BlePhoneEvent* BlePhone::last(BlePhoneEventKind kind) const {
    // Searches from the newest event, so the most recent of that kind is returned; nullptr when
    // there is none.
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

std::optional<BlePhoneScan> BlePhone::scan() {
    const auto advertisement = nwp_ble_world_advertisement(*this);
    // nullopt when the world has no advertisement for this phone to hear.
    if (!advertisement) return std::nullopt;
    BlePhoneScan scan;
    scan.advertisement = *advertisement;
    scan.report = ble_advertising_parse(advertisement->data);
    // An active scan also hears the scan response: a name only there counts as the name.
    if (!scan.report.name && !advertisement->scan_response.empty()) {
        const BleAdvertisingReport response = ble_advertising_parse(advertisement->scan_response);
        scan.report.name = response.name;
        scan.report.name_complete = response.name_complete;
    }
    // A random advertiser address is resolved only with a stored bond; when it matches the bond's
    // device IRK, the scan also carries the bonded device's identity.
    if (bond_ && advertisement->address_type == kNwpBleAddressRandom &&
        nwp_ble_rpa_matches(bond_->device_irk, advertisement->address))
        scan.resolved_identity = bond_->device_identity;
    return scan;
}

bool BlePhone::connect() {
    // Both flags block, so a second connect while one is in flight is refused; on_connected or
    // on_connect_failed clears connecting_.
    if (connected_ || connecting_) return refuse("already connected or connecting");
    if (config_.privacy) {
        // With privacy, each connection uses a fresh resolvable private address built from the
        // phone's IRK and a new random value; without it the configured identity and type are
        // used.
        own_address_ = nwp_ble_make_rpa(irk_, random_.next_u32());
        nwp_ble_world_connect(*this, own_address_, kNwpBleAddressRandom);
    } else {
        own_address_ = config_.identity;
        nwp_ble_world_connect(*this, own_address_, config_.identity_type);
    }
    connecting_ = true;
    return true;
}

bool BlePhone::disconnect() {
    if (!connected_) return refuse("not connected");
    nwp_ble_world_disconnect(*this);
    return true;
}

bool BlePhone::exchange_mtu(std::uint16_t mtu) {
    if (!connected_) return refuse("cannot exchange the MTU: not connected");
    if (mtu < kNwpBleDefaultMtu) return refuse("the MTU is at least 23");
    // The world refuses a second exchange on the same link; mtu_ changes only when on_mtu arrives.
    if (!nwp_ble_world_exchange_mtu(*this, mtu)) return refuse("the MTU was exchanged already on this link");
    return true;
}

bool BlePhone::set_data_length(std::uint16_t octets) {
    if (!connected_) return refuse("cannot set the data length: not connected");
    if (!config_.data_length_extension) return refuse("this phone has no data length extension");
    // The octet range check lives in the world call, so any false from it is reported as out of
    // range.
    if (!nwp_ble_world_set_data_length(*this, octets)) return refuse("the data length is 27 to 251 octets");
    return true;
}

bool BlePhone::set_phy(std::uint8_t phy) {
    if (!connected_) return refuse("cannot set the PHY: not connected");
    // Only the 2M PHY needs a phone capability; other values go to the world, whose refusal is
    // reported as an invalid PHY.
    if (phy == 2 && !config_.phy_2m) return refuse("this phone has no 2M PHY");
    if (!nwp_ble_world_set_phy(*this, phy)) return refuse("the PHY is 1 (1M) or 2 (2M)");
    return true;
}

bool BlePhone::pair() {
    return pair(config_.bonding);
}

bool BlePhone::pair(bool bonding) {
    if (!connected_) return refuse("cannot pair: not connected");
    if (pairing_) return refuse("a pairing is under way");
    // pairing_ is set only once the world accepts; on_paired or on_pairing_failed clears it.
    if (!nwp_ble_world_pair(*this, {bonding, config_.secure_connections}))
        return refuse("the device is busy with security on this link");
    pairing_ = true;
    return true;
}

void BlePhone::forget() {
    // Drops only this phone's copy of the bond: later links skip bonded encryption and scans stop
    // resolving the device's private address.
    bond_.reset();
}

bool BlePhone::discover() {
    if (!ready("discover")) return false;
    nwp_ble_world_request(*this, NwpBleRequest::Discover);
    // Set after the request is handed over; on_att_result reads it to decide how to treat the
    // answer.
    pending_ = Pending::Discover;
    return true;
}

bool BlePhone::read(std::uint16_t handle) {
    if (!ready("read")) return false;
    nwp_ble_world_request(*this, NwpBleRequest::Read, handle);
    pending_ = Pending::Read;
    pending_handle_ = handle;
    return true;
}

bool BlePhone::write(std::uint16_t handle, const NwpBleBytes& value) {
    if (!ready("write")) return false;
    // At an MTU of 23 a write carries at most 20 bytes, so a 21-byte value is refused here before
    // reaching the world.
    if (value.size() > static_cast<std::size_t>(mtu_ - 3))
        return refuse("a write carries at most MTU - 3 = " + std::to_string(mtu_ - 3) +
                      " bytes; exchange a larger MTU first");
    nwp_ble_world_request(*this, NwpBleRequest::Write, handle, value);
    pending_ = Pending::Write;
    pending_handle_ = handle;
    // Cleared so a caller can tell a write still waiting from the error of an earlier one.
    last_write_error_.reset();
    return true;
}

bool BlePhone::write_command(std::uint16_t handle, const NwpBleBytes& value) {
    // A write command sets no pending state, so it skips ready() and can go out while a request
    // still waits.
    if (!connected_) return refuse("cannot write: not connected");
    if (value.size() > static_cast<std::size_t>(mtu_ - 3))
        return refuse("a write carries at most MTU - 3 = " + std::to_string(mtu_ - 3) + " bytes");
    nwp_ble_world_request(*this, NwpBleRequest::WriteCommand, handle, value);
    return true;
}

bool BlePhone::subscribe(std::uint16_t handle, std::uint16_t value) {
    // A handle that is not a known value handle is taken as the configuration descriptor's own
    // handle; a known characteristic without a descriptor is refused.
    std::uint16_t cccd = handle;
    if (const BlePhoneCharacteristic* ch = characteristic(handle)) {
        if (ch->cccd_handle == 0)
            return refuse("characteristic " + ch->uuid + " has no client configuration");
        cccd = ch->cccd_handle;
    }
    // The value goes out little-endian, e.g. 0x0002 as bytes 02 00, through write(), so ready()
    // and the MTU limit apply.
    return write(cccd, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

bool BlePhone::confirm_indication() {
    if (!nwp_ble_world_confirm_indication(*this)) return refuse("no indication waits for a confirmation");
    return true;
}

std::uint16_t BlePhone::value_handle(const std::string& uuid) const {
    // The first match in discovery order wins; 0 when the UUID is absent or nothing was
    // discovered.
    for (const auto& service : services_)
        for (const auto& ch : service.characteristics)
            if (ch.uuid == uuid) return ch.value_handle;
    return 0;
}

std::uint16_t BlePhone::cccd_handle(const std::string& uuid) const {
    for (const auto& service : services_)
        for (const auto& ch : service.characteristics)
            if (ch.uuid == uuid) return ch.cccd_handle;
    return 0;
}

// Matches on value handle only; the pointer points into services_, which the next discovery
// clears.
const BlePhoneCharacteristic* BlePhone::characteristic(std::uint16_t handle) const {
    for (const auto& service : services_)
        for (const auto& ch : service.characteristics)
            if (ch.value_handle == handle) return &ch;
    return nullptr;
}

void BlePhone::parse_database(const std::vector<NwpBleAttribute>& attributes) {
    services_.clear();
    for (const auto& attr : attributes) {
        const std::string type = ble_phone_uuid_text(attr.type);
        // A service declaration closes the previous service at the handle before it, and the last
        // service runs to 0xFFFF; e.g. services at 0x0010 and 0x0020 give 0x0010-0x001F and
        // 0x0020-0xFFFF.
        if (type == "2800") {
            if (!services_.empty()) services_.back().end_handle = static_cast<std::uint16_t>(attr.handle - 1);
            services_.push_back({ble_phone_uuid_text(attr.value), attr.handle, 0xFFFF, {}});
        } else if (services_.empty()) {
            // Attributes before the first service declaration are skipped.
            continue;
        } else if (type == "2803" && attr.value.size() >= 5) {
            BlePhoneCharacteristic ch;
            ch.properties = attr.value[0];
            ch.value_handle = le16(attr.value, 1);
            ch.declaration_handle = attr.handle;
            ch.uuid = ble_phone_uuid_text(NwpBleBytes(attr.value.begin() + 3, attr.value.end()));
            services_.back().characteristics.push_back(ch);
        } else if (type == "2902" && !services_.back().characteristics.empty()) {
            auto& ch = services_.back().characteristics.back();
            if (ch.cccd_handle == 0) ch.cccd_handle = attr.handle;
        }
    }
}

NwpBleCentralIdentity BlePhone::identity() const {
    NwpBleCentralIdentity id;
    id.identity = config_.identity;
    id.identity_type = config_.identity_type;
    if (config_.privacy) id.irk = irk_;
    id.features[0] = config_.data_length_extension ? 0x20 : 0;
    id.features[1] = config_.phy_2m ? 0x01 : 0;
    // 251 octets with data length extension, otherwise 27: the two ends of the range that
    // set_data_length accepts.
    id.max_octets = config_.data_length_extension ? 251 : 27;
    return id;
}

void BlePhone::on_connected(const NwpBleAddress& address) {
    // Each new link starts unencrypted, with the default MTU and no pending request, whatever the
    // previous link left.
    connecting_ = false;
    connected_ = true;
    encrypted_ = false;
    pairing_ = false;
    mtu_ = kNwpBleDefaultMtu;
    pending_ = Pending::None;
    record(BlePhoneEventKind::Connected, "connected to " + nwp_ble_format_address(address) + " as " +
                                             nwp_ble_format_address(own_address_) +
                                             (config_.privacy ? " (private address)" : ""));
    // With a stored bond and encrypt_on_connect, encryption starts right away; on_encrypted
    // reports how it went.
    if (bond_ && config_.encrypt_on_connect) nwp_ble_world_encrypt(*this, *bond_);
}

void BlePhone::on_connect_failed() {
    connecting_ = false;
    record(BlePhoneEventKind::ConnectFailed,
           "connection failed: the device did not answer (not advertising, or "
           "it accepts only its bonded phone)");
}

void BlePhone::on_disconnected(std::uint8_t reason) {
    connected_ = false;
    encrypted_ = false;
    pairing_ = false;
    pending_ = Pending::None;
    record(BlePhoneEventKind::Disconnected, "disconnected (reason " + hex8(reason) + ")", 0, reason);
}

void BlePhone::on_att_result(const NwpBleAttResult& result) {
    // pending_ is cleared before record() runs the listener, so the listener may issue the next
    // request from inside the callback.
    const Pending pending = pending_;
    pending_ = Pending::None;
    // On a timeout no per-kind event is recorded; the event carries whatever handle was last
    // pending.
    if (result.timed_out) {
        record(BlePhoneEventKind::RequestTimedOut, "no answer from the device within 30 s; dropping the link",
               pending_handle_);
        return;
    }
    switch (pending) {
        case Pending::Discover:
            parse_database(result.attributes);
            record(BlePhoneEventKind::Discovered,
                   "discovered " + std::to_string(services_.size()) + " services", 0, result.att_error);
            break;
        case Pending::Read:
            // A failed read leaves last_read_ holding the previous value.
            if (result.att_error == 0) last_read_ = result.value;
            record(BlePhoneEventKind::ReadDone,
                   result.att_error
                       ? "read " + hex16(pending_handle_) + " failed: ATT error " + hex8(result.att_error)
                       : "read " + hex16(pending_handle_) + ": " + hex_bytes(result.value),
                   pending_handle_, result.att_error, result.value);
            break;
        case Pending::Write:
            // Holds the ATT error code, 0 when the write was answered without error.
            last_write_error_ = result.att_error;
            record(BlePhoneEventKind::WriteDone,
                   result.att_error
                       ? "write " + hex16(pending_handle_) + " refused: ATT error " + hex8(result.att_error)
                       : "write " + hex16(pending_handle_) + " answered",
                   pending_handle_, result.att_error);
            break;
        // An answer with nothing pending is ignored.
        case Pending::None:
            break;
    }
}

void BlePhone::on_mtu(std::uint16_t mtu) {
    mtu_ = mtu;
    record(BlePhoneEventKind::Mtu, "MTU " + std::to_string(mtu), 0, mtu);
}

void BlePhone::on_notification(std::uint16_t handle, const NwpBleBytes& value) {
    record(BlePhoneEventKind::Notification, "notification " + hex16(handle) + ": " + hex_bytes(value), handle,
           0, value);
}

void BlePhone::on_indication(std::uint16_t handle, const NwpBleBytes& value) {
    record(BlePhoneEventKind::Indication,
           "indication " + hex16(handle) + ": " + hex_bytes(value) +
               (config_.confirm_indications ? "" : " (not confirmed)"),
           handle, 0, value);
    // With confirm_indications off, nothing is confirmed here; the caller must call
    // confirm_indication().
    if (config_.confirm_indications) nwp_ble_world_confirm_indication(*this);
}

void BlePhone::on_data_length(std::uint16_t tx_octets, std::uint16_t rx_octets) {
    record(BlePhoneEventKind::DataLength,
           "data length " + std::to_string(tx_octets) + " octets from the device, " +
               std::to_string(rx_octets) + " to it",
           0, tx_octets);
}

void BlePhone::on_phy(std::uint8_t tx_phy, std::uint8_t rx_phy) {
    record(BlePhoneEventKind::Phy, "PHY " + std::to_string(tx_phy) + "M/" + std::to_string(rx_phy) + "M", 0,
           tx_phy);
}

void BlePhone::on_paired(const std::optional<NwpBleBond>& bond) {
    pairing_ = false;
    encrypted_ = true;
    // Pairing without a bond keeps any earlier bond instead of clearing it.
    if (bond) bond_ = bond;
    record(BlePhoneEventKind::Paired, bond ? "paired and bonded" : "paired (no bond)");
}

void BlePhone::on_pairing_failed(std::uint8_t reason) {
    pairing_ = false;
    record(BlePhoneEventKind::PairingFailed, "pairing failed (reason " + hex8(reason) + ")", 0, reason);
}

void BlePhone::on_encrypted(bool ok) {
    if (ok) {
        encrypted_ = true;
        record(BlePhoneEventKind::Encrypted, "encrypted with the stored bond");
        return;
    }
    // The device has no key for this bond: a phone drops the link and asks its user to pair again.
    record(BlePhoneEventKind::EncryptionRefused,
           "the device refused the stored bond (key missing); disconnecting", 0, 0x06);
    // The stored bond is kept; only the link is dropped.
    nwp_ble_world_disconnect(*this);
}
