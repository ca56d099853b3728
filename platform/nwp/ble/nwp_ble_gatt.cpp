// The GATT server: the database at the handles the application chooses (beside the
// built-in GAP and GATT services), local values, client configuration kept per link,
// notifications and indications, and client requests, with writes held until the
// application answers them.
#include <algorithm>
#include <cstring>

#include "nwp_ble_internal.h"
#include "nwp_driver.h"

namespace {

// Chosen: the GAP service takes handles 1-5 (name value 3, appearance value 5), the GATT
// service 6-9 (service changed with its client configuration).
constexpr std::uint16_t kDeviceNameHandle = 3;
// Value handle of the service changed characteristic. Its declaration sits at 7 and its client
// configuration at 9, so cccd_of(8) finds 9.
constexpr std::uint16_t kServiceChangedHandle = 8;
// Chosen: discovery reads this many attributes per connection interval.
constexpr std::size_t kDiscoveryAttributesPerInterval = 4;

// Little-endian, low byte first: 0x2800 becomes {0x00, 0x28}. Types, handles and CCCD values are
// all stored and compared in this form.
NwpBleBytes le16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// Reads back a type stored by le16. Any type that is not 2 bytes long, such as a 16-byte UUID,
// gives 0, so it never matches a 16-bit UUID constant.
std::uint16_t type16(const NwpBleAttr& attr) {
    return attr.type.size() == 2 ? static_cast<std::uint16_t>(attr.type[0] | (attr.type[1] << 8)) : 0;
}

// Service and characteristic declarations both count. They end a characteristic's descriptor run
// in cccd_of, and writes and set_value refuse them.
bool is_declaration(const NwpBleAttr& attr) {
    const std::uint16_t type = type16(attr);
    return type == RSI_BLE_PRIMARY_SERVICE_UUID || type == RSI_BLE_CHAR_SERV_UUID;
}

// The binary search relies on attributes staying sorted by handle, which insert keeps. It returns
// nullptr when no attribute has exactly this handle.
NwpBleAttr* find(std::uint16_t handle) {
    auto& attrs = nwp_ble().attributes;
    const auto it = std::lower_bound(attrs.begin(), attrs.end(), handle,
                                     [](const NwpBleAttr& a, std::uint16_t h) { return a.handle < h; });
    return it != attrs.end() && it->handle == handle ? &*it : nullptr;
}

// Placing the attribute at the lower bound keeps the list sorted. Duplicates are not checked here:
// add_attribute calls find first, and add_service always takes a handle above the last one.
void insert(NwpBleAttr attr) {
    auto& attrs = nwp_ble().attributes;
    const auto it = std::lower_bound(attrs.begin(), attrs.end(), attr.handle,
                                     [](const NwpBleAttr& a, std::uint16_t h) { return a.handle < h; });
    attrs.insert(it, std::move(attr));
}

// Built-ins get RSI_BLE_ATT_CONFIG_AUTH_READ as their config. The service index is 0 for GAP and 1
// for GATT, matching the order of ble.services set in reset.
void add_builtin(std::uint16_t handle, std::uint16_t type, std::uint8_t property, NwpBleBytes value,
                 std::size_t service) {
    insert({handle, le16(type), property, RSI_BLE_ATT_CONFIG_AUTH_READ, std::move(value), service});
}

// Builds a 5-byte characteristic declaration value: the properties byte, the value handle LE, then
// the 16-bit UUID LE. For example, handle 3 gives {properties, 0x03, 0x00, uuid low, uuid high}.
NwpBleBytes declaration(std::uint8_t properties, std::uint16_t value_handle, std::uint16_t uuid) {
    NwpBleBytes value{properties};
    for (auto b : le16(value_handle)) value.push_back(b);
    for (auto b : le16(uuid)) value.push_back(b);
    return value;
}

// The client configuration descriptor of the characteristic whose value is at `handle`: the
// first 0x2902 among its descriptors.
std::uint16_t cccd_of(std::uint16_t value_handle) {
    // The walk goes in handle order and starts just after the value. It stops at the next
    // declaration, so a characteristic with no 0x2902 of its own yields 0 instead of a neighbour's
    // descriptor.
    const auto& attrs = nwp_ble().attributes;
    for (const auto& attr : attrs) {
        if (attr.handle <= value_handle) continue;
        if (is_declaration(attr)) break;
        if (type16(attr) == RSI_BLE_CLIENT_CHAR_UUID) return attr.handle;
    }
    return 0;
}

// Gives the value this link's client wrote to the characteristic's descriptor. It is 0 when there
// is no descriptor or the client never wrote it. Callers test bit 0x0001 for notify and 0x0002 for
// indicate.
std::uint16_t client_configuration(const NwpBleLink& link, std::uint16_t value_handle) {
    const std::uint16_t cccd = cccd_of(value_handle);
    if (cccd == 0) return 0;
    const auto it = link.cccd.find(cccd);
    return it == link.cccd.end() ? 0 : it->second;
}

// A client configuration descriptor reads from the link's own map and not from the stored
// attribute value, so each link sees only its own subscription. A descriptor it never wrote reads
// as {0, 0}.
NwpBleBytes value_for(const NwpBleLink& link, const NwpBleAttr& attr) {
    if (type16(attr) == RSI_BLE_CLIENT_CHAR_UUID) {
        const auto it = link.cccd.find(attr.handle);
        return le16(it == link.cccd.end() ? 0 : it->second);
    }
    return attr.value;
}

// The payload room is the MTU minus 3 header bytes. With an MTU of 23, a 30-byte value goes out as
// its first 20 bytes.
NwpBleBytes truncated(const NwpBleLink& link, const std::uint8_t* data, std::uint16_t length) {
    const std::size_t room = static_cast<std::size_t>(link.mtu - 3);
    return NwpBleBytes(data, data + std::min<std::size_t>(length, room));
}

// Captures the current request serial. When the timer fires `intervals` later, the result is
// dropped if that request is no longer pending or was replaced. Otherwise the request slot is
// cleared and the central gets the result.
void answer(std::uint32_t intervals, NwpBleAttResult result) {
    NwpBleLink& link = *nwp_ble().link;
    const std::uint32_t serial = link.request_serial;
    nwp_ble_after(intervals, link.generation, [serial, result] {
        NwpBleLink& l = *nwp_ble().link;
        if (!l.request_pending || l.request_serial != serial) return;
        l.request_pending = false;
        l.central->on_att_result(result);
    });
}

// A result with only att_error set, so every other field keeps its default.
NwpBleAttResult error(std::uint8_t code) {
    NwpBleAttResult result;
    result.att_error = code;
    return result;
}

// What a write of `value` to `attr` is refused with, 0 when it is taken.
std::uint8_t write_refusal(const NwpBleAttr* attr, const NwpBleBytes& value, bool command) {
    // The checks run in this order: unknown handle, then client configuration length (exactly 2
    // bytes, whatever the property bits), then the property (write without response for commands,
    // write for requests) and declarations, then overall length. A 3-byte write to handle 9 gives
    // invalid attribute length.
    if (!attr) return RSI_BLE_ATT_ERROR_INVALID_HANDLE;
    if (type16(*attr) == RSI_BLE_CLIENT_CHAR_UUID)
        return value.size() == 2 ? 0 : RSI_BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH;
    const std::uint8_t needed = command ? RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE : RSI_BLE_ATT_PROPERTY_WRITE;
    if (is_declaration(*attr) || !(attr->property & needed)) return RSI_BLE_ATT_ERROR_WRITE_NOT_PERMITTED;
    if (value.size() > RSI_BLE_MAX_ATT_VALUE) return RSI_BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH;
    return 0;
}

// Builds the write event with the link's 6-byte address and posts a copy of it to the
// application's write callback, if one is registered, with status 0. write_refusal has already
// capped the value at RSI_BLE_MAX_ATT_VALUE bytes.
void deliver_write(const NwpBleLink& link, std::uint8_t pkt_type, std::uint16_t handle,
                   const NwpBleBytes& value) {
    rsi_ble_event_write_t event{};
    std::memcpy(event.dev_addr, link.address.data(), 6);
    event.pkt_type = pkt_type;
    event.handle = handle;
    event.length = static_cast<std::uint16_t>(value.size());
    // An empty write carries no buffer at all.
    if (!value.empty()) std::memcpy(event.att_value, value.data(), value.size());
    nwp_ble_post([event](const NwpBleController& ble) mutable {
        if (ble.gatt.write) ble.gatt.write(0, &event);
    });
}

}  // namespace

// Rebuilds the database with only the built-in services. The per-link client configuration maps
// are not touched here.
void nwp_ble_gatt_reset() {
    NwpBleController& ble = nwp_ble();
    ble.attributes.clear();
    // Each entry is {start handle, handler}, with handlers 1 and 2. The first application service
    // therefore gets handler 3, since add_service uses services.size() + 1.
    ble.services = {{1, 1}, {6, 2}};
    add_builtin(1, RSI_BLE_PRIMARY_SERVICE_UUID, RSI_BLE_ATT_PROPERTY_READ, le16(RSI_BLE_GAP_SERVICE_UUID),
                0);
    add_builtin(2, RSI_BLE_CHAR_SERV_UUID, RSI_BLE_ATT_PROPERTY_READ,
                declaration(RSI_BLE_ATT_PROPERTY_READ, kDeviceNameHandle, RSI_BLE_DEVICE_NAME_UUID), 0);
    // The name is copied from ble.name at reset time. Later renames go through
    // nwp_ble_gatt_set_device_name.
    add_builtin(kDeviceNameHandle, RSI_BLE_DEVICE_NAME_UUID, RSI_BLE_ATT_PROPERTY_READ,
                NwpBleBytes(ble.name.begin(), ble.name.end()), 0);
    add_builtin(4, RSI_BLE_CHAR_SERV_UUID, RSI_BLE_ATT_PROPERTY_READ,
                declaration(RSI_BLE_ATT_PROPERTY_READ, 5, RSI_BLE_APPEARANCE_UUID), 0);
    add_builtin(5, RSI_BLE_APPEARANCE_UUID, RSI_BLE_ATT_PROPERTY_READ, le16(0), 0);
    add_builtin(6, RSI_BLE_PRIMARY_SERVICE_UUID, RSI_BLE_ATT_PROPERTY_READ, le16(RSI_BLE_GATT_SERVICE_UUID),
                1);
    add_builtin(7, RSI_BLE_CHAR_SERV_UUID, RSI_BLE_ATT_PROPERTY_READ,
                declaration(RSI_BLE_ATT_PROPERTY_INDICATE, kServiceChangedHandle, 0x2A05), 1);
    add_builtin(kServiceChangedHandle, 0x2A05, RSI_BLE_ATT_PROPERTY_INDICATE, {0x01, 0x00, 0xFF, 0xFF}, 1);
    // The stored value of this descriptor stays {0, 0}. Reads and writes of a client configuration
    // descriptor go through each link's cccd map instead.
    add_builtin(9, RSI_BLE_CLIENT_CHAR_UUID, RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE, le16(0),
                1);
}

// Changes only the database value at handle 3, and does nothing if it is missing. ble.name is left
// alone, so the next reset restores the name from it.
void nwp_ble_gatt_set_device_name(const std::string& name) {
    if (NwpBleAttr* attr = find(kDeviceNameHandle)) attr->value.assign(name.begin(), name.end());
}

const NwpBleAttr* nwp_ble_gatt_find(std::uint16_t handle) {
    return find(handle);
}

// data1 to data3 are read big-endian. The last 8 bytes are stored pairwise swapped as {9, 8, 11,
// 10, 15, 14, 13, 12}. nwp_ble_uuid_on_air undoes exactly this order, so the two functions
// round-trip.
uuid128_t nwp_ble_uuid128_from_canonical(const std::uint8_t b[16]) {
    uuid128_t uuid{};
    uuid.data1 =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    uuid.data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    uuid.data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    const std::uint8_t data4[8] = {b[9], b[8], b[11], b[10], b[15], b[14], b[13], b[12]};
    std::memcpy(uuid.data4, data4, 8);
    return uuid;
}

NwpBleBytes nwp_ble_uuid_on_air(const uuid_t& uuid) {
    // Any size other than 2 is read as 128-bit. Callers check for size 2 or 16 beforehand.
    if (uuid.size == 2) return le16(uuid.val.val16);
    const uuid128_t& u = uuid.val.val128;
    const std::uint8_t canonical[16] = {static_cast<std::uint8_t>(u.data1 >> 24),
                                        static_cast<std::uint8_t>(u.data1 >> 16),
                                        static_cast<std::uint8_t>(u.data1 >> 8),
                                        static_cast<std::uint8_t>(u.data1),
                                        static_cast<std::uint8_t>(u.data2 >> 8),
                                        static_cast<std::uint8_t>(u.data2),
                                        static_cast<std::uint8_t>(u.data3 >> 8),
                                        static_cast<std::uint8_t>(u.data3),
                                        u.data4[1],
                                        u.data4[0],
                                        u.data4[3],
                                        u.data4[2],
                                        u.data4[7],
                                        u.data4[6],
                                        u.data4[5],
                                        u.data4[4]};
    // On the air a 128-bit UUID goes least significant byte first.
    return NwpBleBytes(std::rbegin(canonical), std::rend(canonical));
}

// A new service starts one above the highest handle in the database, so services only grow upward.
// After a reset the last handle is 9, so the first service starts at 10 with handler 3. The
// handler returned is the 1-based index into ble.services, cast to a pointer, and add_attribute
// turns it back into that index.
int32_t nwp_ble_gatt_add_service(const uuid_t& uuid, rsi_ble_resp_add_serv_t& response) {
    NwpBleController& ble = nwp_ble();
    if (uuid.size != 2 && uuid.size != 16) return RSI_ERROR_BLE_INVALID_PARAMETER;
    const std::uint16_t last = ble.attributes.empty() ? 0 : ble.attributes.back().handle;
    // A last handle of 0xFFFF would make start wrap to 0.
    if (last >= 0xFFFF) return RSI_ERROR_BLE_MEMORY_FULL;
    const auto start = static_cast<std::uint16_t>(last + 1);
    const std::uintptr_t handler = ble.services.size() + 1;
    ble.services.push_back({start, handler});
    insert({start, le16(RSI_BLE_PRIMARY_SERVICE_UUID), RSI_BLE_ATT_PROPERTY_READ,
            RSI_BLE_ATT_CONFIG_AUTH_READ, nwp_ble_uuid_on_air(uuid), ble.services.size() - 1});
    response.serv_handler = reinterpret_cast<void*>(handler);
    response.start_handle = start;
    return 0;
}

int32_t nwp_ble_gatt_add_attribute(const rsi_ble_req_add_att_t& att) {
    NwpBleController& ble = nwp_ble();
    const auto handler = reinterpret_cast<std::uintptr_t>(att.serv_handler);
    // Accepts only handlers that add_service has returned, from 1 to services.size().
    if (handler == 0 || handler > ble.services.size()) return RSI_ERROR_BLE_INVALID_PARAMETER;
    const std::size_t service = handler - 1;
    const NwpBleService& owner = ble.services[service];
    // The attribute lies inside its service: above the declaration, below the next service.
    std::uint32_t limit = 0x10000;
    for (const auto& other : ble.services)
        if (other.start > owner.start) limit = std::min<std::uint32_t>(limit, other.start);
    if (att.handle <= owner.start || att.handle >= limit || find(att.handle))
        return RSI_ERROR_BLE_INVALID_HANDLE;
    if ((att.att_uuid.size != 2 && att.att_uuid.size != 16) || att.data_len > RSI_BLE_MAX_ATT_VALUE)
        return RSI_ERROR_BLE_INVALID_PARAMETER;
    NwpBleAttr attr{att.handle, nwp_ble_uuid_on_air(att.att_uuid), att.property, att.config_bitmap, {},
                    service};
    if (att.att_uuid.size == 2 && att.att_uuid.val.val16 == RSI_BLE_CHAR_SERV_UUID) {
        // The declaration comes in the stack's form; keep the standard one.
        if (att.data_len != 6 && att.data_len != 20) return RSI_ERROR_BLE_INVALID_PARAMETER;
        // In the stack's form, byte 0 holds the properties, byte 1 is not kept, bytes 2-3 hold the
        // value handle, and the UUID starts at byte 4. That UUID is 2 bytes when data_len is 6, or
        // a 16-byte uuid128_t when it is 20. The result is 5 or 19 bytes with the on-air UUID.
        attr.value = {att.data[0], att.data[2], att.data[3]};
        uuid_t uuid{};
        uuid.size = att.data_len == 6 ? 2 : 16;
        if (uuid.size == 2)
            uuid.val.val16 = static_cast<std::uint16_t>(att.data[4] | (att.data[5] << 8));
        else
            std::memcpy(&uuid.val.val128, att.data + 4, sizeof(uuid128_t));
        for (auto b : nwp_ble_uuid_on_air(uuid)) attr.value.push_back(b);
    } else {
        attr.value.assign(att.data, att.data + att.data_len);
    }
    insert(std::move(attr));
    return 0;
}

// Copies the stored value. For a client configuration descriptor that is the database value, not
// any link's setting.
int32_t nwp_ble_gatt_get_value(std::uint16_t handle, rsi_ble_resp_local_att_value_t& response) {
    const NwpBleAttr* attr = find(handle);
    if (!attr) return RSI_ERROR_BLE_INVALID_HANDLE;
    response = {};
    response.handle = handle;
    response.length = static_cast<std::uint16_t>(attr->value.size());
    std::memcpy(response.value, attr->value.data(), attr->value.size());
    return 0;
}

// Declarations are refused. The full value is stored, and a notification carrying at most MTU - 3
// bytes follows one interval later. It goes out only if the current link has set the notify bit
// for this characteristic.
int32_t nwp_ble_gatt_set_value(std::uint16_t handle, const std::uint8_t* data, std::uint16_t length) {
    NwpBleAttr* attr = find(handle);
    if (!attr) return RSI_ERROR_BLE_INVALID_HANDLE;
    if (length > RSI_BLE_MAX_ATT_VALUE) return RSI_ERROR_BLE_INVALID_ATTRIBUTE_LENGTH;
    if (is_declaration(*attr)) return RSI_ERROR_BLE_INVALID_PARAMETER;
    attr->value.assign(data, data + length);
    NwpBleController& ble = nwp_ble();
    if (ble.link && (client_configuration(*ble.link, handle) & 0x0001)) {
        const NwpBleBytes sent = truncated(*ble.link, data, length);
        nwp_ble_after(1, ble.link->generation,
                      [handle, sent] { nwp_ble().link->central->on_notification(handle, sent); });
    }
    return 0;
}

// Without `indicate`, the notification is scheduled with no check of the client configuration, and
// the stored value is left unchanged. An indication also requires the indicate bit and stores the
// full value.
int32_t nwp_ble_gatt_send(const std::uint8_t* address, std::uint16_t handle, const std::uint8_t* data,
                          std::uint16_t length, bool indicate) {
    NwpBleController& ble = nwp_ble();
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    NwpBleAttr* attr = find(handle);
    if (!attr || is_declaration(*attr)) return RSI_ERROR_BLE_INVALID_HANDLE;
    if (length > RSI_BLE_MAX_ATT_VALUE) return RSI_ERROR_BLE_INVALID_ATTRIBUTE_LENGTH;
    const NwpBleBytes sent = truncated(*link, data, length);
    if (!indicate) {
        nwp_ble_after(1, link->generation,
                      [handle, sent] { nwp_ble().link->central->on_notification(handle, sent); });
        return 0;
    }
    if (!(client_configuration(*link, handle) & 0x0002)) return RSI_ERROR_BLE_NOT_SUBSCRIBED;
    // Each unit of busy_indications turns one otherwise valid indication into a BUSY result and is
    // used up. With 2, the next two calls fail and the third goes through.
    if (ble.busy_indications > 0) {
        ble.busy_indications--;
        return RSI_ERROR_BLE_BUSY;
    }
    // One indication per link may be outstanding until the client confirms it or the timeout ends
    // the link.
    if (link->indication_pending) return RSI_ERROR_BLE_BUSY;
    attr->value.assign(data, data + length);
    link->indication_pending = true;
    link->indication_handle = handle;
    // The new serial ties this indication to its confirmation and its timeout. A timer left over
    // from an earlier indication that was already confirmed finds a different serial and does
    // nothing.
    const std::uint32_t serial = ++link->indication_serial;
    nwp_ble_after(1, link->generation,
                  [handle, sent] { nwp_ble().link->central->on_indication(handle, sent); });
    // A client that never confirms ends the bearer: the stack drops the link.
    nwp_driver_schedule_after(sim_ms(kNwpBleTransactionTimeoutMs), [generation = link->generation, serial] {
        NwpBleController& b = nwp_ble();
        if (!b.link || b.link->generation != generation || !b.link->indication_pending ||
            b.link->indication_serial != serial)
            return;
        nwp_ble_link_down(RSI_BLE_REASON_LOCAL_HOST_TERMINATED, RSI_BLE_REASON_REMOTE_USER_TERMINATED, true);
    });
    return 0;
}

// Returns false when no indication is outstanding, so the caller can tell an unexpected
// confirmation apart. Otherwise, one interval later, the pending flag is cleared and the
// application gets the confirmation event for the indicated handle.
bool nwp_ble_gatt_confirm(NwpBleLink& link) {
    if (!link.indication_pending) return false;
    const std::uint32_t serial = link.indication_serial;
    nwp_ble_after(1, link.generation, [serial] {
        NwpBleLink& l = *nwp_ble().link;
        if (!l.indication_pending || l.indication_serial != serial) return;
        l.indication_pending = false;
        rsi_ble_set_att_resp_t event{};
        std::memcpy(event.dev_addr, l.address.data(), 6);
        event.handle = l.indication_handle;
        nwp_ble_post([event](const NwpBleController& ble) mutable {
            if (ble.gatt.indication_confirmation) ble.gatt.indication_confirmation(0, &event);
        });
    });
    return true;
}

// This is the application's reply to the write held in write_pending. The result reaches the
// client one interval later through answer. Clearing request_pending there also stops the write
// timeout from dropping the link.
int32_t nwp_ble_gatt_answer_write(const std::uint8_t* address, std::uint8_t att_error) {
    NwpBleLink* link = nwp_ble_link_for(address);
    if (!link) return RSI_ERROR_BLE_UNKNOWN_CONNECTION;
    if (!link->write_pending) return RSI_ERROR_BLE_NO_PENDING_REQUEST;
    link->write_pending.reset();
    answer(1, error(att_error));
    return 0;
}

// Returns false only when the request is refused outright: another request is outstanding, or a
// write is longer than MTU - 3. Write commands neither need nor take the request slot, and they do
// not advance the serial.
bool nwp_ble_gatt_request(NwpBleLink& link, NwpBleRequest request, std::uint16_t handle,
                          const NwpBleBytes& value) {
    const bool command = request == NwpBleRequest::WriteCommand;
    if (link.request_pending && !command) return false;
    if ((request == NwpBleRequest::Write || command) && value.size() > static_cast<std::size_t>(link.mtu - 3))
        return false;
    NwpBleController& ble = nwp_ble();
    if (!command) {
        link.request_pending = true;
        link.request_serial++;
    }
    switch (request) {
        case NwpBleRequest::Discover: {
            NwpBleAttResult result;
            for (const auto& attr : ble.attributes)
                result.attributes.push_back({attr.handle, attr.type, value_for(link, attr)});
            // The snapshot already carries this link's client configuration values. The delay
            // grows with the database: the 9 built-ins take 1 + 9/4 = 3 intervals.
            answer(static_cast<std::uint32_t>(1 + ble.attributes.size() / kDiscoveryAttributesPerInterval),
                   std::move(result));
            return true;
        }
        case NwpBleRequest::Read: {
            const NwpBleAttr* attr = find(handle);
            if (!attr) {
                answer(1, error(RSI_BLE_ATT_ERROR_INVALID_HANDLE));
                return true;
            }
            // Declarations and client configuration descriptors are always readable. Other
            // attributes need the read property.
            const bool readable = is_declaration(*attr) || type16(*attr) == RSI_BLE_CLIENT_CHAR_UUID ||
                                  (attr->property & RSI_BLE_ATT_PROPERTY_READ);
            if (!readable) {
                answer(1, error(0x02));  // read not permitted
                return true;
            }
            NwpBleAttResult result;
            result.value = value_for(link, *attr);
            // Long values come in pieces of MTU - 1 bytes, one exchange each.
            answer(static_cast<std::uint32_t>(1 + result.value.size() / (link.mtu - 1)), std::move(result));
            return true;
        }
        case NwpBleRequest::Write:
        case NwpBleRequest::WriteCommand: {
            NwpBleAttr* attr = find(handle);
            if (const std::uint8_t refusal = write_refusal(attr, value, command)) {
                // A refused command is dropped silently. A refused request gets its error one
                // interval later.
                if (!command) answer(1, error(refusal));
                return true;
            }
            const std::uint32_t generation = link.generation;
            const std::uint32_t serial = link.request_serial;
            // The write takes effect one interval later. A request that has meanwhile been
            // answered, timed out or replaced is skipped. A client configuration write goes into
            // the link's map (write_refusal guaranteed 2 bytes). Any other write replaces the
            // stored value.
            nwp_ble_after(1, generation, [handle, value, command, serial] {
                NwpBleLink& l = *nwp_ble().link;
                if (!command && (!l.request_pending || l.request_serial != serial)) return;
                NwpBleAttr* target = find(handle);
                if (!target) return;
                if (type16(*target) == RSI_BLE_CLIENT_CHAR_UUID)
                    l.cccd[handle] = static_cast<std::uint16_t>(value[0] | (value[1] << 8));
                else
                    target->value = value;
                // A write request now waits for the application's nwp_ble_gatt_answer_write. The
                // request slot stays taken until then.
                if (!command) l.write_pending = handle;
                deliver_write(l, command ? RSI_BLE_WRITE_CMD_EVENT : RSI_BLE_WRITE_REQUEST_EVENT, handle,
                              value);
            });
            if (!command) {
                // The client gives up on a write nobody answers, and with it the link.
                nwp_driver_schedule_after(sim_ms(kNwpBleTransactionTimeoutMs), [generation, serial] {
                    NwpBleController& b = nwp_ble();
                    if (!b.link || b.link->generation != generation || !b.link->request_pending ||
                        b.link->request_serial != serial)
                        return;
                    // The central pointer is read before the slot is cleared. The timed-out result
                    // reaches the client before the link is taken down.
                    NwpBleCentral* central = b.link->central;
                    b.link->request_pending = false;
                    NwpBleAttResult result;
                    result.timed_out = true;
                    central->on_att_result(result);
                    nwp_ble_link_down(RSI_BLE_REASON_REMOTE_USER_TERMINATED,
                                      RSI_BLE_REASON_LOCAL_HOST_TERMINATED, true);
                });
            }
            return true;
        }
    }
    return false;
}

// Lists handles, types and stored values in handle order. Client configuration descriptors show
// their database value, not any link's setting.
std::vector<NwpBleAttribute> nwp_ble_world_database() {
    std::vector<NwpBleAttribute> out;
    for (const auto& attr : nwp_ble().attributes) out.push_back({attr.handle, attr.type, attr.value});
    return out;
}
