// The device attestation certificate issued on the host from the factory's intermediate (PAI): the
// chip's CSR gives the public key (and proves the chip holds its private key), the PAI signs a
// certificate in the attestation profile (vendor and product id in the subject, not a CA, signing only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zoz::host {

struct HostMatterDacRequest {
    std::vector<std::uint8_t> csr_der;
    std::string pai_cert_file;  // PEM
    std::string pai_key_file;   // PEM
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string common_name = "Matter DAC";
    int days = 3650;
};

struct HostMatterDac {
    std::vector<std::uint8_t> dac_der;
    std::vector<std::uint8_t> pai_der;
};

// Refuses (empty result, `error` saying why) a PAI that is not a CA, does not match its key, or names
// another vendor or product than asked, and a CSR that is not a valid P-256 request.
HostMatterDac host_matter_issue_dac(const HostMatterDacRequest& request, std::string& error);

}  // namespace zoz::host
