/*
 * Exercises the record directory in a simulated chip. Openers that call before create block and
 * then all receive the pointer, a null pointer still counts as created, and each misuse halts.
 * Trace lines carry the tick at which they were written.
 */
#include "core/record.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "vorn_test_support.h"

namespace {

using Trace = std::vector<std::string>;

// Appends the line, then "@", then the current tick, e.g. "create@20".
void note_at(VornTestChip& chip, const std::string& line) {
    EngineHostScope host;
    chip.sim.trace.push_back(line + "@" + std::to_string(vorn_get_tick()));
}

TEST(Record, OpenersWaitUntilCreateAndAllGetThePointer) {
    VornTestChip chip;
    int instance = 0;
    void* opened[2] = {};
    bool done = false;
    for (int i = 0; i < 2; i++) {
        // Two opener tasks at priority 17 call open while the boot task is still in its 20-tick
        // delay, so they block in the wait.
        chip.sim.spawn("Opener" + std::to_string(i), 17, [&, i] {
            opened[i] = vorn_record_open("svc");
            note_at(chip, "opened" + std::to_string(i));
            vorn_record_close("svc");
        });
    }
    chip.boot([&] {
        vorn_delay_tick(20);
        note_at(chip, "create");
        // Written "svc" elsewhere: names match by content, not by address.
        const std::string name = "svc";
        // Static so the name outlives the system, as create requires. Its address differs from the
        // literal that is later passed to open.
        static char copy[4];
        std::snprintf(copy, sizeof copy, "%s", name.c_str());
        vorn_record_create(copy, &instance);
        EXPECT_EQ(vorn_record_open("svc"), &instance);  // a later opener passes at once
        vorn_record_close("svc");
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(opened[0], &instance);
    EXPECT_EQ(opened[1], &instance);
    // Both openers wake at tick 20, the tick create ran, and only after it.
    EXPECT_EQ(chip.sim.trace, (Trace{"create@20", "opened0@20", "opened1@20"}));
}

TEST(Record, NullDataStillMeansTheRecordExists) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        vorn_record_create("network", nullptr);
        const std::uint32_t before = vorn_get_tick();
        // Open returns at once and the tick is unchanged, so a null pointer still set the exists
        // bit.
        EXPECT_EQ(vorn_record_open("network"), nullptr);
        EXPECT_EQ(vorn_get_tick(), before);
        done = true;
    });
    chip.run_until(done);
}

TEST(Record, MisuseHalts) {
    struct Case {
        const char* name;
        void (*misuse)();
    };
    static int data = 0;
    const Case cases[] = {
        {"create twice", [] { vorn_record_create("x", &data), vorn_record_create("x", &data); }},
        {"create a null record twice",
         [] { vorn_record_create("x", nullptr), vorn_record_create("x", nullptr); }},
        {"close an unknown name", [] { vorn_record_close("unknown"); }},
        {"create without a name", [] { vorn_record_create(nullptr, &data); }},
    };
    // One power-on per process: each case runs in a child of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child boots, runs the misuse, and exits 0 only if the engine halted within one
        // simulated second with a vorn_check failure.
        EXPECT_EXIT(
            {
                VornTestChip chip;
                chip.boot([&] { c.misuse(); });
                const bool halted = chip.sim.run_for(sim_s(1)) == EngineRunResult::Halted &&
                                    engine_halt_message().find("vorn_check failed") != std::string::npos;
                std::_Exit(halted ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
