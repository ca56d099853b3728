// The quadrature decoder of the rotary encoder: one signed position delta at the start
// of a movement and one per velocity window while the knob turns.
#pragma once

#include <cstdint>

typedef void (*VornHalQeiDeltaPosCallback)(std::int32_t delta, void* context);

// Pins, clock, decoder and interrupt; once, by the input service.
void vorn_hal_qei_init(void);
// The callback runs in interrupt context; it must not be null.
void vorn_hal_qei_set_delta_pos_callback(VornHalQeiDeltaPosCallback callback, void* context);
