// Interaction-model status codes, as they travel in StatusIB and StatusResponse.
#pragma once

#include <cstdint>

// The underlying type is one byte, so a status converts to and from a plain std::uint8_t;
// MatterAccessControl::write, for one, returns these values as std::uint8_t.
enum MatterImStatus : std::uint8_t {
    MatterImStatusSuccess = 0x00,
    MatterImStatusFailure = 0x01,
    MatterImStatusInvalidSubscription = 0x7D,
    MatterImStatusUnsupportedAccess = 0x7E,
    MatterImStatusUnsupportedEndpoint = 0x7F,
    MatterImStatusInvalidAction = 0x80,
    MatterImStatusUnsupportedCommand = 0x81,
    MatterImStatusInvalidCommand = 0x85,
    MatterImStatusUnsupportedAttribute = 0x86,
    MatterImStatusConstraintError = 0x87,
    MatterImStatusUnsupportedWrite = 0x88,
    MatterImStatusResourceExhausted = 0x89,
    MatterImStatusNotFound = 0x8B,
    MatterImStatusInvalidDataType = 0x8D,
    MatterImStatusUnsupportedRead = 0x8F,
    MatterImStatusDataVersionMismatch = 0x92,
    MatterImStatusTimeout = 0x94,
    MatterImStatusBusy = 0x9C,
    MatterImStatusUnsupportedCluster = 0xC3,
    MatterImStatusNeedsTimedInteraction = 0xC6,
    MatterImStatusUnsupportedEvent = 0xC7,
    MatterImStatusPathsExhausted = 0xC8,
    MatterImStatusTimedRequestMismatch = 0xC9,
    MatterImStatusFailsafeRequired = 0xCA,
};

// Opcodes are one byte as well: MatterImChannel::send and MatterInteractionModel::on_message take
// them as std::uint8_t, so each enumerator passes through unchanged.
enum MatterImOpcode : std::uint8_t {
    MatterImOpcodeStatusResponse = 0x01,
    MatterImOpcodeReadRequest = 0x02,
    MatterImOpcodeSubscribeRequest = 0x03,
    MatterImOpcodeSubscribeResponse = 0x04,
    MatterImOpcodeReportData = 0x05,
    MatterImOpcodeWriteRequest = 0x06,
    MatterImOpcodeWriteResponse = 0x07,
    MatterImOpcodeInvokeRequest = 0x08,
    MatterImOpcodeInvokeResponse = 0x09,
    MatterImOpcodeTimedRequest = 0x0A,
};

// The interaction-model revision every message carries under tag 0xFF.
inline constexpr std::uint8_t kMatterImRevision = 11;
// Tag number under which kMatterImRevision is written, kept in one byte like the revision value
// itself.
inline constexpr std::uint8_t kMatterImRevisionTag = 0xFF;
