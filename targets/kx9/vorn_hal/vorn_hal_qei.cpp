// The decoder's state is written only by its interrupt handler.
#include "vorn_hal_qei.h"

#include "core/check.h"
#include "core/critical.h"
#include "soc/soc_qei.h"
#include "vorn_hal_interrupt.h"
#include "vorn_hal_resources.h"

namespace {

// Only IDLE is ever tested against; any other state means a movement is in progress and lets
// deltas through.
typedef enum : std::uint8_t {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3,
} VornHalQeiState;

struct VornHalQei {
    VornHalQeiState state;
    // The last position reported, kept in step with the 16-bit counter; it is 0 whenever the
    // decoder is idle, because the counter is zeroed then too.
    std::int32_t pos;
    VornHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
};

VornHalQei vorn_hal_qei;

// Init rewrites only the low two bits of the controller-init register and keeps the rest as read.
constexpr std::uint32_t kVornHalQeiEncodingModeMask = 0x3;
constexpr std::uint32_t kVornHalQeiEncodingMode = 1;
constexpr std::uint32_t kVornHalQeiClockFrequency = 511;
constexpr std::uint32_t kVornHalQeiDeltaTime = 10000;
// With a match at 1, the first forward step from a zeroed counter starts a movement.
constexpr std::uint32_t kVornHalQeiPositionMatch = 1;
constexpr std::uint32_t kVornHalQeiVelocityCompare = 1;
// Movement begins: the counter reset or the position matched.
constexpr std::uint32_t kVornHalQeiMovementStart = SocQeiInterruptCounterReset | SocQeiInterruptPositionMatch;
// While turning: windows ending and the velocity falling below its compare value.
constexpr std::uint32_t kVornHalQeiMovementWatch = SocQeiInterruptVelocityLess | SocQeiInterruptVelocityOver;
constexpr std::uint32_t kVornHalQeiPositionMask = 0xFFFF;

// Reports the change since the last call and remembers the new position; while idle it only
// rezeroes pos, so the interrupt that ends a movement reports no delta of its own.
void vorn_hal_qei_process(std::uint16_t position) {
    if (vorn_hal_qei.state == HalQeiStateIDLE) {
        vorn_hal_qei.pos = 0;
        return;
    }
    // Wrap-around of the 16-bit counter gives small deltas of either sign.
    const auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(position - vorn_hal_qei.pos));
    // For example, pos 0 and a counter wrapped to 0xFFFF give -1, and pos 3 with position 5 gives
    // 2; an unchanged position calls nothing.
    if (delta != 0 && vorn_hal_qei.delta_pos_callback != nullptr) {
        vorn_hal_qei.delta_pos_callback(delta, vorn_hal_qei.context);
    }
    vorn_hal_qei.pos = position;
}

std::uint16_t vorn_hal_qei_position(void) {
    return static_cast<std::uint16_t>(soc_qei_read(SocQeiRegisterPositionCount) & kVornHalQeiPositionMask);
}

// Each flag is read again from the status register, so one entry can start a movement, report a
// window and end it, in that order.
void vorn_hal_qei_isr(void*) {
    if (soc_qei_read(SocQeiRegisterInterruptStatus) & kVornHalQeiMovementStart) {
        if (vorn_hal_qei.state == HalQeiStateIDLE) {
            // State leaves IDLE before the process call, so that call reports the whole position
            // reached since pos was 0, e.g. 1 after the first forward step.
            vorn_hal_qei.state = HalQeiStateStart;
            vorn_hal_qei_process(vorn_hal_qei_position());
            soc_qei_write(SocQeiRegisterInterruptMask, kVornHalQeiMovementStart);
            soc_qei_write(SocQeiRegisterInterruptUnmask, kVornHalQeiMovementWatch);
            soc_qei_write(SocQeiRegisterControlSet, kSocQeiStartVelocityCounter);
            // Window flags left over from before the movement are cleared, so they cannot advance
            // or end it at once.
            soc_qei_write(SocQeiRegisterInterruptAck, kVornHalQeiMovementWatch);
        }
        soc_qei_write(SocQeiRegisterInterruptAck, kVornHalQeiMovementStart);
    }
    if (soc_qei_read(SocQeiRegisterInterruptStatus) & SocQeiInterruptVelocityOver) {
        vorn_hal_qei.state = HalQeiStateRotation;
        vorn_hal_qei_process(vorn_hal_qei_position());
        soc_qei_write(SocQeiRegisterInterruptAck, SocQeiInterruptVelocityOver);
    }
    if (soc_qei_read(SocQeiRegisterInterruptStatus) & SocQeiInterruptVelocityLess) {
        // State is set to IDLE before processing, so the final call zeroes pos instead of
        // reporting, matching the counter being zeroed below.
        vorn_hal_qei.state = HalQeiStateIDLE;
        vorn_hal_qei_process(vorn_hal_qei_position());
        soc_qei_write(SocQeiRegisterControlReset, kSocQeiStartVelocityCounter);
        soc_qei_write(SocQeiRegisterInterruptAck, kVornHalQeiMovementWatch);
        soc_qei_write(SocQeiRegisterInterruptMask, kVornHalQeiMovementWatch);
        soc_qei_write(SocQeiRegisterPositionCount, 0);
        soc_qei_write(SocQeiRegisterPositionCount, soc_qei_read(SocQeiRegisterPositionCount));
        // Only the start interrupts are rearmed, leaving the decoder as init left it for the next
        // movement.
        soc_qei_write(SocQeiRegisterInterruptUnmask, kVornHalQeiMovementStart);
    }
}

}  // namespace

// The decoder's clock runs from reset on this board.
void vorn_hal_qei_init(void) {
    // Encoder pads ULP 9 and 10 are routed with function 6 to internal HP ends that carry the
    // decoder's phase A and B inputs with function 3; the pull-ups sit on the pads only.
    vorn_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
    vorn_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHA);
    vorn_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_10);
    vorn_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHB);

    const std::uint32_t init = soc_qei_read(SocQeiRegisterControllerInit);
    soc_qei_write(SocQeiRegisterControllerInit,
                  (init & ~kVornHalQeiEncodingModeMask) | kVornHalQeiEncodingMode);
    soc_qei_write(SocQeiRegisterClockFrequency, kVornHalQeiClockFrequency);
    soc_qei_write(SocQeiRegisterDeltaTime, kVornHalQeiDeltaTime);
    soc_qei_write(SocQeiRegisterPositionMatch, kVornHalQeiPositionMatch);
    soc_qei_write(SocQeiRegisterVelocity, kVornHalQeiVelocityCompare);
    soc_qei_write(SocQeiRegisterInterruptUnmask, kVornHalQeiMovementStart);
    // Idle begins with only the start interrupts unmasked; the handler opens the window interrupts
    // once a movement starts.
    soc_qei_write(SocQeiRegisterInterruptMask, SocQeiInterruptVelocityOver);
    vorn_hal_interrupt_set_isr(VornHalInterruptIdQEI, vorn_hal_qei_isr, nullptr);
}

void vorn_hal_qei_set_delta_pos_callback(VornHalQeiDeltaPosCallback callback, void* context) {
    if (callback == nullptr) vorn_crash(VORN_CHECK_MESSAGE_FATAL);
    // Callback and context are written together under a critical section, so the handler never
    // pairs a new callback with an old context.
    __VornCriticalInfo critical = __vorn_critical_enter();
    vorn_hal_qei.delta_pos_callback = callback;
    vorn_hal_qei.context = context;
    __vorn_critical_exit(critical);
}
