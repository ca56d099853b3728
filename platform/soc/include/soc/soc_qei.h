// The quadrature encoder interface (QEI): a 16-bit position counter that wraps, a
// velocity counter measuring counts per window, and interrupts on counter reset
// (wrap), position match, end of a velocity window and velocity below its compare
// value. The world turns the encoder.
#pragma once

#include <cstdint>

#include "engine/engine_time.h"

enum SocQeiRegister : std::uint8_t {
    SocQeiRegisterControllerInit,   // QEI_CNTLR_INIT_REG: encoding mode in bits 0-1 (0 = off)
    SocQeiRegisterClockFrequency,   // QEI_CLK_FREQ_REG
    SocQeiRegisterDeltaTime,        // QEI_DELTA_TIME_REG: the velocity window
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

// Interrupt status bits.
enum SocQeiInterrupt : std::uint32_t {
    SocQeiInterruptCounterReset = 0x01,   // the counter wrapped
    SocQeiInterruptVelocityLess = 0x08,   // a window counted fewer than the compare value
    SocQeiInterruptPositionMatch = 0x10,  // the counter reached the match value
    SocQeiInterruptVelocityOver = 0x20,   // a window ended with the knob turning
};

// Control bit that runs the velocity windows.
constexpr std::uint32_t kSocQeiStartVelocityCounter = 0x800;
// Chosen: the board's encoder gives one count per detent in the mode the firmware uses.
constexpr int kSocQeiCountsPerDetent = 1;

// ---------------------------------------------------------------------------------
// Firmware side.

std::uint32_t soc_qei_read(SocQeiRegister reg);
void soc_qei_write(SocQeiRegister reg, std::uint32_t value);
// Simulated duration of one velocity window at the programmed delta time and clock.
SimTime soc_qei_velocity_window();

// ---------------------------------------------------------------------------------
// World side.

// Turns the knob by `detents` (negative: backwards), one detent every `interval`,
// the first one `interval` from now.
void soc_qei_world_turn(int detents, SimTime interval);
