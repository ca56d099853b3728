// The secure channel's StatusReport: general code (16 bits), protocol id (32 bits: vendor
// id above the protocol number), protocol-specific code (16 bits), then optional protocol
// data, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"

enum MatterGeneralStatus : std::uint16_t {
    MatterGeneralStatusSuccess = 0,
    MatterGeneralStatusFailure = 1,
    MatterGeneralStatusBadPrecondition = 2,
    MatterGeneralStatusOutOfRange = 3,
    MatterGeneralStatusBadRequest = 4,
    MatterGeneralStatusUnsupported = 5,
    MatterGeneralStatusUnexpected = 6,
    MatterGeneralStatusResourceExhausted = 7,
    MatterGeneralStatusBusy = 8,
    MatterGeneralStatusTimeout = 9,
    MatterGeneralStatusContinue = 10,
    MatterGeneralStatusAborted = 11,
    MatterGeneralStatusInvalidArgument = 12,
    MatterGeneralStatusNotFound = 13,
    MatterGeneralStatusAlreadyExists = 14,
    MatterGeneralStatusPermissionDenied = 15,
    MatterGeneralStatusDataLoss = 16,
};

enum MatterSecureChannelStatus : std::uint16_t {
    MatterSecureChannelStatusSuccess = 0,
    MatterSecureChannelStatusNoSharedTrustRoots = 1,
    MatterSecureChannelStatusInvalidParameter = 2,
    MatterSecureChannelStatusCloseSession = 3,
    MatterSecureChannelStatusBusy = 4,
    MatterSecureChannelStatusSessionNotFound = 5,
};

inline constexpr std::size_t kMatterStatusReportSize = 8;

struct MatterStatusReport {
    std::uint16_t general_code;
    std::uint32_t protocol_id;
    std::uint16_t protocol_code;
    std::span<const std::uint8_t> protocol_data;  // view into the decoded message
};

MatterError matter_status_report_decode(std::span<const std::uint8_t> payload, MatterStatusReport& report);
// Writes the fixed 8 bytes and the protocol data; reports the size.
MatterError matter_status_report_encode(const MatterStatusReport& report, std::span<std::uint8_t> out,
                                        std::size_t& size);
