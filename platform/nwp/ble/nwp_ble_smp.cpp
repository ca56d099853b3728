// The security manager: Just Works pairing with or without bonding, encryption with a
// stored key (the application answers the key request), and the privacy lists: local IRK,
// resolving list, address resolution.
#include <algorithm>
#include <cstring>

#include "nwp_ble_internal.h"
#include "nwp_driver.h"

namespace {

// Chosen: pairing confirm, random and key checks take three exchanges; encryption one more;
// key distribution one more.
constexpr std::uint32_t kPairingIntervals = 3;
// The bonding bit of the auth_req byte; with kAuthSecureConnections it makes 0x01 | 0x08 = 0x09,
// the "smp-resp 9" the application records for a bonding Secure Connections request.
constexpr std::uint8_t kAuthBonding = 0x01;
constexpr std::uint8_t kAuthSecureConnections = 0x08;
// Keys both sides distribute when bonding: encryption key (legacy) and identity.
constexpr std::uint8_t kKeyDistribution = 0x03;

// Needs a link to exist, since it dereferences it unconditionally. The state goes back to Idle
// before anything is told, so a later timeout or reply sees no pairing under way. The firmware is
// told only when asked, but the central is always told.
void fail_pairing(std::uint8_t reason, bool tell_firmware) {
    NwpBleLink& link = *nwp_ble().link;
    link.smp = NwpBleSmp::Idle;
    if (tell_firmware) {
        rsi_bt_event_smp_failed_t event{};
        std::memcpy(event.dev_addr, link.address.data(), 6);
        // The event is copied into the closure because it is delivered later, in driver context.
        // The closure is mutable because the callback takes a non-const pointer to it.
        nwp_ble_post([event, reason](const NwpBleController& ble) mutable {
            if (ble.smp.smp_failed) ble.smp.smp_failed(reason, &event);
        });
    }
    link.central->on_pairing_failed(reason);
}

// Reports an encryption with `bond`'s keys to the firmware. The firmware keeps localltk, localediv
// and localrand so that it can answer a later LTK request on a reconnection.
void post_encryption(const NwpBleLink& link, const NwpBleBond& bond) {
    rsi_bt_event_encryption_enabled_t event{};
    std::memcpy(event.dev_addr, link.address.data(), 6);
    event.enabled = 1;
    event.sc_enable = bond.secure_connections ? 1 : 0;
    event.localediv = bond.ediv;
    std::memcpy(event.localrand, bond.rand.data(), 8);
    std::memcpy(event.localltk, bond.ltk.data(), 16);
    event.dev_addr_type = link.address_type;
    nwp_ble_post([event](const NwpBleController& ble) mutable {
        if (ble.smp.encrypt_started) ble.smp.encrypt_started(0, &event);
    });
}

// The keys are made and the link encrypts with them; then both sides hand out their keys.
void finish_pairing() {
    // The LTK is always 16 fresh random bytes. EDIV and Rand are drawn only for legacy pairing;
    // otherwise they keep NwpBleBond's defaults. The device's identity in the bond is always its
    // public address and the local IRK as they stand now.
    NwpBleController& ble = nwp_ble();
    NwpBleLink& link = *ble.link;
    NwpBleBond bond;
    bond.secure_connections = link.pairing.secure_connections;
    nwp_ble_random(bond.ltk.data(), bond.ltk.size());
    if (!bond.secure_connections) {
        nwp_ble_random(reinterpret_cast<std::uint8_t*>(&bond.ediv), sizeof bond.ediv);
        nwp_ble_random(bond.rand.data(), bond.rand.size());
    }
    bond.device_irk = ble.local_irk;
    bond.device_identity = ble.public_address;
    bond.device_identity_type = kNwpBleAddressPublic;
    link.encrypted = true;
    post_encryption(link, bond);
    // Without bonding nothing is distributed: the pairing ends here and the central gets no bond.
    if (!link.pairing.bonding) {
        link.smp = NwpBleSmp::Idle;
        link.central->on_paired(std::nullopt);
        return;
    }
    // The smp state stays Pairing across this interval, so the timeout still guards the key
    // distribution. The Pairing check drops the keys if the pairing failed or timed out in the
    // meantime. nwp_ble_after has already dropped the step if the link changed.
    nwp_ble_after(1, link.generation, [bond] {
        NwpBleController& b = nwp_ble();
        NwpBleLink& l = *b.link;
        if (l.smp != NwpBleSmp::Pairing) return;
        l.smp = NwpBleSmp::Idle;
        rsi_bt_event_le_security_keys_t keys{};
        std::memcpy(keys.dev_addr,
                    (l.private_address != NwpBleAddress{} ? l.private_address : l.address).data(), 6);
        std::memcpy(keys.local_irk, b.local_irk.data(), 16);
        if (l.peer.irk) std::memcpy(keys.remote_irk, l.peer.irk->data(), 16);
        if (!bond.secure_connections) {
            // A legacy central hands out its own key too.
            nwp_ble_random(reinterpret_cast<std::uint8_t*>(&keys.remote_ediv), sizeof keys.remote_ediv);
            nwp_ble_random(keys.remote_rand, 8);
            nwp_ble_random(keys.remote_ltk, 16);
        }
        keys.Identity_addr_type = l.peer.identity_type;
        std::memcpy(keys.Identity_addr, l.peer.identity.data(), 6);
        keys.dev_addr_type = l.private_address != NwpBleAddress{} ? kNwpBleAddressRandom : l.address_type;
        nwp_ble_post([keys](const NwpBleController& c) mutable {
            if (c.smp.le_security_keys) c.smp.le_security_keys(&keys);
        });
        l.central->on_paired(bond);
    });
}

}  // namespace

bool nwp_ble_smp_pair(NwpBleLink& link, const NwpBlePairingRequest& request) {
    // Refused while any SMP procedure, including an encryption, is under way. The serial is bumped
    // so that a timeout scheduled by an earlier pairing on this link finds a different serial and
    // does nothing.
    if (link.smp != NwpBleSmp::Idle) return false;
    link.smp = NwpBleSmp::AwaitingPairResponse;
    link.pairing = request;
    const std::uint32_t serial = ++link.smp_serial;
    nwp_ble_after(1, link.generation, [request] {
        NwpBleLink& l = *nwp_ble().link;
        rsi_bt_event_smp_resp_t event{};
        std::memcpy(event.dev_addr, l.address.data(), 6);
        // No input and no output on this side selects Just Works. The key distribution mirrors the
        // central's bonding flag for both the initiator and the responder.
        event.io_capability = RSI_BLE_IO_CAPABILITY_NO_INPUT_NO_OUTPUT;
        event.auth_req = static_cast<std::uint8_t>((request.bonding ? kAuthBonding : 0) |
                                                   (request.secure_connections ? kAuthSecureConnections : 0));
        event.min_req_key_size = 16;
        event.ini_key_distribution = request.bonding ? kKeyDistribution : 0;
        event.resp_key_distribution = request.bonding ? kKeyDistribution : 0;
        nwp_ble_post([event](const NwpBleController& ble) mutable {
            if (ble.smp.smp_response) ble.smp.smp_response(&event);
        });
    });
    // A pairing that makes no progress fails on both sides.
    nwp_driver_schedule_after(sim_ms(kNwpBleTransactionTimeoutMs), [generation = link.generation, serial] {
        NwpBleController& ble = nwp_ble();
        if (!ble.link || ble.link->generation != generation || ble.link->smp_serial != serial ||
            ble.link->smp == NwpBleSmp::Idle)
            return;
        fail_pairing(RSI_BLE_SMP_ERROR_TIMEOUT, true);
    });
    return true;
}

// The firmware accepts the central's request. The keys are made after kPairingIntervals + 1 = 4
// connection intervals. Answering twice is refused, because the state is no longer
// AwaitingPairResponse.
int32_t nwp_ble_smp_pair_response(const std::uint8_t* address) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (link->smp != NwpBleSmp::AwaitingPairResponse) return RSI_ERROR_BLE_NO_PENDING_REQUEST;
    link->smp = NwpBleSmp::Pairing;
    const std::uint32_t serial = link->smp_serial;
    nwp_ble_after(kPairingIntervals + 1, link->generation, [serial] {
        NwpBleLink& l = *nwp_ble().link;
        // The serial check keeps a step from a pairing that failed and was restarted within these
        // four intervals from finishing the new one early.
        if (l.smp != NwpBleSmp::Pairing || l.smp_serial != serial) return;
        finish_pairing();
    });
    return 0;
}

// The firmware rejects the pairing, either before or during key making. No SMP-failed event goes
// back to the firmware, since it chose the failure itself. The central learns the firmware's
// reason one interval later.
int32_t nwp_ble_smp_pair_failed(const std::uint8_t* address, std::uint8_t reason) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (link->smp != NwpBleSmp::AwaitingPairResponse && link->smp != NwpBleSmp::Pairing)
        return RSI_ERROR_BLE_NO_PENDING_REQUEST;
    link->smp = NwpBleSmp::Idle;
    nwp_ble_after(1, link->generation, [reason] { nwp_ble().link->central->on_pairing_failed(reason); });
    return 0;
}

bool nwp_ble_smp_encrypt(NwpBleLink& link, const NwpBleBond& bond) {
    // Refused on an encrypted link or while pairing. The bond is the key the central offers, kept
    // so that the reply can be checked against it.
    if (link.smp != NwpBleSmp::Idle || link.encrypted) return false;
    link.smp = NwpBleSmp::AwaitingLtk;
    link.bond = bond;
    // Encryption is a link-layer procedure: it waits for the one under way.
    const SimTime start = std::max(engine_now(), link.procedure_busy_until);
    link.procedure_busy_until = start + 2 * nwp_ble_interval();
    // Uses the driver's timer directly rather than nwp_ble_after, so the step checks the
    // generation itself and also checks that the key is still awaited.
    nwp_driver_schedule_after(start - engine_now() + nwp_ble_interval(), [generation = link.generation] {
        NwpBleController& ble = nwp_ble();
        if (!ble.link || ble.link->generation != generation || ble.link->smp != NwpBleSmp::AwaitingLtk)
            return;
        const NwpBleLink& l = *ble.link;
        rsi_bt_event_le_ltk_request_t event{};
        std::memcpy(event.dev_addr, l.address.data(), 6);
        event.localediv = l.bond.ediv;
        std::memcpy(event.localrand, l.bond.rand.data(), 8);
        event.dev_addr_type = l.address_type;
        nwp_ble_post([event](const NwpBleController& c) mutable {
            if (c.smp.le_ltk_request) c.smp.le_ltk_request(&event);
        });
    });
    return true;
}

int32_t nwp_ble_smp_ltk_reply(const std::uint8_t* address, std::uint8_t reply_type, const std::uint8_t* key) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (link->smp != NwpBleSmp::AwaitingLtk) return RSI_ERROR_BLE_NO_PENDING_REQUEST;
    // A positive reply must carry a key. A negative reply needs none, and any key it carries is
    // ignored.
    const bool positive = (reply_type & RSI_BLE_LTK_REPLY_POSITIVE) != 0;
    if (positive && !key) return RSI_ERROR_BLE_INVALID_PARAMETER;
    // Back to Idle at once, so a second reply is refused with NO_PENDING_REQUEST. The outcome
    // reaches the central one interval later.
    link->smp = NwpBleSmp::Idle;
    const bool match = positive && std::memcmp(key, link->bond.ltk.data(), 16) == 0;
    nwp_ble_after(1, link->generation, [positive, match] {
        NwpBleLink& l = *nwp_ble().link;
        if (match) {
            l.encrypted = true;
            post_encryption(l, l.bond);
            l.central->on_encrypted(true);
        } else if (positive) {
            // Both sides encrypt with different keys: the first packet fails its check.
            nwp_ble_link_down(0x3D, 0x3D, true);
        } else {
            // A negative reply leaves the link up and unencrypted; only the central is told.
            l.central->on_encrypted(false);
        }
    });
    return 0;
}

// ---------------------------------------------------------------------------------
// Privacy

int32_t nwp_ble_set_local_irk(const std::uint8_t* irk) {
    // Later bonds take this key as the device IRK, and the security-keys event reports it as
    // local_irk. Links already made are unaffected.
    std::memcpy(nwp_ble().local_irk.data(), irk, 16);
    return 0;
}

int32_t nwp_ble_resolvlist(std::uint8_t process, std::uint8_t type, const std::uint8_t* address,
                           const std::uint8_t* peer_irk, const std::uint8_t* local_irk) {
    NwpBleController& ble = nwp_ble();
    // The list cannot change while it is in use.
    if (ble.resolution_enabled && (ble.advertising || ble.link)) return RSI_ERROR_BLE_CMD_DISALLOWED;
    auto& list = ble.resolving_list;
    if (process == RSI_BLE_CLEAR_RESOLVE_LIST) {
        list.clear();
        return 0;
    }
    if (!address || type > kNwpBleAddressRandom) return RSI_ERROR_BLE_INVALID_PARAMETER;
    NwpBleAddress identity{};
    std::memcpy(identity.data(), address, 6);
    const auto same = [&](const NwpBleResolvingEntry& e) { return e.identity == identity && e.type == type; };
    // Any entry for the same identity and type is removed first. Adding therefore replaces rather
    // than duplicates, and removing an absent entry still succeeds.
    list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
    if (process == RSI_BLE_REMOVE_FROM_RESOLVE_LIST) return 0;
    if (process != RSI_BLE_ADD_TO_RESOLVE_LIST || !peer_irk || !local_irk)
        return RSI_ERROR_BLE_INVALID_PARAMETER;
    // Checked after the removal, so re-adding a known identity works even when the list is full.
    if (list.size() >= RSI_BLE_RESOLVING_LIST_SIZE) return RSI_ERROR_BLE_MEMORY_FULL;
    NwpBleResolvingEntry entry;
    entry.type = type;
    entry.identity = identity;
    std::memcpy(entry.peer_irk.data(), peer_irk, 16);
    std::memcpy(entry.local_irk.data(), local_irk, 16);
    list.push_back(entry);
    return 0;
}

int32_t nwp_ble_set_resolution(std::uint8_t enable, std::uint16_t timeout) {
    // The timeout must be from 1 to 0xA1B8 seconds. It is checked whether resolution is being
    // enabled or disabled, and any nonzero `enable` turns resolution on.
    if (timeout == 0 || timeout > 0xA1B8) return RSI_ERROR_BLE_INVALID_PARAMETER;
    NwpBleController& ble = nwp_ble();
    ble.resolution_enabled = enable != 0;
    ble.rpa_timeout_s = timeout;
    return 0;
}

int32_t nwp_ble_set_privacy_mode(std::uint8_t type, const std::uint8_t* address, std::uint8_t mode) {
    if (mode > RSI_BLE_DEVICE_PRIVACY_MODE) return RSI_ERROR_BLE_INVALID_PARAMETER;
    NwpBleAddress identity{};
    std::memcpy(identity.data(), address, 6);
    // Only an entry already on the resolving list, matched by identity and type, takes a mode; an
    // unknown identity answers UNKNOWN_CONNECTION.
    for (auto& entry : nwp_ble().resolving_list) {
        if (entry.identity == identity && entry.type == type) {
            entry.privacy_mode = mode;
            return 0;
        }
    }
    return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
}
