/*
 * Converts a commissioning setup payload to and from its two printed forms: QR text, which is
 * "MT:" followed by base38 of 88 packed bits, and the 11- or 21-digit manual code, which ends in a
 * Verhoeff check digit. Both encoders first check the payload with payload_is_valid and write
 * NUL-terminated text into the caller's span. Both decoders reset the payload before filling it,
 * and they end by checking fields and the passcode rules of matter_passcode_is_valid. Base38 is
 * also exposed on its own. It turns each little-endian chunk of up to 3 bytes into 2, 4 or 5
 * characters.
 */
#include "matter/matter_onboarding.h"

#include <cstring>

namespace {

// A character's index in this string is its digit value, 0 to 37. The terminating NUL is not a
// digit.
constexpr char kBase38Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr std::uint32_t kBase38Radix = 38;
constexpr char kQrPrefix[] = "MT:";
// The field widths below add up to 3+16+16+2+8+12+27+4 = 88 bits, which is exactly these 11 bytes.
constexpr std::size_t kQrPayloadBytes = 11;  // 88 bits

// Field widths of the packed QR payload, in order from bit 0.
constexpr unsigned kVersionBits = 3;
constexpr unsigned kVendorIdBits = 16;
constexpr unsigned kProductIdBits = 16;
constexpr unsigned kFlowBits = 2;
constexpr unsigned kRendezvousBits = 8;
constexpr unsigned kDiscriminatorBits = 12;
constexpr unsigned kPasscodeBits = 27;
// Padding is written as zero, and the decoder refuses a payload whose padding bits are not zero.
constexpr unsigned kPaddingBits = 4;

// 27 bits hold up to 134217727, so every passcode that passes matter_passcode_is_valid fits
// kPasscodeBits.
constexpr std::uint32_t kPasscodeMax = 99999998;
constexpr std::uint32_t kTrivialPasscodes[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555,
                                               66666666, 77777777, 88888888, 99999999, 12345678, 87654321};

// This is the fewest base38 characters whose range covers a chunk: 1 byte needs 2 (38^2 = 1444 >
// 256), 2 bytes need 4 (38^4 = 2085136 > 65536) and 3 bytes need 5 (38^5 = 79235168 > 2^24). It is
// only called with 1 to 3.
std::size_t chars_for(std::size_t bytes) {
    return bytes == 3 ? 5 : bytes == 2 ? 4 : 2;
}

class BitWriter {
   public:
    explicit BitWriter(std::uint8_t* bytes) : m_bytes(bytes) {}
    // Fields are packed least significant bit first, continuing from where the previous put
    // stopped. Bits are only ORed in, so the buffer must start zeroed. There is no bounds check:
    // the callers' widths total 88 bits for an 11-byte buffer.
    void put(std::uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; i++, m_at++)
            if (value >> i & 1) m_bytes[m_at / 8] |= static_cast<std::uint8_t>(1u << (m_at % 8));
    }

   private:
    std::uint8_t* m_bytes;
    unsigned m_at = 0;
};

class BitReader {
   public:
    explicit BitReader(const std::uint8_t* bytes) : m_bytes(bytes) {}
    // This mirrors BitWriter::put. It reads `bits` bits LSB first from the running bit position,
    // so fields must be taken in the order they were put.
    std::uint32_t take(unsigned bits) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < bits; i++, m_at++)
            value |= static_cast<std::uint32_t>(m_bytes[m_at / 8] >> (m_at % 8) & 1) << i;
        return value;
    }

   private:
    const std::uint8_t* m_bytes;
    unsigned m_at = 0;
};

// The discriminator must fit its 12 bits. Only version 0 is accepted, for both encoding and
// decoding.
bool payload_is_valid(const MatterSetupPayload& payload) {
    return payload.version == 0 && payload.commissioning_flow <= MatterCommissioningFlowCustom &&
           payload.discriminator <= 0xFFF && matter_passcode_is_valid(payload.passcode);
}

// Verhoeff's dihedral-group tables.
constexpr std::uint8_t kVerhoeffMultiply[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
constexpr std::uint8_t kVerhoeffPermute[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
constexpr std::uint8_t kVerhoeffInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

// Appends `value` as exactly `width` decimal digits.
void put_digits(char* out, std::size_t& at, std::uint32_t value, std::size_t width) {
    // Digits are filled from the right, and zeros pad the left. For example, 49 with width 5 gives
    // "00049". Digits beyond `width` are dropped, so callers pass values that fit.
    for (std::size_t i = width; i-- > 0;) {
        out[at + i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    at += width;
}

// The caller must make sure `text` holds at+width characters. matter_manual_code_decode does this
// by checking the total length first. On a non-digit, `at` is left unchanged and false is
// returned.
bool take_digits(std::string_view text, std::size_t& at, std::size_t width, std::uint32_t& value) {
    value = 0;
    for (std::size_t i = 0; i < width; i++) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    at += width;
    return true;
}

}  // namespace

// Anything above kPasscodeMax or equal to a listed trivial value is refused. For example, 12345678
// and 99999999 both fail.
bool matter_passcode_is_valid(std::uint32_t passcode) {
    if (passcode > kPasscodeMax) return false;
    for (std::uint32_t trivial : kTrivialPasscodes)
        if (passcode == trivial) return false;
    return true;
}

std::size_t matter_base38_encoded_length(std::size_t bytes) {
    // Full 3-byte chunks take 5 characters each, and a remainder takes chars_for of its size. For
    // example, 11 bytes take 3*5 + 4 = 19 characters.
    return bytes / 3 * 5 + (bytes % 3 == 0 ? 0 : chars_for(bytes % 3));
}

MatterError matter_base38_encode(std::span<const std::uint8_t> bytes, std::span<char> out,
                                 std::size_t& length) {
    const std::size_t needed = matter_base38_encoded_length(bytes.size());
    if (out.size() < needed) return MatterErrorBufferTooSmall;
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Only the last chunk can be shorter than 3 bytes.
        const std::size_t chunk = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t value = 0;
        // The chunk is read little-endian: bytes {0x01, 0x02} give the value 0x0201.
        for (std::size_t j = chunk; j-- > 0;) value = value << 8 | bytes[i + j];
        for (std::size_t c = 0; c < chars_for(chunk); c++) {
            // The least significant base38 digit is emitted first.
            out[at++] = kBase38Alphabet[value % kBase38Radix];
            value /= kBase38Radix;
        }
    }
    length = at;
    return MatterErrorOk;
}

MatterError matter_base38_decode(std::string_view text, std::span<std::uint8_t> out, std::size_t& length) {
    // 1 or 3 characters left over cannot come from any byte count.
    const std::size_t rest = text.size() % 5;
    if (rest == 1 || rest == 3) return MatterErrorInvalidStringLength;
    // This inverts the encoder's sizes. 5 characters give 3 bytes, 4 give 2 and 2 give 1. For
    // example, 12 characters give 2*3 + 1 = 7 bytes.
    const std::size_t needed = text.size() / 5 * 3 + (rest == 4 ? 2 : rest == 2 ? 1 : 0);
    if (out.size() < needed) return MatterErrorBufferTooSmall;
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size(); i += 5) {
        const std::size_t chars = text.size() - i < 5 ? text.size() - i : 5;
        const std::size_t chunk = chars == 5 ? 3 : chars == 4 ? 2 : 1;
        std::uint64_t value = 0;
        // Characters are walked from the chunk's last to its first, because the encoder emitted
        // the least significant digit first.
        for (std::size_t c = chars; c-- > 0;) {
            // std::strchr also finds the alphabet's terminating NUL, which is why the next line
            // refuses '\0' explicitly as well as unknown characters.
            const char* found = std::strchr(kBase38Alphabet, text[i + c]);
            if (text[i + c] == '\0' || found == nullptr) return MatterErrorInvalidArgument;
            value = value * kBase38Radix + static_cast<std::uint64_t>(found - kBase38Alphabet);
        }
        if (value >> (8 * chunk) != 0) return MatterErrorInvalidArgument;  // more than the chunk's bytes hold
        // The bytes are written back in little-endian order, matching the encoder's chunk value.
        for (std::size_t j = 0; j < chunk; j++) out[at++] = static_cast<std::uint8_t>(value >> (8 * j));
    }
    length = at;
    return MatterErrorOk;
}

MatterError matter_qr_code_encode(const MatterSetupPayload& payload, std::span<char> out) {
    // Validity is checked before packing, since BitWriter would silently drop bits of a field
    // wider than its width.
    if (!payload_is_valid(payload)) return MatterErrorInvalidArgument;
    std::uint8_t packed[kQrPayloadBytes] = {};
    BitWriter bits(packed);
    bits.put(payload.version, kVersionBits);
    bits.put(payload.vendor_id, kVendorIdBits);
    bits.put(payload.product_id, kProductIdBits);
    bits.put(payload.commissioning_flow, kFlowBits);
    bits.put(payload.rendezvous, kRendezvousBits);
    bits.put(payload.discriminator, kDiscriminatorBits);
    bits.put(payload.passcode, kPasscodeBits);
    bits.put(0, kPaddingBits);
    // This is the prefix length without its NUL.
    const std::size_t prefix = sizeof kQrPrefix - 1;
    // The output needs 3 prefix characters, 19 base38 characters and a NUL, which is 23 in all.
    if (out.size() < prefix + matter_base38_encoded_length(sizeof packed) + 1)
        return MatterErrorBufferTooSmall;
    std::memcpy(out.data(), kQrPrefix, prefix);
    std::size_t length = 0;
    const MatterError error = matter_base38_encode(packed, out.subspan(prefix), length);
    if (error != MatterErrorOk) return error;
    out[prefix + length] = '\0';
    return MatterErrorOk;
}

MatterError matter_qr_code_decode(std::string_view text, MatterSetupPayload& payload) {
    const std::size_t prefix = sizeof kQrPrefix - 1;
    // For text shorter than the prefix, substr returns the shorter text, which cannot compare
    // equal.
    if (text.substr(0, prefix) != kQrPrefix) return MatterErrorInvalidArgument;
    // The fixed part and at most a modest optional TLV tail.
    std::uint8_t packed[kQrPayloadBytes + 128] = {};
    std::size_t length = 0;
    // A text whose decoded bytes exceed the 139-byte buffer fails here with
    // MatterErrorBufferTooSmall. Bytes after the first 11 are decoded but never read.
    const MatterError error = matter_base38_decode(text.substr(prefix), packed, length);
    if (error != MatterErrorOk) return error;
    // Too short to hold the 88 packed bits. For example, "MT:Y.K90" decodes to only 3 bytes.
    if (length < kQrPayloadBytes) return MatterErrorInvalidStringLength;
    BitReader bits(packed);
    // The payload is reset so that fields the QR form does not carry, such as short_discriminator,
    // end up with their defaults.
    payload = {};
    payload.version = static_cast<std::uint8_t>(bits.take(kVersionBits));
    payload.vendor_id = static_cast<std::uint16_t>(bits.take(kVendorIdBits));
    payload.product_id = static_cast<std::uint16_t>(bits.take(kProductIdBits));
    payload.commissioning_flow = static_cast<MatterCommissioningFlow>(bits.take(kFlowBits));
    payload.rendezvous = static_cast<std::uint8_t>(bits.take(kRendezvousBits));
    payload.discriminator = static_cast<std::uint16_t>(bits.take(kDiscriminatorBits));
    payload.passcode = bits.take(kPasscodeBits);
    // The padding is read last, after all fields have been filled.
    if (bits.take(kPaddingBits) != 0 || !payload_is_valid(payload)) return MatterErrorInvalidArgument;
    return MatterErrorOk;
}

char matter_verhoeff_check_digit(std::string_view digits) {
    std::uint8_t check = 0;
    // Digits are taken from the rightmost one leftward.
    for (std::size_t i = 0; i < digits.size(); i++) {
        const auto digit = static_cast<std::uint8_t>(digits[digits.size() - 1 - i] - '0');
        // The permutation row uses position i+1, because the check digit will sit at position 0
        // once appended. digit % 10 keeps the table index in range if a character is not a digit.
        check = kVerhoeffMultiply[check][kVerhoeffPermute[(i + 1) % 8][digit % 10]];
    }
    // The check digit is the inverse of the accumulated value.
    return static_cast<char>('0' + kVerhoeffInverse[check]);
}

MatterError matter_manual_code_encode(const MatterSetupPayload& payload, std::span<char> out) {
    if (!payload_is_valid(payload)) return MatterErrorInvalidArgument;
    // Only the custom flow adds the vendor and product ids, each as 5 digits, which gives 21
    // digits instead of 11.
    const bool with_ids = payload.commissioning_flow == MatterCommissioningFlowCustom;
    const std::size_t digits = with_ids ? 21 : 11;
    if (out.size() < digits + 1) return MatterErrorBufferTooSmall;
    std::size_t at = 0;
    // The first digit holds the ids flag in bit 2 and discriminator bits 10 and 11. For
    // discriminator 3840 (0xF00) in the standard flow, this gives 0<<2 | 3 = 3.
    put_digits(out.data(), at, static_cast<std::uint32_t>(with_ids) << 2 | payload.discriminator >> 10, 1);
    // Discriminator bits 8 and 9 move to bits 14 and 15, above the passcode's low 14 bits. For
    // 3840 and passcode 20202021, this is 0xC000 + 549 = 49701. The value is at most 65535, so it
    // fits 5 digits.
    put_digits(out.data(), at, (payload.discriminator & 0x300u) << 6 | (payload.passcode & 0x3FFF), 5);
    // The passcode's upper bits are 20202021 >> 14 = 1233. At most 99999998 >> 14 = 6103, so this
    // always fits 4 digits. The code so far reads "34970112332" once the check digit is added.
    put_digits(out.data(), at, payload.passcode >> 14, 4);
    if (with_ids) {
        put_digits(out.data(), at, payload.vendor_id, 5);
        put_digits(out.data(), at, payload.product_id, 5);
    }
    // The check digit covers every digit written so far, ids included.
    out[at] = matter_verhoeff_check_digit({out.data(), at});
    out[at + 1] = '\0';
    return MatterErrorOk;
}

MatterError matter_manual_code_decode(std::string_view text, MatterSetupPayload& payload) {
    // Only the two lengths the encoder produces are accepted.
    if (text.size() != 11 && text.size() != 21) return MatterErrorInvalidStringLength;
    // The check digit is verified before any field is parsed, so a typo in any position surfaces
    // as MatterErrorIntegrityCheckFailed whenever Verhoeff catches it.
    if (text.back() != matter_verhoeff_check_digit(text.substr(0, text.size() - 1)))
        return MatterErrorIntegrityCheckFailed;
    std::size_t at = 0;
    std::uint32_t first = 0;
    std::uint32_t middle = 0;
    std::uint32_t high = 0;
    if (!take_digits(text, at, 1, first) || !take_digits(text, at, 5, middle) ||
        !take_digits(text, at, 4, high))
        return MatterErrorInvalidArgument;
    const bool with_ids = first & 0x4;
    // These bounds reject digit groups the encoder cannot produce. The first digit can be at most
    // 7, the middle group must fit 16 bits and the high group must fit 13 bits. The ids flag must
    // agree with the length.
    if (first > 7 || middle > 0xFFFF || high > 0x1FFF || with_ids != (text.size() == 21))
        return MatterErrorInvalidArgument;
    payload = {};
    payload.commissioning_flow = with_ids ? MatterCommissioningFlowCustom : MatterCommissioningFlowStandard;
    // Only discriminator bits 8 to 11 are recovered, and the low 8 bits stay zero. For example,
    // first 3 and middle 49701 give 0xC00 | 0x300 = 0xF00. short_discriminator marks this.
    payload.discriminator = static_cast<std::uint16_t>((first & 0x3) << 10 | (middle >> 6 & 0x300));
    payload.short_discriminator = true;
    // This gives at most 8191 << 14 | 16383 = 134217727. The passcode rules are applied at the
    // end.
    payload.passcode = high << 14 | (middle & 0x3FFF);
    if (with_ids) {
        std::uint32_t vendor = 0;
        std::uint32_t product = 0;
        // The ids are range-checked because 5 digits can reach 99999.
        if (!take_digits(text, at, 5, vendor) || !take_digits(text, at, 5, product) || vendor > 0xFFFF ||
            product > 0xFFFF)
            return MatterErrorInvalidArgument;
        payload.vendor_id = static_cast<std::uint16_t>(vendor);
        payload.product_id = static_cast<std::uint16_t>(product);
    }
    if (!matter_passcode_is_valid(payload.passcode)) return MatterErrorInvalidArgument;
    return MatterErrorOk;
}
