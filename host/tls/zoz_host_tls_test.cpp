#include "zoz_host_tls.h"

#include <gtest/gtest.h>

namespace zoz::host {
namespace {

TEST(TlsCommand, PemIsBase64In64CharacterLinesWithPadding) {
    EXPECT_EQ(host_tls_pem_certificate({'M', 'a'}),
              "-----BEGIN CERTIFICATE-----\nTWE=\n-----END CERTIFICATE-----\n");
    const std::string pem = host_tls_pem_certificate(std::vector<std::uint8_t>(60, 0xFF));
    EXPECT_NE(pem.find("\n" + std::string(64, '/') + "\n" + std::string(16, '/') + "\n"), std::string::npos);
    EXPECT_EQ(host_tls_hex({0x30, 0x0a, 0xff}), "300aff");
}

}  // namespace
}  // namespace zoz::host
