/*
 * Checks the network processor's crypto SDK calls against published test vectors and against the
 * status that each refused or failed call must return. Every fixture test starts from an erased
 * flash, a reset crypto model and an SDK marked up, so keys and injected faults from one test do
 * not reach the next. Small helpers fill the SDK config structs: aes, sign and verify each make
 * one call, wrap turns a plain key into a blob under the device key, and wrapped describes that
 * blob as a key. This lets tests compare each result of a wrapped key with its plain twin. The
 * final test covers the firmware version and Bluetooth address calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "nwp/nwp_crypto_world.h"
#include "nwp/nwp_identity.h"
#include "nwp/nwp_sdk_gate.h"
#include "nwp_flash.h"
#include "sl_si91x_crypto.h"
#include "sl_wifi_identity.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte and stops when fewer than two characters remain, so an odd
// trailing digit is ignored.
Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Takes the string's characters without a terminating zero, so text("abc") gives three bytes.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class NwpCryptoTest : public ::testing::Test {
   protected:
    // The flash is reset before the crypto model, the same order the device-key test uses to stand
    // for another chip, so each test gets a fresh device key; the SDK is marked up because the
    // calls answer NOT_UP otherwise.
    void SetUp() override {
        nwp_flash_world_reset();
        nwp_crypto_world_reset();
        nwp_sdk_world_set_up(true);
    }
};

// One digest vector; an empty key selects plain SHA, and PrintTo makes gtest print only the case
// name instead of dumping the byte vectors.
struct DigestCase {
    std::string name;
    sl_si91x_sha_mode_t mode;
    Bytes key;  // empty: plain SHA
    Bytes message;
    Bytes digest;
    friend void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }
};

class NwpCryptoDigest : public NwpCryptoTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(NwpCryptoDigest, MatchesThePublishedVector) {
    const DigestCase& c = GetParam();
    // Four guard bytes of 0xEE follow the expected digest length, so a call that writes too much
    // changes out[c.digest.size()] and fails the last check.
    Bytes out(c.digest.size() + 4, 0xEE);
    if (c.key.empty()) {
        ASSERT_EQ(sl_si91x_sha(c.mode, c.message.data(), static_cast<uint32_t>(c.message.size()), out.data()), SL_STATUS_OK);
    } else {
        sl_si91x_hmac_config_t config{};
        config.sha_mode = c.mode;
        // The brace order is key type, key bytes, key length, plain size and wrap IV, the same
        // order that wrapped() uses below.
        config.key = {SL_SI91X_TRANSPARENT_KEY, c.key.data(), static_cast<uint32_t>(c.key.size()), 0, {}};
        config.message = c.message.data();
        config.message_length = static_cast<uint32_t>(c.message.size());
        ASSERT_EQ(sl_si91x_hmac(&config, out.data()), SL_STATUS_OK);
    }
    // Only the first digest.size() bytes are compared; the guard bytes are checked separately.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.digest.size())), c.digest);
    EXPECT_EQ(out[c.digest.size()], 0xEE) << "wrote past the digest";
}

// FIPS 180 "abc", RFC 4231 test case 2 (RFC 2202 for SHA-1).
INSTANTIATE_TEST_SUITE_P(
    Vectors, NwpCryptoDigest,
    ::testing::Values(
        DigestCase{"Sha1", SL_SI91X_SHA_1, {}, text("abc"), hex("a9993e364706816aba3e25717850c26c9cd0d89d")},
        DigestCase{"Sha224", SL_SI91X_SHA_224, {}, text("abc"),
                   hex("23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7")},
        DigestCase{"Sha256", SL_SI91X_SHA_256, {}, text("abc"),
                   hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
        DigestCase{"Sha384", SL_SI91X_SHA_384, {}, text("abc"),
                   hex("cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7")},
        DigestCase{"Sha512", SL_SI91X_SHA_512, {}, text("abc"),
                   hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                       "454d4423643ce80e2a9ac94fa54ca49f")},
        DigestCase{"HmacSha1", SL_SI91X_SHA_1, text("Jefe"), text("what do ya want for nothing?"),
                   hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79")},
        DigestCase{"HmacSha256", SL_SI91X_SHA_256, text("Jefe"), text("what do ya want for nothing?"),
                   hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")},
        DigestCase{"HmacSha384", SL_SI91X_SHA_384, text("Jefe"), text("what do ya want for nothing?"),
                   hex("af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649")},
        DigestCase{"HmacSha512", SL_SI91X_SHA_512, text("Jefe"), text("what do ya want for nothing?"),
                   hex("164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
                       "caeab1a34d4a6b4b636e070a38bce737")}),
    [](const auto& info) { return info.param.name; });

// An empty iv becomes a null pointer, which is how ECB runs and how the missing-IV case is built;
// output is sized to the input because the call writes as many bytes as it reads.
sl_status_t aes(sl_si91x_aes_mode_t mode, sl_si91x_aes_direction_t direction, const sl_si91x_key_t& key,
                const Bytes& iv, const Bytes& input, Bytes* output) {
    sl_si91x_aes_config_t config{};
    config.mode = mode;
    config.direction = direction;
    config.key = key;
    config.iv = iv.empty() ? nullptr : iv.data();
    config.input = input.data();
    config.length = static_cast<uint32_t>(input.size());
    output->assign(input.size(), 0);
    return sl_si91x_aes(&config, output->data());
}

// The returned key points into `key`'s storage, so the vector must live until the call that uses
// the key returns; temporaries passed in here last to the end of the full expression.
sl_si91x_key_t plain(const Bytes& key) {
    return {SL_SI91X_TRANSPARENT_KEY, key.data(), static_cast<uint32_t>(key.size()), 0, {}};
}

struct AesCase {
    std::string name;
    sl_si91x_aes_mode_t mode;
    Bytes iv;
    Bytes ciphertext;
    friend void PrintTo(const AesCase& c, std::ostream* os) { *os << c.name; }
};

class NwpCryptoAes : public NwpCryptoTest, public ::testing::WithParamInterface<AesCase> {};

// The same key and first plaintext block serve all three modes of the cited vectors.
const Bytes kAesKey = hex("2b3f4c92420bce57e3989dce43c2c7c5");
const Bytes kAesPlain = hex("6bc1bee22e409f96e93d7e117393172a");

// Each case encrypts, then decrypts the expected ciphertext with the same key and IV; each aes
// call reassigns out.
TEST_P(NwpCryptoAes, EncryptsAndDecryptsTheNistBlock) {
    const AesCase& c = GetParam();
    Bytes out;
    ASSERT_EQ(aes(c.mode, SL_SI91X_AES_ENCRYPT, plain(kAesKey), c.iv, kAesPlain, &out), SL_STATUS_OK);
    EXPECT_EQ(out, c.ciphertext);
    ASSERT_EQ(aes(c.mode, SL_SI91X_AES_DECRYPT, plain(kAesKey), c.iv, c.ciphertext, &out), SL_STATUS_OK);
    EXPECT_EQ(out, kAesPlain);
}

// SP 800-38A F.1.1, F.2.1, F.5.1: the first block.
INSTANTIATE_TEST_SUITE_P(Vectors, NwpCryptoAes,
                         ::testing::Values(AesCase{"Ecb", SL_SI91X_AES_ECB, {}, hex("3ad77bb40d7a3660a89ecaf32466ef97")},
                                           AesCase{"Cbc", SL_SI91X_AES_CBC, hex("000102030405060708090a0b0c0d0e0f"),
                                                   hex("7649abac8119b246cee98e9b12e9197d")},
                                           AesCase{"Ctr", SL_SI91X_AES_CTR, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
                                                   hex("874d6191b620e3261bef6864990db6ce")}),
                         [](const auto& info) { return info.param.name; });

// Expected refusals: CBC without an IV, 17 bytes (not a whole 16-byte block), 1408 bytes (88
// blocks) while 1392 bytes (87 blocks) pass, and a 15-byte key.
TEST_F(NwpCryptoTest, AesRefusesBadLengthsAndAMissingIv) {
    Bytes out;
    const Bytes iv(16, 0);
    EXPECT_EQ(aes(SL_SI91X_AES_CBC, SL_SI91X_AES_ENCRYPT, plain(kAesKey), {}, kAesPlain, &out),
              SL_STATUS_NWP_INVALID_PARAMETER);
    EXPECT_EQ(aes(SL_SI91X_AES_CBC, SL_SI91X_AES_ENCRYPT, plain(kAesKey), iv, Bytes(17, 0), &out),
              SL_STATUS_NWP_INVALID_PARAMETER);
    EXPECT_EQ(aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, plain(kAesKey), {}, Bytes(1408, 0), &out),
              SL_STATUS_NWP_INVALID_PARAMETER);
    EXPECT_EQ(aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, plain(kAesKey), {}, Bytes(1392, 0), &out), SL_STATUS_OK);
    EXPECT_EQ(aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, plain(Bytes(15, 1)), {}, kAesPlain, &out),
              SL_STATUS_NWP_INVALID_PARAMETER);
}

// RFC 6979 A.2.5: P-256, SHA-256, message "sample".
const Bytes kP256Private = hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
const Bytes kP256Public = hex(
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3"
    "c294d4462299");
const Bytes kSampleSignature = hex(
    "3046022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716022100f7cb1c942d657c41d436c7a1b6e29f65f3e9"
    "00dbb9aff4064dc4ab2f843acda8");

// The hash mode is fixed to SHA-256, and null output and length pointers are passed because
// verifying only yields a status.
sl_status_t verify(sl_si91x_ecdsa_curve_t curve, const Bytes& pub, const Bytes& message, const Bytes& signature) {
    sl_si91x_ecdsa_config_t config{};
    config.operation = SL_SI91X_ECDSA_VERIFY;
    config.curve = curve;
    config.sha_mode = SL_SI91X_SHA_256;
    config.key = plain(pub);
    config.message = message.data();
    config.message_length = static_cast<uint32_t>(message.size());
    config.signature = signature.data();
    config.signature_length = static_cast<uint32_t>(signature.size());
    return sl_si91x_ecdsa(&config, nullptr, nullptr);
}

// The 72-byte buffer size goes in through length and the written size comes back in it; on failure
// the signature is emptied, so an earlier signature in the same vector cannot pass for a new one.
sl_status_t sign(sl_si91x_ecdsa_curve_t curve, const sl_si91x_key_t& key, const Bytes& message, Bytes* signature) {
    sl_si91x_ecdsa_config_t config{};
    config.operation = SL_SI91X_ECDSA_SIGN;
    config.curve = curve;
    config.sha_mode = SL_SI91X_SHA_256;
    config.key = key;
    config.message = message.data();
    config.message_length = static_cast<uint32_t>(message.size());
    signature->assign(72, 0);
    std::uint32_t length = 72;
    const sl_status_t status = sl_si91x_ecdsa(&config, signature->data(), &length);
    signature->resize(status == SL_STATUS_OK ? length : 0);
    return status;
}

// The expected statuses tell three outcomes apart: a signature that does not match the message or
// its bits gives INVALID_SIGNATURE, a changed public key gives INVALID_PARAMETER, and an injected
// fault gives CRYPTO_FAULT.
TEST_F(NwpCryptoTest, VerifyTellsValidInvalidAndBadInputApart) {
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP256R1, kP256Public, text("sample"), kSampleSignature), SL_STATUS_OK);
    Bytes trailing = kSampleSignature;
    // Three bytes appended after the signature still verify as OK.
    trailing.insert(trailing.end(), {0x00, 0x00, 0xAB});
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP256R1, kP256Public, text("sample"), trailing), SL_STATUS_OK);
    Bytes flipped = kSampleSignature;
    flipped[10] ^= 0x01;
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP256R1, kP256Public, text("sample"), flipped),
              SL_STATUS_NWP_ECDSA_INVALID_SIGNATURE);
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP256R1, kP256Public, text("samplE"), kSampleSignature),
              SL_STATUS_NWP_ECDSA_INVALID_SIGNATURE);
    // A three-byte signature counts as an invalid signature, not as an invalid parameter.
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP256R1, kP256Public, text("sample"), Bytes{0x30, 0x02, 0x05}),
              SL_STATUS_NWP_ECDSA_INVALID_SIGNATURE);
    Bytes off_curve = kP256Public;
    off_curve[40] ^= 0x01;
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP256R1, off_curve, text("sample"), kSampleSignature),
              SL_STATUS_NWP_INVALID_PARAMETER);
    // Exactly the next crypto operation fails, so the verify below consumes the injected fault.
    nwp_crypto_world_fail(1);
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP256R1, kP256Public, text("sample"), kSampleSignature),
              SL_STATUS_NWP_CRYPTO_FAULT);
}

// Exactly 16 IV bytes are copied, so iv must hold at least 16; the output starts with 1424 bytes
// of room, size carries that room in and the blob length out, and EXPECT is used because a helper
// that returns a value cannot ASSERT.
Bytes wrap(const Bytes& key, bool hmac, const Bytes& iv) {
    sl_si91x_wrap_config_t config{};
    config.key = key.data();
    config.key_size = static_cast<uint32_t>(key.size());
    std::memcpy(config.wrap_iv, iv.data(), 16);
    config.hmac_padding = hmac;
    config.hmac_sha_mode = SL_SI91X_SHA_256;
    Bytes out(1424, 0);
    std::uint32_t size = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(sl_si91x_wrap(&config, out.data(), &size), SL_STATUS_OK);
    out.resize(size);
    return out;
}

// The same 16 bytes are passed to wrap and copied by wrapped, so every blob is described with the
// IV it was made with.
const Bytes kWrapIv = text("ZozWrapIv-chosen");

// plain_size is the key length before wrapping; the HMAC loop below passes 0 for padded blobs.
sl_si91x_key_t wrapped(const Bytes& blob, std::uint32_t plain_size) {
    sl_si91x_key_t key{SL_SI91X_WRAPPED_KEY, blob.data(), static_cast<uint32_t>(blob.size()), plain_size, {}};
    std::memcpy(key.wrap_iv, kWrapIv.data(), 16);
    return key;
}

TEST_F(NwpCryptoTest, AWrappedKeyGivesExactlyThePlainKeysResults) {
    // Unpadded wraps of 16-, 24- and 32-byte AES keys each give a 32-byte blob; data encrypted
    // under the plain key must decrypt under the wrapped one.
    for (const Bytes& key : {kAesKey, Bytes(24, 0x42), Bytes(32, 0x17)}) {
        const Bytes blob = wrap(key, false, kWrapIv);
        ASSERT_EQ(blob.size(), 32u);
        EXPECT_NE(Bytes(blob.begin(), blob.begin() + static_cast<long>(key.size())), key) << "wrapping must hide the key";
        const Bytes iv(16, 3);
        const Bytes message(64, 0x5C);
        Bytes cipher, back;
        ASSERT_EQ(aes(SL_SI91X_AES_CBC, SL_SI91X_AES_ENCRYPT, plain(key), iv, message, &cipher), SL_STATUS_OK);
        ASSERT_EQ(aes(SL_SI91X_AES_CBC, SL_SI91X_AES_DECRYPT, wrapped(blob, static_cast<uint32_t>(key.size())), iv,
                      cipher, &back),
                  SL_STATUS_OK);
        EXPECT_EQ(back, message);
    }
    // With HMAC padding the blob grows to the next multiple of 16 strictly above the key length: 1
    // gives 16, 16 gives 32, 20 gives 32, 100 gives 112.
    for (std::size_t length : {1u, 4u, 16u, 20u, 64u, 100u}) {
        const Bytes key(length, static_cast<std::uint8_t>(length));
        const Bytes blob = wrap(key, true, kWrapIv);
        EXPECT_EQ(blob.size(), (length / 16 + 1) * 16);
        Bytes plain_digest(32), wrapped_digest(32);
        sl_si91x_hmac_config_t config{};
        config.sha_mode = SL_SI91X_SHA_256;
        config.message = kAesPlain.data();
        config.message_length = 16;
        config.key = plain(key);
        ASSERT_EQ(sl_si91x_hmac(&config, plain_digest.data()), SL_STATUS_OK);
        // Only the key changes between the two HMAC calls, so equal digests show that the blob
        // stands for the same key bytes.
        config.key = wrapped(blob, 0);
        ASSERT_EQ(sl_si91x_hmac(&config, wrapped_digest.data()), SL_STATUS_OK);
        EXPECT_EQ(wrapped_digest, plain_digest) << length << "-byte key";
    }
    // The result is not compared with a vector; a signature from the wrapped private key is
    // checked by verifying it against the plain public key.
    Bytes signature;
    const Bytes blob = wrap(kP256Private, false, kWrapIv);
    ASSERT_EQ(sign(SL_SI91X_ECDSA_SECP256R1, wrapped(blob, 32), text("sample"), &signature), SL_STATUS_OK);
    EXPECT_LE(signature.size(), 72u);
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP256R1, kP256Public, text("sample"), signature), SL_STATUS_OK);
}

// Signs with the plain and the 28-byte wrapped P-224 key and checks both against the public key;
// the P-224 key on P-256 must be refused.
TEST_F(NwpCryptoTest, SignsOnP224AndP256ForTheirPublicKeys) {
    // The P-224 key pair of RFC 6979 A.2.4.
    const Bytes p224_private = hex("f220266e1105bfe3083e03ec7a3a654651f45e37167e88600bf257c1");
    const Bytes p224_public = hex(
        "0400cf08da5ad719e42707fa431292dea11244d64fc51610d94b130d6ceeab6f3debe455e3dbf85416f7030cbd94f34f2d6f232c69f3c1385a");
    Bytes signature;
    ASSERT_EQ(sign(SL_SI91X_ECDSA_SECP224R1, plain(p224_private), text("sample"), &signature), SL_STATUS_OK);
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP224R1, p224_public, text("sample"), signature), SL_STATUS_OK);
    const Bytes blob = wrap(p224_private, false, kWrapIv);
    ASSERT_EQ(sign(SL_SI91X_ECDSA_SECP224R1, wrapped(blob, 28), text("other"), &signature), SL_STATUS_OK);
    EXPECT_EQ(verify(SL_SI91X_ECDSA_SECP224R1, p224_public, text("other"), signature), SL_STATUS_OK);
    EXPECT_EQ(sign(SL_SI91X_ECDSA_SECP256R1, plain(p224_private), text("x"), &signature),
              SL_STATUS_NWP_INVALID_PARAMETER);
}

// Equal blobs after a crypto reset show that the device key survives in flash; an erased flash
// then yields a different device key and a different blob for the same input.
TEST_F(NwpCryptoTest, TheDeviceKeyIsKeptPerChipInFlash) {
    const Bytes first = wrap(kAesKey, false, kWrapIv);
    nwp_crypto_world_reset();  // a power cycle: the key is read back from flash
    EXPECT_EQ(wrap(kAesKey, false, kWrapIv), first);
    nwp_flash_world_reset();  // another chip
    nwp_crypto_world_reset();
    EXPECT_NE(wrap(kAesKey, false, kWrapIv), first);
}

// Wrapping is refused while not provisioned; fail(2) is then consumed by the wrap and the first
// SHA, so the second SHA succeeds; with the SDK down, both SHA and TRNG entropy report NOT_UP.
TEST_F(NwpCryptoTest, AChipWithoutWrappingAndInjectedFaultsAnswerWithTheirStatus) {
    nwp_crypto_world_set_wrapping(false);
    sl_si91x_wrap_config_t config{};
    config.key = kAesKey.data();
    config.key_size = 16;
    Bytes out(32);
    std::uint32_t size = 32;
    EXPECT_EQ(sl_si91x_wrap(&config, out.data(), &size), SL_STATUS_NWP_WRAP_NOT_PROVISIONED);
    nwp_crypto_world_set_wrapping(true);
    nwp_crypto_world_fail(2);
    EXPECT_EQ(sl_si91x_wrap(&config, out.data(), &size), SL_STATUS_NWP_CRYPTO_FAULT);
    EXPECT_EQ(sl_si91x_sha(SL_SI91X_SHA_256, kAesKey.data(), 16, out.data()), SL_STATUS_NWP_CRYPTO_FAULT);
    EXPECT_EQ(sl_si91x_sha(SL_SI91X_SHA_256, kAesKey.data(), 16, out.data()), SL_STATUS_OK);
    nwp_sdk_world_set_up(false);
    EXPECT_EQ(sl_si91x_sha(SL_SI91X_SHA_256, kAesKey.data(), 16, out.data()), SL_STATUS_NWP_NOT_UP);
    EXPECT_EQ(sl_si91x_trng_entropy(), SL_STATUS_NWP_NOT_UP);
}

// Random numbers are refused before entropy and key programming; trng_not_ready(2) then makes
// exactly two more requests fail; 1024 bytes is the largest request accepted and 1025 is refused.
TEST_F(NwpCryptoTest, TheGeneratorNeedsItsKeyAndCanBeNotReady) {
    Bytes first(1024), second(1024);
    EXPECT_EQ(sl_si91x_trng_get_random_num(first.data(), 16), SL_STATUS_NWP_TRNG_NOT_READY);
    const std::uint32_t key[4] = {1, 2, 3, 4};
    ASSERT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
    ASSERT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_OK);
    nwp_crypto_world_trng_not_ready(2);
    EXPECT_EQ(sl_si91x_trng_get_random_num(first.data(), 16), SL_STATUS_NWP_TRNG_NOT_READY);
    EXPECT_EQ(sl_si91x_trng_get_random_num(first.data(), 16), SL_STATUS_NWP_TRNG_NOT_READY);
    EXPECT_EQ(sl_si91x_trng_get_random_num(first.data(), 1024), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_trng_get_random_num(first.data(), 1025), SL_STATUS_NWP_INVALID_PARAMETER);
    ASSERT_EQ(sl_si91x_trng_get_random_num(second.data(), 1024), SL_STATUS_OK);
    EXPECT_NE(first, second);
}

// A plain TEST, so it raises the SDK itself; the address is drawn from the engine seed once, has
// its two top bits set, and the rsi call returns it in reversed byte order.
TEST(NwpIdentity, TheAddressComesFromTheSeedAndASilentProcessorFails) {
    nwp_sdk_world_set_up(true);
    sl_wifi_firmware_version_t version{};
    ASSERT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
    EXPECT_EQ(version.major, 2);
    std::uint8_t ble[6], reversed[6];
    nwp_identity_ble_address(ble);
    EXPECT_EQ(ble[0] & 0xC0, 0xC0) << "a static random address";
    ASSERT_EQ(rsi_bt_get_local_device_address(reversed), 0);
    for (int i = 0; i < 6; i++) EXPECT_EQ(reversed[i], ble[5 - i]);
    nwp_identity_world_set_answering(false);
    // Once the processor stops answering, the version call reports NOT_RESPONDING and the rsi call
    // returns a nonzero code.
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NWP_NOT_RESPONDING);
    EXPECT_NE(rsi_bt_get_local_device_address(reversed), 0);
}

}  // namespace
