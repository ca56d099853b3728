/*
 * Builds and guards the BLE advertising payload: a fixed 17-byte template of flags, appearance,
 * manufacturer and service-UUID structures, followed by the complete-local-name structure, whose
 * name bytes fill the rest of the 31-byte buffer. Allocation copies the template in with an empty
 * name. set_name rewrites the name's length byte and text and moves actual_size. refresh hands the
 * first actual_size bytes to the radio stack, and print and get read the same bytes. After
 * allocation every access goes through the context's mutex, so a rename is never seen
 * half-written.
 */
#include "ble_advertise.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "core/mutex.h"
#include "rsi_ble.h"

namespace {

constexpr const char* kTag = "BleAdvertise";
// Chosen: the maker's company identifier, little-endian in the manufacturer field.
constexpr std::uint16_t kBleCompanyId = 0x0A7D;
// Index of the name structure's length byte; its type byte sits at 16, and the text starts at 17,
// where the template ends.
constexpr std::size_t kBleNameLengthOffset = 15;
constexpr std::size_t kBleNameOffset = 17;
// 11 characters plus "..." make exactly kBleAdvertiseNameMax (14), which is also 31 - 17, the room
// left after the template.
constexpr std::size_t kBleNameCutLength = 11;

// Each structure is a length byte counting the type byte and the data, then the type, then the
// data, as the advertising-data format lays them out.
constexpr std::uint8_t advertise_config_template[kBleAdvertiseTemplateSize] = {
    0x02,
    0x01,
    0x06,  // flags: LE general, no BR/EDR
    0x03,
    0x19,
    kBleAppearance & 0xFF,
    kBleAppearance >> 8,  // appearance
    0x03,
    0xFF,
    kBleCompanyId & 0xFF,
    kBleCompanyId >> 8,  // manufacturer
    0x03,
    0x02,
    0x8A,
    0x30,  // incomplete 16-bit service UUIDs
    0x01,
    0x09,  // complete local name, n = 0
};

void lock(BleAdvertiseContext* context) {
    vorn_check(context != nullptr);
    vorn_check(vorn_mutex_acquire(context->lock, VornWaitForever) == VornStatusOk);
}

void unlock(BleAdvertiseContext* context) {
    vorn_check(vorn_mutex_release(context->lock) == VornStatusOk);
}

}  // namespace

BleAdvertiseContext* ble_advertise_alloc(void) {
    auto* context = static_cast<BleAdvertiseContext*>(std::calloc(1, sizeof(BleAdvertiseContext)));
    context->lock = vorn_mutex_alloc(VornMutexTypeNormal);
    std::memcpy(context->advertise_config, advertise_config_template, sizeof advertise_config_template);
    // Starts at 17: an empty name whose length byte is 1, counting only the type byte.
    context->actual_size = kBleAdvertiseTemplateSize;
    return context;
}

void ble_advertise_set_name(BleAdvertiseContext* context, const char* name) {
    vorn_check(name != nullptr);
    char cut[kBleAdvertiseNameMax + 1] = {};
    std::size_t length = std::strlen(name);
    // Example: a 20-character name keeps its first 11 characters, gains "..." and is advertised as
    // 14 bytes; a name of 14 characters or fewer is copied whole.
    if (length > kBleAdvertiseNameMax) {
        std::memcpy(cut, name, kBleNameCutLength);
        std::memcpy(cut + kBleNameCutLength, "...", 3);
        length = kBleAdvertiseNameMax;
    } else {
        std::memcpy(cut, name, length);
    }
    lock(context);
    VORN_LOG_I(kTag, "New device name: %s, size: %d", cut, static_cast<int>(length));
    // The length byte counts the type byte too, so a 14-byte name gives 15 here and actual_size
    // 31.
    context->advertise_config[kBleNameLengthOffset] = static_cast<std::uint8_t>(length + 1);
    // Clears the whole name area so that a shorter name leaves no tail of the previous one in the
    // buffer.
    std::memset(context->advertise_config + kBleNameOffset, 0, kBleAdvertiseNameMax);
    std::memcpy(context->advertise_config + kBleNameOffset, cut, length);
    context->actual_size = kBleNameOffset + length;
    unlock(context);
}

bool ble_advertise_refresh_data(BleAdvertiseContext* context) {
    lock(context);
    const int32_t status = rsi_ble_set_advertise_data(context->advertise_config,
                                                      static_cast<std::uint16_t>(context->actual_size));
    unlock(context);
    if (status != 0) VORN_LOG_W(kTag, "Failed to set advertise data");
    return status == 0;
}

void ble_advertise_print_data(BleAdvertiseContext* context) {
    lock(context);
    const std::uint8_t* data = context->advertise_config;
    // actual_size is 17 or more from allocation on, so this is the name's length, 0 for the
    // template's empty name.
    const std::size_t name_length = context->actual_size - kBleNameOffset;
    char name[kBleAdvertiseNameMax + 1] = {};
    std::memcpy(name, data + kBleNameOffset, name_length);
    VORN_LOG_I(kTag, "Flags: %d", data[2]);
    VORN_LOG_I(kTag, "Appearance: %04X", data[5] | (data[6] << 8));
    VORN_LOG_I(kTag, "Manufacturer: %04X", data[9] | (data[10] << 8));
    VORN_LOG_I(kTag, "Local name: %s, size: %d", name, static_cast<int>(name_length));
    unlock(context);
}

std::size_t ble_advertise_get_data(BleAdvertiseContext* context, std::uint8_t out[kBleAdvertiseDataMax]) {
    lock(context);
    const std::size_t size = context->actual_size;
    std::memcpy(out, context->advertise_config, size);
    unlock(context);
    return size;
}
