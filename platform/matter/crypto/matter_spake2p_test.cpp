// SPAKE2+ against the P-256/SHA-256 test vectors of the SPAKE2+ draft-01 (whose key
// schedule Matter uses) and RFC 9383 (same group arithmetic, other key schedule), and the
// verifier Matter's test passcode gives.
#include "matter/matter_spake2p.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "matter/matter_crypto.h"
#include "matter_test_drbg.h"
#include "matter_test_hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One published case as hex. w0 and l form the verifier, y is the verifier's scalar so that Y
// comes out fixed, and y_share is the published Y.
struct Vector {
    const char* name;
    const char* w0;
    const char* l;
    const char* x_share;
    const char* y;
    const char* y_share;
};

const Vector kDraft01{"draft-01",
                      "e6887cf9bdfb7579c69bf47928a84514b5e355ac034863f7ffaf4390e67d798c",
                      "0495645cfb74df6e58f9748bb83a86620bab7c82e107f57d6870da8cbcb2ff9f7063a14b6402c62f99afcb"
                      "9706a4d1a143273259fe76f1c6"
                      "05a3639745a92154b9",
                      "04af09987a593d3bac8694b123839422c3cc87e37d6b41c1d630f000dd64980e537ae704bcede04ea3bec9"
                      "b7475b32fa2ca3b684be14d116"
                      "45e38ea6609eb39e7e",
                      "2e0895b0e763d6d5a9564433e64ac3cac74ff897f6c3445247ba1bab40082a91",
                      "04417592620aebf9fd203616bbb9f121b730c258b286f890c5f19fea833a9c900cbe9057bc549a3e19975b"
                      "e9927f0e7614f08d1f0a108eed"
                      "e5fd7eb5624584a4f4"};

const Vector kRfc9383{"RFC 9383",
                      "bb8e1bbcf3c48f62c08db243652ae55d3e5586053fca77102994f23ad95491b3",
                      "04eb7c9db3d9a9eb1f8adab81b5794c1f13ae3e225efbe91ea487425854c7fc00f00bfedcbd09b2400142d"
                      "40a14f2064ef31dfaa903b91d1"
                      "faea7093d835966efd",
                      "04ef3bd051bf78a2234ec0df197f7828060fe9856503579bb1733009042c15c0c1de127727f418b5966afa"
                      "dfdd95a6e4591d171056b333da"
                      "b97a79c7193e341727",
                      "717a72348a182085109c8d3917d6c43d59b224dc6a7fc4f0483232fa6516d8b3",
                      "04c0f65da0d11927bdf5d560c69e1d7d939a05b0e88291887d679fcadea75810fb5cc1ca7494db39e82ff2"
                      "f50665255d76173e09986ab467"
                      "42c798a9a68437b048"};

// Builds w0 followed by L, the layout matter_spake2p_compute_verifier writes and begin reads.
Bytes verifier_of(const Vector& v) {
    Bytes out = from_hex(v.w0);
    Bytes l = from_hex(v.l);
    out.insert(out.end(), l.begin(), l.end());
    return out;
}

// Both vectors use the same group and the same M and N, so the same code must produce each
// published Y.
TEST(MatterSpake2p, VerifierSharesMatchBothPublishedVectors) {
    for (const Vector& v : {kDraft01, kRfc9383}) {
        MatterSpake2pVerifier verifier;
        const Bytes w0_l = verifier_of(v);
        // Empty context and identities are enough here, because Y depends only on y, w0 and N, not
        // on the transcript.
        ASSERT_TRUE(verifier.begin(nullptr, 0, nullptr, 0, nullptr, 0, w0_l.data())) << v.name;
        Bytes y_share(kMatterSpake2pPointLength), cb(kMatterSpake2pConfirmationLength);
        // respond_with_scalar takes the vector's y in place of a random draw, which makes Y
        // comparable.
        ASSERT_TRUE(verifier.respond_with_scalar(from_hex(v.y).data(), from_hex(v.x_share).data(),
                                                 y_share.data(), cb.data()))
            << v.name;
        EXPECT_EQ(y_share, from_hex(v.y_share)) << v.name;
    }
}

TEST(MatterSpake2p, Draft01KeyScheduleGivesPublishedConfirmationsAndKey) {
    // With the draft's context and identities, the transcript matches the vector, so cB, cA and Ke
    // all line up.
    const Bytes context = bytes_of("SPAKE2+-P256-SHA256-HKDF draft-01");
    const Bytes prover = bytes_of("client");
    const Bytes verifier_id = bytes_of("server");
    const Bytes w0_l = verifier_of(kDraft01);
    MatterSpake2pVerifier verifier;
    ASSERT_TRUE(verifier.begin(context.data(), context.size(), prover.data(), prover.size(),
                               verifier_id.data(), verifier_id.size(), w0_l.data()));
    Bytes y_share(kMatterSpake2pPointLength), cb(kMatterSpake2pConfirmationLength);
    ASSERT_TRUE(verifier.respond_with_scalar(from_hex(kDraft01.y).data(), from_hex(kDraft01.x_share).data(),
                                             y_share.data(), cb.data()));
    EXPECT_EQ(cb, from_hex("0660a680663e8c5695956fb22dff298b1d07a526cf3cc591adfecd1f6ef6e02e"));
    EXPECT_EQ(verifier.shared_key(), nullptr);  // not before the prover has confirmed

    // The vector's cA must be accepted, which moves the verifier to kConfirmed.
    ASSERT_TRUE(verifier.confirm(
        from_hex("d4376f2da9c72226dd151b77c2919071155fc22a2068d90b5faa6c78c11e77dd").data()));
    ASSERT_NE(verifier.shared_key(), nullptr);
    // The key read out must be the vector's Ke.
    EXPECT_EQ(Bytes(verifier.shared_key(), verifier.shared_key() + kMatterSpake2pSharedKeyLength),
              from_hex("801db297654816eb4f02868129b9dc89"));
}

TEST(MatterSpake2p, WrongConfirmationEndsTheRunWithoutAKey) {
    const Bytes w0_l = verifier_of(kDraft01);
    MatterSpake2pVerifier verifier;
    ASSERT_TRUE(verifier.begin(nullptr, 0, nullptr, 0, nullptr, 0, w0_l.data()));
    Bytes y_share(kMatterSpake2pPointLength), cb(kMatterSpake2pConfirmationLength);
    ASSERT_TRUE(verifier.respond_with_scalar(from_hex(kDraft01.y).data(), from_hex(kDraft01.x_share).data(),
                                             y_share.data(), cb.data()));
    // A confirmation of repeated 0x5a bytes is not the vector's cA, so confirm must fail and clear
    // the run.
    Bytes wrong(kMatterSpake2pConfirmationLength, 0x5a);
    EXPECT_FALSE(verifier.confirm(wrong.data()));
    EXPECT_EQ(verifier.shared_key(), nullptr);
    EXPECT_FALSE(verifier.confirm(wrong.data()));  // no second try on the same run
}

TEST(MatterSpake2p, RefusesSharesThatAreNotUsablePoints) {
    const Bytes w0_l = verifier_of(kDraft01);
    // Byte 40 lies in Y (the tag is byte 0, X is bytes 1 to 32), so flipping its low bit moves the
    // point off the curve.
    Bytes off_curve = from_hex(kDraft01.x_share);
    off_curve[40] ^= 1;
    // X = w0·M makes X − w0·M the point at infinity: Z would no longer depend on y.
    const Bytes w0_m = from_hex(
        "0407899b071cb1f4dde4dc6a688ed97903e19c07a44c58afcd3c830ec33a996884e583cab7befcde06e06238560d194b4a5b"
        "7f4e0293"
        "9275cfbe0a77bdce319eb7");
    // The off-curve point and the zero bytes fail in read, the latter on its tag. w0·M passes read
    // but fails in add, because the sum comes out at infinity.
    for (const Bytes& x : {off_curve, Bytes(kMatterSpake2pPointLength, 0), w0_m}) {
        MatterSpake2pVerifier verifier;
        ASSERT_TRUE(verifier.begin(nullptr, 0, nullptr, 0, nullptr, 0, w0_l.data()));
        Bytes y_share(kMatterSpake2pPointLength), cb(kMatterSpake2pConfirmationLength);
        // respond draws a random y, but each of these shares fails whatever y is.
        EXPECT_FALSE(verifier.respond(x.data(), y_share.data(), cb.data()));
    }
}

TEST(MatterSpake2p, PasscodeGivesTheKnownVerifier) {
    // Passcode 20202021, salt "SPAKE2P Key Salt", 1000 iterations (base64 in the product's test data).
    const Bytes expected = from_hex(
        "b96170aae803346884724fe9a3b287c30330c2a660375d17bb205a8cf1aecb35"
        "0457f8ab79ee253ab6a8e46bb09e543ae422736de501e3db37d441fe344920d095"
        "48e4c18240630c4ff4913c53513839b7c07fcc0627a1b8573a149fcd1fa466cf");
    const Bytes salt = bytes_of("SPAKE2P Key Salt");
    // The result must be w0 followed by the 65-byte L, matching the expected bytes above.
    Bytes verifier(kMatterSpake2pVerifierLength);
    ASSERT_TRUE(matter_spake2p_compute_verifier(20202021, salt.data(), salt.size(), 1000, verifier.data()));
    EXPECT_EQ(verifier, expected);
}

}  // namespace
