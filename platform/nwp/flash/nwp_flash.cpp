/*
 * Models the network processor's NOR flash as one byte image held by a single static NwpFlash,
 * reached through the nwp_flash_* device calls and the nwp_flash_world_* hooks. Each device
 * command checks the power-cut flag, maps the address to one region with locate, and consumes any
 * injected fault of its kind before it touches the image. Program and erase count as steps:
 * step_allows decides how many bytes of the current step land, persist reports them to the hook,
 * and finish_step either advances the count or cuts the power. World calls set faults, cut points
 * and hooks directly on the shared instance's public fields.
 */
#include "nwp_flash.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/engine.h"
#include "kernel/kernel.h"

namespace {

// image_offset is where the region's first byte sits in image_; the regions are packed back to
// back in key-store, nvm3, private order.
struct Region {
    std::uint32_t base;
    std::uint32_t size;
    std::size_t image_offset;
};

constexpr std::array<Region, 3> kRegions{{
    {kNwpFlashKeyStoreBase, kNwpFlashKeyStoreSize, 0},
    {kNwpFlashNvm3Base, kNwpFlashNvm3Size, kNwpFlashKeyStoreSize},
    {kNwpFlashPrivateBase, kNwpFlashPrivateSize, kNwpFlashKeyStoreSize + kNwpFlashNvm3Size},
}};

// Marks that no power cut is scheduled.
constexpr std::uint32_t kNoCut = UINT32_MAX;

// skip good operations pass before count failures; count UINT32_MAX never runs out.
struct FaultPlan {
    std::uint32_t skip = 0;
    std::uint32_t count = 0;
};

class NwpFlash {
   public:
    NwpFlash() { reset(); }

    void reset() {
        // 0xFF is the erased state; persist_hook_ and cut_hook_ are kept across a reset.
        image_.fill(0xFF);
        faults_ = {};
        steps_ = 0;
        cut_after_ = kNoCut;
        torn_ = false;
        power_cut_ = false;
        command_time_ = kNwpFlashDefaultCommandTime;
    }

    // The image offset of [address, address + length), or false when the range leaves
    // its region.
    static bool locate(std::uint32_t address, std::size_t length, std::size_t* offset) {
        for (const Region& region : kRegions) {
            // Comparing offsets instead of computing address + length avoids overflow: at 0x4FFF
            // with length 2 the offset is inside the key store but only one byte remains, so the
            // range is refused. A range that runs into the next region is refused too, and a zero
            // length at a valid address passes.
            if (address < region.base || address - region.base >= region.size) continue;
            if (length > region.size - (address - region.base)) return false;
            *offset = region.image_offset + (address - region.base);
            return true;
        }
        return false;
    }

    NwpFlashResult read(std::uint32_t address, void* out, std::size_t length) {
        std::size_t offset = 0;
        // The power check comes first and the range check before the fault, so an out-of-range
        // call consumes no injected fault.
        if (power_cut_) return NwpFlashResult::PoweredOff;
        if (!locate(address, length, &offset)) return NwpFlashResult::OutOfRange;
        if (take_fault(NwpFlashOp::Read)) return NwpFlashResult::Fault;
        std::memcpy(out, image_.data() + offset, length);
        return NwpFlashResult::Ok;
    }

    NwpFlashResult program(std::uint32_t address, const void* data, std::size_t length) {
        std::size_t offset = 0;
        if (power_cut_) return NwpFlashResult::PoweredOff;
        if (!locate(address, length, &offset)) return NwpFlashResult::OutOfRange;
        if (take_fault(NwpFlashOp::Program)) return NwpFlashResult::Fault;
        // The cells change when the command completes, not when it starts.
        nwp_flash_spend(kNwpFlashProgramTimePerByte * length);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const std::size_t done = step_allows(length);
        // AND can only clear bits: 0xF0 programmed with 0x3C reads 0x30.
        for (std::size_t i = 0; i < done; i++) image_[offset + i] &= bytes[i];
        persist(offset, done);
        return finish_step();
    }

    NwpFlashResult erase(std::uint32_t address, std::size_t length) {
        std::size_t offset = 0;
        if (power_cut_) return NwpFlashResult::PoweredOff;
        if (!locate(address, length, &offset)) return NwpFlashResult::OutOfRange;
        if (take_fault(NwpFlashOp::Erase)) return NwpFlashResult::Fault;
        // Started sectors are rounded up without regard to alignment: 4097 bytes count as 2
        // sectors, 80 ms.
        nwp_flash_spend(kNwpFlashEraseTimePerSector * ((length + kNwpFlashSectorSize - 1) / kNwpFlashSectorSize));
        const std::size_t done = step_allows(length);
        std::memset(image_.data() + offset, 0xFF, done);
        persist(offset, done);
        return finish_step();
    }

    // Public so the world functions below can set them on the shared instance.
    std::array<std::uint8_t, kNwpFlashImageSize> image_{};
    std::array<FaultPlan, 3> faults_{};
    std::function<void(std::size_t, const std::uint8_t*, std::size_t)> persist_hook_;
    std::function<void()> cut_hook_;
    std::uint32_t steps_ = 0;
    std::uint32_t cut_after_ = kNoCut;
    bool torn_ = false;
    bool power_cut_ = false;
    SimTime command_time_ = kNwpFlashDefaultCommandTime;

   private:
    bool take_fault(NwpFlashOp op) {
        // The op value indexes faults_: Read 0, Program 1, Erase 2.
        FaultPlan& plan = faults_[static_cast<std::size_t>(op)];
        if (plan.count == 0) return false;
        if (plan.skip > 0) {
            plan.skip--;
            return false;
        }
        // With skip 1 and count 2, calls go pass, fail, fail, then pass for good.
        if (plan.count != UINT32_MAX) plan.count--;
        return true;
    }

    // How many bytes of a step reach the flash: all, or none/half when the power goes now.
    std::size_t step_allows(std::size_t length) const {
        // A torn step keeps its first half, rounded down: 4 bytes give 2, 5 give 2.
        if (cut_after_ == kNoCut || steps_ < cut_after_) return length;
        return torn_ ? length / 2 : 0;
    }

    NwpFlashResult finish_step() {
        // The cut step does not advance steps_, and clearing cut_after_ makes the cut happen once;
        // the hook runs after the partial bytes were written and persisted.
        if (cut_after_ != kNoCut && steps_ >= cut_after_) {
            power_cut_ = true;
            cut_after_ = kNoCut;
            if (cut_hook_) cut_hook_();
            return NwpFlashResult::PoweredOff;
        }
        steps_++;
        return NwpFlashResult::Ok;
    }

    void persist(std::size_t offset, std::size_t length) {
        // A clean cut writes nothing and so reports nothing.
        if (persist_hook_ && length > 0) persist_hook_(offset, image_.data() + offset, length);
    }

};

}  // namespace

void nwp_flash_spend(SimTime duration) {
    // Only a firmware thread outside an interrupt waits; host code and ISRs return at once.
    if (engine_context() == EngineContext::Thread && !kernel_is_in_isr()) kernel_spin_ns(duration);
}

namespace {

// Built on first use; its constructor calls reset, so the chip starts erased.
NwpFlash& flash() {
    static NwpFlash instance;
    return instance;
}

}  // namespace

NwpFlashResult nwp_flash_read(std::uint32_t address, void* out, std::size_t length) {
    return flash().read(address, out, length);
}

NwpFlashResult nwp_flash_program(std::uint32_t address, const void* data, std::size_t length) {
    return flash().program(address, data, length);
}

NwpFlashResult nwp_flash_erase(std::uint32_t address, std::size_t length) {
    return flash().erase(address, length);
}

void nwp_flash_world_reset() {
    flash().reset();
}

// Loading replaces the image without calling the persist hook.
bool nwp_flash_world_load_image(const std::uint8_t* image, std::size_t size) {
    if (size != kNwpFlashImageSize) return false;
    std::memcpy(flash().image_.data(), image, size);
    return true;
}

const std::uint8_t* nwp_flash_world_image() {
    return flash().image_.data();
}

void nwp_flash_world_set_persist(
    std::function<void(std::size_t offset, const std::uint8_t* bytes, std::size_t size)> hook) {
    flash().persist_hook_ = std::move(hook);
}

// Ignores power cut, faults, timing and step counting.
bool nwp_flash_world_peek(std::uint32_t address, void* out, std::size_t length) {
    std::size_t offset = 0;
    if (!NwpFlash::locate(address, length, &offset)) return false;
    std::memcpy(out, flash().image_.data() + offset, length);
    return true;
}

bool nwp_flash_world_poke(std::uint32_t address, const void* data, std::size_t length) {
    std::size_t offset = 0;
    if (!NwpFlash::locate(address, length, &offset)) return false;
    std::memcpy(flash().image_.data() + offset, data, length);
    // Unlike loading, a poke is reported to the persist hook like a device change.
    if (flash().persist_hook_) flash().persist_hook_(offset, flash().image_.data() + offset, length);
    return true;
}

void nwp_flash_world_fail(NwpFlashOp op, std::uint32_t count, std::uint32_t skip) {
    // Replaces any plan still pending for that kind.
    flash().faults_[static_cast<std::size_t>(op)] = {skip, count};
}

std::uint32_t nwp_flash_world_steps() {
    return flash().steps_;
}

void nwp_flash_world_reset_steps() {
    flash().steps_ = 0;
}

void nwp_flash_world_cut_power_after(std::uint32_t steps, bool torn) {
    // Relative to the current count: with steps_ at 5 and steps 2, the step that would be number 7
    // is the one cut.
    flash().cut_after_ = flash().steps_ + steps;
    flash().torn_ = torn;
}

void nwp_flash_world_set_power_cut_hook(std::function<void()> on_cut) {
    flash().cut_hook_ = std::move(on_cut);
}

bool nwp_flash_world_power_is_cut() {
    return flash().power_cut_;
}

void nwp_flash_world_power_on() {
    flash().power_cut_ = false;
    flash().cut_after_ = kNoCut;
    // The image and the step count stay; scheduled faults and any cut point are dropped.
    flash().faults_ = {};
}

void nwp_flash_world_set_command_time(SimTime time) {
    flash().command_time_ = time;
}

SimTime nwp_flash_command_time() {
    return flash().command_time_;
}
