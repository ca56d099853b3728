// The Matter commissioning secrets as the factory makes them on the host: a valid setup passcode and a
// discriminator, the SPAKE2+ verifier the chip keeps instead of the passcode's derivation, and the
// onboarding codes (QR text and 11-digit manual code) a person types or scans.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zoz::host {

inline constexpr std::uint32_t kHostMatterPasscodeMax = 99999998;
inline constexpr std::uint16_t kHostMatterDiscriminatorMax = 0xFFF;
inline constexpr std::uint32_t kHostMatterIterationsMin = 1000;
inline constexpr std::uint32_t kHostMatterIterationsMax = 100000;
inline constexpr std::size_t kHostMatterSaltMin = 16;
inline constexpr std::size_t kHostMatterSaltMax = 32;
inline constexpr std::size_t kHostMatterVerifierSize = 97;  // w0 (32) and L (65, uncompressed)
// The rendezvous the chip advertises (on the IP network only), as it writes into its own QR code.
inline constexpr std::uint8_t kHostMatterRendezvousOnNetwork = 4;

// 1-99999998 without the trivial ones (11111111, 12345678, ...), which commissioners refuse.
bool host_matter_passcode_valid(std::uint32_t passcode);

// From OpenSSL's generator; nullopt when it has no entropy.
std::optional<std::uint32_t> host_matter_random_passcode();
std::optional<std::uint16_t> host_matter_random_discriminator();
std::optional<std::vector<std::uint8_t>> host_matter_random_salt();

// w0 || L: PBKDF2-HMAC-SHA256 of the passcode (4 bytes, little-endian) over `salt` gives 80 bytes,
// w0 and w1 are their halves modulo the P-256 order, L = w1·G. Empty when OpenSSL fails.
std::vector<std::uint8_t> host_matter_spake2p_verifier(std::uint32_t passcode,
                                                       std::span<const std::uint8_t> salt,
                                                       std::uint32_t iterations);

// The Verhoeff check digit of a string of digits.
char host_matter_verhoeff_check(const std::string& digits);
// The 11-digit manual pairing code (no vendor and product ids), Verhoeff check digit last.
std::string host_matter_manual_code(std::uint16_t discriminator, std::uint32_t passcode);
// The same with hyphens after the 4th and 7th digit, as the chip sends it.
std::string host_matter_manual_code_hyphenated(std::uint16_t discriminator, std::uint32_t passcode);
// "MT:" and the Base38 text of the 88-bit setup payload (standard commissioning flow).
std::string host_matter_qr_code(std::uint16_t vendor_id, std::uint16_t product_id, std::uint8_t rendezvous,
                                std::uint16_t discriminator, std::uint32_t passcode);

}  // namespace zoz::host
