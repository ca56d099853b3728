/*
 * Tests the TLS command's text helpers: the PEM wrapping and hex spelling of certificate bytes,
 * and the split of a connect address into host and port, including which forms are refused with
 * std::invalid_argument.
 */
#include "zoz_host_tls.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zoz::host {
namespace {

TEST(TlsCommand, PemIsBase64In64CharacterLinesWithPadding) {
    // Two bytes make three Base64 characters plus one '=' of padding.
    EXPECT_EQ(host_tls_pem_certificate({'M', 'a'}),
              "-----BEGIN CERTIFICATE-----\nTWE=\n-----END CERTIFICATE-----\n");
    const std::string pem = host_tls_pem_certificate(std::vector<std::uint8_t>(60, 0xFF));
    // 60 bytes of 0xFF are 20 three-byte groups, so 80 characters, each '/' because all six bits
    // are set; the body must therefore break into one full 64-character line and one 16-character
    // line.
    EXPECT_NE(pem.find("\n" + std::string(64, '/') + "\n" + std::string(16, '/') + "\n"), std::string::npos);
    // Lowercase, two digits per byte, with the leading zero kept.
    EXPECT_EQ(host_tls_hex({0x30, 0x0a, 0xff}), "300aff");
}

TEST(TlsCommand, ConnectTakesHostAndPortWithIpv6InBrackets) {
    struct Row {
        const char* text;
        const char* host;  // null: refused
        const char* port;
    };
    // The refused forms cover a bare IPv6 address, a missing port or host, ports 0 and 65536,
    // trailing junk after the digits, a bracket not followed by ':' and an empty port.
    const Row rows[] = {
        {"127.0.0.1:4433", "127.0.0.1", "4433"},
        {"server.lan:1", "server.lan", "1"},
        {"[::1]:65535", "::1", "65535"},
        {"::1:4433", nullptr, nullptr},
        {"host", nullptr, nullptr},
        {":4433", nullptr, nullptr},
        {"host:0", nullptr, nullptr},
        {"host:65536", nullptr, nullptr},
        {"host:44x", nullptr, nullptr},
        {"[::1]4433", nullptr, nullptr},
        {"host:", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        if (row.host == nullptr) {
            EXPECT_THROW(host_tls_parse_endpoint(row.text), std::invalid_argument);
            continue;
        }
        const HostTlsEndpoint endpoint = host_tls_parse_endpoint(row.text);
        EXPECT_EQ(endpoint.host, row.host);
        EXPECT_EQ(endpoint.port, row.port);
    }
}

}  // namespace
}  // namespace zoz::host
