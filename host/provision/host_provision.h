// Factory provisioning's host-side pieces: signing the chip's CSR with a CA (OpenSSL), the certificate as a
// key-store record appended to an image of the key-store area, and the bytes of a `crypto read` listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zoz::host {

inline constexpr std::uint32_t kHostProvisionCertificateType = 12;  // CRT-DER-ECDSA-256
inline constexpr std::uint32_t kHostProvisionDeviceKeyId = 0x11;

// A certificate for the CSR's subject and key, signed with the CA's key (PEM files), valid `days` days from
// now, DER. On failure empty, with `error` saying what failed.
std::vector<std::uint8_t> host_provision_sign_csr(const std::vector<std::uint8_t>& csr_der,
                                                  const std::string& ca_key_file,
                                                  const std::string& ca_cert_file, int days,
                                                  std::string& error);

// Where a record of `data` goes at the end of partition Main of `image` (the whole key-store area), and the
// record's bytes (header with its CRC, then the data). nullopt with `error` when the image holds no
// well-formed record list or Main has no room.
struct HostProvisionRecord {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};
std::optional<HostProvisionRecord> host_provision_record(const std::vector<std::uint8_t>& image,
                                                         std::uint32_t type, std::uint32_t id,
                                                         const std::vector<std::uint8_t>& data,
                                                         std::string& error, std::uint32_t flags = 0);

// A record of partition Main in `image`, as stored (its CRC checked); nullopt when absent or damaged.
struct HostProvisionStored {
    std::uint32_t flags;
    std::vector<std::uint8_t> data;
};
std::optional<HostProvisionStored> host_provision_find(const std::vector<std::uint8_t>& image,
                                                       std::uint32_t type, std::uint32_t id);

// The Matter identity as key-store records (type, id, data, flags), in the order provisioning appends them:
// attestation key, DAC, PAI; salt, verifier, iterations, discriminator, passcode; vendor and product id, then
// the device information texts (id 2-7) and the manufacturing date (id 8) that are given.
struct HostMatterIdentity {
    std::vector<std::uint8_t> attestation_key;  // 32 bytes as the chip stored them
    std::uint32_t attestation_key_flags = 0;    // 1: wrapped by the chip
    std::vector<std::uint8_t> dac_der, pai_der;
    std::vector<std::uint8_t> salt, verifier;
    std::uint32_t iterations = 0;
    std::uint16_t discriminator = 0;
    std::uint32_t passcode = 0;
    std::uint16_t vendor_id = 0, product_id = 0;
    std::vector<std::pair<std::uint32_t, std::string>> texts;     // (record id, text)
    std::optional<std::vector<std::uint8_t>> manufacturing_date;  // year (16-bit), month, day
};
struct HostProvisionItem {
    std::uint32_t type, id;
    std::vector<std::uint8_t> data;
    std::uint32_t flags = 0;
};
std::vector<HostProvisionItem> host_matter_identity_records(const HostMatterIdentity& identity);

// The key's bytes from the hex rows ("0000000: 30 82 ...") after "key_data:" of a `crypto read`.
std::vector<std::uint8_t> host_provision_key_data(const std::string& listing);

}  // namespace zoz::host
