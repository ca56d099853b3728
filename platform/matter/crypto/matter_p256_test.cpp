// P-256 against values from an independent implementation (Python's cryptography) and
// OpenSSL's reading of our requests.
#include "matter/matter_p256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "matter_test_drbg.h"
#include "matter_test_hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Private scalar behind kPublic; kSignature and kShared were computed from it by the independent
// implementation.
const Bytes kPrivate = from_hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
// Uncompressed public point of kPrivate; the compiler joins the adjacent literals before from_hex
// runs.
const Bytes kPublic = from_hex(
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b2"
    "0c2d7e9f"
    "5177a3c294d4462299");
// ECDSA-SHA256 over "sample" with the key above, made elsewhere.
const Bytes kSignature = from_hex(
    "d8d7d081eab6bba5bda2e58a4b14509a2061135d423211cef56277542a33f85f5db976d345195aabb30ecccdeb0660d869f3a08d"
    "8641be09"
    "c2eb1d9fb016694e");
// Peer point for the ECDH case, also used as a public half that does not match kPrivate.
const Bytes kPeerPublic = from_hex(
    "049fad84aeae08bbef7f010014d82cef6a09de2b0cf871b5ce0c4f1d13a59a593407cb45769f1070e2c2470fe5b1bfe63133c0b0"
    "cdc64ea4"
    "bf3791a8ec2a07fd4f");
const Bytes kShared = from_hex("20a7d258a87ab30d8f7a82031af7464cd68b2edf63b01c7d416a3353771bda44");

// Builds the serialized keypair layout these tests assume: public point, then private scalar.
// serialize must give back exactly this.
Bytes serialized(const Bytes& pub, const Bytes& priv) {
    Bytes out = pub;
    out.insert(out.end(), priv.begin(), priv.end());
    return out;
}

TEST(MatterP256, KnownKeyVerifiesForeignSignatureAndAgreesOnEcdh) {
    MatterP256Keypair key;
    ASSERT_TRUE(key.deserialize(serialized(kPublic, kPrivate).data()));
    // Only the six letters are signed. "sampl3" changes the last one, so the same signature must
    // fail.
    EXPECT_TRUE(matter_p256_verify(kPublic.data(), bytes_of("sample").data(), 6, kSignature.data()));
    EXPECT_FALSE(matter_p256_verify(kPublic.data(), bytes_of("sampl3").data(), 6, kSignature.data()));

    Bytes shared(kMatterP256SharedSecretLength);
    ASSERT_TRUE(key.ecdh(kPeerPublic.data(), shared.data()));
    EXPECT_EQ(shared, kShared);

    Bytes round(kMatterP256SerializedKeypairLength);
    ASSERT_TRUE(key.serialize(round.data()));
    EXPECT_EQ(round, serialized(kPublic, kPrivate));
}

// A foreign public half must fail and leave the keypair invalid. Zero and all-0xff private halves
// fall outside [1, n-1], so they must fail even beside the matching point.
TEST(MatterP256, DeserializeRefusesMismatchedOrInvalidKeys) {
    MatterP256Keypair key;
    EXPECT_FALSE(key.deserialize(serialized(kPeerPublic, kPrivate).data()));
    EXPECT_FALSE(key.valid());
    EXPECT_FALSE(key.deserialize(serialized(kPublic, Bytes(32, 0)).data()));
    EXPECT_FALSE(key.deserialize(serialized(kPublic, Bytes(32, 0xff)).data()));
}

TEST(MatterP256, GeneratedKeySignsWhatOnlyItsPublicKeyVerifies) {
    // Seeding makes both keys, and so the signature, the same on every run.
    matter_test_drbg_seed(7);
    MatterP256Keypair key, other;
    ASSERT_TRUE(key.generate());
    ASSERT_TRUE(other.generate());
    const Bytes message = bytes_of("attestation elements");
    Bytes signature(kMatterP256SignatureLength);
    ASSERT_TRUE(key.sign(message.data(), message.size(), signature.data()));
    EXPECT_TRUE(matter_p256_verify(key.public_key(), message.data(), message.size(), signature.data()));
    EXPECT_FALSE(matter_p256_verify(other.public_key(), message.data(), message.size(), signature.data()));
    // One flipped bit inside the signature must break verification under the right key too.
    signature[10] ^= 0x40;
    EXPECT_FALSE(matter_p256_verify(key.public_key(), message.data(), message.size(), signature.data()));
}

TEST(MatterP256, GenerationIsRepeatableFromTheSeedAndFailsWithTheGenerator) {
    Bytes first(kMatterP256PublicKeyLength), second(kMatterP256PublicKeyLength);
    // Two fresh keys generated right after the same seed must share a public point.
    for (Bytes* out : {&first, &second}) {
        matter_test_drbg_seed(42);
        MatterP256Keypair key;
        ASSERT_TRUE(key.generate());
        std::memcpy(out->data(), key.public_key(), out->size());
    }
    EXPECT_EQ(first, second);

    // With 1000 failures queued, every draw that generate makes fails. The count is reset
    // afterwards because the test DRBG is one instance shared by all tests.
    matter_test_drbg_fail_next(1000);
    MatterP256Keypair key;
    EXPECT_FALSE(key.generate());
    matter_test_drbg_fail_next(0);
}

TEST(MatterP256, EcdhRefusesPointsOffTheCurve) {
    MatterP256Keypair key;
    ASSERT_TRUE(key.deserialize(serialized(kPublic, kPrivate).data()));
    Bytes bad = kPeerPublic;
    // Byte 64 is the last byte of Y. Flipping its low bit leaves a point off the curve, which ecdh
    // and the validity check must both reject.
    bad[64] ^= 1;
    Bytes shared(kMatterP256SharedSecretLength);
    EXPECT_FALSE(key.ecdh(bad.data(), shared.data()));
    EXPECT_FALSE(matter_p256_public_key_valid(bad.data()));
    bad = kPeerPublic;
    bad[0] = 0x02;  // compressed forms are not ours to accept
    EXPECT_FALSE(key.ecdh(bad.data(), shared.data()));
}

TEST(MatterP256, SignatureFormsConvertBothWays) {
    Bytes der(kMatterP256DerSignatureMaxLength);
    std::size_t length = matter_ecdsa_raw_to_der(kSignature.data(), der.data(), der.size());
    ASSERT_GT(length, 0u);
    Bytes raw(kMatterP256SignatureLength);
    ASSERT_TRUE(matter_ecdsa_der_to_raw(der.data(), length, raw.data()));
    EXPECT_EQ(raw, kSignature);
    // r with its top bit set gets a leading zero in DER; a short r is padded back.
    Bytes small = kSignature;
    // Zeroing the first 31 bytes leaves r as just its last byte, so DER holds a short INTEGER and
    // der_to_raw must left-pad it back to full width.
    std::fill(small.begin(), small.begin() + 31, 0);
    length = matter_ecdsa_raw_to_der(small.data(), der.data(), der.size());
    ASSERT_TRUE(matter_ecdsa_der_to_raw(der.data(), length, raw.data()));
    EXPECT_EQ(raw, small);
    // DER cut short by one byte must be refused. An 8-byte buffer is too small for raw_to_der,
    // which then returns 0.
    EXPECT_FALSE(matter_ecdsa_der_to_raw(der.data(), length - 1, raw.data()));
    EXPECT_EQ(matter_ecdsa_raw_to_der(kSignature.data(), der.data(), 8), 0u);
}

TEST(MatterP256, CsrIsAValidRequestForTheKey) {
    matter_test_drbg_seed(3);
    MatterP256Keypair key;
    ASSERT_TRUE(key.generate());
    Bytes csr(600);
    std::size_t length = key.make_csr(csr.data(), csr.size());
    ASSERT_GT(length, 0u);

    const unsigned char* p = csr.data();
    X509_REQ* request = d2i_X509_REQ(nullptr, &p, static_cast<long>(length));
    ASSERT_NE(request, nullptr);
    // d2i advances p past what it parsed, so equality means the request used exactly length bytes.
    EXPECT_EQ(p, csr.data() + length);
    EVP_PKEY* pkey = X509_REQ_get_pubkey(request);
    ASSERT_NE(pkey, nullptr);
    // A result of 1 means the request's self-signature checks out against its embedded key.
    EXPECT_EQ(X509_REQ_verify(request, pkey), 1);
    unsigned char* encoded = nullptr;
    std::size_t encoded_length = 0;
    // For an EC key, OpenSSL allocates the point's encoding here; it is freed below with
    // OPENSSL_free.
    encoded_length = EVP_PKEY_get1_encoded_public_key(pkey, &encoded);
    ASSERT_EQ(encoded_length, kMatterP256PublicKeyLength);
    EXPECT_EQ(std::memcmp(encoded, key.public_key(), kMatterP256PublicKeyLength), 0);
    OPENSSL_free(encoded);
    EVP_PKEY_free(pkey);
    X509_REQ_free(request);

    // 40 bytes cannot hold the request, so make_csr returns 0.
    EXPECT_EQ(key.make_csr(csr.data(), 40), 0u);
}

}  // namespace
