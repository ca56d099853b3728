// Every change that can move a pad's input level (the world's drive, a pull, a
// receiver enable, an output latch) goes through one settle step, which runs the
// edge detectors of the slots watching that pad and tells the peripherals that sample
// pads (the quadrature decoder) to look again.
#include "soc/soc_gpio.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_irq.h"
#include "soc_model_gate.h"

namespace {

// The board pulls the always-on pads up externally: the buttons and the Off switch
// position on UULP 0-3 are wired active low without on-chip pulls.
constexpr bool kSocGpioUulpBoardPullUp = true;

// State of one pad. The firmware side holds the pad settings, function, direction, output latch
// and the UULP control word. The world side holds the external drive and any pending bounce flips.
// soc_gpio_settle compares the computed input level against last_input.
struct SocGpioPin {
    SocGpioPad pad;
    std::uint8_t function = kSocGpioFunctionGpio;
    // True means the chip does not drive an HP or ULP pad. UULP pads use uulp_output_disable
    // instead.
    bool direction_input = true;
    bool latch = false;
    // UULP control word.
    bool uulp_output_disable = true;
    bool uulp_output = false;
    // World side.
    SocGpioDrive drive = SocGpioDriveOpen;
    // Ids of bounce flips that are scheduled but not yet run. Any new world drive cancels them all
    // before it applies.
    std::vector<EngineEventId> bounce_events;
    bool last_input = false;  // the level the edge detectors last saw
};

// Edge detector that watches one pin of the HP or ULP domain. Edges are latched in status whether
// or not the slot is masked.
struct SocGpioSlot {
    // Stays false until soc_gpio_slot_set. Without it, every unset slot, whose pin defaults to 0,
    // would match edges on pin 0.
    bool configured = false;
    std::uint8_t pin = 0;
    bool rise = false;
    bool fall = false;
    // Slots start masked: edges still set status, but no interrupt is raised until unmask.
    bool masked = true;
    // Pending, Rise and Fall flags. They accumulate across edges and are cleared only by
    // soc_gpio_slot_clear.
    std::uint8_t status = 0;
};

struct SocGpio {
    SocGpioPin hp[kSocGpioHpPinCount];
    SocGpioPin ulp[kSocGpioUlpPinCount];
    SocGpioPin uulp[kSocGpioUulpPinCount];
    // Indexed by the domain value itself. soc_gpio_slot rejects UULP, so only the first two
    // domains ever reach this array.
    SocGpioSlot slots[2][kSocGpioSlotCount];  // HP, ULP
    // One 3-bit function per ULP pin, kept for soc_gpio_ulp_route to read back.
    std::uint8_t ulp_routes[kSocGpioUlpPinCount] = {};
    std::uint32_t pad_selection[2] = {};
    // Bit n enables a rising edge on UULP pin n, and bit n+8 enables a falling edge.
    std::uint32_t uulp_edges = 0;
    // Uses the same bit positions as uulp_status, which is pin+1.
    std::uint32_t uulp_unmasked = 0;
    // An enabled edge on UULP pin n sets bit n+1.
    std::uint32_t uulp_status = 0;
    // Called in registration order on every input change and every mode change. Entries are never
    // removed.
    std::vector<std::pair<SocGpioInputListener, void*>> input_listeners;
};

// The only way to the pads: register calls from firmware and the world's drive alike
// enter host context here.
SocModelGate<SocGpio> soc_gpio_model() {
    // The lambda runs inside the gate's host scope, so the static below is constructed in host
    // context on first use.
    return SocModelGate<SocGpio>([]() -> SocGpio& {
        static SocGpio gpio;
        return gpio;
    });
}

// Formats into a fixed 96-byte buffer, which snprintf truncates if needed, then halts the engine.
// For example, ULP pin 12 gives "soc: gpio no such pin (domain 1, 12)".
[[noreturn]] void soc_gpio_fail(const char* what, int domain, int number) {
    char message[96];
    std::snprintf(message, sizeof message, "soc: gpio %s (domain %d, %d)", what, domain, number);
    engine_halt(message);
}

// An out-of-range pin, or a domain matching no case, falls through to the halt. No caller ever
// gets an invalid reference.
SocGpioPin& soc_gpio_pin(SocGpio& gpio, SocGpioDomain domain, std::uint8_t pin) {
    switch (domain) {
        case SocGpioDomainHp:
            if (pin < kSocGpioHpPinCount) return gpio.hp[pin];
            break;
        case SocGpioDomainUlp:
            if (pin < kSocGpioUlpPinCount) return gpio.ulp[pin];
            break;
        case SocGpioDomainUulp:
            if (pin < kSocGpioUulpPinCount) return gpio.uulp[pin];
            break;
    }
    soc_gpio_fail("no such pin", domain, pin);
}

// UULP pads have no pad or mux registers. Their settings arrive only through
// soc_gpio_uulp_set_control.
SocGpioPin& soc_gpio_hp_ulp_pin(SocGpio& gpio, SocGpioDomain domain, std::uint8_t pin) {
    if (domain == SocGpioDomainUulp) soc_gpio_fail("no pad or mux register", domain, pin);
    return soc_gpio_pin(gpio, domain, pin);
}

SocGpioSlot& soc_gpio_slot(SocGpio& gpio, SocGpioDomain domain, std::uint8_t slot) {
    if (domain == SocGpioDomainUulp || slot >= kSocGpioSlotCount) soc_gpio_fail("no such slot", domain, slot);
    return gpio.slots[domain][slot];
}

// UULP uses its output-disable bit; HP and ULP use the direction bit.
bool soc_gpio_chip_drives(SocGpioDomain domain, const SocGpioPin& p) {
    return domain == SocGpioDomainUulp ? !p.uulp_output_disable : !p.direction_input;
}

// The world's drive wins over the chip's output, and the chip's output wins over a pull. Example:
// an HP output with latch low reads low while the world is open, and high once the world drives
// High.
bool soc_gpio_line_level(SocGpioDomain domain, const SocGpioPin& p) {
    if (p.drive != SocGpioDriveOpen) return p.drive == SocGpioDriveHigh;
    if (soc_gpio_chip_drives(domain, p)) return domain == SocGpioDomainUulp ? p.uulp_output : p.latch;
    // UULP pads have no on-chip pull, so an undriven UULP line reads the board pull-up.
    if (domain == SocGpioDomainUulp) return kSocGpioUulpBoardPullUp;
    // Both PullNone and PullDown read low when nothing drives the line.
    return p.pad.pull == SocGpioPullUp;
}

// A disabled receiver reads 0 even while the line is high. The world-side level
// (soc_gpio_world_level) ignores the receiver.
bool soc_gpio_input_level(SocGpioDomain domain, const SocGpioPin& p) {
    return p.pad.receiver_enable && soc_gpio_line_level(domain, p);
}

// Called after every edge, mask change and clear. An edge latched while masked therefore fires as
// soon as the slot is unmasked, and fires again if Pending survives a partial clear.
void soc_gpio_raise_slot(SocGpio& gpio, SocGpioDomain domain, std::uint8_t slot) {
    const SocGpioSlot& s = gpio.slots[domain][slot];
    if (s.masked || (s.status & SocGpioSlotStatusPending) == 0) return;
    engine_irq_raise(soc_gpio_slot_irq(domain, slot));
}

// Any status bit that is also unmasked raises the one shared UULP line.
void soc_gpio_raise_uulp(SocGpio& gpio) {
    if ((gpio.uulp_status & gpio.uulp_unmasked) != 0) engine_irq_raise(kSocIrqUulpGpio);
}

// Listeners get only their context, so they must query the pads again to learn what changed.
void soc_gpio_notify_inputs(const SocGpio& gpio) {
    for (const auto& [listener, context] : gpio.input_listeners) listener(context);
}

// Every level-moving change funnels through here. Listeners are told before edge detection runs. A
// UULP edge sets a status bit if enabled. An HP or ULP edge is checked against every slot, so
// several slots may watch one pin.
void soc_gpio_settle(SocGpio& gpio, SocGpioDomain domain, std::uint8_t pin) {
    SocGpioPin& p = soc_gpio_pin(gpio, domain, pin);
    const bool level = soc_gpio_input_level(domain, p);
    // An unchanged level produces no edge and no listener call, so repeating the same drive is
    // silent.
    if (level == p.last_input) return;
    p.last_input = level;
    soc_gpio_notify_inputs(gpio);
    if (domain == SocGpioDomainUulp) {
        // Example: pin 2 rising checks bit 2, and pin 0 falling checks bit 8.
        const std::uint32_t edge_bit = level ? 1u << pin : 1u << (pin + 8);
        if ((gpio.uulp_edges & edge_bit) == 0) return;
        // Example: an edge on pin 2 sets bit 3 (0x8).
        gpio.uulp_status |= 1u << (pin + 1);
        soc_gpio_raise_uulp(gpio);
        return;
    }
    for (std::uint8_t slot = 0; slot < kSocGpioSlotCount; slot++) {
        SocGpioSlot& s = gpio.slots[domain][slot];
        if (!s.configured || s.pin != pin || !(level ? s.rise : s.fall)) continue;
        // Flags are ORed in. A rise followed by a fall before a clear leaves Pending, Rise and
        // Fall all set.
        s.status |= SocGpioSlotStatusPending | (level ? SocGpioSlotStatusRise : SocGpioSlotStatusFall);
        soc_gpio_raise_slot(gpio, domain, slot);
    }
}

// Without this, a flip from an earlier bounce could later overwrite the new drive.
void soc_gpio_cancel_bounce(SocGpioPin& p) {
    for (const EngineEventId& id : p.bounce_events) engine_cancel(id);
    p.bounce_events.clear();
}

}  // namespace

// Each HP slot n has its own line. Every other domain maps to the single ULP pin line, so ULP slot
// handlers share one interrupt.
int soc_gpio_slot_irq(SocGpioDomain domain, std::uint8_t slot) {
    return domain == SocGpioDomainHp ? soc_irq_hp_gpio_pin(slot) : kSocIrqUlpGpioPin;
}

// A new pull or receiver setting can move the input level, hence the settle.
void soc_gpio_set_pad(SocGpioDomain domain, std::uint8_t pin, const SocGpioPad& pad) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    soc_gpio_hp_ulp_pin(gpio, domain, pin).pad = pad;
    soc_gpio_settle(gpio, domain, pin);
}

SocGpioPad soc_gpio_get_pad(SocGpioDomain domain, std::uint8_t pin) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    return soc_gpio_hp_ulp_pin(gpio, domain, pin).pad;
}

// The function is cut to 4 bits, so 0x13 becomes 3. Listeners are notified again after settle, so
// they hear a mux change even when the level stays put, and twice when it moves too.
void soc_gpio_set_mode(SocGpioDomain domain, std::uint8_t pin, std::uint8_t function, bool direction_input) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    SocGpioPin& p = soc_gpio_hp_ulp_pin(gpio, domain, pin);
    p.function = function & 0x0F;
    p.direction_input = direction_input;
    soc_gpio_settle(gpio, domain, pin);
    soc_gpio_notify_inputs(gpio);
}

void soc_gpio_set_output(SocGpioDomain domain, std::uint8_t pin, bool level) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    // The latch only reaches the line while the pin is an output; settle sorts out whether
    // anything changed.
    soc_gpio_hp_ulp_pin(gpio, domain, pin).latch = level;
    soc_gpio_settle(gpio, domain, pin);
}

// Works for all three domains and applies the receiver gate.
bool soc_gpio_read(SocGpioDomain domain, std::uint8_t pin) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    return soc_gpio_input_level(domain, soc_gpio_pin(gpio, domain, pin));
}

// For UULP, mode is kept in function (3 bits). The receiver enable shares the pad field with the
// HP and ULP pads.
void soc_gpio_uulp_set_control(std::uint8_t pin, bool receiver_enable, std::uint8_t mode, bool output_disable,
                               bool output) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    SocGpioPin& p = soc_gpio_pin(gpio, SocGpioDomainUulp, pin);
    p.pad.receiver_enable = receiver_enable;
    p.function = mode & 0x07;
    p.uulp_output_disable = output_disable;
    p.uulp_output = output;
    soc_gpio_settle(gpio, SocGpioDomainUulp, pin);
}

// Example: four receivers on and idle under the board pull-up give 0xF. Pin 1 driven low gives
// 0xD.
std::uint32_t soc_gpio_uulp_inputs() {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    std::uint32_t word = 0;
    for (std::uint8_t pin = 0; pin < kSocGpioUulpPinCount; pin++) {
        if (soc_gpio_input_level(SocGpioDomainUulp, gpio.uulp[pin])) word |= 1u << pin;
    }
    return word;
}

// The pin is range-checked before any field changes, so a bad pin halts with the slot untouched.
// The current level is not examined: only later changes make edges, and any old status is kept.
void soc_gpio_slot_set(SocGpioDomain domain, std::uint8_t slot, std::uint8_t pin, bool rise, bool fall) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    SocGpioSlot& s = soc_gpio_slot(gpio, domain, slot);
    soc_gpio_pin(gpio, domain, pin);  // range check
    s.configured = true;
    s.pin = pin;
    s.rise = rise;
    s.fall = fall;
}

// Unmasking raises at once if an edge was latched while masked.
void soc_gpio_slot_mask(SocGpioDomain domain, std::uint8_t slot, bool masked) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    soc_gpio_slot(gpio, domain, slot).masked = masked;
    soc_gpio_raise_slot(gpio, domain, slot);
}

std::uint8_t soc_gpio_slot_status(SocGpioDomain domain, std::uint8_t slot) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    return soc_gpio_slot(gpio, domain, slot).status;
}

// Example: bits 7 clear all three flags. If Pending survives and the slot is unmasked, the line is
// raised again.
void soc_gpio_slot_clear(SocGpioDomain domain, std::uint8_t slot, std::uint8_t bits) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    soc_gpio_slot(gpio, domain, slot).status &= static_cast<std::uint8_t>(~bits);
    soc_gpio_raise_slot(gpio, domain, slot);
}

// Only later edges are affected; status already latched is left as is.
void soc_gpio_uulp_set_edges(std::uint32_t configuration) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    gpio.uulp_edges = configuration;
}

std::uint32_t soc_gpio_uulp_edges() {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    return gpio.uulp_edges;
}

// Status bits latched earlier raise the line as soon as they are unmasked.
void soc_gpio_uulp_unmask(std::uint32_t bits) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    gpio.uulp_unmasked |= bits;
    soc_gpio_raise_uulp(gpio);
}

void soc_gpio_uulp_mask(std::uint32_t bits) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    gpio.uulp_unmasked &= ~bits;
}

std::uint32_t soc_gpio_uulp_status() {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    return gpio.uulp_status;
}

// Raises again if unmasked status bits remain after the clear.
void soc_gpio_uulp_clear(std::uint32_t bits) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    gpio.uulp_status &= ~bits;
    soc_gpio_raise_uulp(gpio);
}

// The range check comes first, because ulp_routes is indexed by the same pin.
void soc_gpio_ulp_route_to_hp(std::uint8_t ulp_pin, std::uint8_t function) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    soc_gpio_pin(gpio, SocGpioDomainUlp, ulp_pin);
    gpio.ulp_routes[ulp_pin] = function & 0x07;
}

std::uint8_t soc_gpio_ulp_route(std::uint8_t ulp_pin) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    soc_gpio_pin(gpio, SocGpioDomainUlp, ulp_pin);
    return gpio.ulp_routes[ulp_pin];
}

void soc_gpio_select_pads(std::uint32_t selection0, std::uint32_t selection1) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    gpio.pad_selection[0] = selection0;
    gpio.pad_selection[1] = selection1;
}

// Returns false, leaving *level untouched, when the pin's function is not the one asked for. HP
// pins in the ULP-on-HP range read the ULP pad behind them; for example, HP 73 reaches ULP 9.
bool soc_gpio_peripheral_input(SocGpioDomain domain, std::uint8_t pin, std::uint8_t function, bool* level) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    const SocGpioPin& p = soc_gpio_pin(gpio, domain, pin);
    if (p.function != function) return false;
    // For pins below the offset this wraps to a large value. It is only used once the range test
    // has passed.
    const auto ulp_pad = static_cast<std::uint8_t>(pin - kSocGpioUlpOnHpPinOffset);
    if (domain == SocGpioDomainHp && pin >= kSocGpioUlpOnHpPinOffset + kSocGpioUlpOnHpFirstPad &&
        ulp_pad < kSocGpioUlpOnHpFirstPad + kSocGpioUlpOnHpPadCount) {
        // An internal end has no pad of its own: the ULP pad behind it must be handed over.
        const SocGpioPin& pad = gpio.ulp[ulp_pad];
        // The HP end carrying the function is not enough: the ULP pad must also be muxed to the
        // SoC peripherals.
        if (pad.function != kSocGpioFunctionSocPeripheralOnUlp) return false;
        *level = soc_gpio_input_level(SocGpioDomainUlp, pad);
        return true;
    }
    *level = soc_gpio_input_level(domain, p);
    return true;
}

void soc_gpio_add_input_listener(SocGpioInputListener listener, void* context) {
    const auto gate = soc_gpio_model();
    gate->input_listeners.emplace_back(listener, context);
}

// Cancels first so no pending bounce flip can undo this drive.
void soc_gpio_world_drive(SocGpioDomain domain, std::uint8_t pin, SocGpioDrive drive) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    SocGpioPin& p = soc_gpio_pin(gpio, domain, pin);
    soc_gpio_cancel_bounce(p);
    p.drive = drive;
    soc_gpio_settle(gpio, domain, pin);
}

// Applies the new drive at once, then schedules 2 × bounces flips. They alternate between the
// earlier drive and the new one, so the last flip always lands on the new drive. Example: 3
// bounces give 6 flips, each gap from 1 to max_gap.
void soc_gpio_world_drive_bouncing(SocGpioDomain domain, std::uint8_t pin, SocGpioDrive drive,
                                   unsigned bounces, SimTime max_gap) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    SocGpioPin& p = soc_gpio_pin(gpio, domain, pin);
    soc_gpio_cancel_bounce(p);
    // Taken after the cancel, so mid-bounce this is whatever drive the last flip left.
    const SocGpioDrive previous = p.drive;
    p.drive = drive;
    soc_gpio_settle(gpio, domain, pin);
    SimTime at = engine_now();
    for (unsigned flip = 0; flip < 2 * bounces; flip++) {
        // The +1 keeps flip times strictly increasing even when the random part is 0.
        at += 1 + engine_random().below(max_gap);
        const SocGpioDrive next = flip % 2 == 0 ? previous : drive;
        // The flip runs later from the engine, so it re-enters through a gate of its own. Its id
        // is kept so a later drive can cancel it.
        p.bounce_events.push_back(engine_schedule_at(at, [domain, pin, next] {
            const auto gate = soc_gpio_model();
            soc_gpio_pin(*gate, domain, pin).drive = next;
            soc_gpio_settle(*gate, domain, pin);
        }));
    }
}

// What an external device sees on the line; the receiver enable plays no part.
bool soc_gpio_world_level(SocGpioDomain domain, std::uint8_t pin) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    SocGpioPin& p = soc_gpio_pin(gpio, domain, pin);
    return soc_gpio_line_level(domain, p);
}

bool soc_gpio_world_is_output(SocGpioDomain domain, std::uint8_t pin) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    return soc_gpio_chip_drives(domain, soc_gpio_pin(gpio, domain, pin));
}

// For UULP pads this is the 3-bit mode from the control word.
std::uint8_t soc_gpio_world_function(SocGpioDomain domain, std::uint8_t pin) {
    const auto gate = soc_gpio_model();
    SocGpio& gpio = *gate;
    return soc_gpio_pin(gpio, domain, pin).function;
}
