// `zoz-host tls`: the chip's certificate and signatures made with its keys. The caller owns the link and the
// TlsCrypto channel, whose messages go to the client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_channel_link.h"
#include "host_tls.h"

namespace CLI {
class App;
}

namespace zoz::host {

struct HostTlsOptions {
    std::string key = "device";
    std::string file;  // tls sign: the message, "-" for standard input
    std::string out;   // tls sign: the DER signature into this file instead of hex on standard output
    bool pem = false;  // tls cert: PEM instead of hex DER
    double timeout_s = 10;
    CLI::App* cert = nullptr;
    CLI::App* sign = nullptr;
};

void host_tls_add_commands(CLI::App& tls, HostTlsOptions& options);
int host_tls_command(HostChannelLink& link, HostTlsClient& client, const HostTlsOptions& options);

std::string host_tls_hex(const std::vector<std::uint8_t>& bytes);
// "-----BEGIN CERTIFICATE-----", base64 lines of 64 characters, "-----END CERTIFICATE-----".
std::string host_tls_pem_certificate(const std::vector<std::uint8_t>& der);

}  // namespace zoz::host
