/*
 * Checks a raw frame from the host before anything uses it. The length must lie between the header
 * size and kBleIntercomFrameMax, and data_size must match exactly. The frame type must be known,
 * and the command range depends on the source. The result is a reason text, or null when the frame
 * passes.
 */
#include "ble_intercom_frame.h"

#include <cstring>

const char* ble_intercom_frame_check(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(BleIntercomFrameHeader)) return "shorter than its header";
    if (size > kBleIntercomFrameMax) return "too long";
    BleIntercomFrameHeader header;
    std::memcpy(&header, data, sizeof header);
    // The rest of the frame must be exactly data_size bytes. For example, a 20-byte frame must
    // declare data_size 6.
    if (header.data_size != size - sizeof header) return "data size does not match the frame";
    if (header.frame_type != BleIntercomFrameTypeRequest && header.frame_type != BleIntercomFrameTypeResponse)
        return "unknown frame type";
    switch (header.source) {
        case BleIntercomFrameSourceSystem:
            if (header.command == BleCommandUnknown || header.command >= BleCommandCount)
                return "unknown system command";
            return nullptr;
        case BleIntercomFrameSourceService:
            if (header.service_index >= BleServiceIndexCount) return "unknown service";
            if (header.command == BleServiceCommandUnknown || header.command >= BleServiceCommandCount)
                return "unknown service command";
            return nullptr;
        default:
            return "unknown source";
    }
}
