// The board's pins: the named pins of every function and the input controls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_hal_gpio.h"

extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_sw_zorv;
extern const GpioPin gpio_sw_settings;
extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_cts;
// Internal HP ends of signals routed from ULP pads.
extern const GpioPin gpio_i_uart1_rx;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;
extern const GpioPin gpio_i_uart1_tx;
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_status;
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_uart1_tx;
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;

typedef enum : std::uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
} InputDevice;

typedef enum : std::uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
} InputButton;

typedef enum : std::uint8_t {
    InputSwitchPositionZorv = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

// One control; all are active low (a pin that reads 0 is pressed or selected).
typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    union {
        InputButton button;
        InputSwitchPosition pos;
    };
} InputPin;

extern const InputPin input_pins[];
extern const std::size_t input_pins_count;

// Before the kernel: GPIO clocks, pads handed to this core, the input controls as inputs.
void vorn_hal_resources_init_early(void);
// GPIO interrupt lines at their priority and enabled.
void vorn_hal_resources_init(void);
