// The network processor's common flash as a NOR device: reads give the stored bytes
// (erased = 0xFF), programming can only clear bits (the new byte is old AND data),
// erase returns a range to 0xFF. Program and erase take simulated time when a firmware
// thread waits for them.
//
// Three regions exist: the key-store area, the nvm3 area and the processor's own
// sector (the device-unique wrapping key). Together they form one image, which the
// world can load and keep (zoz-sim keeps it in a file).
//
// Faults for tests and the bench: failing reads, programs or erases, and a power cut
// after the Nth program/erase step (the cut step can be left half done).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/engine_time.h"

constexpr std::uint32_t kNwpFlashKeyStoreBase = 0x00000000;
constexpr std::uint32_t kNwpFlashKeyStoreSize = 0x5000;
constexpr std::uint32_t kNwpFlashNvm3Base = 0x083F5000;
constexpr std::uint32_t kNwpFlashNvm3Size = 40960;
// Chosen: the processor's own sector sits right above the nvm3 area.
constexpr std::uint32_t kNwpFlashPrivateBase = kNwpFlashNvm3Base + kNwpFlashNvm3Size;
constexpr std::uint32_t kNwpFlashPrivateSize = 4096;
// The image: key-store area, nvm3 area, private sector, in that order.
constexpr std::size_t kNwpFlashImageSize = kNwpFlashKeyStoreSize + kNwpFlashNvm3Size + kNwpFlashPrivateSize;

// Chosen timings of a small serial NOR part: 2.5 us per byte programmed, 40 ms per
// started 4 KiB sector erased.
constexpr SimTime kNwpFlashProgramTimePerByte = sim_ns(2500);
constexpr SimTime kNwpFlashEraseTimePerSector = sim_ms(40);
constexpr std::uint32_t kNwpFlashSectorSize = 4096;

// Chosen: every SDK flash command costs one round trip to the processor.
constexpr SimTime kNwpFlashDefaultCommandTime = sim_us(50);

enum class NwpFlashResult : std::uint8_t {
    Ok,
    OutOfRange,  // the range is not wholly inside one region
    Fault,       // an injected failure
    PoweredOff,  // the power was cut; nothing reaches the flash any more
};

enum class NwpFlashOp : std::uint8_t { Read, Program, Erase };

// ---------------------------------------------------------------------------------
// Device side (the network processor's flash commands; any context).

NwpFlashResult nwp_flash_read(std::uint32_t address, void* out, std::size_t length);
NwpFlashResult nwp_flash_program(std::uint32_t address, const void* data, std::size_t length);
NwpFlashResult nwp_flash_erase(std::uint32_t address, std::size_t length);

// A firmware thread waits out `duration` of flash work (interrupts still run); in
// host context (models, tests) nothing waits.
void nwp_flash_spend(SimTime duration);

// ---------------------------------------------------------------------------------
// World side (tests, bench).

// Back to a fully erased chip with no faults and power on; the persist hook stays.
void nwp_flash_world_reset();
// Loads an image; false when its size is not kNwpFlashImageSize.
bool nwp_flash_world_load_image(const std::uint8_t* image, std::size_t size);
const std::uint8_t* nwp_flash_world_image();
// Called with the image offset and bytes of every change, so the world can keep them.
void nwp_flash_world_set_persist(std::function<void(std::size_t offset, const std::uint8_t* bytes, std::size_t size)> hook);
// Raw access without faults or timing: for checking and corrupting flash in tests.
bool nwp_flash_world_peek(std::uint32_t address, void* out, std::size_t length);
bool nwp_flash_world_poke(std::uint32_t address, const void* data, std::size_t length);

// The next `count` operations of kind `op`, after `skip` good ones, fail with Fault.
void nwp_flash_world_fail(NwpFlashOp op, std::uint32_t count, std::uint32_t skip = 0);
// Program and erase steps done since power-on (or since the last reset of the count).
std::uint32_t nwp_flash_world_steps();
void nwp_flash_world_reset_steps();
// Cuts the power once `steps` more program/erase steps have completed: the next step
// does not happen, or, with `torn`, only its first half reaches the flash. Then
// `on_cut` runs (zoz-sim stops the chip there); later operations report PoweredOff.
void nwp_flash_world_cut_power_after(std::uint32_t steps, bool torn);
void nwp_flash_world_set_power_cut_hook(std::function<void()> on_cut);
bool nwp_flash_world_power_is_cut();
// The round-trip time of each SDK flash command (a slow processor widens races).
void nwp_flash_world_set_command_time(SimTime time);
SimTime nwp_flash_command_time();
// Power back on after a cut: the flash keeps its contents, pending faults are dropped.
void nwp_flash_world_power_on();
