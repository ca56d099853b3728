#include "nwp/nwp_sdk_gate.h"

#include "nwp/nwp_boot.h"

namespace {

enum class GateOverride { FollowBoot, Up, Down };

// Tests that drive the flash and crypto models without booting the processor force it.
GateOverride g_override = GateOverride::FollowBoot;

}  // namespace

bool nwp_sdk_is_up(void) {
    switch (g_override) {
        case GateOverride::Up:
            return true;
        case GateOverride::Down:
            return false;
        case GateOverride::FollowBoot:
            break;
    }
    return nwp_boot_is_up();
}

void nwp_sdk_world_set_up(bool up) {
    g_override = up ? GateOverride::Up : GateOverride::Down;
}

void nwp_sdk_world_follow_boot(void) {
    g_override = GateOverride::FollowBoot;
}
