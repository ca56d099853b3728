// Results of the Matter stack. Expected outcomes (a malformed message, a full table, a
// missing key) come back as a MatterError; misuse by the caller stops the chip instead.
// The numbers are the stack's own error codes, the ones the platform port translates its
// statuses to and the ones the log shows: core codes below 0x100, the device layer's from
// 0x200, and operating-system statuses with 0x01 in the top byte.
#pragma once

#include <cstdint>

enum MatterError : std::uint32_t {
    MatterErrorOk = 0x00,
    MatterErrorIncorrectState = 0x03,
    MatterErrorNoMemory = 0x0B,
    MatterErrorInvalidMessageLength = 0x0F,
    MatterErrorIntegrityCheckFailed = 0x13,
    MatterErrorBufferTooSmall = 0x19,
    MatterErrorDuplicateKeyId = 0x1A,
    MatterErrorInvalidStringLength = 0x1E,
    MatterErrorEndOfTlv = 0x21,
    MatterErrorTlvUnderrun = 0x22,
    MatterErrorInvalidTlvElement = 0x23,
    MatterErrorInvalidTlvTag = 0x24,
    MatterErrorUnexpectedTlvElement = 0x25,
    MatterErrorWrongTlvType = 0x26,
    MatterErrorTlvContainerOpen = 0x27,
    MatterErrorInvalidMessageType = 0x29,
    MatterErrorNotImplemented = 0x2D,
    MatterErrorInvalidArgument = 0x2F,
    MatterErrorTimeout = 0x32,
    MatterErrorDuplicateMessageReceived = 0x34,
    MatterErrorInvalidIntegerValue = 0x3D,
    MatterErrorKeyNotFound = 0x40,
    MatterErrorInvalidProfileId = 0x46,
    MatterErrorCertNotFound = 0x53,
    MatterErrorUnsupportedFeature = 0x6C,
    MatterErrorMessageCounterExhausted = 0x70,
    MatterErrorUnsupportedEncryptionType = 0x72,
    MatterErrorNotConnected = 0x78,
    MatterErrorUnsupportedCapability = 0x86,
    MatterErrorInvalidIndex = 0x8F,
    MatterErrorPersistedStorageFailed = 0x9F,
    MatterErrorPersistedStorageValueNotFound = 0xA0,
    MatterErrorInternal = 0xAC,
    MatterErrorWriteFailed = 0xAF,
    MatterErrorInvalidTlvNesting = 0xB5,
    MatterErrorRealTimeNotSynced = 0xBF,
    MatterErrorConfigNotFound = 0x201,
};

// The range of errors that carry a status of the operating system in their low 24 bits.
inline constexpr std::uint32_t kMatterErrorOsRange = 0x01000000;

constexpr MatterError matter_error_from_os_status(std::int32_t status) {
    return static_cast<MatterError>(kMatterErrorOsRange | (static_cast<std::uint32_t>(status) & 0x00FFFFFF));
}
