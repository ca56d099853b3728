// Pins of the three GPIO domains (HP, ULP and the always-on UULP) behind one handle:
// pad and mux configuration, input levels and edge interrupts with callbacks.
#pragma once

#include <cstdint>

typedef enum : std::uint8_t {
    GpioTypeHp = 0,
    GpioTypeUlp = 1,
    GpioTypeUulp = 2,
} GpioType;

typedef struct {
    GpioType type;
    std::uint8_t pin;
} GpioPin;

typedef enum : std::uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
} GpioMode;

typedef enum : std::uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum : std::uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
} GpioSpeed;

typedef enum : std::uint8_t {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
} GpioCondition;

// The pin-mux function number; several board functions share a number.
typedef enum : std::uint8_t {
    GpioAltFnUnused = 0,
    GpioAltFn1 = 1,
    GpioAltFn2USART0_CLK = 2,
    GpioAltFn2USART0_RTS = 2,
    GpioAltFn2USART0_TX = 2,
    GpioAltFn2USART0_RX = 2,
    GpioAltFn2USART0_CTS = 2,
    GpioAltFn3ULP_UART_RX = 3,
    GpioAltFn3ULP_UART_TX = 3,
    GpioAltFn3QEI_PHA = 3,
    GpioAltFn3QEI_PHB = 3,
    GpioAltFn4 = 4,
    GpioAltFn5 = 5,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_8 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_9 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_10 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_11 = 6,
    GpioAltFn6UART1_RX = 6,
    GpioAltFn7 = 7,
    GpioAltFn8 = 8,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_2 = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_3 = 9,
    GpioAltFn9UART1_TX = 9,
    GpioAltFn10 = 10,
    GpioAltFn10PWM_0H = 10,
    GpioAltFn10PWM_2H = 10,
    GpioAltFn10PWM_3H = 10,
    GpioAltFn11 = 11,
    GpioAltFn12 = 12,
    GpioAltFn13 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

// Misuse (null pin, unknown domain or mode, a pull on a UULP pin) stops the system.
void vorn_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);
void vorn_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
void vorn_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);
bool vorn_hal_gpio_read(const GpioPin* pin);
// The callback runs in interrupt context. There is no removal.
void vorn_hal_gpio_add_int_callback(const GpioPin* pin, GpioCondition condition, GpioExtiCallback callback,
                                    void* context);
// Lets an HP-domain peripheral reach a ULP pad: the pin's ULP-to-HP routing function.
void vorn_hal_gpio_enable_ulp_on_hp(const GpioPin* pin, GpioAltFn alt_fn);

// Installs the pin-interrupt vectors (HP slots, ULP, UULP and the unused group lines)
// and enables the slot lines at `priority`.
void vorn_hal_gpio_interrupts_enable(std::uint8_t priority);
