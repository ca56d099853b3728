/*
 * Builds and reads the fixed 538-byte Matter channel frames. Each builder starts from frame_of,
 * which zeroes the whole frame and sets byte 0 to the type, then writes its fields at fixed
 * offsets. host_matter_decode checks the size and type of a chip frame and turns it into a
 * HostMatterEvent. host_matter_describe and host_matter_json render that event as a text line or a
 * JSON object, and both share the name tables below.
 */
#include "host_matter.h"

#include <algorithm>
#include <cstring>

namespace zoz::host {

namespace {

// Byte 2 holds the one-byte value of every frame that has one; byte 1 is left at the zero frame_of
// writes.
constexpr std::size_t kPayload = 2;
// The hardware text field runs from byte 3 to byte 22; a text of at most 19 characters always
// leaves byte 22 as its zero terminator.
constexpr std::size_t kHardwareTextOffset = 3;
constexpr std::size_t kHardwareTextSize = 20;
// The declaration occupies bytes 24..535 (512 bytes), and its length follows in bytes 536..537.
constexpr std::size_t kCdOffset = 24;
constexpr std::size_t kCdLengthOffset = 536;
// Chip-side PairingCodes layout: QR text in bytes 3..258, manual code in bytes 259..285, both
// ending at 286, well inside the 538-byte frame.
constexpr std::size_t kQrOffset = 3;
constexpr std::size_t kQrSize = 256;
constexpr std::size_t kManualOffset = 259;
constexpr std::size_t kManualSize = 27;

// Every byte not written later stays zero, so unused fields and string terminators need no
// explicit writes.
HostMatterFrame frame_of(HostMatterFrameType type) {
    HostMatterFrame frame(kHostMatterFrameSize, 0);
    frame[0] = static_cast<std::uint8_t>(type);
    return frame;
}

// strnlen stops at the field size, so a field filled to its last byte with no terminator still
// yields at most `size` characters. The caller must keep offset + size within the frame.
std::string text_at(std::span<const std::uint8_t> frame, std::size_t offset, std::size_t size) {
    const auto* begin = reinterpret_cast<const char*>(frame.data() + offset);
    return std::string(begin, strnlen(begin, size));
}

}  // namespace

std::optional<HostMatterFrame> host_matter_initialization(std::span<const std::uint8_t> cd,
                                                          std::uint8_t hardware_version,
                                                          const std::string& hardware_version_text) {
    // These checks keep both copies inside their fields. A 513-byte declaration would spill into
    // the length bytes, and a 20-character text would leave no terminator at byte 22.
    if (cd.size() > kHostMatterCdMaxLength ||
        hardware_version_text.size() > kHostMatterHardwareVersionTextMax)
        return std::nullopt;
    HostMatterFrame frame = frame_of(HostMatterFrameType::Initialization);
    frame[kPayload] = hardware_version;
    std::copy(hardware_version_text.begin(), hardware_version_text.end(),
              frame.begin() + kHardwareTextOffset);
    std::copy(cd.begin(), cd.end(), frame.begin() + kCdOffset);
    // The length is stored little-endian. For 512 (0x0200), byte 536 gets 0x00 and byte 537 gets
    // 0x02; for 5, the bytes are 5 and 0.
    frame[kCdLengthOffset] = static_cast<std::uint8_t>(cd.size());
    frame[kCdLengthOffset + 1] = static_cast<std::uint8_t>(cd.size() >> 8);
    return frame;
}

HostMatterFrame host_matter_commission() {
    return frame_of(HostMatterFrameType::Commission);
}

HostMatterFrame host_matter_switch(HostMatterSwitch state) {
    HostMatterFrame frame = frame_of(HostMatterFrameType::SwitchState);
    frame[kPayload] = static_cast<std::uint8_t>(state);
    return frame;
}

HostMatterFrame host_matter_startup_mode(HostMatterStartupMode mode) {
    HostMatterFrame frame = frame_of(HostMatterFrameType::SwitchStartupMode);
    frame[kPayload] = static_cast<std::uint8_t>(mode);
    return frame;
}

HostMatterFrame host_matter_reset() {
    return frame_of(HostMatterFrameType::Reset);
}

std::optional<HostMatterEvent> host_matter_decode(std::span<const std::uint8_t> frame) {
    // Only exact-size frames are read, which also keeps every fixed offset used below inside the
    // span.
    if (frame.size() != kHostMatterFrameSize) return std::nullopt;
    HostMatterEvent event;
    event.type = static_cast<HostMatterFrameType>(frame[0]);
    switch (event.type) {
        case HostMatterFrameType::BackendReady:
            break;
        case HostMatterFrameType::SwitchState:
            // Values above 2 fall outside HostMatterSwitch and are refused. switch_name relies on
            // this to index its three names.
            if (frame[kPayload] > 2) return std::nullopt;
            event.switch_state = static_cast<HostMatterSwitch>(frame[kPayload]);
            break;
        case HostMatterFrameType::PairingCodes:
            // The codes are read even on failure; a failed frame with zeroed fields yields empty
            // strings.
            event.codes_ok = frame[kPayload] != 0;
            event.qr_code = text_at(frame, kQrOffset, kQrSize);
            event.manual_code = text_at(frame, kManualOffset, kManualSize);
            break;
        case HostMatterFrameType::CommissionStatus:
            // Only 0–3 name a HostMatterCommissioning; commissioning_name indexes its four names
            // by this value.
            if (frame[kPayload] > 3) return std::nullopt;
            event.commissioning = static_cast<HostMatterCommissioning>(frame[kPayload]);
            break;
        case HostMatterFrameType::FabricCountUpdate:
            event.fabric_count = frame[kPayload];
            break;
        // Host-only types (Initialization, SwitchStartupMode, Reset, Commission) and any unlisted
        // value end up here and are refused.
        default:
            return std::nullopt;
    }
    return event;
}

namespace {

const char* switch_name(HostMatterSwitch state) {
    static const char* const kNames[] = {"unknown", "off", "on"};
    // The enum value is the array index, so this covers only the 0–2 range that decode admits.
    return kNames[static_cast<int>(state)];
}

const char* commissioning_name(HostMatterCommissioning status) {
    static const char* const kNames[] = {"never started", "started", "complete", "failed"};
    return kNames[static_cast<int>(status)];
}

}  // namespace

std::string host_matter_describe(const HostMatterEvent& event) {
    switch (event.type) {
        case HostMatterFrameType::BackendReady:
            return "backend ready";
        case HostMatterFrameType::SwitchState:
            return std::string("switch ") + switch_name(event.switch_state);
        case HostMatterFrameType::PairingCodes:
            // An empty code prints as "-", so a failed frame reads "pairing codes failed qr -
            // manual -".
            return std::string("pairing codes ") + (event.codes_ok ? "ok" : "failed") + " qr " +
                   (event.qr_code.empty() ? "-" : event.qr_code) + " manual " +
                   (event.manual_code.empty() ? "-" : event.manual_code);
        case HostMatterFrameType::CommissionStatus:
            return std::string("commissioning ") + commissioning_name(event.commissioning);
        case HostMatterFrameType::FabricCountUpdate:
            return "fabrics " + std::to_string(event.fabric_count);
        default:
            return "frame type " + std::to_string(static_cast<int>(event.type));
    }
}

nlohmann::ordered_json host_matter_json(const HostMatterEvent& event) {
    switch (event.type) {
        case HostMatterFrameType::BackendReady:
            return {{"event", "backend_ready"}};
        case HostMatterFrameType::SwitchState:
            return {{"event", "switch"}, {"state", switch_name(event.switch_state)}};
        case HostMatterFrameType::PairingCodes:
            return {{"event", "pairing_codes"},
                    {"success", event.codes_ok},
                    {"qr_code", event.qr_code},
                    {"manual_code", event.manual_code}};
        case HostMatterFrameType::CommissionStatus: {
            std::string status = commissioning_name(event.commissioning);
            // JSON status values use underscores, for example "never started" becomes
            // "never_started"; describe keeps the spaces.
            std::replace(status.begin(), status.end(), ' ', '_');
            return {{"event", "commissioning"}, {"status", status}};
        }
        case HostMatterFrameType::FabricCountUpdate:
            return {{"event", "fabrics"}, {"count", event.fabric_count}};
        default:
            return {{"event", "frame"}, {"type", static_cast<int>(event.type)}};
    }
}

// For the 20-character text, the buffer is 24 bytes: byte 1 is 22 (the inner tag and length plus
// the text) and byte 3 is 20. Both lengths are under 128, so each fits in DER's one-byte short
// form.
std::vector<std::uint8_t> host_matter_test_certification_declaration() {
    // SEQUENCE { UTF8String "zoz test declaration" }: well-formed DER, marked as a test.
    const std::string text = "zoz test declaration";
    std::vector<std::uint8_t> der(4 + text.size());
    der[0] = 0x30;
    der[1] = static_cast<std::uint8_t>(text.size() + 2);
    der[2] = 0x0C;
    der[3] = static_cast<std::uint8_t>(text.size());
    std::memcpy(der.data() + 4, text.data(), text.size());
    return der;
}

}  // namespace zoz::host
