// The station's side of the air, for the station model. Firmware thread context.
#pragma once

#include <cstdint>

#include "sl_status.h"

// One frame from the station to the air; refused when its length is out of bounds. The
// caller has checked the association.
sl_status_t nwp_air_transmit(const void* data, std::uint16_t length);
