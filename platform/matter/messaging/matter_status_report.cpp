/*
 * Converts a status report to and from bytes: general code at offsets 0-1, protocol id at 2-5 and
 * protocol code at 6-7, all little-endian, with any bytes after the fixed part taken as protocol
 * data.
 */
#include "matter/matter_status_report.h"

#include <cstring>

MatterError matter_status_report_decode(std::span<const std::uint8_t> payload, MatterStatusReport& report) {
    // Anything shorter than the fixed part is refused, and `report` is then left untouched.
    if (payload.size() < kMatterStatusReportSize) return MatterErrorInvalidMessageLength;
    report.general_code = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
    report.protocol_id =
        static_cast<std::uint32_t>(payload[2]) | static_cast<std::uint32_t>(payload[3]) << 8 |
        static_cast<std::uint32_t>(payload[4]) << 16 | static_cast<std::uint32_t>(payload[5]) << 24;
    report.protocol_code = static_cast<std::uint16_t>(payload[6] | payload[7] << 8);
    // This is a view into `payload`, not a copy, so the input buffer must outlive the report. A
    // payload of exactly the fixed size gives empty protocol data.
    report.protocol_data = payload.subspan(kMatterStatusReportSize);
    return MatterErrorOk;
}

MatterError matter_status_report_encode(const MatterStatusReport& report, std::span<std::uint8_t> out,
                                        std::size_t& size) {
    const std::size_t needed = kMatterStatusReportSize + report.protocol_data.size();
    // On a short buffer, neither `out` nor `size` is written.
    if (out.size() < needed) return MatterErrorBufferTooSmall;
    const std::uint8_t fixed[kMatterStatusReportSize] = {
        static_cast<std::uint8_t>(report.general_code),
        static_cast<std::uint8_t>(report.general_code >> 8),
        static_cast<std::uint8_t>(report.protocol_id),
        static_cast<std::uint8_t>(report.protocol_id >> 8),
        static_cast<std::uint8_t>(report.protocol_id >> 16),
        static_cast<std::uint8_t>(report.protocol_id >> 24),
        static_cast<std::uint8_t>(report.protocol_code),
        static_cast<std::uint8_t>(report.protocol_code >> 8),
    };
    std::memcpy(out.data(), fixed, sizeof fixed);
    // The copy is skipped for empty data, whose data() pointer need not point anywhere.
    if (!report.protocol_data.empty())
        std::memcpy(out.data() + kMatterStatusReportSize, report.protocol_data.data(),
                    report.protocol_data.size());
    size = needed;
    return MatterErrorOk;
}
