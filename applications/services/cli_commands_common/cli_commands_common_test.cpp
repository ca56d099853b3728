/*
 * Runs the common commands on a simulated chip through a host-style shell session. Each test body
 * runs inside run(), which boots the chip, lets the start-up hook create and publish the registry,
 * opens a session over it with the greeting, and keeps the greeting before calling the body. The
 * simulation runs until the body has finished and closed the session, or until the time limit.
 * Outputs are compared with exact strings: the typed line's echo, the command's output, then
 * kPrompt.
 */
#include "cli_commands_common.h"

#include <regex>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell_test_support.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/vorn_string.h"
#include "core/vorn_test_support.h"
#include "soc/soc_clock.h"
#include "soc/soc_irq.h"
#include "soc/soc_nvic.h"
#include "vorn_hal_interrupt.h"

namespace {

// Every command's output ends with this line break and prompt.
const std::string kPrompt = "\r\n917>: ";

// A host-style session over the system registry that the start-up hook publishes.
class CliCommandsTest : public ::testing::Test {
   protected:
    // The limit is in simulated time; the uptime test passes a much longer one.
    void run(std::function<void(CliShellTestSession&)> body, SimTime limit = sim_s(60)) {
        chip.boot([&] {
            cli_test_log_to_stderr();
            cli_on_system_start();
            registry = static_cast<CliRegistry*>(vorn_record_open("cli"));
            session.open(registry, cli_main_motd);
            greeting = session.read();
            body(session);
            session.close();
            done = true;
        });
        chip.run_until(done, limit);
    }

    bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    VornTestChip chip;
    CliRegistry* registry = nullptr;
    CliShellTestSession session;
    std::string greeting;
    bool done = false;
};

// The greeting must start with the banner up to the manual address, carry the help hint followed
// by the version label, and end with the prompt.
TEST_F(CliCommandsTest, GreetingThenLineBreakAndPrompt) {
    run([&](CliShellTestSession&) {
        EXPECT_EQ(greeting.rfind(
                      "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to ZORV Zoz \x1b[93m917\x1b[97m Command Line "
                      "Interface!\r\nRead the manual: ",
                      0),
                  0u)
            << greeting;
        EXPECT_TRUE(contains(
            greeting, "\r\nRun `help` or `?` to list available commands\r\n\r\n\x1b[0mFirmware version: "));
        EXPECT_EQ(greeting.substr(greeting.size() - kPrompt.size()), kPrompt);
    });
}

// Walks the registry under its lock. Only crypto, device_info and crypto_test have the 4096 stack,
// only device_info is parallel-safe, none has a context, and the names must match the registration
// order exactly.
TEST_F(CliCommandsTest, SystemRegistryHoldsTheTableRowsInOrder) {
    run([&](CliShellTestSession&) {
        std::vector<std::string> words;
        cli_registry_lock(registry);
        CliCommandDict* commands = cli_registry_get_commands(registry);
        for (std::size_t i = 0; i < commands->count; i++) {
            words.push_back(vorn_string_get_cstr(commands->items[i].name));
            const bool big =
                words.back() == "crypto" || words.back() == "device_info" || words.back() == "crypto_test";
            EXPECT_EQ(commands->items[i].command.stack_depth, big ? 4096u : 2048u);
            EXPECT_EQ(commands->items[i].command.flags,
                      words.back() == "device_info" ? CliCommandFlagParallelSafe : CliCommandFlagDefault);
            EXPECT_EQ(commands->items[i].command.context, nullptr);
        }
        cli_registry_unlock(registry);
        EXPECT_EQ(words,
                  (std::vector<std::string>{"device_info", "ble_ibeacon", "ble_usart_echo", "free", "ble_test",
                                            "crypto_test", "ble_per_test", "netstat", "top", "wifi_rf_test",
                                            "crypto", "wifi_calibration", "uptime", "echo", "free_blocks", "log",
                                            "nvm_test", "crash", "wifi_cli_test"}));
    });
}

TEST_F(CliCommandsTest, EchoPrintsItsArgumentsOrAnEmptyLine) {
    run([&](CliShellTestSession& s) {
        // A bare echo gives an empty line, and the double space in "a  b" survives.
        EXPECT_EQ(s.type("echo\r"), "echo\r\n\r\n" + kPrompt);
        EXPECT_EQ(s.type("echo a  b\r"), "echo a  b\r\na  b\r\n" + kPrompt);
    });
}

TEST_F(CliCommandsTest, UptimeShowsDaysHoursMinutesSeconds) {
    run(
        [&](CliShellTestSession& s) {
            // ((25·60+1)·60)·1000 + 1000 = 90061000 ms, that is 1 d 1 h 1 min 1 s, with ticks
            // counted in milliseconds here.
            const std::uint32_t target = ((24 + 1) * 60 + 1) * 60 * 1000 + 1000;  // 1 d 1 h 1 min 1 s
            vorn_delay_ms(target - vorn_get_tick());
            EXPECT_EQ(s.type("uptime\r", 10), "uptime\r\nUptime: 01d 01h 01m 01s" + kPrompt);
        },
        sim_s(100000));
}

TEST_F(CliCommandsTest, FreeShowsHeapFiguresAndAnEmptyPool) {
    run([&](CliShellTestSession& s) {
        const std::string out = s.type("free\r");
        unsigned long free_heap = 0, total = 0, minimum = 0, block = 0;
        // Only the four heap lines are parsed; they must be ordered as minimum ≤ free ≤ total and
        // largest block ≤ free.
        ASSERT_EQ(sscanf(out.c_str(),
                         "free\r\nFree heap size: %lu\r\nTotal heap size: %lu\r\nMinimum heap size: "
                         "%lu\r\nMaximum heap "
                         "block: %lu\r\n",
                         &free_heap, &total, &minimum, &block),
                  4)
            << out;
        EXPECT_GT(total, 0u);
        EXPECT_LE(minimum, free_heap);
        EXPECT_LE(free_heap, total);
        EXPECT_LE(block, free_heap);
        EXPECT_TRUE(contains(out, "\r\nPool free: 0\r\nMaximum pool block: 0\r\n" + kPrompt)) << out;

        const std::string blocks = s.type("free_blocks\r");
        void* address = nullptr;
        unsigned long size = 0;
        // Only the first free-block line is parsed; its size must be nonzero.
        ASSERT_EQ(sscanf(blocks.c_str(), "free_blocks\r\nA %p S %lu\r\n", &address, &size), 2) << blocks;
        EXPECT_GT(size, 0u);
    });
}

// The level help as the log command prints it, each line ended with "\r\n".
const std::vector<std::string> kLogLevelList = {
    "<log> \xe2\x80\x94 start logging using the current level from the system settings\r\n",
    "<log error> \xe2\x80\x94 only critical errors and other important messages\r\n",
    "<log warn> \xe2\x80\x94 non-critical errors and warnings including <log error>\r\n",
    "<log info> \xe2\x80\x94 non-critical information including <log warn>\r\n",
    "<log default> \xe2\x80\x94 the default system log level (equivalent to <log info>)\r\n",
    "<log debug> \xe2\x80\x94 debug information including <log info> (may impact system performance)\r\n",
    "<log trace> \xe2\x80\x94 system traces including <log debug> (may impact system performance)\r\n",
};

// An unknown level prints the list and returns straight to the prompt without streaming.
TEST_F(CliCommandsTest, LogWithAnUnknownLevelListsTheLevelsAndEnds) {
    run([&](CliShellTestSession& s) {
        std::string expected = "log ?\r\n";
        for (const std::string& line : kLogLevelList) expected += line;
        EXPECT_EQ(s.type("log ?\r"), expected + kPrompt);
    });
}

// Sets debug before streaming, so a debug line reaches the session. Ctrl+C brings the prompt back
// and restores info.
TEST_F(CliCommandsTest, LogAtDebugStreamsUntilCtrlCThenRestoresTheLevel) {
    run([&](CliShellTestSession& s) {
        ASSERT_EQ(vorn_log_get_level(), VornLogLevelInfo);
        EXPECT_EQ(s.type("log debug\r"),
                  "log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log "
                  "levels\r\nPress CTRL+C to "
                  "stop...\r\n");
        EXPECT_EQ(vorn_log_get_level(), VornLogLevelDebug);
        VORN_LOG_D("Probe", "streamed %d", 5);
        EXPECT_TRUE(contains(s.read(), "[D][Probe] \x1b[0mstreamed 5\r\n"));
        EXPECT_EQ(s.type("\x03", 150), kPrompt);
        EXPECT_EQ(vorn_log_get_level(), VornLogLevelInfo);

        // Plain "log" streams at the level in force and leaves it alone.
        EXPECT_TRUE(contains(s.type("log\r"), "Current log level: info\r\n"));
        // Plain "log" keeps info in force, so this debug line must not appear.
        VORN_LOG_D("Probe", "hidden");
        VORN_LOG_I("Probe", "shown");
        const std::string streamed = s.read();
        EXPECT_FALSE(contains(streamed, "hidden"));
        EXPECT_TRUE(contains(streamed, "shown"));
        EXPECT_EQ(s.type("\x03", 150), kPrompt);
        EXPECT_EQ(vorn_log_get_level(), VornLogLevelInfo);
        VORN_LOG_I("Probe", "after");
        // Once stopped, the handler is gone and later lines reach nobody.
        EXPECT_EQ(s.read(), "");
    });
}

// The session stops reading while the chip keeps logging: no logging thread waits for
// it, and once the session reads again the stream says how many lines it lost.
TEST_F(CliCommandsTest, LogDropsWhatTheSessionCannotTakeAndThenSaysHowMany) {
    run([&](CliShellTestSession& s) {
        EXPECT_TRUE(contains(s.type("log\r"), "Press CTRL+C to stop...\r\n"));
        // More lines than the pipe can hold while the session is not reading.
        constexpr int kLines = 100;
        const std::uint32_t start = vorn_get_tick();
        for (int i = 0; i < kLines; i++) VORN_LOG_I("Probe", "line %03d", i);
        // An unchanged tick shows that no logging call blocked.
        EXPECT_EQ(vorn_get_tick(), start) << "a logging thread waited for the session";

        // What got through is the first lines, each whole.
        const std::string streamed = s.read();
        int delivered = 0;
        // Counts consecutive lines from 000 present in the stream; the padding matches %03d for
        // values below 100.
        while (contains(streamed, "[I][Probe] \x1b[0mline " + std::string(delivered < 10 ? "00" : "0") +
                                      std::to_string(delivered) + "\r\n"))
            delivered++;
        EXPECT_GT(delivered, 0);
        EXPECT_LT(delivered, kLines);

        VORN_LOG_I("Probe", "after");
        const std::string resumed = s.read();
        // If, say, 30 lines got through, the notice reads "(70 log lines dropped)". It is written
        // ahead of the next line that fits, so it must precede "after".
        const std::string notice = "(" + std::to_string(kLines - delivered) + " log lines dropped)\r\n";
        const std::size_t at = resumed.find(notice);
        ASSERT_NE(at, std::string::npos) << resumed;
        EXPECT_LT(at, resumed.find("[I][Probe] \x1b[0mafter\r\n")) << resumed;
        EXPECT_EQ(s.type("\x03", 150), kPrompt);
    });
}

// Interval 0: one pass, no cursor-home, and the output ends with the four-character erase-below
// before the prompt.
TEST_F(CliCommandsTest, TopWithIntervalZeroPrintsOnePassWithoutMovingHome) {
    run([&](CliShellTestSession& s) {
        const std::string out = s.type("top 0\r");
        EXPECT_EQ(out.rfind("top 0\r\nThreads: ", 0), 0u) << out;
        EXPECT_FALSE(contains(out, "\x1b[1;1H"));
        EXPECT_TRUE(contains(out, "\x1b[0K\r\nHeap: total "));
        EXPECT_TRUE(
            contains(out,
                     "AppID             Name                 State       Prio  Stack start  Stack  Stack "
                     "Min    Heap  %CPU\x1b[0K\r\n"));
        EXPECT_TRUE(contains(out, " CliShell "));
        EXPECT_TRUE(contains(out, " top "));
        EXPECT_EQ(out.substr(out.size() - 4 - kPrompt.size()), "\x1b[0J" + kPrompt);
    });
}

// "x" is not a number, so the default of one second applies. The first pass is immediate and homes
// the cursor, nothing comes for 900 ms, then the next pass arrives within 200 ms, and Ctrl+C is
// seen before the one after.
TEST_F(CliCommandsTest, TopWithAWordForIntervalRefreshesEverySecondUntilCtrlC) {
    run([&](CliShellTestSession& s) {
        const std::string first = s.type("top x\r", 10);
        EXPECT_EQ(first.rfind("top x\r\n\x1b[1;1HThreads: ", 0), 0u) << first;
        EXPECT_EQ(s.read(900), "");
        EXPECT_EQ(s.read(200).rfind("\x1b[1;1HThreads: ", 0), 0u);
        pipe_send(s.alice, "\x03", 1);
        EXPECT_TRUE(contains(s.read(1100), kPrompt));
    });
}

// A timer interrupt every millisecond whose handler busy-waits a quarter of it.
void quarter_millisecond_isr(void*) {
    // 250 µs busy in every 1 ms period should show as a 25% ISR share.
    vorn_delay_us(250);
}

void raise_timer0_every_ms() {
    engine_schedule_after(sim_ms(1), [] {
        raise_timer0_every_ms();  // first: the handler runs at once and takes a quarter of the period
        soc_nvic_set_pending(kSocIrqTimer0);
    });
}

TEST_F(CliCommandsTest, TopShowsTheShareOfTimeHandlersSpendBusy) {
    run([&](CliShellTestSession& s) {
        soc_cycle_counter_enable(true);
        vorn_hal_interrupt_set_isr(VornHalInterruptIdTimer0, quarter_millisecond_isr, nullptr);
        {
            EngineHostScope host;
            raise_timer0_every_ms();
        }
        s.type("top x\r", 10);
        const std::string second = s.read(1100);  // the share over the second between two passes
        pipe_send(s.alice, "\x03", 1);
        s.read(1100);

        EngineHostScope host;
        std::smatch share;
        ASSERT_TRUE(std::regex_search(second, share, std::regex("ISR Time: ([0-9.]+)%"))) << second;
        // The share must read 25% within 0.2 points.
        EXPECT_NEAR(std::stod(share[1]), 25.0, 0.2) << second;
    });
}

// Stray keys ahead of Ctrl+C are all read in one check, so top still stops at its next refresh.
TEST_F(CliCommandsTest, TopStopsAtTheNextRefreshOnCtrlCTypedAfterOtherKeys) {
    run([&](CliShellTestSession& s) {
        s.type("top\r", 10);
        pipe_send(s.alice, "q  jk\x03", 6);
        EXPECT_TRUE(contains(s.read(1100), kPrompt));
    });
}

}  // namespace
