#include "input_debounce.h"

#include "vorn_hal_gpio.h"

namespace {

// Samples a level must win by, net of bounces, before it is reported.
constexpr std::uint16_t kInputDebounceThreshold = 10;

}  // namespace

// The counter integrates: a bounce moves it back instead of resetting it. A row that has
// settled reports only while no earlier row counts, so simultaneous changes come out
// in table order.
bool input_debounce_pass(InputKeyState* keys, std::size_t count, InputDebounceReport* report) {
    bool counting = false;
    report->count = 0;
    for (std::size_t i = 0; i < count; i++) {
        InputKeyState& key = keys[i];
        const bool pressed = !vorn_hal_gpio_read(key.pin->gpio);
        if (pressed && key.debounce_count < kInputDebounceThreshold) {
            key.debounce_count++;
            counting = true;
            continue;
        }
        if (!pressed && key.debounce_count > 0) {
            key.debounce_count--;
            counting = true;
            continue;
        }
        if (!counting && key.level != pressed) {
            key.level = pressed;
            report->rows[report->count] = i;
            report->pressed[report->count] = pressed;
            report->count++;
        }
    }
    return counting;
}
