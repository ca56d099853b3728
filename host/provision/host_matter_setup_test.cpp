// The commissioning secrets against published vectors: the SPAKE2+ verifier a controller expects for the
// well-known test passcode, and the onboarding codes commissioners decode.
#include "host_matter_setup.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>

namespace zoz::host {
namespace {

// EVP_DecodeBlock turns every 4-character group into 3 bytes and counts padding as data, so the
// length is cut by one byte per '='.
std::vector<std::uint8_t> base64(const std::string& text) {
    std::vector<std::uint8_t> out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n) - std::count(text.begin(), text.end(), '='));
    return out;
}

TEST(HostMatterSetup, VerifierOfTheTestPasscodeMatchesThePublishedOne) {
    // These 16 characters meet kHostMatterSaltMin, and 1000 iterations is
    // kHostMatterIterationsMin.
    const std::string salt = "SPAKE2P Key Salt";
    const auto verifier = host_matter_spake2p_verifier(
        20202021, std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()), 1000);
    EXPECT_EQ(verifier,
              base64("uWFwqugDNGiEck/po7KHwwMwwqZgN10XuyBajPGuyzUEV/iree4lOrao5GuwnlQ65CJzbeUB49s31EH+"
                     "NEkg0JVI5MGCQGMMT/SRPFNRODm3wH/MBiehuFc6FJ/NH6Rmzw=="));
    // Every input counts: another passcode, salt or iteration count gives another verifier.
    const std::vector<std::uint8_t> other_salt(salt.begin(), salt.end() - 1);
    // same_salt holds the same 16 bytes as a vector, and other_salt drops the last one, so each
    // call below changes exactly one input.
    const std::vector<std::uint8_t> same_salt(salt.begin(), salt.end());
    EXPECT_NE(host_matter_spake2p_verifier(20202022, same_salt, 1000), verifier);
    EXPECT_NE(host_matter_spake2p_verifier(20202021, other_salt, 1000), verifier);
    EXPECT_NE(host_matter_spake2p_verifier(20202021, same_salt, 1001), verifier);
}

TEST(HostMatterSetup, OnboardingCodesMatchTheVectors) {
    // 3840 puts 3 in the leading digit and 0xC000 at the top of the second chunk, and 20202021
    // splits into 549 low and 1233 high; that gives "3497011233" and check digit 2.
    EXPECT_EQ(host_matter_manual_code(3840, 20202021), "34970112332");
    EXPECT_EQ(host_matter_manual_code_hyphenated(3840, 20202021), "3497-011-2332");
    // A code whose check runs through every row of the permutation table.
    EXPECT_EQ(host_matter_manual_code(3584, 15757936), "34568009615");
    EXPECT_EQ(host_matter_qr_code(0xFFF1, 0x8000, 2, 3840, 20202021), "MT:Y.K9042C00KA0648G00");
    EXPECT_EQ(host_matter_qr_code(0xFFF1, 0x8000, kHostMatterRendezvousOnNetwork, 3840, 20202021),
              "MT:Y.K90AFN00KA0648G00");
    // Small values keep their leading zeros: 11 digits, the last the Verhoeff check of the rest.
    const std::string small = host_matter_manual_code(0, 1);
    ASSERT_EQ(small.size(), 11u);
    EXPECT_EQ(small.substr(0, 10), "0000010000");
}

TEST(HostMatterSetup, CheckDigitCatchesEverySingleTypoAndSwap) {
    EXPECT_EQ(host_matter_verhoeff_check("236"), '3');
    EXPECT_EQ(host_matter_verhoeff_check("12345"), '1');
    // The first ten digits of a real manual code. Every substitution at every position, and every
    // swap of differing neighbours, must change the check digit.
    const std::string digits = host_matter_manual_code(0xABC, 87654320).substr(0, 10);
    const char check = host_matter_verhoeff_check(digits);
    for (std::size_t i = 0; i < digits.size(); i++) {
        for (char d = '0'; d <= '9'; d++) {
            if (d == digits[i]) continue;
            std::string typo = digits;
            typo[i] = d;
            EXPECT_NE(host_matter_verhoeff_check(typo), check) << typo;
        }
        // Swapping equal neighbours leaves the string unchanged, so only differing pairs are
        // tried.
        if (i + 1 < digits.size() && digits[i] != digits[i + 1]) {
            std::string swapped = digits;
            std::swap(swapped[i], swapped[i + 1]);
            EXPECT_NE(host_matter_verhoeff_check(swapped), check) << swapped;
        }
    }
}

TEST(HostMatterSetup, TrivialAndOutOfRangePasscodesAreRefused) {
    struct Case {
        std::uint32_t passcode;
        bool valid;
    };
    // 99999999 and 100000000 sit just past kHostMatterPasscodeMax, and 22222222 is a multiple of
    // 11111111 other than the first.
    const Case cases[] = {{0, false},         {1, true},         {11111111, false}, {22222222, false},
                          {99999999, false},  {12345678, false}, {87654321, false}, {99999998, true},
                          {100000000, false}, {20202021, true}};
    for (const Case& c : cases) EXPECT_EQ(host_matter_passcode_valid(c.passcode), c.valid) << c.passcode;
    std::set<std::uint32_t> drawn;
    for (int i = 0; i < 50; i++) {
        const auto passcode = host_matter_random_passcode();
        ASSERT_TRUE(passcode);
        EXPECT_TRUE(host_matter_passcode_valid(*passcode));
        drawn.insert(*passcode);
        EXPECT_LE(*host_matter_random_discriminator(), kHostMatterDiscriminatorMax);
    }
    // 50 draws from about 74 million valid passcodes almost never collide, so this bound trips
    // only when draws repeat far more often than chance.
    EXPECT_GT(drawn.size(), 45u) << "random passcodes repeat";
}

}  // namespace
}  // namespace zoz::host
