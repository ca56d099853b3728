// Signatures made with wrapped keys on the simulated crypto accelerator, verified by
// OpenSSL with the plain public key.
#include <gtest/gtest.h>
#include <mbedtls/md.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nwp/nwp_crypto_world.h"
#include "nwp/nwp_sdk_gate.h"
#include "nwp_flash.h"
#include "sl_si91x_crypto.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the text two characters at a time as one base-16 byte, so "0400" gives {0x04, 0x00}. A
// lone final digit is dropped because the loop needs i + 1 < size, and a pair that is not hex
// makes std::stoi throw.
Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The temporary ofstream truncates the file and is closed at the end of this statement, so the
// bytes are on disk before openssl is started.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// One curve case. The scalar byte count (28 for P224, 32 for P256) goes into the sign key beside
// the fixed 32-byte wrapped buffer. spki_prefix followed by point forms the DER public key that
// openssl reads.
struct Curve {
    const char* name;
    sl_si91x_ecdsa_curve_t curve;
    std::uint32_t scalar;
    std::string private_key;
    std::string spki_prefix;  // SubjectPublicKeyInfo up to the point
    std::string point;
    // Makes gtest print the curve name for a failing case instead of dumping the struct's bytes.
    friend void PrintTo(const Curve& c, std::ostream* os) { *os << c.name; }
};

class NwpCryptoOpenssl : public ::testing::TestWithParam<Curve> {
   protected:
    // Resets the simulated SDK, flash and crypto worlds so every curve starts from the same state.
    // mkdtemp replaces the XXXXXX in the buffer itself, so dir_ is copied from it only after the
    // ASSERT; a failed ASSERT ends SetUp there.
    void SetUp() override {
        nwp_sdk_world_set_up(true);
        nwp_flash_world_reset();
        nwp_crypto_world_reset();
        char dir_template[] = "/tmp/zoz-openssl-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
    }
    // Deletes the whole scratch directory, with the key, digest, signature and openssl output,
    // through the shell.
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // OpenSSL's verdict on `signature` over SHA-256(`message`).
    bool openssl_verifies(const Bytes& spki, const Bytes& message, const Bytes& signature) {
        // pkeyutl checks the signature against the bytes of -in exactly as given. The SHA-256 that
        // the device applied while signing is therefore computed here, and the digest is passed in
        // place of the message.
        Bytes digest(32);
        mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), message.data(), message.size(), digest.data());
        write_file(dir_ + "/pub.der", spki);
        write_file(dir_ + "/digest.bin", digest);
        write_file(dir_ + "/sig.der", signature);
        const std::string command = "openssl pkeyutl -verify -pubin -keyform DER -inkey " + dir_ +
                                    "/pub.der -in " + dir_ + "/digest.bin -sigfile " + dir_ + "/sig.der >" + dir_ +
                                    "/out.txt 2>&1";
        // std::system returns 0 only when openssl exits with success, which is its verify verdict.
        // Output goes to out.txt, so the test log stays quiet.
        return std::system(command.c_str()) == 0;
    }

    std::string dir_;
};

TEST_P(NwpCryptoOpenssl, AWrappedKeysSignatureVerifiesWithThePlainPublicKey) {
    const Curve& c = GetParam();
    const Bytes plain = hex(c.private_key);
    // The same IV is used for wrapping and is copied again into the sign key, because the
    // accelerator needs it to unwrap the key.
    const std::uint8_t iv[16] = {'Z', 'o', 'z', 'K', 'e', 'y', 'W', 'r', 'a', 'p', 'I', 'V', '-', 'v', '0', '1'};
    sl_si91x_wrap_config_t wrap{};
    wrap.key = plain.data();
    wrap.key_size = static_cast<std::uint32_t>(plain.size());
    std::memcpy(wrap.wrap_iv, iv, sizeof iv);
    // wrapped_size is in/out: it gives the room in the buffer and is set by sl_si91x_wrap.
    Bytes wrapped(32);
    std::uint32_t wrapped_size = 32;
    ASSERT_EQ(sl_si91x_wrap(&wrap, wrapped.data(), &wrapped_size), SL_STATUS_OK);

    const std::string text = "the TLS handshake transcript";
    const Bytes message(text.begin(), text.end());
    sl_si91x_ecdsa_config_t sign{};
    sign.operation = SL_SI91X_ECDSA_SIGN;
    sign.curve = c.curve;
    sign.sha_mode = SL_SI91X_SHA_256;
    // The key is passed only in its wrapped form. The plain private key never reaches the sign
    // call.
    sign.key = {SL_SI91X_WRAPPED_KEY, wrapped.data(), 32, c.scalar, {}};
    std::memcpy(sign.key.wrap_iv, iv, sizeof iv);
    sign.message = message.data();
    sign.message_length = static_cast<std::uint32_t>(message.size());
    // 72 bytes is the largest DER ECDSA signature for these curves. For P-256 that is a 2-byte
    // SEQUENCE header plus two INTEGERs of at most 2 + 33 bytes. resize then cuts the vector to
    // the length the call reports.
    Bytes signature(72);
    std::uint32_t length = 72;
    ASSERT_EQ(sl_si91x_ecdsa(&sign, signature.data(), &length), SL_STATUS_OK);
    signature.resize(length);

    // The curve's SPKI prefix followed by the uncompressed point gives the whole DER public key
    // for openssl.
    Bytes spki = hex(c.spki_prefix);
    const Bytes point = hex(c.point);
    spki.insert(spki.end(), point.begin(), point.end());
    EXPECT_TRUE(openssl_verifies(spki, message, signature));
    // Flipping the low bit of the first byte turns 't' (0x74) into 'u' (0x75). The digest changes,
    // and so the same signature must fail.
    Bytes other = message;
    other[0] ^= 1;
    EXPECT_FALSE(openssl_verifies(spki, other, signature)) << "OpenSSL must refuse a changed message";
}

// The key pairs of RFC 6979 A.2.4 and A.2.5.
INSTANTIATE_TEST_SUITE_P(
    Curves, NwpCryptoOpenssl,
    ::testing::Values(
        Curve{"P224", SL_SI91X_ECDSA_SECP224R1, 28, "f220266e1105bfe3083e03ec7a3a654651f45e37167e88600bf257c1",
              "304e301006072a8648ce3d020106052b81040021033a00",
              "0400cf08da5ad719e42707fa431292dea11244d64fc51610d94b130d6ceeab6f3debe455e3dbf85416f7030cbd94f34f2d6f232c69"
              "f3c1385a"},
        Curve{"P256", SL_SI91X_ECDSA_SECP256R1, 32, "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
              "3059301306072a8648ce3d020106082a8648ce3d030107034200",
              "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b2"
              "0c2d7e9f5177a3c294d4462299"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
