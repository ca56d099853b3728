/*
 * GoogleTest cases for the onboarding codes. QR and manual codes are compared against fixed texts
 * and decoded back. Every single-digit substitution and adjacent swap in a manual code must be
 * refused. Invalid payloads and malformed texts must fail, and base38 must round-trip every
 * trailing chunk length.
 */
#include "matter/matter_onboarding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// This is the payload shared by the cases. Only the rendezvous value varies, and version stays 0
// through value-initialisation.
MatterSetupPayload test_payload(std::uint8_t rendezvous) {
    MatterSetupPayload payload = {};
    payload.vendor_id = 0xFFF1;
    payload.product_id = 0x8000;
    payload.commissioning_flow = MatterCommissioningFlowStandard;
    payload.rendezvous = rendezvous;
    payload.discriminator = 3840;
    payload.passcode = 20202021;
    return payload;
}

TEST(MatterOnboarding, QrCodesMatchTheKnownVectorsAndDecodeBack) {
    struct {
        std::uint8_t rendezvous;
        const char* text;
    } const cases[] = {
        {kMatterRendezvousBle, "MT:Y.K9042C00KA0648G00"},
        {kMatterRendezvousOnNetwork, "MT:Y.K90AFN00KA0648G00"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure inside this iteration with the expected text.
        SCOPED_TRACE(c.text);
        char text[kMatterQrCodeBufferSize];
        ASSERT_EQ(matter_qr_code_encode(test_payload(c.rendezvous), text), MatterErrorOk);
        EXPECT_STREQ(text, c.text);

        MatterSetupPayload decoded;
        ASSERT_EQ(matter_qr_code_decode(c.text, decoded), MatterErrorOk);
        // The QR form carries every field, so decoding gives back exactly the encoded payload.
        EXPECT_EQ(decoded.vendor_id, 0xFFF1);
        EXPECT_EQ(decoded.product_id, 0x8000);
        EXPECT_EQ(decoded.rendezvous, c.rendezvous);
        EXPECT_EQ(decoded.discriminator, 3840);
        EXPECT_EQ(decoded.passcode, 20202021u);
        EXPECT_EQ(decoded.commissioning_flow, MatterCommissioningFlowStandard);
    }
    // One character short of the 23 needed, so encoding must refuse before writing.
    char small[kMatterQrCodeBufferSize - 1];
    EXPECT_EQ(matter_qr_code_encode(test_payload(kMatterRendezvousOnNetwork), small),
              MatterErrorBufferTooSmall);
}

TEST(MatterOnboarding, ManualCodeMatchesTheKnownVectorAndDecodesBack) {
    char text[kMatterManualCodeBufferSize];
    ASSERT_EQ(matter_manual_code_encode(test_payload(kMatterRendezvousOnNetwork), text), MatterErrorOk);
    // This is the trace from matter_manual_code_encode: first digit "3", middle "49701" and high
    // "1233", followed by check digit "2".
    EXPECT_STREQ(text, "34970112332");
    MatterSetupPayload decoded;
    ASSERT_EQ(matter_manual_code_decode(text, decoded), MatterErrorOk);
    EXPECT_EQ(decoded.passcode, 20202021u);
    EXPECT_TRUE(decoded.short_discriminator);
    // The manual code keeps only discriminator bits 8 to 11. 3840 is 0xF00, so the value survives
    // unchanged here.
    EXPECT_EQ(decoded.discriminator, 3840 & 0xF00);

    // The custom flow carries vendor and product ids: 21 digits.
    MatterSetupPayload custom = test_payload(kMatterRendezvousOnNetwork);
    // The custom flow sets bit 2 of the first digit, so the first digit becomes 4 | 3 = 7.
    custom.commissioning_flow = MatterCommissioningFlowCustom;
    ASSERT_EQ(matter_manual_code_encode(custom, text), MatterErrorOk);
    EXPECT_EQ(std::string(text).size(), 21u);
    EXPECT_EQ(std::string(text).substr(0, 20), "74970112336552132768");  // vendor 65521 follows the passcode
    ASSERT_EQ(matter_manual_code_decode(text, decoded), MatterErrorOk);
    EXPECT_EQ(decoded.vendor_id, 0xFFF1);
    EXPECT_EQ(decoded.product_id, 0x8000);
    EXPECT_EQ(decoded.passcode, 20202021u);
}

TEST(MatterOnboarding, ManualCodeCheckDigitIsRightForEveryPermutationRow) {
    // Reversed, "3456800961" puts a 9 where the permutation's fourth row applies.
    MatterSetupPayload payload = test_payload(kMatterRendezvousOnNetwork);
    // Traced: 3584 is 0xE00, which gives first digit 3 and middle 0x200<<6 = 32768. The passcode
    // 15757936 splits into high 961 and low 12912, so the middle group is 45680. The digits before
    // the check read "3456800961".
    payload.discriminator = 3584;
    payload.passcode = 15757936;
    char text[kMatterManualCodeBufferSize];
    ASSERT_EQ(matter_manual_code_encode(payload, text), MatterErrorOk);
    EXPECT_STREQ(text, "34568009615");
}

TEST(MatterOnboarding, VerhoeffCatchesEverySingleDigitErrorAndAdjacentSwap) {
    const std::string code = "34970112332";
    MatterSetupPayload decoded;
    // Each position gets each of the other nine digits in turn.
    for (std::size_t i = 0; i < code.size(); i++) {
        for (char digit = '0'; digit <= '9'; digit++) {
            if (digit == code[i]) continue;
            std::string typo = code;
            typo[i] = digit;
            // Only a failure is required. It may come from the check digit or from the field
            // ranges checked after it.
            EXPECT_NE(matter_manual_code_decode(typo, decoded), MatterErrorOk) << typo;
        }
        // Equal neighbours are skipped because swapping them does not change the text.
        if (i + 1 < code.size() && code[i] != code[i + 1]) {
            std::string swapped = code;
            std::swap(swapped[i], swapped[i + 1]);
            EXPECT_NE(matter_manual_code_decode(swapped, decoded), MatterErrorOk) << swapped;
        }
    }
}

TEST(MatterOnboarding, InvalidPayloadsAndTextsAreRefused) {
    char text[kMatterQrCodeBufferSize];
    // These are trivial values, 99999999 (above the maximum as well as trivial) and 100000000
    // (above the maximum). Both encoders must refuse each one.
    for (std::uint32_t passcode : {0u, 11111111u, 12345678u, 87654321u, 99999999u, 100000000u}) {
        MatterSetupPayload payload = test_payload(kMatterRendezvousOnNetwork);
        payload.passcode = passcode;
        EXPECT_EQ(matter_qr_code_encode(payload, text), MatterErrorInvalidArgument) << passcode;
        EXPECT_EQ(matter_manual_code_encode(payload, text), MatterErrorInvalidArgument) << passcode;
    }
    MatterSetupPayload payload = test_payload(kMatterRendezvousOnNetwork);
    // 0x1000 needs 13 bits, one more than the discriminator field has.
    payload.discriminator = 0x1000;
    EXPECT_EQ(matter_qr_code_encode(payload, text), MatterErrorInvalidArgument);

    MatterSetupPayload decoded;
    // The bad QR texts are: no prefix, 18 characters (a leftover of 3), a lower-case letter, only
    // 3 decoded bytes, no bytes at all, and a first chunk whose value exceeds 3 bytes.
    for (const char* bad : {"Y.K90AFN00KA0648G00", "MT:Y.K90AFN00KA0648G0", "MT:Y.K90AFN00KA0648G0a",
                            "MT:Y.K90", "MT:", "MT:.....00KA0648G00"}) {
        EXPECT_NE(matter_qr_code_decode(bad, decoded), MatterErrorOk) << bad;
    }
    // The bad manual codes are: 10 digits, 12 digits, a non-digit check character, and a first
    // digit of 8.
    for (const char* bad : {"3497011233", "349701123321", "3497011233x", "84970112330"}) {
        EXPECT_NE(matter_manual_code_decode(bad, decoded), MatterErrorOk) << bad;
    }
}

TEST(MatterOnboarding, Base38RoundTripsEveryChunkLength) {
    const std::uint8_t bytes[] = {0x00, 0xFF, 0x10, 0xAB, 0xCD, 0xEF, 0x01};
    // n runs from 0 to 7. This covers empty input, remainders of 1 and 2 bytes and more than one
    // full chunk.
    for (std::size_t n = 0; n <= sizeof bytes; n++) {
        char text[16];
        std::size_t length = 0;
        ASSERT_EQ(matter_base38_encode({bytes, n}, text, length), MatterErrorOk);
        EXPECT_EQ(length, matter_base38_encoded_length(n));
        std::uint8_t back[8] = {};
        std::size_t back_length = 0;
        ASSERT_EQ(matter_base38_decode({text, length}, back, back_length), MatterErrorOk);
        ASSERT_EQ(back_length, n);
        EXPECT_EQ(0, std::memcmp(back, bytes, n));
    }
    std::uint8_t out[8];
    std::size_t length = 0;
    // Three characters leave a remainder of 3, which no byte count produces.
    EXPECT_EQ(matter_base38_decode("...", out, length), MatterErrorInvalidStringLength);
    EXPECT_EQ(matter_base38_decode("..", out, length), MatterErrorInvalidArgument);  // 1443 > 255
    EXPECT_EQ(matter_base38_decode("ab", out, length), MatterErrorInvalidArgument);  // lower case
}

}  // namespace
