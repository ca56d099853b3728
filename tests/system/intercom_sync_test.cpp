// Synchronisation of the host link at power-on: presence on CTS, the control-string echo
// and their shared 2000 ms budget, against scripted hosts and the host library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "intercom_status.h"
#include "system_chip.h"

namespace {

using zoz::host::HostLinkDirection;

// Cuts a time down to whole milliseconds; for example, 12.7 ms becomes 12 ms.
SimTime floor_ms(SimTime time) {
    return time / sim_ms(1) * sim_ms(1);
}

// A host that holds CTS by a script and echoes the control string, nothing more.
class ScriptedHost : public SocUartPeer {
   public:
    // At 0, CTS falls as soon as the port comes up. At kSimTimeNever it never falls.
    SimTime present_after = 0;  // CTS falls this long after the chip's USART0 comes up
    SimTime echo_delay = 0;
    bool noise = false;  // one stray byte before every echo
    // CTS high during [from, to) relative to the millisecond the port came up.
    SimTime absent_from = kSimTimeNever;
    SimTime absent_to = kSimTimeNever;

    // Stays at kSimTimeNever until the chip first raises RTS.
    SimTime port_up = kSimTimeNever;
    std::vector<std::pair<SimTime, std::uint8_t>> received;

    void soc_uart_peer_on_rts(bool ready) override {
        EngineHostScope host;
        // Only the first ready edge starts the script. Later RTS changes, such as flow control
        // during frames, do not restart it.
        if (!ready || port_up != kSimTimeNever) return;
        port_up = engine_now();
        if (present_after != kSimTimeNever) set_cts_at(port_up + present_after, true);
        if (absent_from != kSimTimeNever) {
            // The absence window counts from the whole millisecond the port came up, while
            // present_after counts from the exact time.
            set_cts_at(floor_ms(port_up) + absent_from, false);
            set_cts_at(floor_ms(port_up) + absent_to, true);
        }
    }

    void soc_uart_peer_on_byte(std::uint8_t byte) override {
        EngineHostScope host;
        received.emplace_back(engine_now(), byte);
        // Only as many bytes as the git hash has characters are echoed; bytes after that are
        // frames.
        if (received.size() > std::strlen(version_get()->git_hash)) return;  // frames follow: not echoed
        engine_schedule_after(echo_delay, [this, byte] {
            std::vector<std::uint8_t> bytes;
            // XOR with 0x55 makes the stray byte always differ from the byte it comes before.
            if (noise) bytes.push_back(static_cast<std::uint8_t>(byte ^ 0x55));
            bytes.push_back(byte);
            soc_uart_world_send(SocUartIdUsart0, bytes.data(), bytes.size());
        });
    }

   private:
    void set_cts_at(SimTime time, bool ready) {
        // A time that is now or already past is applied at once, because it cannot be scheduled.
        if (time <= engine_now()) {
            soc_uart_world_set_ready(SocUartIdUsart0, ready);
            return;
        }
        engine_schedule_at(time, [ready] { soc_uart_world_set_ready(SocUartIdUsart0, ready); });
    }
};

class IntercomSync : public ::testing::Test {
   protected:
    void boot_scripted() {
        // The scripted host must be attached before boot, so it sees the chip's first RTS edge.
        soc_uart_world_attach(SocUartIdUsart0, &scripted);
        chip.boot([this] { status.subscribe(); }, false);
    }

    // The time the port came up, in whole milliseconds, the unit the log ticks are compared in.
    std::uint32_t start_tick() const { return static_cast<std::uint32_t>(scripted.port_up / sim_ms(1)); }

    void expect_failure_report() {
        const std::string sync_failed = "Failed to sync with the other side";
        const std::string suspended = "Unrecoverable error encountered. Suspending service...";
        ASSERT_TRUE(chip.log_has(sync_failed)) << chip.log();
        EXPECT_LT(chip.log().find(sync_failed), chip.log().find(suspended));
        EXPECT_EQ(status.statuses,
                  (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusErrorSync}));
    }

    SystemChip chip;
    ScriptedHost scripted;
    IntercomStatusLog status;
};

TEST_F(IntercomSync, OneAbsentSampleTakesOneBackFromThePresenceCounter) {
    // Samples at the port's first millisecond and every 2 ms after: low for 9, high for
    // the 10th, then low until the counter reaches 10 at the 12th.
    scripted.absent_from = sim_ms(17);
    scripted.absent_to = sim_ms(19);
    boot_scripted();
    ASSERT_EQ(chip.run_for(sim_s(3)), EngineRunResult::LimitReached) << engine_halt_message();

    ASSERT_FALSE(scripted.received.empty());
    // Samples fall at 0, 2, ... ms. The window [17, 19) catches only the 10th sample, at 18 ms, so
    // the count reaches 10 at the 12th sample, at 22 ms.
    const SimTime present = floor_ms(scripted.port_up) + sim_ms(22);
    EXPECT_GE(scripted.received.front().first, present);
    EXPECT_LT(scripted.received.front().first, present + sim_us(2));
    EXPECT_EQ(status.statuses, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk}));
}

TEST_F(IntercomSync, CtsThatStaysHighFailsAfter2000Ms) {
    scripted.present_after = kSimTimeNever;
    boot_scripted();
    ASSERT_EQ(chip.run_for(sim_s(3)), EngineRunResult::LimitReached) << engine_halt_message();

    // CTS never falls, so the chip gives up exactly 2000 ticks after the port came up, without
    // sending a byte.
    EXPECT_EQ(chip.log_tick("No presence signal from the other side"), start_tick() + 2000) << chip.log();
    EXPECT_TRUE(scripted.received.empty());
    expect_failure_report();
}

TEST_F(IntercomSync, NoiseBeforeTheEchoedByteIsSkipped) {
    scripted.noise = true;
    boot_scripted();
    ASSERT_EQ(chip.run_for(sim_s(3)), EngineRunResult::LimitReached) << engine_halt_message();

    EXPECT_EQ(status.statuses, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk}))
        << chip.log();
}

struct BudgetCase {
    const char* name;
    SimTime present_after;
    // The total echo delay is spread evenly over the bytes of the control string.
    SimTime handshake_time;  // the host's echo delays in all
    bool synchronised;
};

void PrintTo(const BudgetCase& c, std::ostream* out) {
    *out << c.name;
}

class IntercomSyncBudget : public IntercomSync, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(IntercomSyncBudget, PresenceAndHandshakeShareTheBudget) {
    const BudgetCase& c = GetParam();
    scripted.present_after = c.present_after;
    scripted.echo_delay = c.handshake_time / std::strlen(version_get()->git_hash);
    boot_scripted();
    ASSERT_EQ(chip.run_for(sim_s(3)), EngineRunResult::LimitReached) << engine_halt_message();

    if (c.synchronised) {
        EXPECT_EQ(status.statuses, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk}))
            << chip.log();
        return;
    }
    const auto failed = chip.log_tick("Handshake failure, possible version mismatch");
    ASSERT_TRUE(failed) << chip.log();
    // The failure lands at tick 1999 or 2000 after the port came up, inside the shared budget.
    EXPECT_LE(*failed, start_tick() + 2000);
    EXPECT_GE(*failed, start_tick() + 2000 - 1);
    expect_failure_report();
}

// Presence plus handshake against 2000 ms: 1500 + 0 fits, 1500 + 700 = 2200 does not, and 1000 +
// 700 = 1700 fits.
INSTANTIATE_TEST_SUITE_P(Cases, IntercomSyncBudget,
                         ::testing::Values(BudgetCase{"PromptHostAt1500Ms", sim_ms(1500), 0, true},
                                           BudgetCase{"SlowHostAt1500Ms", sim_ms(1500), sim_ms(700), false},
                                           BudgetCase{"SlowHostAt1000Ms", sim_ms(1000), sim_ms(700), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntercomSyncHost, HostFromAnotherRevisionFailsWithin2000Ms) {
    // The host library is given a revision string that differs from the chip's, so its echo cannot
    // match.
    SystemChip chip(system_host_config("zzzzzzz"));
    IntercomStatusLog status;
    chip.boot([&] { status.subscribe(); });
    ASSERT_EQ(chip.run_for(sim_s(3)), EngineRunResult::LimitReached) << engine_halt_message();

    // The budget counts from the chip's first RTS edge as the host library recorded it.
    const auto start = static_cast<std::uint32_t>(chip.host.rts_first_ready() / sim_ms(1));
    const auto failed = chip.log_tick("Handshake failure, possible version mismatch");
    ASSERT_TRUE(failed) << chip.log();
    EXPECT_LE(*failed, start + 2000);
    EXPECT_TRUE(chip.log_has("Failed to sync with the other side"));
    EXPECT_TRUE(chip.log_has("Unrecoverable error encountered. Suspending service..."));
    EXPECT_EQ(status.statuses, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusErrorSync}));
    // Sync never completes, so the chip sends no frames at all.
    EXPECT_TRUE(chip.frames(HostLinkDirection::FromChip).empty());
}

}  // namespace
