// Host shell sessions over the Cli channel, with the host library on USART0: greeting and
// prompt, output in Data messages of at most 63 bytes, "exit" and a fresh Spawn, a lost
// link, empty and malformed messages, and a host that keeps spawning while a session
// takes seconds to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/state.h"
#include "core/thread_list.h"
#include "host_cli_session.h"
#include "intercom.h"
#include "system_chip.h"

namespace {

using zoz::host::HostCliDisconnected;
using zoz::host::HostCliMessage;
using zoz::host::HostCliOutput;

constexpr std::string_view kGreetingStart = "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to ZORV Zoz ";
constexpr std::string_view kPrompt = "\r\n917>: ";
constexpr std::size_t kBurstSize = 100;

std::vector<std::uint8_t> burst_bytes() {
    std::vector<std::uint8_t> data(kBurstSize);
    for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<std::uint8_t>('A' + i % 26);
    return data;
}

// Prints 100 bytes in one write, with quiet time around it so nothing else shares its messages.
void burst_command(PipeSide* pipe, VornString* args, void* context) {
    vorn_delay_ms(20);
    const std::vector<std::uint8_t> data = [] {
        EngineHostScope host;
        return burst_bytes();
    }();
    pipe_send(pipe, data.data(), data.size());
    vorn_delay_ms(20);
}

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class CliIntercomSession : public ::testing::Test {
   protected:
    struct Received {
        std::vector<std::uint8_t> payload;
        bool is_data() const { return !payload.empty() && (payload[0] >> 6) == 2; }
        bool is_disconnect() const { return payload == std::vector<std::uint8_t>{0x40}; }
    };

    void SetUp() override {
        chip.host.open_channel(IntercomChannelIdCli, [this](std::span<const std::uint8_t> payload) {
            received.push_back({{payload.begin(), payload.end()}});
        });
    }

    // Boots with a test service that adds the burst command and can fake a lost link.
    void boot() {
        chip.boot([this] {
            auto* registry = static_cast<CliRegistry*>(vorn_record_open("cli"));
            cli_registry_add_command(registry, "burst", 0, burst_command, nullptr);
            auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
            while (!lose_sync.load()) {
                if (chatty.load()) {
                    VORN_LOG_I("Chatty", "still talking at %lu", static_cast<unsigned long>(vorn_get_tick()));
                    vorn_delay_ms(3);
                } else {
                    vorn_delay_ms(1);
                }
            }
            auto* status = static_cast<IntercomStatus*>(vorn_state_acquire(intercom_get_state(intercom)));
            *status = IntercomStatusErrorSync;
            vorn_state_release(intercom_get_state(intercom));
            vorn_delay_ms(500);
            VornThreadList* list = vorn_thread_list_alloc();
            vorn_thread_enumerate(list);
            for (std::size_t i = 0; i < vorn_thread_list_size(list); i++) {
                EngineHostScope host;
                threads_after_loss.push_back(vorn_thread_list_get_at(list, i)->name);
            }
            vorn_thread_list_free(list);
            threads_listed = true;
        });
    }

    void send(const HostCliMessage& message) {
        engine_post([this, message] { chip.host.send(IntercomChannelIdCli, message); });
    }
    void type(std::string_view keys) {
        for (const auto& message :
             zoz::host::host_cli_data_messages(std::vector<std::uint8_t>(keys.begin(), keys.end())))
            send(message);
    }

    // Everything the shell printed, from every Data message so far.
    std::string output() const {
        std::string out;
        for (const auto& message : received)
            if (message.is_data()) out.append(message.payload.begin() + 1, message.payload.end());
        return out;
    }
    std::size_t disconnects() const {
        return static_cast<std::size_t>(std::count_if(received.begin(), received.end(),
                                                      [](const Received& r) { return r.is_disconnect(); }));
    }

    void run_until(const std::function<bool()>& predicate, SimTime limit = sim_s(5)) {
        ASSERT_EQ(chip.run_until(predicate, limit), EngineRunResult::PredicateHeld)
            << engine_halt_message() << "\noutput:\n"
            << output() << "\nlog:\n"
            << chip.log();
    }
    void run_until_prompts(std::size_t prompts) {
        run_until([&] { return count(output(), kPrompt) >= prompts; });
    }
    void spawn_and_wait_for_prompt() {
        run_until([&] { return chip.host.link().channel_open_on_chip(IntercomChannelIdCli); });
        send(zoz::host::host_cli_spawn_message());
        run_until_prompts(count(output(), kPrompt) + 1);
    }

    SystemChip chip;
    std::vector<Received> received;
    std::atomic<bool> lose_sync{false};
    // The test service logs a line every few milliseconds while set.
    std::atomic<bool> chatty{false};
    std::vector<std::string> threads_after_loss;
    bool threads_listed = false;
};

TEST_F(CliIntercomSession, SpawnShowsTheGreetingThenThePrompt) {
    boot();
    spawn_and_wait_for_prompt();

    const std::string out = output();
    EXPECT_EQ(out.rfind(kGreetingStart, 0), 0u) << out;
    EXPECT_NE(out.find("Run `help` or `?` to list available commands\r\n\r\n\x1b[0m"), std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with(kPrompt)) << out;
    for (const auto& message : received) {
        ASSERT_TRUE(message.is_data());
        EXPECT_GE(message.payload.size(), 2u);
        EXPECT_LE(message.payload.size(), 64u);
        EXPECT_EQ(message.payload[0] & 0x3F, message.payload.size() - 1);
    }
    EXPECT_TRUE(chip.log_has("ProtocolSpawn"));
}

TEST_F(CliIntercomSession, HundredBytesOfOutputLeaveAsDataMessagesOf63And37) {
    boot();
    spawn_and_wait_for_prompt();
    type("burst\r");
    run_until_prompts(2);

    const std::vector<std::uint8_t> data = burst_bytes();
    const auto first = std::find_if(received.begin(), received.end(), [&](const Received& r) {
        return r.payload.size() > 1 && r.payload[1] == data[0] && r.payload.size() > 10;
    });
    ASSERT_NE(first, received.end()) << output();
    ASSERT_LT(first + 1, received.end());
    EXPECT_EQ(first->payload[0], 0x80 | 63);
    EXPECT_EQ((first + 1)->payload[0], 0x80 | 37);
    std::vector<std::uint8_t> joined(first->payload.begin() + 1, first->payload.end());
    joined.insert(joined.end(), (first + 1)->payload.begin() + 1, (first + 1)->payload.end());
    EXPECT_EQ(joined, data);
}

TEST_F(CliIntercomSession, ExitEndsTheSessionAndANewSpawnStartsAFreshOne) {
    boot();
    spawn_and_wait_for_prompt();
    type("echo first\r");
    run_until_prompts(2);
    type("exit\r");
    run_until([&] { return disconnects() == 1; });
    EXPECT_TRUE(received.back().is_disconnect());

    const std::size_t before = output().size();
    send(zoz::host::host_cli_spawn_message());
    run_until_prompts(3);
    const std::string fresh = output().substr(before);
    EXPECT_EQ(fresh.rfind(kGreetingStart, 0), 0u) << fresh;
    // A fresh shell: the history of the first one is gone.
    type("\x1b[A");
    chip.run_for(sim_ms(100));
    EXPECT_EQ(output().substr(before).find("echo first"), std::string::npos) << output();
    type("echo second\r");
    run_until([&] { return output().find("second\r\n") != std::string::npos; });
    EXPECT_EQ(disconnects(), 1u);
}

TEST_F(CliIntercomSession, LostSyncTearsTheSessionDownWithoutAHostDisconnect) {
    boot();
    spawn_and_wait_for_prompt();
    lose_sync = true;
    run_until([&] { return threads_listed; });

    EXPECT_TRUE(chip.log_has("[CliIntercom] \x1b[0mIntercom lost sync, signaling death")) << chip.log();
    EXPECT_FALSE(chip.log_has("ProtocolDisconnect"));
    EXPECT_NE(std::find(threads_after_loss.begin(), threads_after_loss.end(), "CliIntercomSrv"),
              threads_after_loss.end());
    for (const char* gone : {"CliShell", "CliIntercomTx"}) {
        EXPECT_EQ(std::find(threads_after_loss.begin(), threads_after_loss.end(), gone),
                  threads_after_loss.end())
            << gone;
    }
}

TEST_F(CliIntercomSession, EmptyDataMessageChangesNothing) {
    boot();
    spawn_and_wait_for_prompt();
    const std::size_t before = output().size();
    send({0x80});
    ASSERT_EQ(chip.run_for(sim_ms(200)), EngineRunResult::LimitReached) << engine_halt_message();
    EXPECT_EQ(output().size(), before);

    type("echo still here\r");
    run_until([&] { return output().find("still here\r\n") != std::string::npos; });
    EXPECT_EQ(disconnects(), 0u);
}

// Keystrokes without a session wait for the next one, up to the room they have; the
// rest is dropped instead of stalling the receive thread that serves every channel.
TEST_F(CliIntercomSession, ShellInputWithoutASessionIsBoundedAndTheLinkKeepsReceiving) {
    boot();
    run_until([&] { return chip.host.link().channel_open_on_chip(IntercomChannelIdCli); });
    type(std::string(5000, 'x'));
    ASSERT_EQ(chip.run_for(sim_ms(500)), EngineRunResult::LimitReached) << engine_halt_message();
    EXPECT_TRUE(chip.log_has("[CliIntercom] \x1b[0mNo session and no room: dropped ")) << chip.log();

    send(zoz::host::host_cli_spawn_message());
    run_until([&] { return output().find(kGreetingStart) != std::string::npos; });
}

// "log" streams into a session whose host then stops reading while the chip keeps
// logging: the session's log handler must not hold up the log, so the transmit watchdog
// still reports the stuck link on time and the chip keeps logging.
TEST_F(CliIntercomSession, LogToAHostThatStopsReadingEndsWithTheTransmitWatchdog) {
    boot();
    spawn_and_wait_for_prompt();
    type("log\r");
    run_until([&] { return output().find("Press CTRL+C to stop...\r\n") != std::string::npos; });
    chatty = true;
    run_until([&] { return count(output(), "still talking") >= 10; });

    const auto stopped_at = static_cast<std::uint32_t>(engine_now() / sim_ms(1));
    engine_post([this] { chip.host.set_reading(false); });
    run_until([&] { return chip.log_has("Other side is not responding"); });
    const auto failed = chip.log_tick("Other side is not responding");
    ASSERT_TRUE(failed);
    // The stuck frame left at most one log line's time after the host stopped, and the
    // watchdog allows it 1000 ms.
    EXPECT_LE(*failed, stopped_at + 1010) << chip.log();

    // Logging goes on after the link failed: nothing is wedged behind the session.
    const std::size_t before = count(chip.log(), "still talking");
    ASSERT_EQ(chip.run_for(sim_ms(200)), EngineRunResult::LimitReached) << engine_halt_message();
    EXPECT_GT(count(chip.log(), "still talking"), before + 10);
}

// A session busy for seconds ("top" sleeps between screens) keeps the service in its
// tear-down while the host sends more Spawns and Disconnects than the queue holds.
TEST_F(CliIntercomSession, HostThatKeepsSpawningDuringASlowTearDownGetsOneFreshSession) {
    boot();
    spawn_and_wait_for_prompt();
    type("top 3000\r");
    run_until([&] { return output().find("Threads: ") != std::string::npos; });
    send(zoz::host::host_cli_disconnect_message());
    for (int i = 0; i < 4; i++) {
        send(zoz::host::host_cli_spawn_message());
        send(zoz::host::host_cli_disconnect_message());
    }
    send(zoz::host::host_cli_spawn_message());
    ASSERT_EQ(chip.run_for(sim_ms(500)), EngineRunResult::LimitReached) << engine_halt_message();
    EXPECT_TRUE(chip.log_has("Event queue full")) << chip.log();

    // Whatever was dropped, the last word was Spawn: a session with its prompt.
    run_until([&] { return output().ends_with(kPrompt) && chip.log_has("Event queue full"); }, sim_s(10));
    ASSERT_EQ(chip.run_for(sim_ms(200)), EngineRunResult::LimitReached) << engine_halt_message();
    const std::size_t before = disconnects();
    type("echo alive\r");
    run_until([&] { return output().ends_with(std::string("alive\r\n") + std::string(kPrompt)); });
    EXPECT_EQ(disconnects(), before);
    EXPECT_FALSE(received.back().is_disconnect());
}

// Malformed messages from the host are broken invariants.
struct MalformedMessage {
    const char* name;
    HostCliMessage message;
};

void PrintTo(const MalformedMessage& m, std::ostream* out) {
    *out << m.name;
}

class CliIntercomMalformed : public CliIntercomSession,
                             public ::testing::WithParamInterface<MalformedMessage> {};

TEST_P(CliIntercomMalformed, StopsTheChip) {
    boot();
    spawn_and_wait_for_prompt();
    send(GetParam().message);
    EXPECT_EQ(chip.run_for(sim_s(1)), EngineRunResult::Halted) << chip.log();
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
}

const MalformedMessage kMalformedMessages[] = {
    {"DisconnectWithAPayload", {0x41, 'x'}},
    {"SpawnWithAPayload", {0x01, 'x'}},
    {"ShorterThanAnnounced", {0x85, 'a', 'b'}},
    {"LongerThanAnnounced", {0x80, 'a'}},
    {"TypeThree", {0xC0}},
};

INSTANTIATE_TEST_SUITE_P(Messages, CliIntercomMalformed, ::testing::ValuesIn(kMalformedMessages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
