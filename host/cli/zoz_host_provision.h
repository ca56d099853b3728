// `zoz-host provision`: factory provisioning as a production test station does it. The device key pair and
// its CSR are made on the chip (its crypto command), the CSR is signed here with the given CA, the
// certificate is appended to the key store, checked through the TlsCrypto channel, and the store is made
// read-only. A chip that already answers with a certificate is left as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host_port.h"
#include "zoz_host_access.h"

namespace zoz::host {

struct ProvisionOptions {
    std::string ca_key;
    std::string ca_cert;
    std::string subject = "CN=ZORV Zoz device, O=ZORV";
    int days = 3650;
};

// Waits until the chip has opened `channel`: kExitOk, or an exit status after one line on standard error.
using ZozHostWaitForChannel = std::function<int(HostLinkAccess& link, std::uint8_t channel, double ready_s)>;

int zoz_host_provision(const ZozHostOptions& options, const HostPort& port, const ProvisionOptions& provision,
                       double ready_s, const ZozHostWaitForChannel& wait_for_channel);

}  // namespace zoz::host
