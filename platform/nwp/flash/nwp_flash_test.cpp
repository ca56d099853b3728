/*
 * Tests the flash model through its device calls and reads results back with world peek, which
 * adds no faults or steps. Parameterized suites cover AND programming, region limits, and clean
 * versus torn power cuts; other tests cover fault counting, the persist hook, the SDK common-flash
 * commands and simulated timing in a kernel thread. Fixture tests start from an erased chip; the
 * two plain TESTs reset it themselves.
 */
#include "nwp_flash.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kernel_sim.h"
#include "nwp/nwp_sdk_gate.h"
#include "sl_si91x_flash.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Failure is reported through EXPECT and the zero-filled buffer is still returned, so the caller's
// comparison also fails.
Bytes peek(std::uint32_t address, std::size_t length) {
    Bytes out(length);
    EXPECT_TRUE(nwp_flash_world_peek(address, out.data(), length));
    return out;
}

class NwpFlashTest : public ::testing::Test {
   protected:
    void SetUp() override { nwp_flash_world_reset(); }
};

// One command and what the bytes at `address` read afterwards.
struct ProgramCase {
    std::string name;
    Bytes before;  // poked first (empty: erased)
    Bytes data;    // programmed
    Bytes after;
    friend void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }
};

class NwpFlashProgram : public NwpFlashTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(NwpFlashProgram, ProgrammingAndsTheDataIntoTheCells) {
    const ProgramCase& c = GetParam();
    constexpr std::uint32_t kAddress = 0x10;
    // The prior contents are poked, bypassing AND programming, so cells can hold set bits that
    // programming alone could not restore.
    if (!c.before.empty()) nwp_flash_world_poke(kAddress, c.before.data(), c.before.size());
    EXPECT_EQ(nwp_flash_program(kAddress, c.data.data(), c.data.size()), NwpFlashResult::Ok);
    EXPECT_EQ(peek(kAddress, c.after.size()), c.after);
}

// In ClearsOnlyBits, 0xF0 AND 0x3C gives 0x30 and 0x0F AND 0xFF stays 0x0F.
INSTANTIATE_TEST_SUITE_P(
    Cases, NwpFlashProgram,
    ::testing::Values(ProgramCase{"Erased", {}, {0x12, 0x34}, {0x12, 0x34}},
                      ProgramCase{"ClearsOnlyBits", {0xF0, 0x0F}, {0x3C, 0xFF}, {0x30, 0x0F}},
                      ProgramCase{"CannotSetBits", {0x00}, {0xFF}, {0x00}},
                      ProgramCase{"NeighboursUntouched", {0xAA, 0xAA, 0xAA}, {0xFF, 0x00}, {0xAA, 0x00, 0xAA}}),
    [](const auto& info) { return info.param.name; });

TEST_F(NwpFlashTest, EraseReturnsExactlyTheRangeTo0xFF) {
    const Bytes zeros(64, 0x00);
    nwp_flash_world_poke(kNwpFlashNvm3Base, zeros.data(), zeros.size());
    // Erases bytes 8 to 23 of the 64 zeroed ones and nothing around them.
    EXPECT_EQ(nwp_flash_erase(kNwpFlashNvm3Base + 8, 16), NwpFlashResult::Ok);
    Bytes expected(64, 0x00);
    std::fill(expected.begin() + 8, expected.begin() + 24, 0xFF);
    EXPECT_EQ(peek(kNwpFlashNvm3Base, 64), expected);
}

struct RangeCase {
    std::string name;
    std::uint32_t address;
    std::size_t length;
    NwpFlashResult result;
    friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
};

class NwpFlashRange : public NwpFlashTest, public ::testing::WithParamInterface<RangeCase> {};

// Each range goes through all three commands; the programmed zeros are harmless because the chip
// is reset before each case.
TEST_P(NwpFlashRange, CommandsStayInsideOneRegion) {
    const RangeCase& c = GetParam();
    Bytes buffer(c.length, 0);
    EXPECT_EQ(nwp_flash_read(c.address, buffer.data(), c.length), c.result);
    EXPECT_EQ(nwp_flash_program(c.address, buffer.data(), c.length), c.result);
    EXPECT_EQ(nwp_flash_erase(c.address, c.length), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NwpFlashRange,
    ::testing::Values(RangeCase{"KeyStoreWhole", 0, kNwpFlashKeyStoreSize, NwpFlashResult::Ok},
                      RangeCase{"KeyStoreLastByte", kNwpFlashKeyStoreSize - 1, 1, NwpFlashResult::Ok},
                      RangeCase{"PastKeyStore", kNwpFlashKeyStoreSize - 1, 2, NwpFlashResult::OutOfRange},
                      RangeCase{"Nvm3Whole", kNwpFlashNvm3Base, kNwpFlashNvm3Size, NwpFlashResult::Ok},
                      RangeCase{"BelowNvm3", kNwpFlashNvm3Base - 1, 2, NwpFlashResult::OutOfRange},
                      RangeCase{"Nowhere", 0x00100000, 4, NwpFlashResult::OutOfRange},
                      RangeCase{"Nvm3IntoPrivate", kNwpFlashPrivateBase - 2, 4, NwpFlashResult::OutOfRange}),
    [](const auto& info) { return info.param.name; });

TEST_F(NwpFlashTest, InjectedFaultsFailTheChosenCommandsOnly) {
    std::uint8_t byte = 0;
    // Program faults skip one call then fail two: addresses 1 and 2 stay 0xFF, while 0 and 3 are
    // cleared.
    nwp_flash_world_fail(NwpFlashOp::Program, 2, 1);
    const std::uint8_t zero = 0;
    EXPECT_EQ(nwp_flash_program(0, &zero, 1), NwpFlashResult::Ok);
    EXPECT_EQ(nwp_flash_program(1, &zero, 1), NwpFlashResult::Fault);
    EXPECT_EQ(nwp_flash_program(2, &zero, 1), NwpFlashResult::Fault);
    EXPECT_EQ(nwp_flash_program(3, &zero, 1), NwpFlashResult::Ok);
    EXPECT_EQ(peek(0, 4), (Bytes{0x00, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(nwp_flash_read(0, &byte, 1), NwpFlashResult::Ok);

    // UINT32_MAX never counts down, so every read fails until the plan is replaced or power comes
    // back on.
    nwp_flash_world_fail(NwpFlashOp::Read, UINT32_MAX);
    for (int i = 0; i < 3; i++) EXPECT_EQ(nwp_flash_read(0, &byte, 1), NwpFlashResult::Fault);
    nwp_flash_world_fail(NwpFlashOp::Erase, 1);
    EXPECT_EQ(nwp_flash_erase(0, 4), NwpFlashResult::Fault);
    // The failed erase left byte 0 as programmed.
    EXPECT_EQ(peek(0, 1), Bytes{0x00});
}

struct CutCase {
    std::string name;
    bool torn;
    Bytes third_step_result;
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class NwpFlashPowerCut : public NwpFlashTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(NwpFlashPowerCut, WhatReachedTheFlashBeforeTheCutStays) {
    int cuts = 0;
    nwp_flash_world_set_power_cut_hook([&] { cuts++; });
    // The cut falls on the third step: program at 0 and erase of 0..1 complete, the program at 8
    // is cut, keeping 2 of its 4 bytes when torn and none when clean.
    nwp_flash_world_cut_power_after(2, GetParam().torn);
    const Bytes zeros(4, 0x00);
    EXPECT_EQ(nwp_flash_program(0, zeros.data(), 4), NwpFlashResult::Ok);
    EXPECT_EQ(nwp_flash_erase(0, 2), NwpFlashResult::Ok);
    EXPECT_EQ(nwp_flash_program(8, zeros.data(), 4), NwpFlashResult::PoweredOff);
    EXPECT_EQ(cuts, 1);
    EXPECT_TRUE(nwp_flash_world_power_is_cut());
    EXPECT_EQ(nwp_flash_program(16, zeros.data(), 4), NwpFlashResult::PoweredOff);
    std::uint8_t byte = 0;
    EXPECT_EQ(nwp_flash_read(0, &byte, 1), NwpFlashResult::PoweredOff);
    // The erase put bytes 0 and 1 back to 0xFF after the first program cleared all four.
    EXPECT_EQ(peek(0, 4), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(peek(8, 4), GetParam().third_step_result);
    EXPECT_EQ(peek(16, 4), Bytes(4, 0xFF));

    // After power-on, commands work again with the flash contents kept.
    nwp_flash_world_power_on();
    EXPECT_EQ(nwp_flash_read(8, &byte, 1), NwpFlashResult::Ok);
    EXPECT_EQ(nwp_flash_program(16, zeros.data(), 4), NwpFlashResult::Ok);
    // The hook captures the local counter, so it is cleared before the test returns.
    nwp_flash_world_set_power_cut_hook({});
}

INSTANTIATE_TEST_SUITE_P(Cases, NwpFlashPowerCut,
                         ::testing::Values(CutCase{"Clean", false, Bytes(4, 0xFF)},
                                           CutCase{"Torn", true, Bytes{0x00, 0x00, 0xFF, 0xFF}}),
                         [](const auto& info) { return info.param.name; });

// Replays every change into a separate buffer and requires it to equal the model's image, showing
// that offsets follow the region layout: nvm3 + 5 lands at key-store size + 5, and 0x4FFE lands at
// 0x4FFE.
TEST_F(NwpFlashTest, EveryChangeReachesThePersistHookAtItsImageOffset) {
    Bytes kept(kNwpFlashImageSize, 0xFF);
    nwp_flash_world_set_persist([&](std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
        std::copy(bytes, bytes + size, kept.begin() + static_cast<std::ptrdiff_t>(offset));
    });
    const Bytes data{1, 2, 3};
    nwp_flash_program(kNwpFlashNvm3Base + 5, data.data(), data.size());
    nwp_flash_program(0x4FFE, data.data(), 2);
    nwp_flash_erase(kNwpFlashNvm3Base + 6, 1);
    nwp_flash_world_set_persist({});
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), Bytes(nwp_flash_world_image(), nwp_flash_world_image() + kNwpFlashImageSize));
    EXPECT_EQ(kept[kNwpFlashKeyStoreSize + 5], 1);
    EXPECT_EQ(kept[kNwpFlashKeyStoreSize + 6], 0xFF);
    EXPECT_EQ(kept[0x4FFF], 2);

    Bytes image(kNwpFlashImageSize, 0x5A);
    // One byte short is refused; the exact size loads, including the private sector.
    EXPECT_FALSE(nwp_flash_world_load_image(image.data(), image.size() - 1));
    EXPECT_TRUE(nwp_flash_world_load_image(image.data(), image.size()));
    EXPECT_EQ(peek(kNwpFlashPrivateBase, 1), Bytes{0x5A});
}

// With the SDK up, a write crossing the key-store end maps OutOfRange to INVALID_PARAMETER, and an
// injected read fault becomes FLASH_FAULT.
TEST(NwpFlashSdk, CommandsFailUntilTheProcessorIsUpAndMapTheModelsResults) {
    nwp_flash_world_reset();
    std::uint8_t buffer[4] = {0, 0, 0, 0};
    nwp_sdk_world_set_up(false);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, buffer), SL_STATUS_NWP_NOT_UP);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, buffer, 4, 0), SL_STATUS_NWP_NOT_UP);
    nwp_sdk_world_set_up(true);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, buffer, 4, 0), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x4FFC, buffer, 8, 0), SL_STATUS_NWP_INVALID_PARAMETER);
    // Null data, length 2 and a final 1 leave bytes 0 and 1 erased, as the read below expects.
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 2, 1), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, buffer), SL_STATUS_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
    nwp_flash_world_fail(NwpFlashOp::Read, 1);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, buffer), SL_STATUS_NWP_FLASH_FAULT);
}

// Runs inside a kernel thread so nwp_flash_spend spins: 100 bytes cost 250 us, and 4097 bytes span
// two sectors, 80 ms.
TEST(NwpFlashTiming, AWaitingThreadSpendsTheCommandsTime) {
    nwp_flash_world_reset();
    KernelSim sim;
    SimTime program_time = 0, erase_time = 0;
    bool done = false;
    sim.spawn("Writer", 10, [&] {
        const Bytes data(100, 0);
        SimTime start = engine_now();
        nwp_flash_program(0, data.data(), data.size());
        program_time = engine_now() - start;
        start = engine_now();
        nwp_flash_erase(0, kNwpFlashSectorSize + 1);
        erase_time = engine_now() - start;
        done = true;
    });
    sim.boot();
    sim.run_for(sim_s(1));
    ASSERT_TRUE(done);
    EXPECT_EQ(program_time, 100 * kNwpFlashProgramTimePerByte);
    EXPECT_EQ(erase_time, 2 * kNwpFlashEraseTimePerSector);
}

}  // namespace
