// Pins on the three domains. Configuration and attachment run with interrupts masked;
// a slot is filled before it is unmasked, so dispatch never sees half a slot.
#include "vorn_hal_gpio.h"

#include <initializer_list>

#include "core/check.h"
#include "core/critical.h"
#include "soc/soc_gpio.h"
#include "soc/soc_irq.h"
#include "soc/soc_nvic.h"
#include "vorn_hal_interrupt.h"

namespace {

// Only UULP pins 0 to 3 have a callback entry; vorn_hal_gpio_add_int_callback rejects any higher
// pin.
constexpr std::uint8_t kGpioUulpInterruptPinCount = 4;
// The power-domain status bit of the fifth pin, which has no interrupt here.
constexpr std::uint32_t kGpioUulpStatusPin4 = 1u << 5;
// After dispatch, a slot's pending flag and both edge flags are cleared together.
constexpr std::uint8_t kGpioSlotClearAll =
    SocGpioSlotStatusPending | SocGpioSlotStatusRise | SocGpioSlotStatusFall;

// There is one entry per hardware slot, and a slot is not tied to a pin number. A non-null
// callback marks the slot as taken.
struct GpioHpUlpInterrupt {
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
};

struct GpioUulpInterrupt {
    GpioExtiCallback callback;
    void* context;
};

// hp_ulp is indexed directly by the SocGpioDomain value, so only the Hp and Ulp domains may index
// it. uulp is indexed by pin number.
struct GpioInterrupt {
    GpioHpUlpInterrupt hp_ulp[2][kSocGpioSlotCount];
    GpioUulpInterrupt uulp[kGpioUulpInterruptPinCount];
};

GpioInterrupt gpio_interrupt;

// A pin type outside the three domains ends in a crash rather than returning a domain.
SocGpioDomain gpio_domain(const GpioPin* pin) {
    switch (pin->type) {
        case GpioTypeHp:
            return SocGpioDomainHp;
        case GpioTypeUlp:
            return SocGpioDomainUlp;
        case GpioTypeUulp:
            return SocGpioDomainUulp;
    }
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}

// Only GpioPullNo is accepted, and any mode outside the three listed crashes. Input and open-drain
// pass the same arguments, while push-pull differs only in the fourth.
void gpio_init_uulp(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioAltFn alt_fn) {
    // The always-on pads have no pulls of their own.
    if (pull != GpioPullNo) vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    switch (mode) {
        case GpioModeInput:
            soc_gpio_uulp_set_control(pin->pin, true, alt_fn, true, false);
            return;
        case GpioModeOutputPushPull:
            soc_gpio_uulp_set_control(pin->pin, true, alt_fn, false, false);
            return;
        case GpioModeOutputOpenDrain:
            soc_gpio_uulp_set_control(pin->pin, true, alt_fn, true, false);
            return;
    }
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}

void gpio_init_hp_ulp(SocGpioDomain domain, const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                      GpioAltFn alt_fn) {
    // The mode and pull are range-checked because both are cast straight to SoC types below.
    if (mode > GpioModeOutputOpenDrain || pull > GpioPullDown) vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    SocGpioPad pad;
    pad.receiver_enable = true;
    pad.pull = static_cast<SocGpioPull>(pull);
    pad.slew_rate = speed;
    pad.drive_strength = 0;
    soc_gpio_set_pad(domain, pin->pin, pad);
    // The last argument is true for every mode except push-pull.
    soc_gpio_set_mode(domain, pin->pin, alt_fn, mode != GpioModeOutputPushPull);
    // For open-drain pins, a false output value is written once the mode is set.
    if (mode == GpioModeOutputOpenDrain) soc_gpio_set_output(domain, pin->pin, false);
}

// The context is the slot number that vorn_hal_gpio_interrupts_enable stored. The callback runs
// before the slot's flags are cleared.
void gpio_hp_slot_isr(void* context) {
    const auto slot = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(context));
    const GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[SocGpioDomainHp][slot];
    if (entry.callback != nullptr) entry.callback(entry.context);
    soc_gpio_slot_clear(SocGpioDomainHp, slot, kGpioSlotClearAll);
}

// All ULP slots share one vector, so each slot's pending flag is polled and only pending slots are
// dispatched.
void gpio_ulp_isr(void*) {
    for (std::uint8_t slot = 0; slot < kSocGpioSlotCount; slot++) {
        if ((soc_gpio_slot_status(SocGpioDomainUlp, slot) & SocGpioSlotStatusPending) == 0) continue;
        const GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[SocGpioDomainUlp][slot];
        if (entry.callback != nullptr) entry.callback(entry.context);
        soc_gpio_slot_clear(SocGpioDomainUlp, slot, kGpioSlotClearAll);
    }
}

void gpio_uulp_isr(void*) {
    const std::uint32_t status = soc_gpio_uulp_status();
    for (std::uint8_t pin = 0; pin < kGpioUulpInterruptPinCount; pin++) {
        // Pin p's status bit sits one place up, at p + 1, so pin 2 is 0x8; the unmask in
        // gpio_add_uulp_callback uses the same shift.
        const std::uint32_t bit = 1u << (pin + 1);
        if ((status & bit) == 0) continue;
        const GpioUulpInterrupt& entry = gpio_interrupt.uulp[pin];
        if (entry.callback != nullptr) entry.callback(entry.context);
        soc_gpio_uulp_clear(bit);
    }
    // Bit 5 is checked only after the four interrupt pins have been dispatched and cleared.
    if (status & kGpioUulpStatusPin4) vorn_crash("Not present");
}

// The group vectors are installed but never enabled here; reaching one crashes.
void gpio_group_isr(void*) {
    vorn_crash("Not implemented");
}

void gpio_add_hp_ulp_callback(SocGpioDomain domain, const GpioPin* pin, GpioCondition condition,
                              GpioExtiCallback callback, void* context) {
    GpioHpUlpInterrupt* slots = gpio_interrupt.hp_ulp[domain];
    std::uint8_t slot = 0;
    while (slot < kSocGpioSlotCount && slots[slot].callback != nullptr) slot++;
    if (slot == kSocGpioSlotCount) vorn_crash("Maximum HP/ULP interrupt count exceeded");
    slots[slot] = GpioHpUlpInterrupt{pin, callback, context};
    // Rising edges are armed unless the condition is Fall, and falling edges unless it is Rise;
    // RiseFall arms both.
    soc_gpio_slot_set(domain, slot, pin->pin, condition != GpioConditionFall, condition != GpioConditionRise);
    // The slot is unmasked only after its entry is complete.
    soc_gpio_slot_mask(domain, slot, false);
}

void gpio_add_uulp_callback(const GpioPin* pin, GpioCondition condition, GpioExtiCallback callback,
                            void* context) {
    if (pin->pin >= kGpioUulpInterruptPinCount) vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    // There is no full check here: registering the same pin again replaces its entry.
    gpio_interrupt.uulp[pin->pin] = GpioUulpInterrupt{callback, context};
    // This is a read-modify-write, so other pins keep their edges. Bits are only ever set, so an
    // edge armed earlier for this pin stays armed; rising is at bit pin and falling at bit pin +
    // 8.
    std::uint32_t edges = soc_gpio_uulp_edges();
    if (condition != GpioConditionFall) edges |= 1u << pin->pin;
    if (condition != GpioConditionRise) edges |= 1u << (pin->pin + 8);
    soc_gpio_uulp_set_edges(edges);
    soc_gpio_uulp_unmask(1u << (pin->pin + 1));
}

}  // namespace

// The domain is resolved and the pin configured with interrupts masked.
void vorn_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    vorn_check(pin);
    __VornCriticalInfo critical = __vorn_critical_enter();
    const SocGpioDomain domain = gpio_domain(pin);
    if (domain == SocGpioDomainUulp) {
        gpio_init_uulp(pin, mode, pull, alt_fn);
    } else {
        gpio_init_hp_ulp(domain, pin, mode, pull, speed, alt_fn);
    }
    __vorn_critical_exit(critical);
}

void vorn_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    vorn_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void vorn_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    vorn_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

bool vorn_hal_gpio_read(const GpioPin* pin) {
    vorn_check(pin);
    const SocGpioDomain domain = gpio_domain(pin);
    // A UULP pin is read as bit pin of the shared input word.
    if (domain == SocGpioDomainUulp) return (soc_gpio_uulp_inputs() >> pin->pin) & 1u;
    return soc_gpio_read(domain, pin->pin);
}

void vorn_hal_gpio_add_int_callback(const GpioPin* pin, GpioCondition condition, GpioExtiCallback callback,
                                    void* context) {
    vorn_check(pin);
    vorn_check(callback);
    // Conditions above RiseFall crash before the critical section is entered.
    if (condition > GpioConditionRiseFall) vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    __VornCriticalInfo critical = __vorn_critical_enter();
    const SocGpioDomain domain = gpio_domain(pin);
    if (domain == SocGpioDomainUulp) {
        gpio_add_uulp_callback(pin, condition, callback, context);
    } else {
        gpio_add_hp_ulp_callback(domain, pin, condition, callback, context);
    }
    __vorn_critical_exit(critical);
}

// Only ULP pins are accepted, and alt_fn is cut to its low three bits, so 0x0A becomes 2.
void vorn_hal_gpio_enable_ulp_on_hp(const GpioPin* pin, GpioAltFn alt_fn) {
    vorn_check(pin);
    if (pin->type != GpioTypeUlp) vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    soc_gpio_ulp_route_to_hp(pin->pin, alt_fn & 0x07);
}

// Every vector is installed before any line is enabled, so no interrupt arrives at an empty
// vector. Only the HP slot lines, the ULP pin line and the UULP line get the priority and are
// enabled.
void vorn_hal_gpio_interrupts_enable(std::uint8_t priority) {
    for (std::uint8_t slot = 0; slot < kSocGpioSlotCount; slot++) {
        const int irq = soc_irq_hp_gpio_pin(slot);
        // The slot number itself is passed as the context pointer and decoded again in
        // gpio_hp_slot_isr.
        vorn_hal_interrupt_set_vector(irq, gpio_hp_slot_isr, reinterpret_cast<void*>(std::uintptr_t{slot}));
    }
    vorn_hal_interrupt_set_vector(kSocIrqUlpGpioPin, gpio_ulp_isr, nullptr);
    vorn_hal_interrupt_set_vector(kSocIrqUulpGpio, gpio_uulp_isr, nullptr);
    for (int irq : {kSocIrqHpGpioGroup0, kSocIrqHpGpioGroup1, kSocIrqUlpGpioGroup}) {
        vorn_hal_interrupt_set_vector(irq, gpio_group_isr, nullptr);
    }
    for (std::uint8_t slot = 0; slot < kSocGpioSlotCount; slot++) {
        const int irq = soc_irq_hp_gpio_pin(slot);
        soc_nvic_set_priority(irq, priority);
        soc_nvic_enable(irq);
    }
    for (int irq : {kSocIrqUlpGpioPin, kSocIrqUulpGpio}) {
        soc_nvic_set_priority(irq, priority);
        soc_nvic_enable(irq);
    }
}
