// The pads and GPIO blocks of the three domains: high-power (HP), ultra-low-power (ULP)
// and the always-on power-domain pins (UULP). Pads have pulls and receivers, pins a
// mux function and direction, and edges raise interrupts through 8 HP slots (one
// line each), 8 ULP slots (one shared line) and the UULP pins 0-4 (one shared line).
//
// The world drives pads (buttons, switch, bounce) and reads what the chip drives.
#pragma once

#include <cstdint>

#include "engine/engine_time.h"

enum SocGpioDomain : std::uint8_t {
    SocGpioDomainHp = 0,
    SocGpioDomainUlp = 1,
    SocGpioDomainUulp = 2,
};

// Pads per domain: HP 0-57 and the internal ends 64-75, ULP 0-11, UULP 0-4.
constexpr std::uint8_t kSocGpioHpPinCount = 76;
constexpr std::uint8_t kSocGpioUlpPinCount = 12;
constexpr std::uint8_t kSocGpioUulpPinCount = 5;
// Pin-interrupt slots of the HP and ULP blocks.
constexpr std::uint8_t kSocGpioSlotCount = 8;

enum SocGpioPull : std::uint8_t {
    SocGpioPullNone = 0,
    SocGpioPullUp = 1,
    SocGpioPullDown = 2,
};

// An HP or ULP pad: receiver enable, pull, slew rate and drive strength.
struct SocGpioPad {
    bool receiver_enable = false;
    SocGpioPull pull = SocGpioPullNone;
    std::uint8_t slew_rate = 0;
    std::uint8_t drive_strength = 0;
};

// Slot status bits (GPIO_INTR_STATUS); writing them back clears them.
enum SocGpioSlotStatus : std::uint8_t {
    SocGpioSlotStatusPending = 1,
    SocGpioSlotStatusRise = 2,
    SocGpioSlotStatusFall = 4,
};

// Mux function 0: the pin is a plain GPIO, its direction and output latch apply.
constexpr std::uint8_t kSocGpioFunctionGpio = 0;

// ---------------------------------------------------------------------------------
// Firmware side. Domain and pin out of range stop the chip (a bus fault on the chip).

// HP and ULP pads.
void soc_gpio_set_pad(SocGpioDomain domain, std::uint8_t pin, const SocGpioPad& pad);
SocGpioPad soc_gpio_get_pad(SocGpioDomain domain, std::uint8_t pin);
// HP and ULP mux (GPIO_CONFIG_REG: MODE and DIRECTION, 1 = input).
void soc_gpio_set_mode(SocGpioDomain domain, std::uint8_t pin, std::uint8_t function, bool direction_input);
// HP and ULP output latch (a write of BIT_LOAD_REG).
void soc_gpio_set_output(SocGpioDomain domain, std::uint8_t pin, bool level);
// HP and ULP: the pad's input level (a read of BIT_LOAD_REG); UULP: bit `pin` of the
// power-domain input word. A pad with its receiver off reads 0.
bool soc_gpio_read(SocGpioDomain domain, std::uint8_t pin);

// UULP control word: receiver enable, 3-bit mode, output disable, output level.
void soc_gpio_uulp_set_control(std::uint8_t pin, bool receiver_enable, std::uint8_t mode, bool output_disable,
                               bool output);
// The power-domain input word: bit n is UULP pin n.
std::uint32_t soc_gpio_uulp_inputs();

// HP and ULP pin-interrupt slots (GPIO_INTR_CTRL / GPIO_INTR_STATUS). A slot starts
// masked; status latches edges even while masked.
void soc_gpio_slot_set(SocGpioDomain domain, std::uint8_t slot, std::uint8_t pin, bool rise, bool fall);
void soc_gpio_slot_mask(SocGpioDomain domain, std::uint8_t slot, bool masked);
std::uint8_t soc_gpio_slot_status(SocGpioDomain domain, std::uint8_t slot);
void soc_gpio_slot_clear(SocGpioDomain domain, std::uint8_t slot, std::uint8_t bits);

// UULP interrupts: edge configuration (rise bit n, fall bit n + 8 for pin n); mask,
// unmask, status and clear use bit n + 1 for pin n.
void soc_gpio_uulp_set_edges(std::uint32_t configuration);
std::uint32_t soc_gpio_uulp_edges();
void soc_gpio_uulp_unmask(std::uint32_t bits);
void soc_gpio_uulp_mask(std::uint32_t bits);
std::uint32_t soc_gpio_uulp_status();
void soc_gpio_uulp_clear(std::uint32_t bits);

// ULP-to-HP routing (3-bit function per ULP pin) and the pad-selection registers
// that hand SoC pads to this core; the model records them.
void soc_gpio_ulp_route_to_hp(std::uint8_t ulp_pin, std::uint8_t function);
std::uint8_t soc_gpio_ulp_route(std::uint8_t ulp_pin);
void soc_gpio_select_pads(std::uint32_t selection0, std::uint32_t selection1);

int soc_gpio_slot_irq(SocGpioDomain domain, std::uint8_t slot);

// ---------------------------------------------------------------------------------
// Peripheral side: models whose inputs come in through the pads (host context).

// Mux function 6 on ULP pads 8-11 hands the pad to the SoC's peripherals: its level
// reaches them through the internal HP pin 64 + pad (72-75).
constexpr std::uint8_t kSocGpioFunctionSocPeripheralOnUlp = 6;
constexpr std::uint8_t kSocGpioUlpOnHpFirstPad = 8;
constexpr std::uint8_t kSocGpioUlpOnHpPadCount = 4;
constexpr std::uint8_t kSocGpioUlpOnHpPinOffset = 64;

// True when `pin` is muxed to `function` and a signal reaches it; `*level` is then what
// the peripheral reads. False when the mux sends the pin elsewhere: the peripheral's
// input sees nothing of the pad.
bool soc_gpio_peripheral_input(SocGpioDomain domain, std::uint8_t pin, std::uint8_t function, bool* level);

// Called after anything that may move a peripheral's input: a pad's input level or a
// pin's mux. A model re-reads its inputs there; it may read pads but not change them.
using SocGpioInputListener = void (*)(void* context);
void soc_gpio_add_input_listener(SocGpioInputListener listener, void* context);

// ---------------------------------------------------------------------------------
// World side (bench and tests; host context).

enum SocGpioDrive : std::uint8_t {
    SocGpioDriveOpen = 0,  // nothing drives the pad: its pull decides
    SocGpioDriveLow = 1,
    SocGpioDriveHigh = 2,
};

void soc_gpio_world_drive(SocGpioDomain domain, std::uint8_t pin, SocGpioDrive drive);
// Contact bounce: the pad flips between its old and the new drive `bounces` times,
// at seeded random gaps of up to `max_gap` each, and settles on `drive`.
void soc_gpio_world_drive_bouncing(SocGpioDomain domain, std::uint8_t pin, SocGpioDrive drive,
                                   unsigned bounces, SimTime max_gap);
// The level on the pad's line: the world's drive, else the chip's GPIO output, else the pull.
bool soc_gpio_world_level(SocGpioDomain domain, std::uint8_t pin);
// True while the chip drives the pad (output direction).
bool soc_gpio_world_is_output(SocGpioDomain domain, std::uint8_t pin);
std::uint8_t soc_gpio_world_function(SocGpioDomain domain, std::uint8_t pin);
