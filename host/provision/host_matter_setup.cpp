/*
 * Produces the Matter onboarding material on the host: a random passcode, discriminator and salt
 * from OpenSSL's generator, the SPAKE2+ verifier derived from passcode and salt, and the manual
 * and QR onboarding texts. The functions share no state. Each one derives its output from the
 * passcode and discriminator it is handed, so the same pair must go to the verifier and to both
 * code builders for them to agree. The manual code ends in a Verhoeff check digit, computed by
 * host_matter_verhoeff_check over its first ten digits.
 */
#include "host_matter_setup.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace zoz::host {
namespace {

// Lets a unique_ptr release an OpenSSL object with that library's own free function, so every
// early return in host_matter_spake2p_verifier frees what was allocated.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

// Verhoeff's dihedral-group tables.
constexpr std::uint8_t kMultiply[10][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                            {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                            {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                            {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                            {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
constexpr std::uint8_t kPermute[8][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                                          {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                                          {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                                          {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
constexpr std::uint8_t kInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

}  // namespace

// Walks the digits from the rightmost one and permutes each by its position plus one, because the
// check digit itself will sit at position 0. Each permuted digit is folded into a running group
// element, and the inverse of that element is the digit that brings the whole to zero. For "236"
// the running value ends at 2, and its inverse gives '3', as the test expects.
char host_matter_verhoeff_check(const std::string& digits) {
    std::uint8_t c = 0;
    for (std::size_t i = 0; i < digits.size(); i++) {
        const int digit = digits[digits.size() - 1 - i] - '0';
        // The permutation table repeats every 8 positions, hence the modulo.
        c = kMultiply[c][kPermute[(i + 1) % 8][digit]];
    }
    return static_cast<char>('0' + kInverse[c]);
}

namespace {

// Left-pads the decimal text with zeros to width; a value already wider than width comes back
// whole and is never cut. zero_padded(549, 5) gives "00549".
std::string zero_padded(std::uint32_t value, int width) {
    std::string text = std::to_string(value);
    return std::string(static_cast<std::size_t>(width) - std::min<std::size_t>(text.size(), width), '0') +
           text;
}

constexpr char kBase38[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";

}  // namespace

// Refuses zero, anything above 99999998, the ascending and descending sequences, and every
// multiple of 11111111 from 11111111 to 88888888 (99999999 already fails the range check).
bool host_matter_passcode_valid(std::uint32_t passcode) {
    if (passcode == 0 || passcode > kHostMatterPasscodeMax) return false;
    if (passcode == 12345678 || passcode == 87654321) return false;
    return passcode % 11111111 != 0;
}

std::optional<std::uint32_t> host_matter_random_passcode() {
    for (;;) {
        std::uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return std::nullopt;
        // Rejection keeps the draw uniform over the 27-bit space the codes carry.
        value &= 0x7FFFFFF;
        // Masked values reach 134217727, so roughly three draws in four fall inside 1-99999998 and
        // are accepted; the loop ends only on a valid passcode or a generator failure.
        if (host_matter_passcode_valid(value)) return value;
    }
}

std::optional<std::uint16_t> host_matter_random_discriminator() {
    std::uint16_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return std::nullopt;
    // 65536 is a multiple of 4096, so masking to 12 bits leaves every discriminator from 0 to 4095
    // equally likely.
    return static_cast<std::uint16_t>(value & kHostMatterDiscriminatorMax);
}

std::optional<std::vector<std::uint8_t>> host_matter_random_salt() {
    // Always the longest allowed salt, 32 bytes.
    std::vector<std::uint8_t> salt(kHostMatterSaltMax);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::nullopt;
    return salt;
}

std::vector<std::uint8_t> host_matter_spake2p_verifier(std::uint32_t passcode,
                                                       std::span<const std::uint8_t> salt,
                                                       std::uint32_t iterations) {
    // The PBKDF2 password is the passcode as 4 little-endian bytes; 20202021 (0x01344225) becomes
    // 25 42 34 01.
    const std::array<unsigned char, 4> password{
        static_cast<unsigned char>(passcode), static_cast<unsigned char>(passcode >> 8),
        static_cast<unsigned char>(passcode >> 16), static_cast<unsigned char>(passcode >> 24)};
    // Each 40-byte half is longer than the 32-byte P-256 order and is reduced modulo it below.
    std::array<unsigned char, 80> ws{};
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), password.size(), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          ws.size(), ws.data()) != 1)
        return {};
    Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    Owned<BN_CTX, BN_CTX_free> ctx(BN_CTX_new());
    Owned<BIGNUM, BN_clear_free> w0(BN_bin2bn(ws.data(), 40, nullptr));
    Owned<BIGNUM, BN_clear_free> w1(BN_bin2bn(ws.data() + 40, 40, nullptr));
    // The derived secret bytes are wiped as soon as they live in the BIGNUMs, which BN_clear_free
    // wipes again on release.
    OPENSSL_cleanse(ws.data(), ws.size());
    // Checked only after the cleanse, so the secret is wiped on this failure path too.
    if (!group || !ctx || !w0 || !w1) return {};
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    Owned<EC_POINT, EC_POINT_free> l(EC_POINT_new(group.get()));
    std::vector<std::uint8_t> verifier(kHostMatterVerifierSize);
    // Fills the 97-byte verifier in place. w0 mod order goes at offset 0 as 32 big-endian bytes. L
    // = w1·G follows at offset 32 as a 65-byte uncompressed point; it is a generator
    // multiplication because the point argument is null. Any step failing makes the whole result
    // empty.
    const bool ok = l && BN_nnmod(w0.get(), w0.get(), order, ctx.get()) == 1 &&
                    BN_nnmod(w1.get(), w1.get(), order, ctx.get()) == 1 &&
                    BN_bn2binpad(w0.get(), verifier.data(), 32) == 32 &&
                    EC_POINT_mul(group.get(), l.get(), w1.get(), nullptr, nullptr, ctx.get()) == 1 &&
                    EC_POINT_point2oct(group.get(), l.get(), POINT_CONVERSION_UNCOMPRESSED,
                                       verifier.data() + 32, 65, ctx.get()) == 65;
    return ok ? verifier : std::vector<std::uint8_t>{};
}

std::string host_matter_manual_code(std::uint16_t discriminator, std::uint32_t passcode) {
    // The manual code carries only the discriminator's top 4 bits.
    const std::uint32_t first = (discriminator & kHostMatterDiscriminatorMax) >> 10;
    // Discriminator bits 9-8 move to bits 15-14, above the passcode's low 14 bits, so this chunk
    // stays at most 65535 and fits 5 digits. Discriminator 3840 (0xF00) with passcode 20202021
    // gives a first chunk of 3, a second of 49152 | 549 = 49701 and a third of 1233, so
    // "3497011233" plus the check digit 2.
    const std::uint32_t second = ((discriminator & 0x300u) << 6) | (passcode & 0x3FFF);
    // For the largest passcode, 99999998, this is 6103, so it always fits 4 digits.
    const std::uint32_t third = passcode >> 14;
    const std::string digits = std::to_string(first) + zero_padded(second, 5) + zero_padded(third, 4);
    return digits + host_matter_verhoeff_check(digits);
}

std::string host_matter_manual_code_hyphenated(std::uint16_t discriminator, std::uint32_t passcode) {
    const std::string code = host_matter_manual_code(discriminator, passcode);
    // Splits the 11 digits 4-3-4, so "34970112332" becomes "3497-011-2332".
    return code.substr(0, 4) + "-" + code.substr(4, 3) + "-" + code.substr(7);
}

std::string host_matter_qr_code(std::uint16_t vendor_id, std::uint16_t product_id, std::uint8_t rendezvous,
                                std::uint16_t discriminator, std::uint32_t passcode) {
    // 88 bits, least significant first: version 3, vendor 16, product 16, flow 2, rendezvous 8,
    // discriminator 12, passcode 27, padding 4.
    std::array<std::uint8_t, 11> bits{};
    std::size_t at = 0;
    // Appends the low width bits of value, least significant first, at the running bit position
    // at; higher bits are dropped. Because bits starts zeroed, only 1-bits need setting.
    const auto put = [&](std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; i++, at++)
            if ((value >> i) & 1u) bits[at / 8] |= static_cast<std::uint8_t>(1u << (at % 8));
    };
    put(0, 3);
    put(vendor_id, 16);
    put(product_id, 16);
    put(0, 2);
    put(rendezvous, 8);
    put(discriminator & kHostMatterDiscriminatorMax, 12);
    put(passcode, 27);
    put(0, 4);
    std::string text = "MT:";
    // Base38 takes the bytes in 3-byte little-endian chunks and writes each as 5 characters, least
    // significant first, since 38^5 exceeds 2^24. The last chunk of the 11 bytes has only 2 bytes
    // and takes 4 characters, so the text is "MT:" plus 19 characters.
    for (std::size_t i = 0; i < bits.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bits.size() - i);
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < n; j++) value |= static_cast<std::uint32_t>(bits[i + j]) << (8 * j);
        const std::size_t chars = n == 3 ? 5 : n == 2 ? 4 : 2;
        for (std::size_t c = 0; c < chars; c++, value /= 38) text += kBase38[value % 38];
    }
    return text;
}

}  // namespace zoz::host
