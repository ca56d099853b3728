/*
 * Unit tests of the providers' logic that needs no key storage: how crypto storage statuses map to
 * stack errors, the hardware version supplied by the host, and the certification declaration
 * supplied by the host. Each test builds its own provider objects.
 */
#include "ZykProviders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

namespace ZYK = chip::DeviceLayer::ZYK;

TEST(ZykProviders, CryptoStatusesTranslateToTheStacksErrors) {
    // Several statuses share one error: Fail and Unavailable both become PersistedStorageFailed,
    // and DriverError and ErrorAccess both become Internal, so a caller cannot tell those apart.
    const std::pair<VornHalCryptoStatus, CHIP_ERROR> table[] = {
        {VornHalCryptoStatusOk, MatterErrorOk},
        {VornHalCryptoStatusFail, MatterErrorPersistedStorageFailed},
        {VornHalCryptoStatusUnavailable, MatterErrorPersistedStorageFailed},
        {VornHalCryptoStatusFailWrite, MatterErrorWriteFailed},
        {VornHalCryptoStatusStorageFull, MatterErrorNoMemory},
        {VornHalCryptoStatusDuplicate, MatterErrorDuplicateKeyId},
        {VornHalCryptoStatusNotFound, MatterErrorPersistedStorageValueNotFound},
        {VornHalCryptoStatusErrorCrc, MatterErrorIntegrityCheckFailed},
        {VornHalCryptoStatusInvalidParameter, MatterErrorInvalidArgument},
        {VornHalCryptoStatusDriverError, MatterErrorInternal},
        {VornHalCryptoStatusErrorAccess, MatterErrorInternal},
    };
    // The status is streamed as an integer so that a failing row names which entry broke.
    for (const auto& [status, error] : table)
        EXPECT_EQ(ZYK::TranslateCryptoStatus(status), error) << static_cast<int>(status);
}

TEST(ZykProviders, HardwareVersionIsAnIncorrectStateUntilTheHostGaveItsText) {
    ZYK::DeviceInstanceInfoProviderImpl provider;
    std::uint16_t number = 0;
    char text[24] = {};
    EXPECT_EQ(provider.GetHardwareVersion(number), MatterErrorIncorrectState);
    EXPECT_EQ(provider.GetHardwareVersionString(text, sizeof text), MatterErrorIncorrectState);

    // A number without text still counts as unset: neither getter succeeds until the text is
    // non-empty.
    provider.SetHardwareVersion(2, "");
    EXPECT_EQ(provider.GetHardwareVersion(number), MatterErrorIncorrectState);
    EXPECT_EQ(provider.GetHardwareVersionString(text, sizeof text), MatterErrorIncorrectState);

    provider.SetHardwareVersion(3, "revision B of the board");  // 23 characters: 19 kept
    ASSERT_EQ(provider.GetHardwareVersion(number), MatterErrorOk);
    EXPECT_EQ(number, 3);
    ASSERT_EQ(provider.GetHardwareVersionString(text, sizeof text), MatterErrorOk);
    EXPECT_STREQ(text, "revision B of the b");
    char small[5];
    // A 5-byte buffer gets 4 characters and the terminator, and the call still succeeds rather
    // than reporting BufferTooSmall.
    ASSERT_EQ(provider.GetHardwareVersionString(small, sizeof small), MatterErrorOk);
    EXPECT_STREQ(small, "revi");
}

TEST(ZykProviders, TheCertificationDeclarationIsTheHostsCopyOrMissing) {
    chip::Credentials::ZYK::ZYKDACProvider empty;
    const std::uint8_t nothing[1] = {};
    // A zero size stores nothing even with a valid pointer, so the getter reports CertNotFound.
    empty.SetCertificationDeclaration(nothing, 0);
    std::uint8_t out[8] = {};
    chip::MutableByteSpan span(out, sizeof out);
    EXPECT_EQ(empty.GetCertificationDeclaration(span), MatterErrorCertNotFound);

    // Kept for the rest of the boot, as the firmware's one provider keeps it.
    static chip::Credentials::ZYK::ZYKDACProvider provider;
    std::uint8_t declaration[6] = {1, 2, 3, 4, 5, 6};
    provider.SetCertificationDeclaration(declaration, sizeof declaration);
    declaration[0] = 9;  // the provider keeps its own copy
    chip::MutableByteSpan short_span(out, 5);
    // Five bytes cannot hold the six-byte declaration.
    EXPECT_EQ(provider.GetCertificationDeclaration(short_span), MatterErrorBufferTooSmall);
    ASSERT_EQ(provider.GetCertificationDeclaration(span), MatterErrorOk);
    EXPECT_EQ(std::basic_string<std::uint8_t>(span.data(), span.size()),
              (std::basic_string<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    chip::MutableByteSpan firmware(out, sizeof out);
    // Firmware information is reported as present but empty: Ok, with the span shrunk to size 0.
    EXPECT_EQ(provider.GetFirmwareInformation(firmware), MatterErrorOk);
    EXPECT_TRUE(firmware.empty());
}

}  // namespace
