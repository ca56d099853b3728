/*
 * Runs the key-store record functions against an erased image. A record is built, copied into the
 * image at its address, and only then seen by the next build or lookup, so each test keeps that
 * order. The tests also cover refusing a damaged or oversized store, parsing a `crypto read`
 * listing, and the error text when the CA files are missing.
 */
#include "host_provision.h"

#include <gtest/gtest.h>

#include <tuple>

namespace zoz::host {
namespace {

// 0x5000 bytes of 0xFF, more than Main's 0x4000, so Main's bound rather than the image's end
// limits these tests.
std::vector<std::uint8_t> erased() {
    return std::vector<std::uint8_t>(0x5000, 0xFF);
}

TEST(HostProvision, RecordsAreAppendedAfterTheLastWithTheStoresCrc) {
    std::string error;
    auto image = erased();
    const auto first = host_provision_record(image, 12, 0x11, {1, 2, 3}, error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->address, 0u);
    ASSERT_EQ(first->bytes.size(), 31u);
    // Magic "QZRM", size 3, type 12, id 0x11; a CRC computed the store's way (checked by the peer test too).
    EXPECT_EQ(first->bytes[0], 0x4D);
    EXPECT_EQ(first->bytes[6], 3);
    EXPECT_EQ(first->bytes[8], 12);
    EXPECT_EQ(first->bytes[16], 0x11);
    std::copy(first->bytes.begin(), first->bytes.end(), image.begin());
    const auto second = host_provision_record(image, 12, 0x10, {9}, error);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->address, 31u);
    // The two records differ in id and data, so their CRC fields are expected to differ.
    EXPECT_NE(std::vector<std::uint8_t>(first->bytes.begin() + 24, first->bytes.begin() + 28),
              std::vector<std::uint8_t>(second->bytes.begin() + 24, second->bytes.begin() + 28));
}

TEST(HostProvision, RecordsAreFoundByTypeAndIdWithTheirFlagsAndCrcChecked) {
    std::string error;
    auto image = erased();
    std::uint32_t at = 0;
    // The three records land at 0, 60 (28 + 32) and 89 (60 + 29), as at tracks.
    for (const auto& [type, id, flags, data] :
         {std::tuple{8u, 0xDACu, 1u, std::vector<std::uint8_t>(32, 0x5A)},
          std::tuple{13u, 0u, 1u, std::vector<std::uint8_t>{7}},
          std::tuple{13u, 1u, 0u, std::vector<std::uint8_t>{1, 2}}}) {
        const auto record = host_provision_record(image, type, id, data, error, flags);
        ASSERT_TRUE(record) << error;
        EXPECT_EQ(record->address, at);
        // The reserved fields as the chip writes them.
        EXPECT_EQ(std::vector<std::uint8_t>(record->bytes.begin() + 4, record->bytes.begin() + 6),
                  (std::vector<std::uint8_t>{0xFF, 0xFF}));
        EXPECT_EQ(std::vector<std::uint8_t>(record->bytes.begin() + 20, record->bytes.begin() + 24),
                  (std::vector<std::uint8_t>(4, 0xFF)));
        std::copy(record->bytes.begin(), record->bytes.end(), image.begin() + record->address);
        at += static_cast<std::uint32_t>(record->bytes.size());
    }
    const auto key = host_provision_find(image, 8, 0xDAC);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->flags, 1u);
    EXPECT_EQ(key->data, std::vector<std::uint8_t>(32, 0x5A));
    EXPECT_EQ(host_provision_find(image, 13, 1)->data, (std::vector<std::uint8_t>{1, 2}));
    // 13:2 is not stored: the walk reaches the erased bytes after the third record and stops.
    EXPECT_FALSE(host_provision_find(image, 13, 2));
    EXPECT_FALSE(host_provision_find(image, 14, 0));
    // Offset 88 is the second record's 60 plus its 28-byte header, so this flips its single data
    // byte and only its CRC check fails.
    image[28 + 32 + 28] ^= 0xFF;  // the data of 13:0
    EXPECT_FALSE(host_provision_find(image, 13, 0)) << "a damaged record is not handed out";
}

TEST(HostProvision, AFullOrDamagedStoreIsSaidSo) {
    std::string error;
    auto image = erased();
    image[0] = 0x12;
    EXPECT_FALSE(host_provision_record(image, 12, 0x11, {1}, error));
    EXPECT_NE(error.find("no record"), std::string::npos);
    // 997 bytes is one over the 996-byte limit.
    EXPECT_FALSE(host_provision_record(erased(), 12, 0x11, std::vector<std::uint8_t>(997), error));
}

TEST(HostProvision, KeyDataRowsBecomeBytes) {
    const std::string listing =
        "key_type_name: x\r\nkey_data:\r\n00000000: 30 82 01 0a\r\n00000004: ff\r\nKey 0:11:11 read "
        "SUCCESS\r\n";
    EXPECT_EQ(host_provision_key_data(listing), (std::vector<std::uint8_t>{0x30, 0x82, 0x01, 0x0a, 0xff}));
    // No "key_data:" line, so no row is ever read.
    EXPECT_TRUE(host_provision_key_data("nothing here").empty());
}

TEST(HostProvision, MissingCaFilesAreNamed) {
    std::string error;
    // The key file is read before the certificate, so its path is the one the error names.
    EXPECT_TRUE(
        host_provision_sign_csr({0x30}, "/nonexistent/ca.key", "/nonexistent/ca.pem", 1, error).empty());
    EXPECT_NE(error.find("/nonexistent/ca.key"), std::string::npos);
}

}  // namespace
}  // namespace zoz::host
