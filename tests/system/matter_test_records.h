// The Matter identity records the whole-firmware tests put into the key store: the published
// commissioning vectors (passcode 20202021, discriminator 3840, the SPAKE2+ verifier for salt
// "SPAKE2P Key Salt" and 1000 iterations) and the test vendor and product.
#pragma once

#include <string>
#include <vector>

#include "device_services.h"

// Packs the low `size` bytes of `value` least significant first; higher bytes are dropped. For
// example, 3840 (0x0F00) with size 2 gives {0x00, 0x0F}.
inline std::vector<std::uint8_t> matter_test_le(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; i++) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

// Each character adds 6 bits to `bits`. Once 8 or more are pending, the top 8 of them come out as
// a byte. For example, "QQ==" gives two indexes of 16, so bits = 1040 and count = 12; count drops
// to 4, and 1040 >> 4 yields 65. Decoding stops at the first '='.
inline std::vector<std::uint8_t> matter_test_base64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        // `bits` is never masked: older bits shift out past bit 31, and only the low count + 8
        // bits are ever read.
        bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

inline constexpr std::uint32_t kMatterTestPasscode = 20202021;

// Records are keyed by type and index. The salt goes in as its raw characters with no terminator,
// and the numeric fields as fixed-width little-endian bytes.
inline std::vector<StoredRecord> matter_test_commissioning_records() {
    const std::string salt = "SPAKE2P Key Salt";
    return {
        {VornHalCryptoKeyTypeMatterSetup, 0, {salt.begin(), salt.end()}},
        {VornHalCryptoKeyTypeMatterSetup, 1,
         matter_test_base64("uWFwqugDNGiEck/po7KHwwMwwqZgN10XuyBajPGuyzUEV/iree4lOrao5GuwnlQ65CJzbeUB49s31EH+NEkg0JVI"
                            "5MGCQGMMT/SRPFNRODm3wH/MBiehuFc6FJ/NH6Rmzw==")},
        {VornHalCryptoKeyTypeMatterSetup, 2, matter_test_le(1000, 4)},
        {VornHalCryptoKeyTypeMatterSetup, 3, matter_test_le(3840, 2)},
        {VornHalCryptoKeyTypeMatterSetup, 4, matter_test_le(kMatterTestPasscode, 4)},
        {VornHalCryptoKeyTypeMatterDeviceInfo, 0, matter_test_le(0xFFF1, 2)},
        {VornHalCryptoKeyTypeMatterDeviceInfo, 1, matter_test_le(0x8000, 2)},
    };
}
