// The Matter channel from the host's side, sans-IO: every message either way is one 538-byte
// frame led by its type. The host sends Initialization (certification declaration and
// hardware version), Commission, SwitchState, SwitchStartupMode and Reset; the chip sends
// BackendReady, SwitchState, PairingCodes, CommissionStatus and FabricCountUpdate.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zoz::host {

inline constexpr std::uint8_t kHostMatterChannelId = 8;
inline constexpr std::size_t kHostMatterFrameSize = 538;
inline constexpr std::size_t kHostMatterCdMaxLength = 512;
inline constexpr std::size_t kHostMatterHardwareVersionTextMax = 19;

enum class HostMatterFrameType : std::uint8_t {
    Initialization = 0,
    BackendReady = 1,
    SwitchState = 2,
    SwitchStartupMode = 3,
    Reset = 4,
    Commission = 5,
    PairingCodes = 6,
    CommissionStatus = 7,
    FabricCountUpdate = 8,
};

enum class HostMatterSwitch : std::uint8_t { Unknown = 0, Off = 1, On = 2 };
enum class HostMatterStartupMode : std::uint8_t { Off = 0, On = 1, Toggle = 2, Restore = 3 };
enum class HostMatterCommissioning : std::uint8_t { NeverStarted = 0, Started = 1, Complete = 2, Failed = 3 };

using HostMatterFrame = std::vector<std::uint8_t>;

// A declaration longer than 512 bytes or a text longer than 19 characters is refused (nullopt).
std::optional<HostMatterFrame> host_matter_initialization(
    std::span<const std::uint8_t> certification_declaration, std::uint8_t hardware_version,
    const std::string& hardware_version_text);
HostMatterFrame host_matter_commission();
HostMatterFrame host_matter_switch(HostMatterSwitch state);
HostMatterFrame host_matter_startup_mode(HostMatterStartupMode mode);
HostMatterFrame host_matter_reset();

// A frame from the chip, decoded.
struct HostMatterEvent {
    HostMatterFrameType type;
    HostMatterSwitch switch_state = HostMatterSwitch::Unknown;
    bool codes_ok = false;
    std::string qr_code;
    std::string manual_code;
    HostMatterCommissioning commissioning = HostMatterCommissioning::NeverStarted;
    std::uint8_t fabric_count = 0;
};

// nullopt for a frame of the wrong size or a type the chip does not send.
std::optional<HostMatterEvent> host_matter_decode(std::span<const std::uint8_t> frame);
// One readable line, e.g. "switch on", "pairing codes ok qr MT:... manual 3497-011-2332".
std::string host_matter_describe(const HostMatterEvent& event);
// The same as one JSON object for scripts: {"event": "switch", "state": "on"}, {"event": "fabrics",
// "count": 2}, {"event": "pairing_codes", "success": true, "qr_code": ..., "manual_code": ...},
// {"event": "commissioning", "status": "started"}, {"event": "backend_ready"}.
nlohmann::ordered_json host_matter_json(const HostMatterEvent& event);

// The test certification declaration the first Matter bring-up sends until provisioning
// supplies the product's own: a DER placeholder the chip stores and hands out unread.
std::vector<std::uint8_t> host_matter_test_certification_declaration();

}  // namespace zoz::host
