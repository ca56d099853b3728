// The host link under a host that sends frames back to back while the chip's receive thread
// is busy in a channel's callback: between frames the µDMA is not armed, so bytes gather in
// USART0's receive FIFO and only RTS flow control keeps them from overrunning it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "intercom_status.h"
#include "system_chip.h"

namespace {

using HostFrame = zoz::host::IntercomFrame;

constexpr IntercomChannelId kTestChannel = IntercomChannelIdDebug;
constexpr std::size_t kFrames = 12;
// Chosen: what one 100-character line on the 230400-baud log UART keeps a thread busy for.
constexpr std::uint32_t kBusyUs = 4400;

std::vector<std::uint8_t> payload(std::size_t index) {
    std::vector<std::uint8_t> data(1000 - index);
    for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<std::uint8_t>(i * 13 + index);
    return data;
}

struct HostCase {
    const char* name;
    unsigned skid;
    bool ignores_rts;
};

void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.name;
}

struct Delivered {
    std::vector<std::vector<std::uint8_t>> payloads;
    SimTime last = 0;
};

class IntercomFlowControl : public ::testing::TestWithParam<HostCase> {
   protected:
    SystemChip chip;
    IntercomStatusLog status;
    Delivered delivered;
};

TEST_P(IntercomFlowControl, BackToBackFramesSurviveABusyReceiveThreadOnlyWhileTheHostHonoursRts) {
    const HostCase& c = GetParam();
    chip.host.open_channel(kTestChannel);
    chip.boot([&] {
        intercom_channel_open(
            status.subscribe(), kTestChannel,
            [](const std::uint8_t* data, std::size_t size, void* context) {
                auto* delivered = static_cast<Delivered*>(context);
                {
                    EngineHostScope host;
                    delivered->payloads.emplace_back(data, data + size);
                    delivered->last = engine_now();
                }
                vorn_delay_us(kBusyUs);
            },
            &delivered);
    });
    ASSERT_EQ(chip.run_until([&] { return chip.host.link().channel_open_on_chip(kTestChannel); }, sim_s(1)),
              EngineRunResult::PredicateHeld);
    engine_post([&] {
        soc_uart_world_set_skid(SocUartIdUsart0, c.skid);
        soc_uart_world_set_ignore_rts(SocUartIdUsart0, c.ignores_rts);
        for (std::size_t i = 0; i < kFrames; i++) chip.host.send(kTestChannel, payload(i));
    });
    const SimTime start = engine_now();
    ASSERT_EQ(chip.run_for(sim_s(1)), EngineRunResult::LimitReached) << engine_halt_message() << chip.log();

    if (c.ignores_rts) {
        // Bytes lost mid-frame leave the receiver waiting for the rest of a frame that never comes.
        EXPECT_GT(soc_uart_world_overruns(SocUartIdUsart0), 0u);
        EXPECT_LT(delivered.payloads.size(), kFrames);
        return;
    }
    EXPECT_EQ(soc_uart_world_overruns(SocUartIdUsart0), 0u);
    ASSERT_EQ(delivered.payloads.size(), kFrames) << chip.log();
    for (std::size_t i = 0; i < kFrames; i++) EXPECT_EQ(delivered.payloads[i], payload(i)) << "frame " << i;
    EXPECT_EQ(status.statuses, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk}));
    // The host was held: on the wire alone the frames take under 12 ms.
    EXPECT_GE(delivered.last - start, (kFrames - 1) * sim_us(kBusyUs));
}

INSTANTIATE_TEST_SUITE_P(Hosts, IntercomFlowControl,
                         ::testing::Values(HostCase{"SkidOfOneCharacter", 1, false},
                                           HostCase{"SkidOfTwoCharacters", 2, false},
                                           HostCase{"IgnoringRts", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
