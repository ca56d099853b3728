// `zoz-host tls`: the chip's certificate and signatures made with its keys. The caller owns the link and the
// TlsCrypto channel, whose messages go to the client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_channel_link.h"
#include "host_tls.h"
#include "zoz_host_tls_connect.h"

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
    HostTlsConnectOptions connect_options;
    CLI::App* cert = nullptr;
    CLI::App* sign = nullptr;
    CLI::App* connect = nullptr;
};

void host_tls_add_commands(CLI::App& tls, HostTlsOptions& options);
int host_tls_command(HostChannelLink& link, HostTlsClient& client, const HostTlsOptions& options);

// Sends `request` and waits up to `timeout_s` for its answer: kExitOk with `answer`, else an exit status
// after one line on standard error.
int host_tls_ask(HostChannelLink& link, HostTlsClient& client, const std::vector<std::uint8_t>& request,
                 double timeout_s, HostTlsAnswer& answer);

std::string host_tls_hex(const std::vector<std::uint8_t>& bytes);
// "-----BEGIN CERTIFICATE-----", base64 lines of 64 characters, "-----END CERTIFICATE-----".
std::string host_tls_pem_certificate(const std::vector<std::uint8_t>& der);

}  // namespace zoz::host
