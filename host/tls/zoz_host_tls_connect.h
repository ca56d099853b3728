// `zoz-host tls connect`: a TLS 1.3 client whose certificate is the chip's and whose CertificateVerify the
// chip signs over the TlsCrypto channel. The server's certificate is checked (the system's trust store, or
// the CA given) against the host name connected to.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host_channel_link.h"
#include "host_tls.h"

namespace zoz::host {

struct HostTlsConnectOptions {
    std::string address;              // HOST:PORT, [IPv6]:PORT
    std::string ca_file;              // trust for the server's certificate; empty: the system's
    std::optional<std::string> send;  // send this, show what comes back, close; else relay stdin/stdout
    double listen_s = 2;              // after sending (or standard input's end): how long to show replies
    double timeout_s = 10;            // each answer from the chip; the TCP connect and the handshake
};

struct HostTlsEndpoint {
    std::string host;
    std::string port;
};

// "HOST:PORT" or "[V6]:PORT" with a port of 1-65535; throws std::invalid_argument saying what is wrong.
HostTlsEndpoint host_tls_parse_endpoint(const std::string& text);

// Runs the whole connection over `link` (whose run() also watches the descriptor given to `watch`): the
// chip's certificate, the TCP connection, the handshake, then the exchange. An exit status.
int host_tls_connect(HostChannelLink& link, HostTlsClient& client, HostTlsKey key,
                     const std::string& key_name, const HostTlsConnectOptions& options);

}  // namespace zoz::host
