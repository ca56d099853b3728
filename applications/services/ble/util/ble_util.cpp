/*
 * Formats addresses and logged packets, and searches the stack's local attribute table for a
 * characteristic by UUID. The search reads attributes one handle at a time and treats any record
 * of a suitable length as a characteristic declaration. It decodes that record's UUID with the
 * file-local helper, compares it through ble_uuid, and jumps past each value handle instead of
 * reading every handle.
 */
#include "ble_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ble_uuid.h"
#include "core/log.h"

namespace {

constexpr const char* kTag = "BleUtil";

// The stack keeps declarations in the standard form: properties, value handle, then the
// UUID as on the air (2 or 16 bytes, least significant first).
bool ble_declaration_uuid(const rsi_ble_resp_local_att_value_t& record, uuid_t* out) {
    // Callers pass only records of length 5 or more, so this does not wrap. For example, length 5
    // gives a 16-bit UUID and length 19 a 128-bit one.
    const std::size_t uuid_size = record.length - 3;
    *out = {};
    if (uuid_size == 2) {
        out->size = 2;
        out->val.val16 = static_cast<std::uint16_t>(record.value[3] | (record.value[4] << 8));
        return true;
    }
    if (uuid_size != 16) return false;
    std::uint8_t canonical[16];
    // Reverses the on-air little-endian bytes into canonical order b0..b15 before conversion.
    for (int i = 0; i < 16; i++) canonical[i] = record.value[3 + 15 - i];
    out->size = 16;
    out->val.val128 = ble_worker_prepare_128bit_uuid(canonical);
    return true;
}

}  // namespace

void ble_util_address_to_text(const std::uint8_t address[RSI_DEV_ADDR_LEN], char out[18]) {
    // Prints the bytes last to first because the address is stored least significant byte first;
    // 17 characters plus the terminator fill the 18 bytes.
    std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3], address[2],
                  address[1], address[0]);
}

void ble_util_print_first_packet(std::uint16_t handle, std::size_t chunk, std::size_t size,
                                 const std::uint8_t* data) {
    // Each input byte becomes at most two characters, so 2*size+1 always holds the text and its
    // terminator. For example, an 'a' followed by a line feed becomes a, backslash, n: 3
    // characters of the 5 allocated.
    auto* text = static_cast<char*>(std::calloc(1, 2 * size + 1));
    std::size_t at = 0;
    for (std::size_t i = 0; i < size; i++) {
        switch (data[i]) {
            case '\n':
                text[at++] = '\\';
                text[at++] = 'n';
                break;
            case '\r':
                text[at++] = '\\';
                text[at++] = 'r';
                break;
            case 0:
                text[at++] = '\\';
                text[at++] = '0';
                break;
            default:
                text[at++] = static_cast<char>(data[i]);
        }
    }
    VORN_LOG_I(kTag, "H[%04X] C[%d] S[%d]: %s", handle, static_cast<int>(chunk), static_cast<int>(size),
               text);
    std::free(text);
}

bool ble_find_characteristic_value_handle_by_uuid(const uuid_t& uuid, std::uint16_t last_handle,
                                                  std::uint16_t* handle) {
    auto* record =
        static_cast<rsi_ble_resp_local_att_value_t*>(std::calloc(1, sizeof(rsi_ble_resp_local_att_value_t)));
    bool found = false;
    // Handle 0 is not used, so the walk begins at 1 and stops at the first handle the stack cannot
    // read.
    std::uint16_t at = 1;
    while (at <= last_handle) {
        if (rsi_ble_get_local_att_value(at, record) != 0) break;
        // Service declarations hold a 16- or 128-bit UUID (or a 32-bit one).
        if (record->length == 2 || record->length == 16 || record->length == 32 || record->length < 5) {
            at++;
            continue;
        }
        const std::uint8_t properties = record->value[0];
        const auto value_handle = static_cast<std::uint16_t>(record->value[1] | (record->value[2] << 8));
        uuid_t declared;
        if (ble_declaration_uuid(*record, &declared) && ble_compare_uuid(declared, uuid)) {
            *handle = value_handle;
            found = true;
            break;
        }
        // A value handle that does not lie past the current handle cannot belong to a declaration
        // here; stopping also keeps the walk from going backwards or looping.
        if (value_handle <= at) break;  // not a declaration after all
        at = static_cast<std::uint16_t>(value_handle + 1);
        // A notifying or indicating characteristic takes one more handle after its value, so the
        // next declaration is searched two handles past the value.
        if (properties & (RSI_BLE_ATT_PROPERTY_NOTIFY | RSI_BLE_ATT_PROPERTY_INDICATE)) at++;
    }
    if (!found) VORN_LOG_I(kTag, "Exit");
    std::free(record);
    return found;
}
