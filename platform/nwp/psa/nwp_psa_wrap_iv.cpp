/*
 * Keeps one process-wide IV for the wrapped-key driver: sl_si91x_psa_set_wrap_iv copies the
 * application's bytes in, and nwp_psa_wrap_iv hands the driver a pointer to them.
 */
#include "nwp_psa_wrap_iv.h"

#include <array>
#include <cstring>

#include "sl_si91x_crypto.h"

namespace {

std::array<std::uint8_t, SL_SI91X_WRAP_IV_SIZE> g_wrap_iv{};

}  // namespace

const std::uint8_t* nwp_psa_wrap_iv() {
    return g_wrap_iv.data();
}

sl_status_t sl_si91x_psa_set_wrap_iv(const uint8_t iv[SL_SI91X_WRAP_IV_SIZE]) {
    if (iv == nullptr) return SL_STATUS_NWP_INVALID_PARAMETER;
    std::memcpy(g_wrap_iv.data(), iv, g_wrap_iv.size());
    return SL_STATUS_OK;
}
