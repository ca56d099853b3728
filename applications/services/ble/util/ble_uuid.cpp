/*
 * Converts UUIDs between canonical byte order, the service tables' form and the stack's uuid_t,
 * and compares them. The table path and the attribute-table path share the same 128-bit
 * conversion, so a UUID from either compares equal field by field.
 */
#include "ble_uuid.h"

#include <cstring>

uuid128_t ble_worker_prepare_128bit_uuid(const std::uint8_t b[16]) {
    uuid128_t out{};
    out.data1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    out.data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    out.data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    // data4 takes bytes 8..15: the first two byte pairs swapped, then the last four bytes
    // reversed.
    const std::uint8_t data4[8] = {b[9], b[8], b[11], b[10], b[15], b[14], b[13], b[12]};
    std::memcpy(out.data4, data4, sizeof data4);
    return out;
}

uuid_t ble_uuid_from_table(const Char_UUID_t& uuid, std::uint8_t size) {
    uuid_t out{};
    out.size = size;
    if (size == 2)
        out.val.val16 = uuid.Char_UUID_16;
    else
        out.val.val128 = ble_worker_prepare_128bit_uuid(uuid.Char_UUID_128);
    return out;
}

bool ble_compare_uuid(const uuid_t& a, const uuid_t& b) {
    if (a.size != b.size) return false;
    // Any size other than 2 compares the 128-bit fields.
    if (a.size == 2) return a.val.val16 == b.val.val16;
    return a.val.val128.data1 == b.val.val128.data1 && a.val.val128.data2 == b.val.val128.data2 &&
           a.val.val128.data3 == b.val.val128.data3 &&
           std::memcmp(a.val.val128.data4, b.val.val128.data4, sizeof a.val.val128.data4) == 0;
}
