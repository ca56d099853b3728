#include "soc/soc_udma.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_irq.h"
#include "soc/soc_uart.h"

namespace {

void idle_forever() {
    engine_advance(kSimTimeNever);
}

constexpr std::uint32_t kDivisor11M25 = 4ull * kSocCoreClockHz / 11250000;

struct RecordingPeer : SocUartPeer {
    std::vector<std::uint8_t> bytes;
    SimTime last = 0;
    void soc_uart_peer_on_byte(std::uint8_t byte) override {
        bytes.push_back(byte);
        last = engine_now();
    }
};

struct Completion {
    int channel;
    SimTime time;
};
std::vector<Completion> g_completions;

void record_udma_isr(void*) {
    const std::uint32_t done = soc_udma_done_status();
    for (int channel = 0; channel < kSocUdmaChannelCount; channel++) {
        if ((done & (1u << channel)) != 0) g_completions.push_back({channel, engine_now()});
    }
    soc_udma_done_clear(done);
}

class SocUdmaTest : public ::testing::Test {
   protected:
    void SetUp() override {
        engine_power_on(idle_forever);
        engine_irq_set_handler(kSocIrqUdma0, record_udma_isr, nullptr);
        engine_irq_set_priority(kSocIrqUdma0, 10);
        engine_irq_enable(kSocIrqUdma0);
        soc_udma_controller_enable(true);
        soc_uart_world_attach(SocUartIdUsart0, &peer);
        soc_uart_enable(SocUartIdUsart0);
        soc_uart_set_divisor(SocUartIdUsart0, kDivisor11M25);
        soc_uart_set_auto_flow_control(SocUartIdUsart0, true);
        // The deepest trigger: the FIFO keeps what these cases leave in it.
        soc_uart_set_rx_trigger(SocUartIdUsart0, SocUartRxTriggerTwoLessThanFull);
    }
    void TearDown() override { soc_uart_world_attach(SocUartIdUsart0, nullptr); }

    void start_rx(std::uint8_t* buffer, std::uint32_t size) {
        SocUdmaDescriptor d;
        d.src_end = soc_uart_data_register(SocUartIdUsart0);
        d.dst_end = reinterpret_cast<std::uintptr_t>(buffer) + size - 1;
        d.control = soc_udma_control_word(SocUdmaCycleBasic, size, 0, kSocUdmaIncrementNone, 0, 0);
        soc_udma_write_descriptor(kSocUdmaChannelUsart0Rx, d);
        soc_udma_channel_enable(kSocUdmaChannelUsart0Rx);
    }

    void start_tx(const std::uint8_t* data, std::uint32_t size) {
        SocUdmaDescriptor d;
        d.src_end = reinterpret_cast<std::uintptr_t>(data) + size - 1;
        d.dst_end = soc_uart_data_register(SocUartIdUsart0);
        d.control = soc_udma_control_word(SocUdmaCycleBasic, size, 0, 0, 0, kSocUdmaIncrementNone);
        soc_udma_write_descriptor(kSocUdmaChannelUsart0Tx, d);
        soc_udma_channel_enable(kSocUdmaChannelUsart0Tx);
    }

    RecordingPeer peer;
};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; i++) data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

TEST_F(SocUdmaTest, ReceiveCompletesAfterExactlyNBytesAndLeavesTheNextInTheFifo) {
    const std::vector<std::uint8_t> sent = pattern(1024 + 5, 3);
    std::vector<std::uint8_t> frame(1024 + 1, 0xEE);  // one guard byte after the frame
    start_rx(frame.data(), 1024);
    soc_uart_world_send(SocUartIdUsart0, sent.data(), sent.size());

    ASSERT_EQ(engine_run_for(sim_ms(2)), EngineRunResult::LimitReached);
    ASSERT_EQ(g_completions.size(), 1u);
    EXPECT_EQ(g_completions[0].channel, kSocUdmaChannelUsart0Rx);
    EXPECT_EQ(g_completions[0].time, 910222u);  // 1024 × 888.9 ns
    EXPECT_FALSE(soc_udma_channel_is_enabled(kSocUdmaChannelUsart0Rx));
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 1024, sent.begin()));
    EXPECT_EQ(frame[1024], 0xEE);
    std::vector<std::uint8_t> rest;
    while (soc_uart_rx_is_ready(SocUartIdUsart0)) rest.push_back(soc_uart_read(SocUartIdUsart0));
    EXPECT_EQ(rest, std::vector<std::uint8_t>(sent.begin() + 1024, sent.end()));
}

TEST_F(SocUdmaTest, BytesWaitingInTheFifoStartTheNextReceiveAtOnce) {
    const std::vector<std::uint8_t> sent = pattern(40, 9);
    soc_uart_world_send(SocUartIdUsart0, sent.data(), sent.size());
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_FALSE(soc_uart_world_rts_ready(SocUartIdUsart0));  // the FIFO at its trigger held the peer back

    std::vector<std::uint8_t> first(10), second(30);
    start_rx(first.data(), 10);  // satisfied from the FIFO without waiting
    ASSERT_EQ(engine_run_for(sim_ns(1)), EngineRunResult::LimitReached);
    ASSERT_EQ(g_completions.size(), 1u);
    start_rx(second.data(), 30);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    ASSERT_EQ(g_completions.size(), 2u);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, sent);
}

TEST_F(SocUdmaTest, TransmitStallsWhileCtsIsHighAndCompletesOnceTheLastByteIsQueued) {
    const std::vector<std::uint8_t> frame = pattern(1024, 1);
    start_tx(frame.data(), 1024);
    ASSERT_EQ(engine_run_for(sim_ms(5)), EngineRunResult::LimitReached);
    EXPECT_TRUE(peer.bytes.empty());
    EXPECT_TRUE(g_completions.empty());
    EXPECT_EQ(soc_udma_channel_remaining(kSocUdmaChannelUsart0Tx), 1024u - kSocUartFifoDepth);

    soc_uart_world_set_ready(SocUartIdUsart0, true);
    const SimTime start = engine_now();
    ASSERT_EQ(engine_run_for(sim_ms(2)), EngineRunResult::LimitReached);
    EXPECT_EQ(peer.bytes, frame);
    EXPECT_EQ(peer.last - start, 910222u);
    ASSERT_EQ(g_completions.size(), 1u);
    EXPECT_EQ(g_completions[0].channel, kSocUdmaChannelUsart0Tx);
    // The µDMA is done when the FIFO took the last byte: 17 bytes were still to send.
    EXPECT_NEAR(static_cast<double>(peer.last - g_completions[0].time), 17 * 888.9, 2.0);
}

TEST_F(SocUdmaTest, DisablingAChannelCancelsItsCycle) {
    std::vector<std::uint8_t> buffer(100, 0);
    start_rx(buffer.data(), 100);
    const std::vector<std::uint8_t> sent = pattern(20, 5);
    soc_uart_world_send(SocUartIdUsart0, sent.data(), sent.size());
    ASSERT_EQ(engine_run_for(sim_ns(888 * 10 + 100)), EngineRunResult::LimitReached);
    soc_udma_channel_disable(kSocUdmaChannelUsart0Rx);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_TRUE(g_completions.empty());
    EXPECT_EQ(buffer[9], sent[9]);
    EXPECT_EQ(buffer[10], 0);
    std::vector<std::uint8_t> in_fifo;
    while (soc_uart_rx_is_ready(SocUartIdUsart0)) in_fifo.push_back(soc_uart_read(SocUartIdUsart0));
    EXPECT_EQ(in_fifo, std::vector<std::uint8_t>(sent.begin() + 10, sent.end()));
}

TEST(SocUdmaMisuse, APeripheralEndOtherThanTheDataRegisterHaltsTheChip) {
    engine_power_on([] {
        static std::uint8_t buffer[8];
        soc_udma_controller_enable(true);
        SocUdmaDescriptor d;
        d.src_end = soc_uart_data_register(SocUartIdUart1);  // USART0's channel, UART1's register
        d.dst_end = reinterpret_cast<std::uintptr_t>(buffer) + 7;
        d.control = soc_udma_control_word(SocUdmaCycleBasic, 8, 0, kSocUdmaIncrementNone, 0, 0);
        soc_udma_write_descriptor(kSocUdmaChannelUsart0Rx, d);
        soc_udma_channel_enable(kSocUdmaChannelUsart0Rx);
        idle_forever();
    });
    EXPECT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(),
              "soc: udma channel 24: the peripheral end is not the UART's fixed data register");
}

}  // namespace
