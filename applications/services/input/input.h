// The input service: buttons, slide switch and rotary encoder, debounced, kept as an
// absolute state, published on "input_events" and forwarded to the host (channel Input).
#pragma once

#include <cstdint>

#include "vorn_hal_resources.h"

enum InputAction : std::uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
};

enum InputButtonMask : std::uint8_t {
    InputButtonMaskOk = 1 << InputButtonOk,
    InputButtonMaskBack = 1 << InputButtonBack,
    InputButtonMaskStart = 1 << InputButtonStart,
};

struct __attribute__((packed)) InputButtonEvent {
    InputButton button;
    InputAction action;
};

// One event; also the exact 4-byte payload of a frame on the Input channel.
struct __attribute__((packed)) InputCommonEvent {
    InputDevice device;
    std::uint8_t reserved;
    union {
        InputButtonEvent button_event;
        InputSwitchPosition switch_position;
        std::int16_t encoder_delta;  // little-endian on the wire, as in memory
    };
};
static_assert(sizeof(InputCommonEvent) == 4);

struct __attribute__((packed)) InputAbsoluteState {
    std::uint8_t buttons;  // InputButtonMask bits of the buttons held now
    InputSwitchPosition switch_position;
};
static_assert(sizeof(InputAbsoluteState) == 2);

struct Input;

// Record of the Input; open it for input_get_absolute_state.
constexpr const char* kInputRecordName = "input";
// Record of a VornPubSub whose messages are `const InputCommonEvent*`, valid only during
// the callback, which runs on the input thread.
constexpr const char* kInputEventsRecordName = "input_events";

// From any thread.
InputAbsoluteState input_get_absolute_state(Input* input);

// Service thread "InputSrv".
std::int32_t input_srv(void* context);
