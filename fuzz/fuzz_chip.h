// A minimal chip for fuzz harnesses of firmware parsers: the kernel and the runtime on
// the simulated CPU, booted once per process, with each input handed to the firmware
// thread "FuzzSrv".
//
// The host is version-locked to this firmware, so a malformed message stopping the chip
// through vorn_check/vorn_assert/vorn_crash is designed behaviour, not a finding. In
// these builds the crash routine is wrapped (-Wl,--wrap): a stop raised on FuzzSrv
// returns to the harness as FuzzChipOutcome::Halted and the next input runs. A stop on
// any other thread, a memory error or a heap block lost by an input that completed is a
// finding: the process aborts, which the fuzzer records.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FuzzChipOutcome { Completed, Halted };

struct FuzzChipHarness {
    // Once, on FuzzSrv, before the first input: allocate the fixture's objects.
    void (*setup)();
    // Per input, on FuzzSrv.
    void (*run)(const std::uint8_t* data, std::size_t size);
};

// Runs one input (from the fuzzer's thread); boots the chip on the first call.
FuzzChipOutcome fuzz_chip_run(const FuzzChipHarness& harness, const std::uint8_t* data, std::size_t size);
