/*
 * Builds the chip report and hands it out one key/value pair at a time through a callback.
 * vorn_hal_info_get first fills a VornHalInfoNwp through vorn_hal_info_get_nwp, which opens the
 * "wifi" record and retries nwp_read_once up to ten times. It then emits the build,
 * network-processor and boot-record properties through the property_* helpers, which share one
 * PropertyValueContext. That context holds a key and a value string that every property reuses.
 * The final property is the only one sent with last set, and every string allocated here is freed
 * before returning.
 */
#include "vorn_hal_info.h"

#include <cstdarg>
#include <initializer_list>

#include "core/log.h"
#include "core/record.h"
#include "crypto_backup/crypto_backup_verify.h"
#include "sl_wifi.h"
#include "sl_wifi_identity.h"
#include "soc/soc_boot_record.h"
#include "version/version.h"

namespace {

constexpr const char* kTag = "VornHalInfo";
constexpr const char* kWifiRecordName = "wifi";
constexpr const char* kUnknown = "unknown";
constexpr int kNwpInfoAttempts = 10;
constexpr std::size_t kMacSize = 6;

// key and value are scratch strings shared by every property, so the text the callback receives is
// overwritten by the next property; a callback that keeps it must copy it.
struct PropertyValueContext {
    VornString* key;
    VornString* value;
    PropertyValueCallback out;
    char sep;
    bool last;
    void* context;
};

// Rebuilds the key from nothing for each property and puts the separator only between parts,
// because it checks that the key is non-empty first; {"sl","wifi","mac"} with '_' becomes
// "sl_wifi_mac". The value must already be in ctx->value.
void property_emit(PropertyValueContext* ctx, std::initializer_list<const char*> parts) {
    vorn_string_reset(ctx->key);
    for (const char* part : parts) {
        if (vorn_string_size(ctx->key) > 0) vorn_string_push_back(ctx->key, ctx->sep);
        vorn_string_cat_str(ctx->key, part);
    }
    ctx->out(vorn_string_get_cstr(ctx->key), vorn_string_get_cstr(ctx->value), ctx->last, ctx->context);
}

void property_str(PropertyValueContext* ctx, std::initializer_list<const char*> parts, const char* value) {
    vorn_string_set_str(ctx->value, value);
    property_emit(ctx, parts);
}

void property_bool(PropertyValueContext* ctx, std::initializer_list<const char*> parts, bool value) {
    property_str(ctx, parts, value ? "true" : "false");
}

// Writes the value in decimal, so 3 is sent as "3".
void property_uint(PropertyValueContext* ctx, std::initializer_list<const char*> parts, unsigned value) {
    vorn_string_printf(ctx->value, "%u", value);
    property_emit(ctx, parts);
}

// Returns one bit of the boot-record word at address; with a word of 0x80 and bit 7 the result is
// true.
bool boot_bit(std::uint32_t address, unsigned bit) {
    return (soc_boot_record_read(address) >> bit) & 1U;
}

// Returns the two-bit field at shift, so it is 0 to 3. vorn_hal_info_get_encryption_mode names 0
// to 2 and reports 3 as "unknown".
std::uint8_t boot_field(std::uint32_t address, unsigned shift) {
    return static_cast<std::uint8_t>((soc_boot_record_read(address) >> shift) & 0x3U);
}

// The three values are taken together from one attempt in which all answered.
bool nwp_read_once(VornHalInfoNwp* info) {
    sl_wifi_firmware_version_t version{};
    std::uint8_t ble[kMacSize] = {};
    sl_mac_address_t wifi{};
    // Returns at the first query that fails, before any string is written, so a failed attempt
    // leaves info exactly as it was.
    if (sl_wifi_get_firmware_version(&version) != SL_STATUS_OK) return false;
    if (rsi_bt_get_local_device_address(ble) != 0) return false;
    if (sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &wifi) != SL_STATUS_OK) return false;
    // chip_id and rom_id are printed in hex with nothing between them; the remaining six fields
    // are printed in decimal, separated by dots.
    vorn_string_printf(info->firmware_version, "%x%x.%u.%u.%u.%u.%u.%u", version.chip_id, version.rom_id,
                       version.major, version.minor, version.security_version, version.patch_num,
                       version.customer_id, version.build_num);
    // The BLE address comes least significant first; it is shown most significant first.
    vorn_string_printf(info->mac_ble, "%02x:%02x:%02x:%02x:%02x:%02x", ble[5], ble[4], ble[3], ble[2], ble[1],
                       ble[0]);
    // The Wi-Fi address is printed in the octet order it arrives in, with no reversal.
    vorn_string_printf(info->mac_wifi, "%02x:%02x:%02x:%02x:%02x:%02x", wifi.octet[0], wifi.octet[1],
                       wifi.octet[2], wifi.octet[3], wifi.octet[4], wifi.octet[5]);
    return true;
}

}  // namespace

// Always reports API version 0.0.
void vorn_hal_info_get_api_version(std::uint8_t* major, std::uint8_t* minor) {
    *major = 0;
    *minor = 0;
}

// Any mode above 2 falls to the default and gives "unknown".
const char* vorn_hal_info_get_encryption_mode(std::uint8_t mode) {
    switch (mode) {
        case 0:
            return "none";
        case 1:
            return "ctr";
        case 2:
            return "xts";
        default:
            return kUnknown;
    }
}

// The defaults are written first, so if every attempt fails, each field still reads "unknown".
void vorn_hal_info_get_nwp(VornHalInfoNwp* info) {
    vorn_string_set_str(info->firmware_version, kUnknown);
    vorn_string_set_str(info->mac_ble, kUnknown);
    vorn_string_set_str(info->mac_wifi, kUnknown);
    vorn_record_open(kWifiRecordName);
    bool read = false;
    // The loop stops at the first attempt that succeeds and makes at most kNwpInfoAttempts tries,
    // with no delay between them.
    for (int attempt = 0; attempt < kNwpInfoAttempts && !read; attempt++) read = nwp_read_once(info);
    if (!read) VORN_LOG_E(kTag, "Failed to get NWP info");
    vorn_record_close(kWifiRecordName);
}

void vorn_hal_info_get(PropertyValueCallback callback, char separator, void* context) {
    // These three strings are freed at the end whether or not a version is found.
    VornHalInfoNwp nwp{vorn_string_alloc(), vorn_string_alloc(), vorn_string_alloc()};
    vorn_hal_info_get_nwp(&nwp);
    const Version* version = version_get();
    // If version_get returns null, nothing is emitted, and the callback is never called, not even
    // with last set.
    if (version) {
        PropertyValueContext ctx{
            vorn_string_alloc(), vorn_string_alloc(), callback, separator, false, context};
        // In dotted form, the commit and branch keys get an extra leaf, giving
        // "sl.firmware.commit.hash" beside "sl.firmware.commit.dirty".
        const bool dotted = separator == '.';
        std::uint8_t api_major = 0;
        std::uint8_t api_minor = 0;
        vorn_hal_info_get_api_version(&api_major, &api_minor);
        if (dotted) {
            property_str(&ctx, {"sl", "firmware", "commit", "hash"}, version_get_githash(version));
        } else {
            property_str(&ctx, {"sl", "firmware", "commit"}, version_get_githash(version));
        }
        property_bool(&ctx, {"sl", "firmware", "commit", "dirty"}, version_get_dirty_flag(version));
        if (dotted) {
            property_str(&ctx, {"sl", "firmware", "branch", "name"}, version_get_gitbranch(version));
        } else {
            property_str(&ctx, {"sl", "firmware", "branch"}, version_get_gitbranch(version));
        }
        property_str(&ctx, {"sl", "firmware", "version"}, version_get_version(version));
        property_str(&ctx, {"sl", "firmware", "builddate"}, version_get_builddate(version));
        property_uint(&ctx, {"sl", "firmware", "target"}, version_get_target(version));
        property_uint(&ctx, {"sl", "firmware", "api", "major"}, api_major);
        property_uint(&ctx, {"sl", "firmware", "api", "minor"}, api_minor);
        property_str(&ctx, {"sl", "firmware", "origin", "fork"}, version_get_firmware_origin(version));
        property_str(&ctx, {"sl", "firmware", "origin", "git"}, version_get_git_origin(version));
        property_str(&ctx, {"sl", "wifi", "mac"}, vorn_string_get_cstr(nwp.mac_wifi));
        property_str(&ctx, {"sl", "ble", "mac"}, vorn_string_get_cstr(nwp.mac_ble));
        property_str(&ctx, {"sl", "nwp", "firmware"}, vorn_string_get_cstr(nwp.firmware_version));
        // Each security flag is a single bit read from the boot record. The negated reads further
        // down report true when their bit is clear.
        property_bool(&ctx, {"sl", "nwp", "antirollback"}, boot_bit(0x081F0151, 7));
        property_bool(&ctx, {"sl", "nwp", "signature"}, boot_bit(0x081F0152, 0));
        property_str(&ctx, {"sl", "nwp", "encrypt"},
                     vorn_hal_info_get_encryption_mode(boot_field(0x081F0157, 1)));
        property_bool(&ctx, {"sl", "nwp", "secureboot"}, boot_bit(0x081F0151, 6));
        property_bool(&ctx, {"sl", "m4", "antirollback"}, boot_bit(0x081F0152, 1));
        property_bool(&ctx, {"sl", "m4", "signature"}, boot_bit(0x081F0152, 2));
        property_bool(&ctx, {"sl", "m4", "encrypt"}, boot_bit(0x081F0159, 5));
        property_bool(&ctx, {"sl", "m4", "secureboot"}, boot_bit(0x081F0159, 4));
        property_str(&ctx, {"sl", "m4", "encryptionmode"},
                     vorn_hal_info_get_encryption_mode(boot_field(0x081F0165, 4)));
        property_bool(&ctx, {"sl", "m4", "accessfromtass"}, !boot_bit(0x081F0162, 4));
        property_bool(&ctx, {"sl", "m4", "debug"}, !boot_bit(0x081F0162, 2));
        property_bool(&ctx, {"sl", "enclave", "valid"}, crypto_backup_verify_enclave());
        property_bool(&ctx, {"sl", "nwp", "debug"}, !boot_bit(0x081F015F, 4));
        // last is raised only here, so the callback sees it once, on the final property.
        ctx.last = true;
        // This value is printed in hex with at least two digits, so it goes straight to
        // property_emit rather than through one of the helpers.
        vorn_string_printf(ctx.value, "%02x", soc_boot_record_read(0x081F0194));
        property_emit(&ctx, {"sl", "mbr", "variant"});
        // The scratch strings live only inside this branch, so they are freed here.
        vorn_string_free(ctx.key);
        vorn_string_free(ctx.value);
    }
    vorn_string_free(nwp.firmware_version);
    vorn_string_free(nwp.mac_ble);
    vorn_string_free(nwp.mac_wifi);
}
