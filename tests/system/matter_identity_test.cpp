// The Matter identity providers over the chip's key store, in the whole firmware: setup
// records of the wrong size, text records stored without a terminator, attestation signing
// with a wrapped and an unwrapped key (checked with OpenSSL), and the diagnostics.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "DiagnosticDataProviderImpl.h"
#include "PlatformManagerImpl.h"
#include "ZykProviders.h"
#include "core/kernel.h"
#include "device_services.h"
#include "host_matter.h"
#include "matter_test_records.h"

namespace {

namespace ZYK = chip::DeviceLayer::ZYK;
using namespace zoz::host;

constexpr VornHalCryptoKeyType kAttestation = VornHalCryptoKeyTypeMatterAttestation;
// Record indices for the test key stored unwrapped and for a 31-byte key, one byte short of the
// 32-byte scalar that test_private_key provides.
constexpr std::uint32_t kUnwrappedKeyId = 5;
constexpr std::uint32_t kShortKeyId = 6;

// Bytes run from 0x11 up to 0x30 (0x11 + 31). The first byte lies far below the P-256 group
// order's leading 0xFF, so the value is a valid nonzero private scalar. Both the records and the
// OpenSSL check derive their keys from it.
std::vector<std::uint8_t> test_private_key() {
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); i++) key[i] = static_cast<std::uint8_t>(0x11 + i);
    return key;
}

// Verifies a raw (r, s) P-256 signature over SHA-256 of `message` with the public key of
// `private_key`, with OpenSSL only.
bool openssl_verifies(const std::vector<std::uint8_t>& private_key, const std::string& message,
                      const std::array<std::uint8_t, 64>& signature) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM* d = BN_bin2bn(private_key.data(), static_cast<int>(private_key.size()), nullptr);
    EC_POINT* q = EC_POINT_new(group);
    // Computes the public point Q = d·G from the private scalar, because the verifier needs only
    // the public key.
    EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr);
    std::uint8_t public_key[65];
    // An uncompressed point is 0x04 followed by 32-byte X and Y, hence the 65-byte buffer.
    EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, public_key, sizeof public_key, nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, public_key, sizeof public_key);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    // Imports the public key through OpenSSL 3's parameter interface as an EC key on the named
    // curve.
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(from);
    EVP_PKEY_fromdata(from, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The firmware's signature is raw r then s, 32 bytes each. ECDSA_SIG_set0 takes ownership of
    // both BIGNUMs, so freeing sig releases them.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr),
                   BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // EVP_DigestVerify expects a DER-encoded ECDSA signature, not the raw 64 bytes, so the pair is
    // encoded first.
    const int der_length = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // A failed import leaves pkey null, and the check short-circuits to false instead of verifying
    // with no key.
    const bool ok =
        pkey != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
        EVP_DigestVerify(md, der, static_cast<std::size_t>(der_length),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    EC_POINT_free(q);
    BN_free(d);
    EC_GROUP_free(group);
    return ok;
}

// Runs one firmware instance per test with a chosen set of stored records and no open host
// channels.
class MatterIdentitySystem : public ::testing::Test {
   protected:
    // `body` runs on the test thread once the records are stored.
    void run(std::vector<StoredRecord> records, std::function<void()> body) {
        // The callback sets done only after body returns, so run_until below cannot return before
        // every result has been written.
        device.then = [this, body = std::move(body)] {
            body();
            done = true;
        };
        device.start({}, std::move(records));
        device.run_until([&] { return done; });
    }

    DeviceServicesChip device;
    bool done = false;
};

TEST_F(MatterIdentitySystem, SetupAndDeviceRecordsAreReadAsStoredAndBoundedByTheirLength) {
    // Results are written inside the callback and checked only after run returns. r{} zeroes every
    // field, so an unset code or date reads as zero.
    struct Results {
        CHIP_ERROR discriminator, passcode, missing_vendor_id, vendor_name, vendor_name_short,
            missing_product;
        char name[16], name_short[12], product[8];
        CHIP_ERROR date;
        std::uint16_t year;
        std::uint8_t month, day;
        CHIP_ERROR set_discriminator, set_passcode;
    } r{};
    const std::string vendor = "Zorv Devices";  // stored without a terminator
    // The discriminator and passcode records are one byte longer than the 16-bit and 32-bit values
    // they fill, and both reads must report MatterErrorBufferTooSmall. The device-info record at
    // index 8 holds the year as two little-endian bytes, followed by the month and the day.
    run(
        {
            {VornHalCryptoKeyTypeMatterSetup, 3, {0x00, 0x0F, 0x00}},
            {VornHalCryptoKeyTypeMatterSetup, 4, matter_test_le(kMatterTestPasscode, 5)},
            {VornHalCryptoKeyTypeMatterDeviceInfo, 2, {vendor.begin(), vendor.end()}},
            {VornHalCryptoKeyTypeMatterDeviceInfo, 8, {0xEA, 0x07, 12, 14}},
        },
        [&] {
            auto& commissionable = ZYK::GetCommissionableDataProvider();
            auto& instance = ZYK::GetDeviceInstanceInfoProvider();
            std::uint16_t discriminator = 0;
            std::uint32_t passcode = 0;
            r.discriminator = commissionable.GetSetupDiscriminator(discriminator);
            r.passcode = commissionable.GetSetupPasscode(passcode);
            // The commissionable data comes only from stored records, so both setters must report
            // MatterErrorNotImplemented.
            r.set_discriminator = commissionable.SetSetupDiscriminator(1);
            r.set_passcode = commissionable.SetSetupPasscode(1);
            std::uint16_t vendor_id = 0;
            // No record carries the vendor id, which gives the not-found path.
            r.missing_vendor_id = instance.GetVendorId(vendor_id);
            // Buffers full of garbage: the text must end where the record does.
            std::memset(r.name, 'x', sizeof r.name);
            std::memset(r.name_short, 'x', sizeof r.name_short);
            std::memset(r.product, 'x', sizeof r.product);
            r.vendor_name = instance.GetVendorName(r.name, sizeof r.name);
            // The 12-byte buffer holds the twelve characters but not their terminator.
            r.vendor_name_short = instance.GetVendorName(r.name_short, sizeof r.name_short);
            r.missing_product = instance.GetProductName(r.product, sizeof r.product);
            r.date = instance.GetManufacturingDate(r.year, r.month, r.day);
        });
    EXPECT_EQ(r.discriminator, MatterErrorBufferTooSmall);
    EXPECT_EQ(r.passcode, MatterErrorBufferTooSmall);
    EXPECT_EQ(r.set_discriminator, MatterErrorNotImplemented);
    EXPECT_EQ(r.set_passcode, MatterErrorNotImplemented);
    EXPECT_EQ(r.missing_vendor_id, MatterErrorPersistedStorageValueNotFound);
    EXPECT_EQ(r.vendor_name, MatterErrorOk);
    EXPECT_STREQ(r.name, "Zorv Devices");
    // Twelve characters do not fit with their terminator in twelve bytes.
    EXPECT_EQ(r.vendor_name_short, MatterErrorBufferTooSmall);
    // On failure only the first byte is cleared. The remaining eleven must still be 'x', which
    // shows that nothing else was written.
    EXPECT_EQ(r.name_short[0], '\0');
    EXPECT_EQ(std::string(r.name_short + 1, sizeof r.name_short - 1), std::string(11, 'x'));
    EXPECT_EQ(r.missing_product, MatterErrorPersistedStorageValueNotFound);
    // A missing record still leaves an empty string in the caller's buffer.
    EXPECT_EQ(r.product[0], '\0');
    EXPECT_EQ(r.date, MatterErrorOk);
    EXPECT_EQ(r.year, 2026);
    EXPECT_EQ(r.month, 12);
    EXPECT_EQ(r.day, 14);
}

TEST_F(MatterIdentitySystem, ATooSmallBufferGetsTheRecordsLengthButNotItsBytes) {
    std::array<std::uint8_t, 8> buffer{};
    // The 0xEE sentinel shows whether any byte was written, inside or outside the span.
    buffer.fill(0xEE);
    CHIP_ERROR error = MatterErrorOk;
    std::size_t size = 0;
    run({{VornHalCryptoKeyTypeMatterAttestation, 1, std::vector<std::uint8_t>(20, 0x5A)}}, [&] {
        // Five bytes offered out of eight: the rest must stay as it was.
        chip::MutableByteSpan span(buffer.data(), 5);
        // The span offers 5 bytes against a 20-byte record. The call fails, but it sets the span's
        // size to the record's length so a caller can retry with a buffer that fits.
        error = ZYK::LoadCryptoStorageKey(VornHalCryptoKeyTypeMatterAttestation, 1, span);
        size = span.size();
    });
    EXPECT_EQ(error, MatterErrorBufferTooSmall);
    EXPECT_EQ(size, 20u);
    // All eight bytes, including the five inside the span, must keep the sentinel.
    for (std::uint8_t byte : buffer) EXPECT_EQ(byte, 0xEE);
}

TEST_F(MatterIdentitySystem, WrappedAndUnwrappedAttestationKeysSignAndOnlyTheUnwrappedOneWarns) {
    const std::string message = "attestation elements and challenge";
    std::array<std::uint8_t, 64> wrapped{}, unwrapped{};
    // The sign results start as MatterErrorInternal, so a callback that never ran fails the
    // ASSERTs. short_error starts as Ok, so only a real rejection passes.
    CHIP_ERROR wrapped_error = MatterErrorInternal, unwrapped_error = MatterErrorInternal;
    CHIP_ERROR short_error = MatterErrorOk;
    // The same scalar is stored twice, flagged wrapped at index 0 and unwrapped at
    // kUnwrappedKeyId, so both signatures must verify against one public key.
    run(
        {
            {kAttestation, 0, test_private_key(), true},
            {kAttestation, kUnwrappedKeyId, test_private_key(), false},
            {kAttestation, kShortKeyId, std::vector<std::uint8_t>(31, 0x42)},
        },
        [&] {
            const chip::ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
            chip::MutableByteSpan out(wrapped.data(), wrapped.size());
            wrapped_error = chip::Credentials::ZYK::GetDeviceAttestationCredentialsProvider()
                                .SignWithDeviceAttestationKey(bytes, out);
            // The marker divides the log: anything logged after it belongs to the unwrapped
            // signing.
            vorn_log_print_format(VornLogLevelInfo, "Test", "unwrapped next");
            chip::MutableByteSpan out2(unwrapped.data(), unwrapped.size());
            unwrapped_error = ZYK::SignWithECDSA256Key(kAttestation, kUnwrappedKeyId, bytes, out2);
            std::array<std::uint8_t, 64> ignored{};
            chip::MutableByteSpan out3(ignored.data(), ignored.size());
            short_error = ZYK::SignWithECDSA256Key(kAttestation, kShortKeyId, bytes, out3);
        });
    // These are ASSERTs, because checking signature bytes from a failed call would say nothing.
    ASSERT_EQ(wrapped_error, MatterErrorOk);
    ASSERT_EQ(unwrapped_error, MatterErrorOk);
    EXPECT_TRUE(openssl_verifies(test_private_key(), message, wrapped));
    EXPECT_TRUE(openssl_verifies(test_private_key(), message, unwrapped));
    const std::string& log = device.chip.log();
    const std::size_t marker = log.find("unwrapped next");
    // find returns the first occurrence. A warning from the wrapped signing would therefore sit
    // before the marker, so the marker-before-warning check also proves the wrapped key logged no
    // warning.
    const std::size_t warning = log.find("WARNING: Using unwrapped private key");
    ASSERT_NE(marker, std::string::npos);
    ASSERT_NE(warning, std::string::npos);
    EXPECT_GT(warning, marker);
    // The 31-byte record is rejected before any signing takes place, with its own log line.
    EXPECT_EQ(short_error, MatterErrorInvalidMessageLength);
    EXPECT_TRUE(device.log_has("Matter", "Wrong ECDSA-256 private key length"));
}

// The hardware version comes from the host's Initialization frame; until then, and after
// one with an empty text, the stack is told it is not known.
struct HardwareVersionCase {
    // Text sent as the hardware version string in the Initialization frame.
    std::string text;
    // Code expected from both hardware-version getters once that frame has arrived.
    CHIP_ERROR after;
    // Number expected back; the frame carries 7, and the value is checked only when the code is
    // Ok.
    std::uint16_t number;
};

class MatterHardwareVersionSystem : public ::testing::TestWithParam<HardwareVersionCase> {};

TEST_P(MatterHardwareVersionSystem, IsUnknownBeforeTheHostsFrameAndWithAnEmptyText) {
    const HardwareVersionCase& c = GetParam();
    // Uses its own device, because this suite derives from TestWithParam rather than the fixture
    // above.
    DeviceServicesChip device;
    CHIP_ERROR before_number = MatterErrorOk, before_text = MatterErrorOk, after_number = MatterErrorOk,
               after_text = MatterErrorOk;
    std::uint16_t number = 0;
    char text[20] = {};
    bool done = false;
    device.then = [&] {
        auto& instance = ZYK::GetDeviceInstanceInfoProvider();
        // Before the host's frame has arrived, both getters report MatterErrorIncorrectState.
        before_number = instance.GetHardwareVersion(number);
        before_text = instance.GetHardwareVersionString(text, sizeof text);
        // Polls the frames the chip has sent to the host until there are three, the third being
        // BackendReady. Each pause lets the firmware run, and the loop has no timeout of its own.
        for (;;) {
            const auto it = device.received.find(kHostMatterChannelId);
            if (it != device.received.end() && it->second.size() >= 3) break;  // BackendReady
            vorn_delay_ms(10);
        }
        after_number = instance.GetHardwareVersion(number);
        after_text = instance.GetHardwareVersionString(text, sizeof text);
        done = true;
    };
    device.start({kHostMatterChannelId}, matter_test_commissioning_records());
    // The Initialization frame carries the certification declaration, hardware number 7 and the
    // case's text.
    device.send(kHostMatterChannelId,
                *host_matter_initialization(host_matter_test_certification_declaration(), 7, c.text));
    device.run_until([&] { return done; });
    EXPECT_EQ(before_number, MatterErrorIncorrectState);
    EXPECT_EQ(before_text, MatterErrorIncorrectState);
    EXPECT_EQ(after_number, c.after);
    EXPECT_EQ(after_text, c.after);
    if (c.after == MatterErrorOk) {
        EXPECT_EQ(number, c.number);
        // Compares the char array with the std::string by content.
        EXPECT_EQ(text, c.text);
    }
}

// An empty text gives no version at all, so even the number is reported as unknown.
INSTANTIATE_TEST_SUITE_P(Texts, MatterHardwareVersionSystem,
                         ::testing::Values(HardwareVersionCase{"rev B", MatterErrorOk, 7},
                                           HardwareVersionCase{"", MatterErrorIncorrectState, 0}));

}  // namespace
