// The IV the wrapped-key driver unwraps with. Its own object file: the application sets it
// whether or not its program routes PSA calls to the driver (linked with --wrap).
#pragma once

#include <cstdint>

const std::uint8_t* nwp_psa_wrap_iv();
