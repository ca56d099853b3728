// The quadrature encoder interface (QEI): it samples the A and B phase signals on the
// pads muxed to it, passes them through a digital filter, decodes their Gray sequence
// into a 16-bit position counter that wraps (×1, ×2 or ×4), measures counts per
// velocity window, and raises interrupts on counter reset (wrap), position match, end
// of a velocity window and velocity below its compare value.
//
// Chosen: the decoder runs from one clock, the processor clock divided by
// QEI_CLK_FREQ_REG + 1, and counts both the filter and the velocity window in its
// periods (a window of 28.4 ms with the firmware's 10000 and 511).
#pragma once

#include <cstdint>

#include "engine/engine_time.h"

enum SocQeiRegister : std::uint8_t {
    SocQeiRegisterControllerInit,   // QEI_CNTLR_INIT_REG: encoding mode and filter bypass
    SocQeiRegisterClockFrequency,   // QEI_CLK_FREQ_REG: the decoder clock's divider - 1
    SocQeiRegisterDeltaTime,        // QEI_DELTA_TIME_REG: the velocity window, in decoder clocks
    SocQeiRegisterPositionMatch,    // QEI_POSITION_MATCH_REG
    SocQeiRegisterVelocity,         // QEI_VELOCITY_REG: velocity compare value
    SocQeiRegisterInterruptUnmask,  // write: ones unmask
    SocQeiRegisterInterruptMask,    // write: ones mask; read: the mask
    SocQeiRegisterInterruptStatus,  // QEI_INTR_STS_REG
    SocQeiRegisterInterruptAck,     // write: ones clear status bits
    SocQeiRegisterControlSet,       // QEI_CTRL_REG_SET
    SocQeiRegisterControlReset,     // QEI_CTRL_REG_RESET
    SocQeiRegisterPositionCount,    // QEI_POSITION_CNT_REG
    SocQeiRegisterCount,
};

// QEI_CNTLR_INIT_REG, bits 0-1 (QEI_ENCODING_MODE). Chosen: 0 holds the decoder off
// (it counts nothing), 1-3 count on one, two or four of the four edges of a cycle.
enum SocQeiEncodingMode : std::uint32_t {
    SocQeiEncodingModeOff = 0,
    SocQeiEncodingModeX1 = 1,  // each rising edge of A, in the direction B gives
    SocQeiEncodingModeX2 = 2,  // each edge of A
    SocQeiEncodingModeX4 = 3,  // each edge of A and B
};
constexpr std::uint32_t kSocQeiEncodingModeMask = 0x3;
// Chosen: QEI_CNTLR_INIT_REG bit 2 bypasses the digital filter; it is clear at reset.
constexpr std::uint32_t kSocQeiFilterBypass = 1u << 2;
// Chosen: the filter passes a phase's new level once it has held for 16 decoder clocks
// (45.5 µs with the divider at 511); anything shorter is a glitch and is dropped.
constexpr std::uint32_t kSocQeiFilterClocks = 16;

// The phase inputs: internal HP pins 73 and 74 in mux function 3 (QEI_PHA, QEI_PHB),
// which carry the ULP pads 9 and 10 handed to the SoC's peripherals. An input whose pin
// is muxed elsewhere reads low.
constexpr std::uint8_t kSocQeiPhaseAPin = 73;
constexpr std::uint8_t kSocQeiPhaseBPin = 74;
constexpr std::uint8_t kSocQeiPhaseFunction = 3;

// Interrupt status bits.
enum SocQeiInterrupt : std::uint32_t {
    SocQeiInterruptCounterReset = 0x01,   // the counter wrapped
    SocQeiInterruptVelocityLess = 0x08,   // a window counted fewer than the compare value
    SocQeiInterruptPositionMatch = 0x10,  // the counter reached the match value
    SocQeiInterruptVelocityOver = 0x20,   // a window ended with the knob turning
};

// Control bit that runs the velocity windows.
constexpr std::uint32_t kSocQeiStartVelocityCounter = 0x800;

// ---------------------------------------------------------------------------------
// Firmware side.

std::uint32_t soc_qei_read(SocQeiRegister reg);
void soc_qei_write(SocQeiRegister reg, std::uint32_t value);

// ---------------------------------------------------------------------------------
// Model side (host context): durations at the programmed clock, for tests and the bench.

// One velocity window; kSimTimeNever while QEI_DELTA_TIME_REG is 0 (the window never ends).
SimTime soc_qei_velocity_window();
// How long a phase level must hold to pass the filter (0 while bypassed).
SimTime soc_qei_filter_time();
