// The debounce pass over the input rows, apart from the thread so it can be tested alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_hal_resources.h"

constexpr std::size_t kInputPinsMax = 8;

struct InputKeyState {
    const InputPin* pin;
    std::uint16_t debounce_count;  // 0-10
    bool level;                    // the last reported pressed state
};

// Rows whose settled state changed in one pass, in table order.
struct InputDebounceReport {
    std::size_t count;
    std::size_t rows[kInputPinsMax];
    bool pressed[kInputPinsMax];
};

// One pass: reads each row's pin and updates its counter and level. Returns true while
// some row is still counting (the timer keeps running).
bool input_debounce_pass(InputKeyState* keys, std::size_t count, InputDebounceReport* report);
