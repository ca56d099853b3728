#include "nwp/nwp_sdk_gate.h"

namespace {

// Up by default: the boot model that owns this state drives it through the world call.
bool g_up = true;

}  // namespace

bool nwp_sdk_is_up(void) {
    return g_up;
}

void nwp_sdk_world_set_up(bool up) {
    g_up = up;
}
