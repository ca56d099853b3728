// The BLE controller: advertising and its filter, one link as peripheral, the link-layer
// procedures (features, data length, PHY, connection parameters) and disconnection. The GATT
// server and the security manager sit beside it.
#include <mbedtls/aes.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nwp/nwp_boot.h"
#include "nwp/nwp_identity.h"
#include "nwp_ble_internal.h"
#include "nwp_driver.h"

namespace {

// Chosen: the controller's random stream is its own draw of the seed.
constexpr std::uint64_t kNwpBleRandomStream = 0xB1E;
// Chosen: the GAP name until the application sets one.
constexpr const char* kNwpBleDefaultName = "NWP BLE";
// Chosen: the connection parameters the device accepts from every phone (30 ms, no latency, 5 s).
constexpr std::uint16_t kNwpBleConnIntervalUnits = 24;
constexpr std::uint16_t kNwpBleSupervisionTimeout = 500;
// Link-layer procedures take two connection events: request and answer.
constexpr std::uint32_t kNwpBleProcedureIntervals = 2;
// Chosen: what the device hears of any phone near it.
constexpr std::int8_t kNwpBlePeerRssi = -55;
// Features of the device's own controller: data length extension, 2M PHY.
constexpr std::uint16_t kNwpBleMaxOctets = 251;

// The single controller state, shared by the SDK-side calls, the world-side calls and every
// scheduled callback. Scheduled work checks that g_ble.link still has the generation it was
// scheduled for before touching it.
NwpBleController g_ble;

bool nwp_ble_is_rpa(const NwpBleAddress& address, std::uint8_t type) {
    // Addresses are stored least significant byte first, so index 5 is the top byte, and its top
    // two bits being 01 marks a resolvable private address.
    return type == kNwpBleAddressRandom && (address[5] & 0xC0) == 0x40;
}

NwpBleAddress nwp_ble_address_from(const std::uint8_t* bytes) {
    NwpBleAddress address{};
    // Copies exactly address.size() bytes from the caller's pointer, which must hold that many.
    std::memcpy(address.data(), bytes, address.size());
    return address;
}

// Whether the accept list holds the phone, named by its identity when resolved.
bool nwp_ble_accepted(const NwpBleAddress& address, std::uint8_t type) {
    // Starts from the address as heard. If that address resolves through the resolving list, the
    // identity address and its type are checked against the accept list instead.
    NwpBleAddress named = address;
    std::uint8_t named_type = type;
    if (const NwpBleResolvingEntry* entry = nwp_ble_resolve(address, type)) {
        named = entry->identity;
        named_type = entry->type;
    } else if (g_ble.resolution_enabled) {
        // Network privacy: a phone with an IRK on the list is known only by its private addresses.
        for (const auto& entry : g_ble.resolving_list) {
            const bool has_irk =
                std::any_of(entry.peer_irk.begin(), entry.peer_irk.end(), [](auto b) { return b; });
            if (entry.identity == address && has_irk && entry.privacy_mode == RSI_BLE_NETWORK_PRIVACY_MODE)
                return false;
        }
    }
    // Entries match on address and type together, so the same bytes under the other type are not
    // accepted.
    return std::any_of(g_ble.accept_list.begin(), g_ble.accept_list.end(),
                       [&](const auto& e) { return e.first == named && e.second == named_type; });
}

// Filter types that restrict who may connect; the scan counterpart below restricts who gets the
// scan response.
bool nwp_ble_filter_connect() {
    return g_ble.adv.filter_type == RSI_BLE_ADV_FILTER_ACCEPTLIST_CONNECT ||
           g_ble.adv.filter_type == RSI_BLE_ADV_FILTER_ACCEPTLIST_BOTH;
}
bool nwp_ble_filter_scan() {
    return g_ble.adv.filter_type == RSI_BLE_ADV_FILTER_ACCEPTLIST_SCAN ||
           g_ble.adv.filter_type == RSI_BLE_ADV_FILTER_ACCEPTLIST_BOTH;
}

// The address advertising uses: own address types 2 and 3 give a private address made from the
// IRK paired with the direct address on the resolving list, renewed every resolution period.
void nwp_ble_choose_adv_address() {
    const std::uint8_t own = g_ble.adv.own_addr_type;
    if (own == RSI_BLE_OWN_ADDR_RPA_OR_PUBLIC || own == RSI_BLE_OWN_ADDR_RPA_OR_RANDOM) {
        const NwpBleAddress direct = nwp_ble_address_from(g_ble.adv.direct_addr);
        for (const auto& entry : g_ble.resolving_list) {
            // For own types 2 and 3, the direct address and its type select a resolving-list
            // entry, and the first match supplies the local IRK.
            if (entry.identity != direct || entry.type != g_ble.adv.direct_addr_type) continue;
            // The current RPA is reused until rpa_timeout_s seconds have passed since it was made.
            // own_rpa is one value for the whole controller, not one per entry, so switching to
            // another entry within the period keeps the old address.
            const bool renew =
                !g_ble.own_rpa || engine_now() - g_ble.own_rpa_made >= sim_s(g_ble.rpa_timeout_s);
            if (renew) {
                std::uint32_t prand = 0;
                nwp_ble_random(reinterpret_cast<std::uint8_t*>(&prand), sizeof prand);
                g_ble.own_rpa = nwp_ble_make_rpa(entry.local_irk, prand);
                g_ble.own_rpa_made = engine_now();
            }
            g_ble.adv_address = *g_ble.own_rpa;
            g_ble.adv_address_type = kNwpBleAddressRandom;
            return;
        }
    }
    // Otherwise, type 1 or type 3 uses the static random address if one is set. Everything else
    // falls back to the public address, including type 2 with no matching entry and type 3 with no
    // random address.
    const bool random = (own == 1 || own == RSI_BLE_OWN_ADDR_RPA_OR_RANDOM) && g_ble.random_address;
    g_ble.adv_address = random ? *g_ble.random_address : g_ble.public_address;
    g_ble.adv_address_type = random ? kNwpBleAddressRandom : kNwpBleAddressPublic;
}

void nwp_ble_refuse(NwpBleCentral& central) {
    // A refusal is not reported at once. The central waits in `connecting` for the connect timeout
    // and is then told the attempt failed, unless it was removed from the list meanwhile, for
    // example by forget_central.
    g_ble.connecting.push_back(&central);
    nwp_driver_schedule_after(sim_ms(kNwpBleConnectTimeoutMs), [central = &central] {
        auto& list = g_ble.connecting;
        const auto it = std::find(list.begin(), list.end(), central);
        if (it == list.end()) return;
        list.erase(it);
        central->on_connect_failed();
    });
}

void nwp_ble_establish(NwpBleCentral& central, const NwpBleAddress& address, std::uint8_t type) {
    NwpBleLink link;
    // A new generation for each link lets callbacks scheduled for an earlier link see that it is
    // gone and do nothing.
    link.generation = ++g_ble.generations;
    link.central = &central;
    link.peer = central.identity();
    link.address = address;
    link.address_type = type;
    // A resolved private address is reported as the peer's identity address and type. The private
    // address is kept so SDK calls can still name the link by it and so the event can report it.
    if (const NwpBleResolvingEntry* entry = nwp_ble_resolve(address, type)) {
        link.address = entry->identity;
        link.address_type = entry->type;
        link.private_address = address;
    }
    link.local_address = g_ble.adv_address;
    // The feature exchange the controller starts at once occupies the link for a while.
    link.procedure_busy_until = engine_now() + nwp_ble_interval();
    g_ble.advertising = false;
    g_ble.link = link;

    rsi_ble_event_enhance_conn_status_t event{};
    event.dev_addr_type = link.address_type;
    std::memcpy(event.dev_addr, link.address.data(), 6);
    // The local resolvable address is reported only when advertising used the controller's own
    // RPA; otherwise that field stays zeroed.
    if (g_ble.own_rpa && g_ble.adv_address == *g_ble.own_rpa)
        std::memcpy(event.local_resolvable_addr, g_ble.adv_address.data(), 6);
    std::memcpy(event.peer_resolvable_addr, link.private_address.data(), 6);
    event.role = 1;
    event.conn_interval = kNwpBleConnIntervalUnits;
    event.supervision_timeout = kNwpBleSupervisionTimeout;
    // The central first: posting the event may run the firmware at once, and it may end the
    // link before this returns.
    central.on_connected(g_ble.adv_address);
    // The enhanced connection callback is preferred. When only the legacy one is registered, it
    // gets the address and type copied into the legacy event.
    nwp_ble_post([event](const NwpBleController& ble) mutable {
        if (ble.gap.enhance_conn_status) {
            ble.gap.enhance_conn_status(&event);
        } else if (ble.gap.connect) {
            rsi_ble_event_conn_status_t legacy{};
            legacy.dev_addr_type = event.dev_addr_type;
            std::memcpy(legacy.dev_addr, event.dev_addr, 6);
            ble.gap.connect(&legacy);
        }
    });

    rsi_ble_event_remote_features_t features{};
    std::memcpy(features.dev_addr, link.address.data(), 6);
    std::memcpy(features.remote_features, link.peer.features.data(), 8);
    // The peer's features are reported one connection interval later, and only if the same link is
    // still up.
    nwp_ble_after(1, link.generation, [features] {
        nwp_ble_post([features](const NwpBleController& ble) mutable {
            if (ble.gap_extended.remote_features) ble.gap_extended.remote_features(&features);
        });
    });
}

bool nwp_ble_peer_has(const NwpBleLink& link, int byte, int bit) {
    // Tests one bit of the peer's 8-byte feature set, addressed by byte index and bit within that
    // byte.
    return (link.peer.features[byte] >> bit) & 1;
}

// Starts a link-layer procedure now or after the running one; `finish` runs when it is done.
void nwp_ble_procedure(NwpBleLink& link, std::function<void()> finish) {
    const SimTime start = std::max(engine_now(), link.procedure_busy_until);
    link.procedure_busy_until = start + kNwpBleProcedureIntervals * nwp_ble_interval();
    const std::uint32_t generation = link.generation;
    nwp_driver_schedule_after(link.procedure_busy_until - engine_now(),
                              [generation, finish = std::move(finish)] {
                                  // Dropped if the link has gone or been replaced by the time it
                                  // fires.
                                  if (g_ble.link && g_ble.link->generation == generation) finish();
                              });
}

void nwp_ble_finish_data_length(std::uint16_t tx_octets) {
    NwpBleLink& link = *g_ble.link;
    // Transmit uses the smallest of the request, the peer's maximum and 251; receive uses the
    // smaller of the peer's maximum and 251. A request of 200 with a peer maximum of 251 gives tx
    // 200 and rx 251.
    link.tx_octets = std::min({tx_octets, link.peer.max_octets, kNwpBleMaxOctets});
    link.rx_octets = std::min(link.peer.max_octets, kNwpBleMaxOctets);
    rsi_ble_event_data_length_update_t event{};
    std::memcpy(event.dev_addr, link.address.data(), 6);
    event.MaxTxOctets = link.tx_octets;
    // Times are (octets + 14) * 8, so 27 octets give 328 and 251 octets give 2120; 328 is also the
    // lowest time set_data_len accepts.
    event.MaxTxTime = static_cast<std::uint16_t>((link.tx_octets + 14) * 8);
    event.MaxRxOctets = link.rx_octets;
    event.MaxRxTime = static_cast<std::uint16_t>((link.rx_octets + 14) * 8);
    nwp_ble_post([event](const NwpBleController& ble) mutable {
        if (ble.gap.data_length_update) ble.gap.data_length_update(0, &event);
    });
    link.central->on_data_length(link.tx_octets, link.rx_octets);
}

void nwp_ble_finish_phy(std::uint8_t tx, std::uint8_t rx) {
    NwpBleLink& link = *g_ble.link;
    const bool two_m = nwp_ble_peer_has(link, 1, 0);
    // A direction uses 2 only when 2 was asked for and the peer's bit at byte 1, bit 0 is set.
    // Every other request, including 3, ends on 1.
    link.tx_phy = (tx == 2 && two_m) ? 2 : 1;
    link.rx_phy = (rx == 2 && two_m) ? 2 : 1;
    rsi_ble_event_phy_update_t event{};
    std::memcpy(event.dev_addr, link.address.data(), 6);
    event.TxPhy = link.tx_phy;
    event.RxPhy = link.rx_phy;
    nwp_ble_post([event](const NwpBleController& ble) mutable {
        if (ble.gap.phy_update) ble.gap.phy_update(0, &event);
    });
    link.central->on_phy(link.tx_phy, link.rx_phy);
}

}  // namespace

NwpBleController& nwp_ble() {
    return g_ble;
}

void nwp_ble_boot() {
    EngineHostScope host;
    // The callbacks the firmware registered are kept across the reset, so a reboot does not lose
    // them, while every other field returns to its default.
    const auto callbacks = std::make_tuple(g_ble.gap, g_ble.gap_extended, g_ble.smp, g_ble.gatt);
    g_ble = NwpBleController{};
    std::tie(g_ble.gap, g_ble.gap_extended, g_ble.smp, g_ble.gatt) = callbacks;
    g_ble.up = true;
    // The seed is mixed with the stream constant, so this stream differs from other streams drawn
    // from the same seed but still repeats for a given seed.
    g_ble.random.reseed(engine_config().seed ^ kNwpBleRandomStream);
    std::uint8_t identity[6];
    nwp_identity_ble_address(identity);
    // The identity bytes are stored reversed, so index 0 holds identity[5]. This gives the
    // least-significant-first order that format_address prints back in reverse.
    for (int i = 0; i < 6; i++) g_ble.public_address[i] = identity[5 - i];
    g_ble.name = kNwpBleDefaultName;
    nwp_ble_gatt_reset();
}

void nwp_ble_shutdown() {
    EngineHostScope host;
    // The link is cleared before the central is told, so the central sees no link during its
    // callback. The firmware gets no disconnect event here, and events still queued are dropped if
    // they are delivered while the controller is down.
    if (g_ble.link) {
        NwpBleCentral* central = g_ble.link->central;
        g_ble.link.reset();
        central->on_disconnected(RSI_BLE_REASON_CONNECTION_TIMEOUT);
    }
    g_ble.up = false;
    g_ble.advertising = false;
}

void nwp_ble_random(std::uint8_t* out, std::size_t size) {
    g_ble.random.fill(out, size);
}

SimTime nwp_ble_interval() {
    return sim_ms(kNwpBleConnectionIntervalMs);
}

void nwp_ble_after(std::uint32_t intervals, std::uint32_t generation, std::function<void()> step) {
    // Schedules a step a whole number of connection intervals ahead, tied to one link generation,
    // and skips the step if that link is no longer current.
    nwp_driver_schedule_after(intervals * nwp_ble_interval(), [generation, step = std::move(step)] {
        if (g_ble.link && g_ble.link->generation == generation) step();
    });
}

void nwp_ble_post(std::function<void(const NwpBleController&)> deliver) {
    // Delivery happens later through the driver. A callback is dropped if the controller is down
    // when it runs, and the firmware gets only a read-only view of the controller.
    nwp_driver_post_call([deliver = std::move(deliver)] {
        if (!g_ble.up) return;
        deliver(g_ble);
    });
}

NwpBleLink* nwp_ble_link_for(const std::uint8_t* address) {
    if (!g_ble.link || !address) return nullptr;
    NwpBleLink& link = *g_ble.link;
    const NwpBleAddress given = nwp_ble_address_from(address);
    // An SDK call may name the link by its identity address or by the private address it connected
    // with. The default-constructed address is excluded, so it never matches a link that has no
    // private address.
    if (given == link.address || (given == link.private_address && given != NwpBleAddress{})) return &link;
    return nullptr;
}

NwpBleLink* nwp_ble_link_of(const NwpBleCentral& central) {
    if (!g_ble.link || g_ble.link->central != &central) return nullptr;
    return &*g_ble.link;
}

void nwp_ble_link_down(std::uint8_t reason_for_firmware, std::uint8_t reason_for_central, bool tell_central) {
    if (!g_ble.link) return;
    // The link is copied before it is cleared, so the event and the central call can still use its
    // address and central. Clearing first means the callbacks see no link.
    const NwpBleLink link = *g_ble.link;
    g_ble.link.reset();
    rsi_ble_event_disconnect_t event{};
    std::memcpy(event.dev_addr, link.address.data(), 6);
    event.dev_type = link.address_type;
    // The firmware and the central get separate reasons, so each is told the disconnect from its
    // own point of view.
    nwp_ble_post([event, reason_for_firmware](const NwpBleController& ble) mutable {
        if (ble.gap.disconnect) ble.gap.disconnect(&event, reason_for_firmware);
    });
    if (tell_central) link.central->on_disconnected(reason_for_central);
}

// ---------------------------------------------------------------------------------
// SDK side: identity and advertising

int32_t nwp_ble_set_name(const char* name) {
    // Scanning at most one character past the maximum is enough to detect an overlong name. A name
    // of exactly RSI_BLE_NAME_MAX characters is accepted and one more is refused. The GATT device
    // name follows the new name.
    const std::size_t length = strnlen(name, RSI_BLE_NAME_MAX + 1);
    if (length > RSI_BLE_NAME_MAX) return RSI_ERROR_BLE_INVALID_PARAMETER;
    g_ble.name.assign(name, length);
    nwp_ble_gatt_set_device_name(g_ble.name);
    return 0;
}

int32_t nwp_ble_get_name(rsi_bt_resp_get_local_name_t& response) {
    response = {};
    response.name_len = static_cast<std::uint8_t>(g_ble.name.size());
    std::memcpy(response.name, g_ble.name.data(), g_ble.name.size());
    return 0;
}

int32_t nwp_ble_set_random_address(const std::uint8_t* address) {
    g_ble.random_address = nwp_ble_address_from(address);
    return 0;
}

int32_t nwp_ble_set_adv_data(const std::uint8_t* data, std::uint16_t length, bool scan_response) {
    // Data longer than RSI_BLE_ADV_DATA_MAX is refused, and scan_response selects which buffer is
    // replaced.
    if (length > RSI_BLE_ADV_DATA_MAX) return RSI_ERROR_BLE_INVALID_PARAMETER;
    (scan_response ? g_ble.scan_response : g_ble.adv_data).assign(data, data + length);
    return 0;
}

int32_t nwp_ble_acceptlist_clear() {
    // Changes are refused only while advertising is on with a filter that uses the list; otherwise
    // the list may change freely.
    if (g_ble.advertising && g_ble.adv.filter_type != RSI_BLE_ADV_FILTER_ANY)
        return RSI_ERROR_BLE_CMD_DISALLOWED;
    g_ble.accept_list.clear();
    return 0;
}

int32_t nwp_ble_acceptlist_add(const std::uint8_t* address, std::uint8_t type) {
    if (type > kNwpBleAddressRandom) return RSI_ERROR_BLE_INVALID_PARAMETER;
    if (g_ble.advertising && g_ble.adv.filter_type != RSI_BLE_ADV_FILTER_ANY)
        return RSI_ERROR_BLE_CMD_DISALLOWED;
    const auto entry = std::make_pair(nwp_ble_address_from(address), type);
    // Adding an entry that is already present succeeds without taking a slot, even when the list
    // is full. Only a new entry counts against RSI_BLE_ACCEPTLIST_SIZE.
    if (std::find(g_ble.accept_list.begin(), g_ble.accept_list.end(), entry) != g_ble.accept_list.end())
        return 0;
    if (g_ble.accept_list.size() >= RSI_BLE_ACCEPTLIST_SIZE) return RSI_ERROR_BLE_MEMORY_FULL;
    g_ble.accept_list.push_back(entry);
    return 0;
}

int32_t nwp_ble_start_advertising(const rsi_ble_req_adv_t& parameters) {
    if (g_ble.advertising || g_ble.link || nwp_ble_test_running()) return RSI_ERROR_BLE_CMD_DISALLOWED;
    if (parameters.adv_int_min < 0x20 || parameters.adv_int_max > 0x4000 ||
        parameters.adv_int_min > parameters.adv_int_max || parameters.filter_type > 3 ||
        parameters.own_addr_type > 3 || (parameters.adv_channel_map & 0x07) == 0)
        return RSI_ERROR_BLE_INVALID_PARAMETER;
    // Own type 1 needs a static random address to be set first. Types 2 and 3 do not, because
    // address selection falls back from them.
    if (parameters.own_addr_type == 1 && !g_ble.random_address) return RSI_ERROR_BLE_INVALID_PARAMETER;
    g_ble.adv = parameters;
    // The address is chosen once, when advertising starts, so an expired RPA is renewed only at a
    // later start.
    nwp_ble_choose_adv_address();
    // With status 0 the parameters are stored and the address is chosen, but advertising stays
    // off.
    g_ble.advertising = parameters.status != 0;
    return 0;
}

int32_t nwp_ble_stop_advertising() {
    if (!g_ble.advertising) return RSI_ERROR_BLE_CMD_DISALLOWED;
    g_ble.advertising = false;
    return 0;
}

// ---------------------------------------------------------------------------------
// SDK side: the link

int32_t nwp_ble_disconnect(const std::uint8_t* address) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    // The disconnect completes one interval later, only if the same link is still up. The firmware
    // is told the local host ended the link and the central that the remote user did.
    nwp_ble_after(1, link->generation, [] {
        nwp_ble_link_down(RSI_BLE_REASON_LOCAL_HOST_TERMINATED, RSI_BLE_REASON_REMOTE_USER_TERMINATED, true);
    });
    return 0;
}

int32_t nwp_ble_setphy(const std::uint8_t* address, std::uint8_t tx_phy, std::uint8_t rx_phy) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (tx_phy < 1 || tx_phy > 3 || rx_phy < 1 || rx_phy > 3) return RSI_ERROR_BLE_INVALID_PARAMETER;
    // A count set from the world side makes that many otherwise valid calls fail as disallowed. It
    // drops by one on each such call and is checked before the busy check.
    if (g_ble.disallowed_setphy > 0) {
        g_ble.disallowed_setphy--;
        return RSI_ERROR_BLE_CMD_DISALLOWED;
    }
    // SDK-requested procedures are refused while one is running instead of being queued.
    if (link->procedure_busy_until > engine_now()) return RSI_ERROR_BLE_CMD_DISALLOWED;
    nwp_ble_procedure(*link, [tx_phy, rx_phy] { nwp_ble_finish_phy(tx_phy, rx_phy); });
    return 0;
}

int32_t nwp_ble_set_data_len(const std::uint8_t* address, std::uint16_t octets, std::uint16_t time) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (octets < 27 || octets > 251 || time < 328 || time > 17040) return RSI_ERROR_BLE_INVALID_PARAMETER;
    // Needs the peer's bit at byte 0, bit 5; without it the call fails with the
    // unsupported-remote-feature error.
    if (!nwp_ble_peer_has(*link, 0, 5)) return RSI_ERROR_BLE_UNSUPPORTED_REMOTE_FEATURE;
    if (link->procedure_busy_until > engine_now()) return RSI_ERROR_BLE_CMD_DISALLOWED;
    nwp_ble_procedure(*link, [octets] { nwp_ble_finish_data_length(octets); });
    return 0;
}

int32_t nwp_ble_set_notify_buffers(const std::uint8_t* address, std::uint8_t mode, std::uint8_t count) {
    if (!nwp_ble_link_for(address)) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (mode > 1 || count == 0) return RSI_ERROR_BLE_INVALID_PARAMETER;
    g_ble.notify_buffer_mode = mode;
    g_ble.notify_buffer_count = count;
    return 0;
}

// Either side's MTU exchange: one exchange per link; a connection interval later both sides
// use the smaller of the two MTUs.
static void mtu_exchange_start(NwpBleLink& link, std::uint16_t mtu) {
    // Marked at once, so a second exchange from either side is refused even before this one
    // completes.
    link.mtu_exchanged = true;
    nwp_ble_after(1, link.generation, [mtu] {
        // The step runs only while the same link is current, so g_ble.link holds it here. The
        // result is the requested MTU capped at kNwpBleServerMtu.
        NwpBleLink& l = *g_ble.link;
        l.mtu = std::min(mtu, kNwpBleServerMtu);
        rsi_ble_event_mtu_t event{};
        std::memcpy(event.dev_addr, l.address.data(), 6);
        event.mtu_size = l.mtu;
        nwp_ble_post([event](const NwpBleController& ble) mutable {
            if (ble.gatt.mtu) ble.gatt.mtu(&event);
        });
        l.central->on_mtu(l.mtu);
    });
}

int32_t nwp_ble_mtu_exchange(const std::uint8_t* address, std::uint16_t mtu) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (mtu < kNwpBleDefaultMtu) return RSI_ERROR_BLE_INVALID_PARAMETER;
    if (link->mtu_exchanged) return RSI_ERROR_BLE_CMD_DISALLOWED;
    mtu_exchange_start(*link, mtu);
    return 0;
}

int32_t nwp_ble_conn_params(const std::uint8_t* address, std::uint16_t min_interval,
                            std::uint16_t max_interval, std::uint16_t latency, std::uint16_t timeout) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (min_interval < 6 || max_interval > 3200 || min_interval > max_interval || timeout < 10 ||
        timeout > 3200)
        return RSI_ERROR_BLE_INVALID_PARAMETER;
    if (link->procedure_busy_until > engine_now()) return RSI_ERROR_BLE_CMD_DISALLOWED;
    // The update reports max_interval as the new interval and passes latency and timeout through;
    // min_interval is used only in validation.
    nwp_ble_procedure(*link, [max_interval, latency, timeout] {
        rsi_ble_event_conn_update_t event{};
        std::memcpy(event.dev_addr, g_ble.link->address.data(), 6);
        event.conn_interval = max_interval;
        event.conn_latency = latency;
        event.timeout = timeout;
        nwp_ble_post([event](const NwpBleController& ble) mutable {
            if (ble.gap.conn_update_complete) ble.gap.conn_update_complete(&event, 0);
        });
    });
    return 0;
}

int32_t nwp_ble_rssi(const std::uint8_t* address, std::int8_t& rssi) {
    if (!nwp_ble_link_for(address)) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    // The same fixed RSSI for whichever linked address is asked for.
    rssi = kNwpBlePeerRssi;
    return 0;
}

// ---------------------------------------------------------------------------------
// World side

std::optional<NwpBleAdvertisement> nwp_ble_world_advertisement(const NwpBleCentral& scanner) {
    if (!g_ble.up || !g_ble.advertising) return std::nullopt;
    NwpBleAdvertisement advertisement;
    advertisement.address = g_ble.adv_address;
    advertisement.address_type = g_ble.adv_address_type;
    advertisement.data = g_ble.adv_data;
    advertisement.interval_min = g_ble.adv.adv_int_min;
    advertisement.interval_max = g_ble.adv.adv_int_max;
    advertisement.filter_policy = g_ble.adv.filter_type;
    const NwpBleCentralIdentity who = scanner.identity();
    // The advertisement goes to every scanner, but the scan response goes only to scanners the
    // scan filter allows, judged by the scanner's identity address and type.
    if (!nwp_ble_filter_scan() || nwp_ble_accepted(who.identity, who.identity_type))
        advertisement.scan_response = g_ble.scan_response;
    return advertisement;
}

void nwp_ble_world_connect(NwpBleCentral& central, const NwpBleAddress& address, std::uint8_t address_type) {
    if (nwp_ble_link_of(central)) return;
    // Refused attempts still wait out the connect timeout before failing, through nwp_ble_refuse.
    if (!g_ble.up || !g_ble.advertising || g_ble.link ||
        (nwp_ble_filter_connect() && !nwp_ble_accepted(address, address_type))) {
        nwp_ble_refuse(central);
        return;
    }
    // The connection request goes out at the next advertising event.
    g_ble.connecting.push_back(&central);
    // The conditions are checked again when the request lands one interval later, because
    // advertising may have stopped or another central may have connected in between. A central
    // forgotten meanwhile is no longer in the list, so nothing happens.
    nwp_driver_schedule_after(nwp_ble_interval(), [central = &central, address, address_type] {
        auto& list = g_ble.connecting;
        const auto it = std::find(list.begin(), list.end(), central);
        if (it == list.end()) return;
        list.erase(it);
        if (!g_ble.up || !g_ble.advertising || g_ble.link) {
            nwp_ble_refuse(*central);
            return;
        }
        nwp_ble_establish(*central, address, address_type);
    });
}

void nwp_ble_world_disconnect(NwpBleCentral& central) {
    NwpBleLink* link = nwp_ble_link_of(central);
    if (!link) return;
    // The reasons are the reverse of the SDK-side disconnect: the firmware hears that the remote
    // user ended the link, and the central that its local host did.
    nwp_ble_after(1, link->generation, [] {
        nwp_ble_link_down(RSI_BLE_REASON_REMOTE_USER_TERMINATED, RSI_BLE_REASON_LOCAL_HOST_TERMINATED, true);
    });
}

void nwp_ble_world_forget_central(NwpBleCentral& central) {
    // Dropping the central from pending connections makes its timers find nothing. Its link goes
    // down with a timeout reported only to the firmware, and the central is not called back.
    nwp_ble_near_forget(central);
    auto& list = g_ble.connecting;
    list.erase(std::remove(list.begin(), list.end(), &central), list.end());
    if (nwp_ble_link_of(central)) nwp_ble_link_down(RSI_BLE_REASON_CONNECTION_TIMEOUT, 0, false);
}

bool nwp_ble_world_request(NwpBleCentral& central, NwpBleRequest request, std::uint16_t handle,
                           const NwpBleBytes& value) {
    NwpBleLink* link = nwp_ble_link_of(central);
    return link && nwp_ble_gatt_request(*link, request, handle, value);
}

bool nwp_ble_world_exchange_mtu(NwpBleCentral& central, std::uint16_t client_mtu) {
    NwpBleLink* link = nwp_ble_link_of(central);
    // The same one-exchange-per-link rule as on the SDK side, and a client MTU below the default
    // is refused.
    if (!link || link->mtu_exchanged || client_mtu < kNwpBleDefaultMtu) return false;
    mtu_exchange_start(*link, client_mtu);
    return true;
}

bool nwp_ble_world_confirm_indication(NwpBleCentral& central) {
    NwpBleLink* link = nwp_ble_link_of(central);
    return link && nwp_ble_gatt_confirm(*link);
}

bool nwp_ble_world_set_data_length(NwpBleCentral& central, std::uint16_t octets) {
    NwpBleLink* link = nwp_ble_link_of(central);
    if (!link || octets < 27 || octets > 251) return false;
    // Unlike the SDK call, this has no busy check or peer-feature check; the procedure queues
    // behind any running one.
    nwp_ble_procedure(*link, [octets] { nwp_ble_finish_data_length(octets); });
    return true;
}

bool nwp_ble_world_set_phy(NwpBleCentral& central, std::uint8_t phy) {
    NwpBleLink* link = nwp_ble_link_of(central);
    // The phone asks for one PHY, 1 or 2, for both directions.
    if (!link || phy < 1 || phy > 2) return false;
    nwp_ble_procedure(*link, [phy] { nwp_ble_finish_phy(phy, phy); });
    return true;
}

bool nwp_ble_world_pair(NwpBleCentral& central, const NwpBlePairingRequest& request) {
    NwpBleLink* link = nwp_ble_link_of(central);
    return link && nwp_ble_smp_pair(*link, request);
}

bool nwp_ble_world_encrypt(NwpBleCentral& central, const NwpBleBond& bond) {
    NwpBleLink* link = nwp_ble_link_of(central);
    return link && nwp_ble_smp_encrypt(*link, bond);
}

void nwp_ble_world_busy_indications(std::uint32_t count) {
    g_ble.busy_indications = count;
}

void nwp_ble_world_disallow_setphy(std::uint32_t count) {
    g_ble.disallowed_setphy = count;
}

NwpBleState nwp_ble_world_state() {
    // A snapshot for the world side. The advertisement omits the scan response, and the link
    // fields are filled only while connected.
    NwpBleState state;
    state.up = g_ble.up;
    state.advertising = g_ble.advertising;
    state.connected = g_ble.link.has_value();
    if (g_ble.advertising) {
        NwpBleAdvertisement advertisement;
        advertisement.address = g_ble.adv_address;
        advertisement.address_type = g_ble.adv_address_type;
        advertisement.data = g_ble.adv_data;
        advertisement.interval_min = g_ble.adv.adv_int_min;
        advertisement.interval_max = g_ble.adv.adv_int_max;
        advertisement.filter_policy = g_ble.adv.filter_type;
        state.advertisement = advertisement;
    }
    state.name = g_ble.name;
    for (const auto& entry : g_ble.accept_list) state.accept_list.push_back(entry.first);
    for (const auto& entry : g_ble.resolving_list) state.resolving_list.push_back(entry.identity);
    state.resolution_enabled = g_ble.resolution_enabled;
    state.local_irk = g_ble.local_irk;
    if (g_ble.link) {
        state.mtu = g_ble.link->mtu;
        state.tx_phy = g_ble.link->tx_phy;
        state.tx_octets = g_ble.link->tx_octets;
        state.encrypted = g_ble.link->encrypted;
        // 0 stands for no pending write.
        state.pending_write_handle = g_ble.link->write_pending.value_or(0);
        state.indication_pending = g_ble.link->indication_pending;
    }
    return state;
}

// ---------------------------------------------------------------------------------
// Private addresses: hash = e(irk, 0^104 || prand) mod 2^24, address = prand || hash.

namespace {

std::uint32_t nwp_ble_ah(const NwpBleKey& irk, std::uint32_t prand) {
    // The cipher takes its key and block most significant byte first; addresses and keys here
    // are least significant first.
    std::uint8_t key[16];
    std::uint8_t block[16] = {};
    std::uint8_t out[16];
    for (int i = 0; i < 16; i++) key[i] = irk[15 - i];
    // prand fills the last three bytes of the block, most significant byte first, after thirteen
    // zero bytes.
    block[13] = static_cast<std::uint8_t>(prand >> 16);
    block[14] = static_cast<std::uint8_t>(prand >> 8);
    block[15] = static_cast<std::uint8_t>(prand);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, key, 128);
    mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, block, out);
    mbedtls_aes_free(&aes);
    // The hash is the last three output bytes, which are the low 24 bits of the output read most
    // significant byte first.
    return (std::uint32_t{out[13]} << 16) | (std::uint32_t{out[14]} << 8) | out[15];
}

}  // namespace

NwpBleAddress nwp_ble_make_rpa(const NwpBleKey& irk, std::uint32_t prand) {
    // Keeps 22 random bits and sets the top two bits of the 24-bit value to 01, so 0xFFFFFFFF
    // becomes 0x7FFFFF.
    prand = (prand & 0x3FFFFF) | 0x400000;
    const std::uint32_t hash = nwp_ble_ah(irk, prand);
    NwpBleAddress address{};
    // Bytes 0 to 2 take the hash and bytes 3 to 5 the prand, each least significant byte first, so
    // address[5] carries the 01 bits that nwp_ble_is_rpa checks.
    for (int i = 0; i < 3; i++) {
        address[i] = static_cast<std::uint8_t>(hash >> (8 * i));
        address[3 + i] = static_cast<std::uint8_t>(prand >> (8 * i));
    }
    return address;
}

bool nwp_ble_rpa_matches(const NwpBleKey& irk, const NwpBleAddress& address) {
    // Addresses without the resolvable-private bits are rejected before the cipher runs.
    if ((address[5] & 0xC0) != 0x40) return false;
    const std::uint32_t prand = address[3] | (address[4] << 8) | (address[5] << 16);
    const std::uint32_t hash = address[0] | (address[1] << 8) | (address[2] << 16);
    return nwp_ble_ah(irk, prand) == hash;
}

std::string nwp_ble_format_address(const NwpBleAddress& address) {
    char text[18];
    // Printed most significant byte first, from index 5 down to 0; 17 characters plus the
    // terminator fill the buffer.
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3],
                  address[2], address[1], address[0]);
    return text;
}

const NwpBleResolvingEntry* nwp_ble_resolve(const NwpBleAddress& address, std::uint8_t type) {
    // Nothing resolves when resolution is off or the address is not a random resolvable one.
    if (!g_ble.resolution_enabled || !nwp_ble_is_rpa(address, type)) return nullptr;
    for (const auto& entry : g_ble.resolving_list) {
        // Entries without a peer IRK are skipped, and the first entry whose IRK reproduces the
        // address's hash wins. The returned pointer stays valid until the resolving list changes.
        const bool has_irk =
            std::any_of(entry.peer_irk.begin(), entry.peer_irk.end(), [](auto b) { return b; });
        if (has_irk && nwp_ble_rpa_matches(entry.peer_irk, address)) return &entry;
    }
    return nullptr;
}
