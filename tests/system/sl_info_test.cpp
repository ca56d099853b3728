// The chip information report in the whole firmware: what the host receives on the SlInfo
// channel once after boot, from the build, the NWP identity, the boot record and the
// enclave check.
#include <gtest/gtest.h>

#include "device_services.h"
#include "host_info.h"
#include "nwp/nwp_identity.h"
#include "nwp/nwp_wifi_world.h"
#include "sl_si91x_flash.h"
#include "soc/soc_boot_record.h"
#include "version/version.h"

namespace {

using namespace zoz::host;

// Fixture that boots the firmware with only the host-info channel open and decodes the report from
// every frame the host received on it; `info` holds the latest decoding, so `value` reflects
// whatever `collect` last saw.
class SlInfoSystem : public ::testing::Test {
   protected:
    // Stored records are handed to the device before it boots, and the run ends as soon as the
    // frames received so far decode into a complete report, so a test can read `info` straight
    // after this returns.
    void start(std::vector<StoredRecord> records = {}, std::function<void()> in_firmware = {}) {
        device.start({kHostInfoChannelId}, std::move(records), std::move(in_firmware));
        // The predicate decodes all frames again on each check, which also leaves `info` filled
        // with the final report.
        device.run_until([&] { return collect().complete(); });
    }
    // Starts from an empty collector each time so frames fed by an earlier call are not counted
    // twice; the cost is re-decoding the whole list on every poll.
    const HostInfoCollector& collect() {
        info = HostInfoCollector{};
        for (const auto& frame : device.received[kHostInfoChannelId]) info.feed(frame);
        return info;
    }
    // Returns the first property with this key; a missing key yields a marker string holding the
    // key's name, which no expected value equals, so a failure message shows which key was absent.
    std::string value(const std::string& key) const {
        for (const auto& [k, v] : info.properties())
            if (k == key) return v;
        return "<absent " + key + ">";
    }

    DeviceServicesChip device;
    HostInfoCollector info;
};

// The Wi-Fi MAC is set in the simulated NWP before boot so the report has a known address to
// format.
TEST_F(SlInfoSystem, TwentySevenPropertiesInOrderOnlyTheLastMarked) {
    nwp_wifi_world_set_mac({0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
    start();
    const auto& frames = device.received[kHostInfoChannelId];
    // One frame per property: 27 keys arrive as 27 frames.
    ASSERT_EQ(frames.size(), 27u);
    // Byte 258 of each frame is the mark the test name refers to: zero on frames 0 to 25, one only
    // on frame 26, the last.
    for (std::size_t i = 0; i < 26; i++) EXPECT_EQ(frames[i][258], 0) << i;
    EXPECT_EQ(frames[26][258], 1);
    const std::vector<std::string> keys{"sl_firmware_commit",
                                        "sl_firmware_commit_dirty",
                                        "sl_firmware_branch",
                                        "sl_firmware_version",
                                        "sl_firmware_builddate",
                                        "sl_firmware_target",
                                        "sl_firmware_api_major",
                                        "sl_firmware_api_minor",
                                        "sl_firmware_origin_fork",
                                        "sl_firmware_origin_git",
                                        "sl_wifi_mac",
                                        "sl_ble_mac",
                                        "sl_nwp_firmware",
                                        "sl_nwp_antirollback",
                                        "sl_nwp_signature",
                                        "sl_nwp_encrypt",
                                        "sl_nwp_secureboot",
                                        "sl_m4_antirollback",
                                        "sl_m4_signature",
                                        "sl_m4_encrypt",
                                        "sl_m4_secureboot",
                                        "sl_m4_encryptionmode",
                                        "sl_m4_accessfromtass",
                                        "sl_m4_debug",
                                        "sl_enclave_valid",
                                        "sl_nwp_debug",
                                        "sl_mbr_variant"};
    // Property order is checked index by index against the list, which relies on the frame-count
    // assertion above having guaranteed 27 entries.
    for (std::size_t i = 0; i < keys.size(); i++) EXPECT_EQ(info.properties()[i].first, keys[i]);
    EXPECT_EQ(value("sl_firmware_commit"), version_get()->git_hash);
    EXPECT_EQ(value("sl_firmware_api_major"), "0");
    // The six MAC bytes set above are printed as lower-case hex pairs joined by colons, giving
    // "02:11:22:33:44:55".
    EXPECT_EQ(value("sl_wifi_mac"), "02:11:22:33:44:55");
    std::uint8_t ble[6];
    // The BLE address comes from the NWP identity model, so it is read in engine context through
    // engine_post; running 1 ms of simulated time lets the posted call fill `ble` before it is
    // formatted.
    engine_post([&] { nwp_identity_ble_address(ble); });
    device.run_for(sim_ms(1));
    // 17 characters of "xx:xx:xx:xx:xx:xx" plus the terminating NUL.
    char expected[18];
    std::snprintf(expected, sizeof expected, "%02x:%02x:%02x:%02x:%02x:%02x", ble[0], ble[1], ble[2], ble[3],
                  ble[4], ble[5]);
    EXPECT_EQ(value("sl_ble_mac"), expected);
    // Only checks that the NWP answered; the version string itself is not pinned.
    EXPECT_NE(value("sl_nwp_firmware"), "unknown");
    EXPECT_EQ(value("sl_enclave_valid"), "false");  // an empty key store
    EXPECT_TRUE(device.log_has("SlInfo", "Info sent"));
}

// One boot-record layout: `bytes` maps addresses to the byte written there before boot, and
// `expected` lists only the properties this case checks, by key.
struct BootRecordCase {
    const char* name;
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::map<std::string, std::string> expected;
};

// Lets gtest print a case by its name instead of dumping its maps.
void PrintTo(const BootRecordCase& c, std::ostream* out) {
    *out << c.name;
}

class SlInfoBootRecordSystem : public SlInfoSystem, public ::testing::WithParamInterface<BootRecordCase> {};

TEST_P(SlInfoBootRecordSystem, SecuritySettingsComeFromTheBootRecordBits) {
    // Written before start so the firmware reads these bytes when it builds the report.
    soc_boot_record_set(GetParam().bytes);
    start();
    // Only the keys in `expected` are checked; the rest of the report is left to the other tests.
    for (const auto& [key, expected] : GetParam().expected) EXPECT_EQ(value(key), expected) << key;
}

// AllClear writes no byte, Locked sets eight and UnknownModes two, whose expected encryption modes
// read "unknown"; the name generator turns each case name into the test's suffix, so names must
// stay unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Records, SlInfoBootRecordSystem,
                         ::testing::Values(BootRecordCase{"AllClear",
                                                          {},
                                                          {{"sl_nwp_antirollback", "false"},
                                                           {"sl_nwp_secureboot", "false"},
                                                           {"sl_nwp_encrypt", "none"},
                                                           {"sl_m4_debug", "true"},
                                                           {"sl_m4_accessfromtass", "true"},
                                                           {"sl_nwp_debug", "true"},
                                                           {"sl_m4_encryptionmode", "none"},
                                                           {"sl_mbr_variant", "00"}}},
                                           BootRecordCase{"Locked",
                                                          {{0x081F0151, 0x80},
                                                           {0x081F0152, 0x05},
                                                           {0x081F0157, 0x04},
                                                           {0x081F0159, 0x20},
                                                           {0x081F015F, 0x10},
                                                           {0x081F0162, 0x14},
                                                           {0x081F0165, 0x10},
                                                           {0x081F0194, 0xA7}},
                                                          {{"sl_nwp_antirollback", "true"},
                                                           {"sl_nwp_secureboot", "false"},
                                                           {"sl_nwp_signature", "true"},
                                                           {"sl_m4_antirollback", "false"},
                                                           {"sl_m4_signature", "true"},
                                                           {"sl_nwp_encrypt", "xts"},
                                                           {"sl_m4_encrypt", "true"},
                                                           {"sl_m4_secureboot", "false"},
                                                           {"sl_nwp_debug", "false"},
                                                           {"sl_m4_accessfromtass", "false"},
                                                           {"sl_m4_debug", "false"},
                                                           {"sl_m4_encryptionmode", "ctr"},
                                                           {"sl_mbr_variant", "a7"}}},
                                           BootRecordCase{"UnknownModes",
                                                          {{0x081F0157, 0x06}, {0x081F0165, 0x30}},
                                                          {{"sl_nwp_encrypt", "unknown"},
                                                           {"sl_m4_encryptionmode", "unknown"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the NWP model silent the report still carries all 27 properties, the NWP-derived values
// falling back to "unknown", and the failure is logged under VornHalInfo.
TEST_F(SlInfoSystem, AnNwpThatDoesNotAnswerShowsUnknownAndTheReportStillGoes) {
    nwp_identity_world_set_answering(false);
    start();
    EXPECT_EQ(info.properties().size(), 27u);
    EXPECT_EQ(value("sl_nwp_firmware"), "unknown");
    EXPECT_EQ(value("sl_ble_mac"), "unknown");
    EXPECT_EQ(value("sl_wifi_mac"), "unknown");
    EXPECT_TRUE(device.log_has("VornHalInfo", "Failed to get NWP info"));
}

// Builds the key-store contents that the enclave test below expects to pass: AES-256 and private
// ECDSA records from `add` get empty content, every other type added there gets 64 bytes of 0x42.
std::vector<StoredRecord> enclave_records() {
    std::vector<StoredRecord> out;
    const std::vector<std::uint8_t> filler(64, 0x42);
    // Pushes one record per id for the given type, choosing empty or filler content by type.
    auto add = [&](VornHalCryptoKeyType type, std::initializer_list<std::uint32_t> ids) {
        for (std::uint32_t id : ids) {
            const bool keyish =
                type == VornHalCryptoKeyTypeEcdsaPriv256 || type == VornHalCryptoKeyTypeAes256;
            out.push_back({type, id, keyish ? std::vector<std::uint8_t>{} : filler});
        }
    };
    // The calls below add 2, 4, 1, 1, 11, 3, 5 and 9 records, and the loop five more, 41 in all.
    add(VornHalCryptoKeyTypeAes256, {5, 6});
    add(VornHalCryptoKeyTypeEcdsaPriv256, {0, 1, 2, 0x11});
    // The public key of id 0x11 is pushed directly since it takes 65 bytes, not the 64-byte
    // filler.
    out.push_back({VornHalCryptoKeyTypeEcdsaPub256, 0x11, std::vector<std::uint8_t>(65, 4)});
    add(VornHalCryptoKeyTypeCsrDerEcdsa256, {0x11});
    add(VornHalCryptoKeyTypeCrtDerEcdsa256, {0, 1, 2, 3, 4, 0x10, 0x11, 0x14, 0x15, 0x16, 0x17});
    add(VornHalCryptoKeyTypeMatterAttestation, {0, 1, 2});
    add(VornHalCryptoKeyTypeMatterSetup, {0, 1, 2, 3, 4});
    add(VornHalCryptoKeyTypeMatterDeviceInfo, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    // The development chips' AES keys 0-4: 32 bytes of 0xA0 + n.
    for (std::uint8_t n = 0; n < 5; n++)
        out.push_back({VornHalCryptoKeyTypeAes256, n,
                       std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(0xA0 + n))});
    return out;
}

// With exactly these 41 records, each stored once, the check reads "true"; the empty store of the
// first test reads "false".
TEST_F(SlInfoSystem, TheEnclaveIsValidWithEveryExpectedRecordOnce) {
    start(enclave_records());
    EXPECT_EQ(value("sl_enclave_valid"), "true");
}

TEST_F(SlInfoSystem, ARecordStoredTwiceMakesTheEnclaveInvalid) {
    // The store refuses to write a duplicate, so the record is copied raw to the end of
    // the used area, as a restored backup of a damaged chip could hold it.
    start(enclave_records(), [] {
        // Reads the Matter setup record id 3 from the main partition to learn its slot address and
        // payload size.
        VornHalCryptoKey* key = nullptr;
        VornHalCryptoKeySlot slot{};
        ASSERT_EQ(vorn_hal_crypto_storage_read_ex(&key, &slot, VornHalCryptoPartitionMain,
                                                  VornHalCryptoKeyTypeMatterSetup, 3),
                  VornHalCryptoStatusOk);
        // Finds the first free address after the used area, where the copy goes.
        VornHalCryptoKeyAddress end{};
        ASSERT_EQ(vorn_hal_crypto_storage_find_empty_slot(key, VornHalCryptoPartitionMain, 0x99, &end),
                  VornHalCryptoStatusOk);
        // A raw record is its slot header followed by its payload, so both are copied.
        std::vector<std::uint8_t> record(kVornHalCryptoSlotHeaderSize + slot.header.size);
        // Copies the bytes flash to flash, around the key store, so the store's own refusal of
        // duplicates never sees the write.
        ASSERT_EQ(sl_si91x_command_to_read_common_flash(slot.address.offset, record.size(), record.data()),
                  0u);
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(end.offset, record.data(),
                                                         static_cast<std::uint32_t>(record.size()), 0),
                  0u);
        // `read_ex` allocated the key, so it is freed here once its slot has been used.
        vorn_hal_crypto_key_free(key);
    });
    EXPECT_EQ(value("sl_enclave_valid"), "false");
    // The log names the duplicated key id 3 and counts one duplicate.
    EXPECT_TRUE(device.chip.log_has("Key 0x03 of type 0x0E has 1 duplicates."));
}

}  // namespace
