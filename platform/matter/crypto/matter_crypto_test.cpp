// The primitives against published vectors (FIPS 180-2, RFC 4231, RFC 5869, RFC 7914) and
// against values computed by an independent implementation (Python's cryptography).
#include "matter/matter_crypto.h"

#include <gtest/gtest.h>

#include <vector>

#include "matter_test_hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The one-shot and streamed forms must both give the digest of "abc", with the stream fed as "a"
// then "bc".
TEST(MatterCrypto, Sha256OneShotAndStreamAgree) {
    const Bytes expected = from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Bytes digest(kMatterSha256Length);
    matter_sha256(bytes_of("abc").data(), 3, digest.data());
    EXPECT_EQ(digest, expected);

    MatterSha256Stream stream;
    stream.update(bytes_of("a").data(), 1);
    Bytes partial(kMatterSha256Length);
    stream.digest(partial.data());  // a digest midway must not end the stream
    stream.update(bytes_of("bc").data(), 2);
    stream.digest(digest.data());
    EXPECT_EQ(digest, expected);
    // The midway digest covers only "a", so it must differ from the full one. This shows the
    // mid-stream call hashed a prefix and did not end or reset the stream.
    EXPECT_NE(partial, expected);
}

TEST(MatterCrypto, HmacSha256MatchesRfc4231) {
    // RFC 4231 test case 1: a 20-byte key of 0x0b bytes and the 8-byte message "Hi There".
    const Bytes key(20, 0x0b);
    Bytes mac(kMatterSha256Length);
    ASSERT_TRUE(matter_hmac_sha256(key.data(), key.size(), bytes_of("Hi There").data(), 8, mac.data()));
    EXPECT_EQ(mac, from_hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
}

TEST(MatterCrypto, HkdfSha256MatchesRfc5869WithAndWithoutSalt) {
    // RFC 5869 test case 1: 22 bytes of 0x0b as input key material, a 13-byte salt, a 10-byte info
    // and 42 bytes of output.
    const Bytes ikm(22, 0x0b);
    Bytes okm(42);
    const Bytes salt = from_hex("000102030405060708090a0b0c");
    const Bytes info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    ASSERT_TRUE(matter_hkdf_sha256(salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(), info.size(),
                                   okm.data(), okm.size()));
    EXPECT_EQ(
        okm,
        from_hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    // Test case 3: no salt, no info.
    ASSERT_TRUE(matter_hkdf_sha256(nullptr, 0, ikm.data(), ikm.size(), nullptr, 0, okm.data(), okm.size()));
    // The same input key material with null pointers and zero lengths for salt and info must still
    // succeed, using the all-zero salt HKDF specifies.
    EXPECT_EQ(
        okm,
        from_hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(MatterCrypto, Pbkdf2Sha256MatchesKnownAnswerAndRefusesZeroIterations) {
    // "password" and "salt" with 4096 iterations give 40 bytes of output. The same call with 0
    // iterations must fail.
    Bytes out(40);
    ASSERT_TRUE(matter_pbkdf2_sha256(bytes_of("password").data(), 8, bytes_of("salt").data(), 4, 4096,
                                     out.data(), out.size()));
    EXPECT_EQ(out,
              from_hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134af7ad98c1b458ce3f"));
    EXPECT_FALSE(matter_pbkdf2_sha256(bytes_of("password").data(), 8, bytes_of("salt").data(), 4, 0,
                                      out.data(), out.size()));
}

TEST(MatterCrypto, AesCcmEncryptsToKnownAnswerAndRejectsAnyAlteration) {
    Bytes key(16), nonce(kMatterAeadNonceLength);
    // The key is bytes 0 to 15 and the nonce is bytes 0x10 to 0x1c, fixed so the output can be
    // compared with a precomputed answer.
    for (int i = 0; i < 16; i++) key[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 13; i++) nonce[i] = static_cast<std::uint8_t>(0x10 + i);
    const Bytes aad = bytes_of("header");
    const Bytes plain = bytes_of("Matter message payload");
    // The expected value is the 22-byte ciphertext followed by the 16-byte tag, so the two outputs
    // are joined before comparing.
    const Bytes expected =
        from_hex("31800435dd2eceb9de2a3bf048624cf14baa39161ef30f1a86e2313afa679873d5433f1c47c6");

    Bytes cipher(plain.size()), tag(kMatterAeadTagLength);
    ASSERT_TRUE(matter_aes_ccm_encrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                       plain.data(), plain.size(), cipher.data(), tag.data(), tag.size()));
    Bytes joined = cipher;
    joined.insert(joined.end(), tag.begin(), tag.end());
    EXPECT_EQ(joined, expected);

    Bytes decrypted(plain.size());
    // Decryption goes into a separate buffer, so a mismatch cannot leave the original plain text
    // looking correct.
    ASSERT_TRUE(matter_aes_ccm_decrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                       cipher.data(), cipher.size(), decrypted.data(), tag.data(),
                                       tag.size()));
    EXPECT_EQ(decrypted, plain);

    struct Alteration {
        const char* what;
        Bytes* bytes;
    };
    // The additional data is altered in a copy because aad is const.
    Bytes aad_copy = aad;
    // Each case flips the low bit of the first byte of one input and expects decryption to fail.
    // It then flips the bit back, so the next case starts from the valid message and only one
    // input differs at a time.
    for (Alteration alteration : {Alteration{"cipher text", &cipher}, Alteration{"tag", &tag},
                                  Alteration{"nonce", &nonce}, Alteration{"additional data", &aad_copy}}) {
        (*alteration.bytes)[0] ^= 1;
        EXPECT_FALSE(matter_aes_ccm_decrypt(key.data(), nonce.data(), nonce.size(), aad_copy.data(),
                                            aad_copy.size(), cipher.data(), cipher.size(), decrypted.data(),
                                            tag.data(), tag.size()))
            << alteration.what;
        (*alteration.bytes)[0] ^= 1;
    }
}

}  // namespace
