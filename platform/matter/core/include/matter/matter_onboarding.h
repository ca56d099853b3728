// Onboarding payloads: what a commissioner scans or types to find and authenticate the
// device. The QR code is "MT:" followed by the Base38 text of an 88-bit packed payload; the
// manual code is 11 digits (21 with vendor and product ids, for the custom commissioning
// flow) ending in a Verhoeff check digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "matter/matter_error.h"

enum MatterCommissioningFlow : std::uint8_t {
    MatterCommissioningFlowStandard = 0,
    MatterCommissioningFlowUserIntent = 1,
    MatterCommissioningFlowCustom = 2,
};

// Discovery capabilities of the QR payload.
inline constexpr std::uint8_t kMatterRendezvousSoftAp = 0x01;
inline constexpr std::uint8_t kMatterRendezvousBle = 0x02;
inline constexpr std::uint8_t kMatterRendezvousOnNetwork = 0x04;

// "MT:" and 19 Base38 characters, and the terminator.
inline constexpr std::size_t kMatterQrCodeBufferSize = 23;
// 21 digits and the terminator.
inline constexpr std::size_t kMatterManualCodeBufferSize = 22;

struct MatterSetupPayload {
    std::uint8_t version;
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    MatterCommissioningFlow commissioning_flow;
    std::uint8_t rendezvous;       // kMatterRendezvous* bits
    std::uint16_t discriminator;   // 12 bits; from a manual code only its top 4 bits are known
    bool short_discriminator;      // decoded from a manual code: discriminator holds the top 4 bits << 8
    std::uint32_t passcode;        // 27 bits
};

// A passcode a device may use: 1 to 99999998, not one of the trivial values.
bool matter_passcode_is_valid(std::uint32_t passcode);

// Both encoders write zero-terminated text and refuse an invalid payload or a short buffer.
MatterError matter_qr_code_encode(const MatterSetupPayload& payload, std::span<char> out);
MatterError matter_manual_code_encode(const MatterSetupPayload& payload, std::span<char> out);

// Decoders refuse a wrong prefix, a character outside the alphabet, a bad length or check
// digit, and a payload with invalid fields. A QR payload longer than 88 bits (optional TLV
// data) decodes its fixed part.
MatterError matter_qr_code_decode(std::string_view text, MatterSetupPayload& payload);
MatterError matter_manual_code_decode(std::string_view text, MatterSetupPayload& payload);

// Base38 as the QR code uses it: 3 bytes to 5 characters, a final 2 bytes to 4, 1 byte to 2.
std::size_t matter_base38_encoded_length(std::size_t bytes);
MatterError matter_base38_encode(std::span<const std::uint8_t> bytes, std::span<char> out, std::size_t& length);
MatterError matter_base38_decode(std::string_view text, std::span<std::uint8_t> out, std::size_t& length);

// The Verhoeff check digit of a string of decimal digits.
char matter_verhoeff_check_digit(std::string_view digits);
