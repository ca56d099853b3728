#include "nwp/nwp_identity.h"

#include <cstring>

#include "engine/engine.h"
#include "nwp/nwp_sdk_gate.h"
#include "sl_wifi_identity.h"

namespace {

// Chosen: the version this processor reports, a plausible firmware of the family.
constexpr sl_wifi_firmware_version_t kFirmwareVersion{0x0B, 0x0C, 2, 10, 3, 1, 0, 17};
// Chosen: the address comes from its own draw of the seed, so other uses of the random
// source do not change it.
constexpr std::uint64_t kIdentityStream = 0x1D;

struct Identity {
    bool answering = true;
    bool drawn = false;
    std::uint8_t ble[6] = {};
};

Identity& identity() {
    static Identity id;
    if (!id.drawn) {
        EngineRandom random(engine_config().seed ^ kIdentityStream);
        random.fill(id.ble, sizeof id.ble);
        id.ble[0] |= 0xC0;  // static random address
        id.drawn = true;
    }
    return id;
}

}  // namespace

void nwp_identity_ble_address(std::uint8_t address[6]) {
    std::memcpy(address, identity().ble, 6);
}

void nwp_identity_world_set_answering(bool answering) {
    identity().answering = answering;
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    if (!nwp_sdk_is_up()) return SL_STATUS_NWP_NOT_UP;
    if (!identity().answering) return SL_STATUS_NWP_NOT_RESPONDING;
    if (version == nullptr) return SL_STATUS_NWP_INVALID_PARAMETER;
    *version = kFirmwareVersion;
    return SL_STATUS_OK;
}

int32_t rsi_bt_get_local_device_address(uint8_t* address) {
    if (!nwp_sdk_is_up()) return static_cast<int32_t>(SL_STATUS_NWP_NOT_UP);
    if (!identity().answering) return static_cast<int32_t>(SL_STATUS_NWP_NOT_RESPONDING);
    if (address == nullptr) return static_cast<int32_t>(SL_STATUS_NWP_INVALID_PARAMETER);
    for (int i = 0; i < 6; i++) address[i] = identity().ble[5 - i];
    return 0;
}
