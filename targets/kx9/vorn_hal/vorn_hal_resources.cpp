/*
 * Defines each named board pin as a GPIO domain and number, plus the table of input controls with
 * their trigger edges and devices. Set-up runs in two steps: init_early hands the pads to this
 * core and makes each control's pin an input with its pull, then init enables the GPIO interrupts
 * at one priority and logs.
 */
#include "vorn_hal_resources.h"

#include "core/log.h"
#include "soc/soc_gpio.h"

const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_sw_zorv = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};

// The three buttons trigger on both edges, press and release; the five switch positions trigger
// only on a falling edge, when they become selected, since the controls are active low.
const InputPin input_pins[] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause,
     "Start/Pause",
     GpioConditionRiseFall,
     InputDeviceButton,
     {.button = InputButtonStart}},
    {&gpio_sw_zorv, "Switch Zorv", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionZorv}},
    {&gpio_sw_status,
     "Switch Status",
     GpioConditionFall,
     InputDeviceSwitch,
     {.pos = InputSwitchPositionStatus}},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionOff}},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionApps}},
    {&gpio_sw_settings,
     "Switch Settings",
     GpioConditionFall,
     InputDeviceSwitch,
     {.pos = InputSwitchPositionSettings}},
};
// Counted from the array itself, so adding a row needs no other change here; it is currently 8.
const std::size_t input_pins_count = sizeof input_pins / sizeof input_pins[0];

namespace {

// Pads handed from the network processor to this core.
constexpr std::uint32_t kVornHalResourcesPadSelection0 = 0x3FFDFE;
constexpr std::uint32_t kVornHalResourcesPadSelection1 = 0xFCE;
constexpr std::uint8_t kVornHalResourcesGpioIrqPriority = 5;

}  // namespace

// The GPIO block clocks are always running on the simulated board.
void vorn_hal_resources_init_early(void) {
    // Pads go to this core before any pin on them is configured.
    soc_gpio_select_pads(kVornHalResourcesPadSelection0, kVornHalResourcesPadSelection1);
    for (std::size_t i = 0; i < input_pins_count; i++) {
        const GpioPin* pin = input_pins[i].gpio;
        // UULP pins get no pull; every other control gets a pull-up, so an open, active-low
        // control reads 1.
        vorn_hal_gpio_init(pin, GpioModeInput, pin->type == GpioTypeUulp ? GpioPullNo : GpioPullUp,
                           GpioSpeedLow);
    }
}

void vorn_hal_resources_init(void) {
    // Every GPIO interrupt line shares priority 5.
    vorn_hal_gpio_interrupts_enable(kVornHalResourcesGpioIrqPriority);
    vorn_log_print_format(VornLogLevelInfo, "VornHalResources", "Init OK");
}
