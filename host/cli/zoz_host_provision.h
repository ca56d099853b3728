// `zoz-host provision`: factory provisioning as a production test station does it, in one run that ends with
// the key store read-only.
// - Matter (--matter): the attestation key pair and its CSR are made on the chip (its crypto command; the
//   private key is kept wrapped), the device attestation certificate is issued here from the given PAI, and
//   it, the PAI, the setup data (salt, SPAKE2+ verifier computed here, iterations, discriminator, passcode)
//   and the device information are appended to the key store; the pairing codes are printed.
// - TLS (--ca-key, --ca-cert): the device key pair and its CSR are made on the chip, the CSR is signed here
//   with the given CA, the certificate is appended to the key store and checked through the TlsCrypto
//   channel.
// A part the chip already has is left as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host_port.h"
#include "zoz_host_access.h"

namespace CLI {
class App;
}

namespace zoz::host {

struct MatterProvisionOptions {
    bool enabled = false;
    std::string pai_cert;
    std::string pai_key;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::uint32_t> passcode;       // else a random valid one
    std::optional<std::uint16_t> discriminator;  // else a random one
    std::uint32_t iterations = 1000;
    int days = 3650;
    // Device information texts; an empty one is not written.
    std::string vendor_name, product_name, part_number, product_url, product_label, serial_number;
    std::string manufacturing_date;  // YYYY-MM-DD or empty
};

// Adds the Matter options to `provision`; zoz_host_provision_check says what is wrong with them.
void zoz_host_provision_add_matter_options(CLI::App& provision, MatterProvisionOptions& options);

struct ProvisionOptions {
    MatterProvisionOptions matter;
    std::string ca_key;
    std::string ca_cert;
    std::string subject = "CN=ZORV Zoz device, O=ZORV";
    int days = 3650;
};

// Waits until the chip has opened `channel`: kExitOk, or an exit status after one line on standard error.
using ZozHostWaitForChannel = std::function<int(HostLinkAccess& link, std::uint8_t channel, double ready_s)>;

// What is wrong with the options, before the link opens (empty when nothing is).
std::string zoz_host_provision_check(const ProvisionOptions& provision);

int zoz_host_provision(const ZozHostOptions& options, const HostPort& port, const ProvisionOptions& provision,
                       double ready_s, const ZozHostWaitForChannel& wait_for_channel);

}  // namespace zoz::host
