/*
 * Tests the simulated µDMA controller moving bytes between RAM and USART0, measured against the
 * engine's simulated clock. The fixture powers the engine, routes the µDMA interrupt to
 * record_udma_isr, points the controller at a RAM control table and configures USART0 with a
 * RecordingPeer at the far end of the line. Each test writes a descriptor into the table, enables
 * a channel and feeds or waits for bytes. It then runs the engine for a bounded time and checks
 * the recorded completions (channel and time), the descriptor the controller wrote back, the
 * buffer and what is left in the FIFO. The parameterized suite breaks one setup step per case and
 * checks the outcome flags each case declares.
 */
#include "soc/soc_udma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_gpio.h"
#include "soc/soc_irq.h"
#include "soc/soc_uart.h"

namespace {

// Serves as the chip's main. It waits with no deadline, so the tests' engine_run_for calls bound
// each run and all later activity happens in engine events and the interrupt handler.
void idle_forever() {
    engine_advance(kSimTimeNever);
}

// The divisor is counted in quarter core clocks and truncated by integer division, so the
// programmed rate can differ slightly from the requested baud.
constexpr std::uint32_t divisor_for(std::uint32_t baud) {
    return static_cast<std::uint32_t>(4ull * kSocCoreClockHz / baud);
}

// When the k-th byte of a back-to-back stream has left the line at `baud`.
SimTime stream_time(std::size_t bytes, std::uint32_t baud) {
    // Equal to bytes × bits per character ÷ the rate the divisor really gives, in nanoseconds,
    // floored once at the end. At 11.25 Mbaud one byte takes about 888.9 ns, so 1024 bytes take
    // about 910.2 µs.
    return bytes * std::uint64_t{divisor_for(baud)} * kSocUartBitsPerCharacter * 1000000000ull /
           (4ull * kSocCoreClockHz);
}

// The far end of the line. It keeps every byte the UART sends, and the engine time of the latest
// one, for the timing checks.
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
// Appended by the interrupt handler; tests compare their count and times with stream_time.
std::vector<Completion> g_completions;
int g_udma_interrupts = 0;

// Logs one completion per set done bit, in ascending channel order, stamped with the current
// engine time. It then clears exactly the bits it logged.
void record_udma_isr(void*) {
    g_udma_interrupts++;
    const std::uint32_t done = soc_udma_done_status();
    for (int channel = 0; channel < kSocUdmaChannelCount; channel++) {
        if ((done & (1u << channel)) != 0) g_completions.push_back({channel, engine_now()});
    }
    soc_udma_done_clear(done);
}

// The chip's RAM: static data. Room for a table placed off its boundary, too.
alignas(kSocUdmaControlTableAlignment) SocUdmaDescriptor g_ram_tables[2 * kSocUdmaControlTableEntries];
// Receive and transmit buffer; the tests use at most 1025 bytes of it, including a guard byte.
std::uint8_t g_ram_buffer[2048];

// Both pads get the receiver enabled before their mode selects the UART function.
void mux_uart_pads(SocUartId id) {
    const SocUartPads pads = soc_uart_pads(id);
    SocGpioPad pad;
    pad.receiver_enable = true;
    soc_gpio_set_pad(pads.tx.domain, pads.tx.pin, pad);
    soc_gpio_set_mode(pads.tx.domain, pads.tx.pin, pads.tx.function, false);
    soc_gpio_set_pad(pads.rx.domain, pads.rx.pin, pad);
    soc_gpio_set_mode(pads.rx.domain, pads.rx.pin, pads.rx.function, true);
}

// Byte i is seed + 7·i modulo 256; because 7 is odd, any 256 consecutive bytes differ, so a
// shifted or repeated byte shows. For seed 3 the pattern starts 3, 10, 17.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; i++) data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

// Descriptors hold inclusive end addresses. For a buffer of 8, dst_end is buffer + 7, and the
// source, USART0's data register, never increments. A size of 0 would put dst_end before the
// buffer.
SocUdmaDescriptor rx_descriptor(const std::uint8_t* buffer, std::uint32_t size, SocUdmaCycle cycle) {
    SocUdmaDescriptor d{};
    d.src_end = soc_uart_data_register(SocUartIdUsart0);
    d.dst_end = reinterpret_cast<std::uintptr_t>(buffer) + size - 1;
    d.control = soc_udma_control_word(cycle, size, kSocUdmaSize8, kSocUdmaIncrementNone, kSocUdmaSize8,
                                      kSocUdmaIncrement8);
    return d;
}

// Mirror of rx_descriptor: the source walks the data one byte at a time and the destination stays
// on the data register. The cycle is always Basic.
SocUdmaDescriptor tx_descriptor(const std::uint8_t* data, std::uint32_t size) {
    SocUdmaDescriptor d{};
    d.src_end = reinterpret_cast<std::uintptr_t>(data) + size - 1;
    d.dst_end = soc_uart_data_register(SocUartIdUsart0);
    d.control = soc_udma_control_word(SocUdmaCycleBasic, size, kSocUdmaSize8, kSocUdmaIncrement8,
                                      kSocUdmaSize8, kSocUdmaIncrementNone);
    return d;
}

// USART0 at 11.25 Mbaud from the processor clock, its pads muxed, flow control on, and the
// µDMA pointed at a control table in RAM: the setup the serial driver makes.
class SocUdmaTest : public ::testing::Test {
   protected:
    // The interrupt handler and priority are set before the line is enabled, and the control base
    // and controller enable come before any channel is started.
    void SetUp() override {
        engine_power_on(idle_forever);
        engine_irq_set_handler(kSocIrqUdma0, record_udma_isr, nullptr);
        engine_irq_set_priority(kSocIrqUdma0, 10);
        engine_irq_enable(kSocIrqUdma0);
        soc_udma_set_control_base(reinterpret_cast<std::uintptr_t>(table));
        soc_udma_controller_enable(true);
        soc_uart_world_attach(SocUartIdUsart0, &peer);
        soc_uart_enable(SocUartIdUsart0);
        soc_uart_set_clock_source(SocUartIdUsart0, SocClockSourceSocPll);
        soc_uart_set_divisor(SocUartIdUsart0, divisor_for(11250000));
        mux_uart_pads(SocUartIdUsart0);
        soc_uart_set_auto_flow_control(SocUartIdUsart0, true);
        // The deepest trigger: the FIFO keeps what these cases leave in it.
        soc_uart_set_rx_trigger(SocUartIdUsart0, SocUartRxTriggerTwoLessThanFull);
    }
    // Detaching keeps the UART world from holding a pointer to this fixture's peer after the
    // fixture is destroyed.
    void TearDown() override { soc_uart_world_attach(SocUartIdUsart0, nullptr); }

    // The primary descriptor sits at the channel's own index. It is written before the channel is
    // enabled so the controller reads the new descriptor.
    void start_rx(std::uint8_t* buffer, std::uint32_t size) {
        table[kSocUdmaChannelUsart0Rx] = rx_descriptor(buffer, size, SocUdmaCycleBasic);
        soc_udma_channel_enable(kSocUdmaChannelUsart0Rx);
    }

    void start_tx(const std::uint8_t* data, std::uint32_t size) {
        table[kSocUdmaChannelUsart0Tx] = tx_descriptor(data, size);
        soc_udma_channel_enable(kSocUdmaChannelUsart0Tx);
    }

    // Drains whatever the µDMA left behind in the receive FIFO.
    std::vector<std::uint8_t> read_fifo() {
        std::vector<std::uint8_t> bytes;
        while (soc_uart_rx_is_ready(SocUartIdUsart0)) bytes.push_back(soc_uart_read(SocUartIdUsart0));
        return bytes;
    }

   public:
    // Where the firmware keeps its table and buffer; a setup case may move them.
    SocUdmaDescriptor* table = g_ram_tables;
    // Set by a setup case so the test body allocates the receive buffer from host memory.
    bool buffer_in_host_memory = false;
    RecordingPeer peer;
};

// 1029 bytes are sent to a 1024-byte receive, so 5 bytes must stay in the FIFO and the guard byte
// must survive.
TEST_F(SocUdmaTest, ReceiveCompletesAfterExactlyNBytesAtTheLineRateAndLeavesTheNextInTheFifo) {
    const std::vector<std::uint8_t> sent = pattern(1024 + 5, 3);
    g_ram_buffer[1024] = 0xEE;  // a guard byte after the frame
    start_rx(g_ram_buffer, 1024);
    soc_uart_world_send(SocUartIdUsart0, sent.data(), sent.size());

    // Half-way the descriptor in RAM holds what is left, as the controller wrote it back.
    ASSERT_EQ(engine_run_for(stream_time(500, 11250000) + 1), EngineRunResult::LimitReached);
    // After 500 bytes, the item count in the written-back control word is 1024 − 500 = 524.
    EXPECT_EQ(soc_udma_control_items(static_cast<std::uint32_t>(table[kSocUdmaChannelUsart0Rx].control)),
              1024u - 500);

    ASSERT_EQ(engine_run_for(sim_ms(2)), EngineRunResult::LimitReached);
    ASSERT_EQ(g_completions.size(), 1u);
    EXPECT_EQ(g_completions[0].channel, kSocUdmaChannelUsart0Rx);
    EXPECT_EQ(g_completions[0].time, stream_time(1024, 11250000));  // 1024 × 888.9 ns
    EXPECT_FALSE(soc_udma_channel_is_enabled(kSocUdmaChannelUsart0Rx));
    // The spent descriptor reads Stop, so it cannot run again.
    EXPECT_EQ(soc_udma_control_cycle(static_cast<std::uint32_t>(table[kSocUdmaChannelUsart0Rx].control)),
              SocUdmaCycleStop);
    EXPECT_TRUE(std::equal(g_ram_buffer, g_ram_buffer + 1024, sent.begin()));
    EXPECT_EQ(g_ram_buffer[1024], 0xEE);
    // The 5 bytes past the frame are still waiting, in order.
    EXPECT_EQ(read_fifo(), std::vector<std::uint8_t>(sent.begin() + 1024, sent.end()));
}

// With no channel running, flow control lets the FIFO fill to its trigger and then holds the rest
// of the 40 bytes at the peer.
TEST_F(SocUdmaTest, BytesWaitingInTheFifoStartTheNextReceiveAtOnce) {
    const std::vector<std::uint8_t> sent = pattern(40, 9);
    soc_uart_world_send(SocUartIdUsart0, sent.data(), sent.size());
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_FALSE(soc_uart_world_rts_ready(SocUartIdUsart0));  // the FIFO at its trigger held the peer back

    start_rx(g_ram_buffer, 10);  // satisfied from the FIFO without waiting
    // One nanosecond is enough because the 10 bytes are already in the FIFO.
    ASSERT_EQ(engine_run_for(sim_ns(1)), EngineRunResult::LimitReached);
    ASSERT_EQ(g_completions.size(), 1u);
    // The remaining 30 arrive as the peer is released, landing directly after the first 10.
    start_rx(g_ram_buffer + 10, 30);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    ASSERT_EQ(g_completions.size(), 2u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), g_ram_buffer));
}

// The peer starts not ready, so the µDMA can only fill the FIFO and then stalls with the rest
// still counted in its descriptor.
TEST_F(SocUdmaTest, TransmitStallsWhileCtsIsHighAndCompletesOnceTheLastByteIsQueued) {
    const std::vector<std::uint8_t> frame = pattern(1024, 1);
    std::copy(frame.begin(), frame.end(), g_ram_buffer);
    start_tx(g_ram_buffer, 1024);
    ASSERT_EQ(engine_run_for(sim_ms(5)), EngineRunResult::LimitReached);
    EXPECT_TRUE(peer.bytes.empty());
    EXPECT_TRUE(g_completions.empty());
    EXPECT_EQ(soc_udma_control_items(static_cast<std::uint32_t>(table[kSocUdmaChannelUsart0Tx].control)),
              1024u - kSocUartFifoDepth);

    soc_uart_world_set_ready(SocUartIdUsart0, true);
    const SimTime start = engine_now();
    ASSERT_EQ(engine_run_for(sim_ms(2)), EngineRunResult::LimitReached);
    EXPECT_EQ(peer.bytes, frame);
    EXPECT_EQ(peer.last - start, stream_time(1024, 11250000));
    ASSERT_EQ(g_completions.size(), 1u);
    EXPECT_EQ(g_completions[0].channel, kSocUdmaChannelUsart0Tx);
    // The µDMA is done when the FIFO took the last byte: 17 bytes were still to send.
    EXPECT_NEAR(static_cast<double>(peer.last - g_completions[0].time), 17 * 888.9, 2.0);
}

// A transmission takes its bytes times the character time at the programmed rate, from
// the first byte's start to the last byte's stop bit.
TEST_F(SocUdmaTest, TransmitTakesItsBytesTimesTheCharacterTime) {
    // The peer is ready from the start, so no case stalls on flow control.
    soc_uart_world_set_ready(SocUartIdUsart0, true);
    const struct {
        std::uint32_t baud;
        std::uint32_t bytes;
    } cases[] = {{11250000, 1}, {11250000, 17}, {11250000, 1024}, {921600, 300}, {115200, 40}};
    for (const auto& c : cases) {
        // Each case reprograms the rate. At 115200 baud, 40 bytes take about 3.47 ms, and 300
        // bytes at 921600 baud about 3.26 ms, both inside the 10 ms run.
        soc_uart_set_divisor(SocUartIdUsart0, divisor_for(c.baud));
        peer.bytes.clear();
        g_completions.clear();
        // Timed from the channel start, so the expected time includes the first byte's start bit.
        const SimTime start = engine_now();
        start_tx(g_ram_buffer, c.bytes);
        ASSERT_EQ(engine_run_for(sim_ms(10)), EngineRunResult::LimitReached);
        ASSERT_EQ(peer.bytes.size(), c.bytes) << c.baud;
        EXPECT_EQ(peer.last - start, stream_time(c.bytes, c.baud))
            << c.baud << " baud, " << c.bytes << " bytes";
        ASSERT_EQ(g_completions.size(), 1u);
    }
}

TEST_F(SocUdmaTest, DisablingAChannelCancelsItsCycleAndTheDescriptorKeepsWhatIsLeft) {
    std::memset(g_ram_buffer, 0, 100);
    start_rx(g_ram_buffer, 100);
    const std::vector<std::uint8_t> sent = pattern(20, 5);
    soc_uart_world_send(SocUartIdUsart0, sent.data(), sent.size());
    // 8980 ns lies just after the tenth byte (about 8889 ns) and before the eleventh (about 9778
    // ns), so exactly 10 bytes have been moved.
    ASSERT_EQ(engine_run_for(sim_ns(888 * 10 + 100)), EngineRunResult::LimitReached);
    soc_udma_channel_disable(kSocUdmaChannelUsart0Rx);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_TRUE(g_completions.empty());
    EXPECT_EQ(g_ram_buffer[9], sent[9]);
    EXPECT_EQ(g_ram_buffer[10], 0);
    // 100 − 10 = 90 items remain in the descriptor after the cancel.
    EXPECT_EQ(soc_udma_control_items(static_cast<std::uint32_t>(table[kSocUdmaChannelUsart0Rx].control)),
              90u);
    EXPECT_EQ(read_fifo(), std::vector<std::uint8_t>(sent.begin() + 10, sent.end()));
}

TEST_F(SocUdmaTest, APingPongCycleAlternatesBetweenItsDescriptorsUntilOneIsSpent) {
    // The alternate descriptor for a channel sits kSocUdmaChannelCount entries after its primary.
    // Both halves are 8 bytes of one 16-byte run.
    table[kSocUdmaChannelUsart0Rx] = rx_descriptor(g_ram_buffer, 8, SocUdmaCyclePingPong);
    table[kSocUdmaChannelCount + kSocUdmaChannelUsart0Rx] =
        rx_descriptor(g_ram_buffer + 8, 8, SocUdmaCyclePingPong);
    soc_udma_channel_enable(kSocUdmaChannelUsart0Rx);
    const std::vector<std::uint8_t> sent = pattern(20, 11);
    soc_uart_world_send(SocUartIdUsart0, sent.data(), sent.size());
    EXPECT_FALSE(soc_udma_channel_uses_alternate(kSocUdmaChannelUsart0Rx));
    // Once the first 8 bytes are in, the channel has switched to its alternate half.
    ASSERT_EQ(engine_run_for(stream_time(8, 11250000) + 1), EngineRunResult::LimitReached);
    EXPECT_TRUE(soc_udma_channel_uses_alternate(kSocUdmaChannelUsart0Rx));
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);

    // Each half reports done; back on the spent primary, the next byte ends the channel.
    ASSERT_EQ(g_completions.size(), 3u);
    EXPECT_EQ(g_completions[0].time, stream_time(8, 11250000));
    EXPECT_EQ(g_completions[1].time, stream_time(16, 11250000));
    // The 17th byte meets the spent primary, which ends the channel at that time without moving
    // the byte. Bytes 17 to 20 therefore stay in the FIFO.
    EXPECT_EQ(g_completions[2].time, stream_time(17, 11250000));
    EXPECT_FALSE(soc_udma_channel_is_enabled(kSocUdmaChannelUsart0Rx));
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 16, g_ram_buffer));
    EXPECT_EQ(read_fifo(), std::vector<std::uint8_t>(sent.begin() + 16, sent.end()));
}

// One setup step at a time gone wrong, and what the silicon shows for it: 8 bytes
// sent to a receive channel of 8.
struct SetupCase {
    const char* name;
    std::function<void(SocUdmaTest&)> wrong_step;  // run before the channel is enabled
    // False only in the ChannelNotEnabled case.
    bool enable_channel;
    bool moved;      // the bytes reached the buffer
    bool done;       // the channel reported completion
    bool bus_error;  // the controller flagged a bus error
};

// Lets googletest print a case by its name.
void PrintTo(const SetupCase& c, std::ostream* out) {
    *out << c.name;
}

class SocUdmaSetupTest : public SocUdmaTest, public ::testing::WithParamInterface<SetupCase> {};

// A host allocation: memory of the process, not of the chip.
struct HostMemory {
    // Frees memory that came from std::aligned_alloc.
    void operator()(void* p) const { std::free(p); }
};
// Holds only the latest host allocation; each host_memory call frees the previous one.
std::unique_ptr<void, HostMemory> g_host_memory;

// Aligned and sized like a control table and zeroed. As a table it reads as all-Stop descriptors,
// and as a buffer it starts at zero.
void* host_memory() {
    g_host_memory.reset(std::aligned_alloc(kSocUdmaControlTableAlignment, kSocUdmaControlTableBytes));
    std::memset(g_host_memory.get(), 0, kSocUdmaControlTableBytes);
    return g_host_memory.get();
}

TEST_P(SocUdmaSetupTest, ShowsWhatTheSiliconWouldShow) {
    const SetupCase& c = GetParam();
    const std::vector<std::uint8_t> sent = pattern(8, 1);
    std::uint8_t* buffer = g_ram_buffer;
    std::memset(buffer, 0, 8);
    // The wrong step may replace table or set buffer_in_host_memory, so both are read only after
    // it runs.
    c.wrong_step(*this);
    if (buffer_in_host_memory) buffer = static_cast<std::uint8_t*>(host_memory());
    table[kSocUdmaChannelUsart0Rx] = rx_descriptor(buffer, 8, SocUdmaCycleBasic);
    if (c.enable_channel) soc_udma_channel_enable(kSocUdmaChannelUsart0Rx);
    soc_uart_world_send(SocUartIdUsart0, sent.data(), sent.size());
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);

    // The buffer was zeroed and pattern(8, 1) starts with 1, so equality holds only if the bytes
    // were moved.
    EXPECT_EQ(std::equal(sent.begin(), sent.end(), buffer), c.moved);
    EXPECT_EQ(g_completions.size(), c.done ? 1u : 0u);
    EXPECT_EQ(soc_udma_bus_error(), c.bus_error);
    // An interrupt is expected exactly when the channel completed or the controller flagged a bus
    // error.
    EXPECT_EQ(g_udma_interrupts > 0, c.done || c.bus_error);
    // The channel stays enabled only if it was enabled and then neither completed nor hit a bus
    // error.
    EXPECT_EQ(soc_udma_channel_is_enabled(kSocUdmaChannelUsart0Rx),
              c.enable_channel && !c.done && !c.bus_error);
    // What the µDMA did not take still waits in the FIFO.
    if (!c.moved) {
        EXPECT_FALSE(read_fifo().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SocUdmaSetupTest,
    ::testing::Values(SetupCase{"CorrectSetup", [](SocUdmaTest&) {}, true, true, true, false},
                      // The base register drops the low bits: the controller reads the descriptor from
                      // the boundary below, where this table has zeros (Stop), and ends the channel at
                      // the first request without moving a byte.
                      SetupCase{"UnalignedControlTable",
                                [](SocUdmaTest& t) {
                                    // Half a channel count of descriptors past the aligned table,
                                    // so the address is off its alignment boundary.
                                    t.table = g_ram_tables + kSocUdmaChannelCount / 2;
                                    soc_udma_set_control_base(reinterpret_cast<std::uintptr_t>(t.table));
                                    EXPECT_EQ(soc_udma_control_base(),
                                              reinterpret_cast<std::uintptr_t>(g_ram_tables));
                                },
                                true, false, true, false},
                      SetupCase{"ControlTableNotInRam",
                                [](SocUdmaTest& t) {
                                    // A zeroed host table, sitting outside the chip's RAM.
                                    t.table = static_cast<SocUdmaDescriptor*>(host_memory());
                                    soc_udma_set_control_base(reinterpret_cast<std::uintptr_t>(t.table));
                                },
                                true, false, false, true},
                      SetupCase{"ControlBaseNeverProgrammed",
                                [](SocUdmaTest&) { soc_udma_set_control_base(0); }, true, false, false, true},
                      SetupCase{"BufferNotInRam", [](SocUdmaTest& t) { t.buffer_in_host_memory = true; },
                                true, false, false, true},
                      SetupCase{"ChannelNotEnabled", [](SocUdmaTest&) {}, false, false, false, false},
                      SetupCase{"ControllerNotEnabled",
                                [](SocUdmaTest&) { soc_udma_controller_enable(false); }, true, false, false,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses its own main, without the fixture. The engine is powered fresh and only the µDMA and USART0
// are set up.
TEST(SocUdmaMisuse, APeripheralEndOtherThanTheDataRegisterHaltsTheChip) {
    engine_power_on([] {
        soc_udma_set_control_base(reinterpret_cast<std::uintptr_t>(g_ram_tables));
        soc_udma_controller_enable(true);
        g_ram_tables[kSocUdmaChannelUsart0Tx] = tx_descriptor(g_ram_buffer, 8);
        // The descriptor is built correctly first, then only its peripheral end is changed to
        // UART1's data register.
        g_ram_tables[kSocUdmaChannelUsart0Tx].dst_end = soc_uart_data_register(SocUartIdUart1);
        soc_uart_enable(SocUartIdUsart0);
        soc_udma_channel_enable(kSocUdmaChannelUsart0Tx);
        idle_forever();
    });
    // The run ends with the chip halted, not with the time limit reached.
    EXPECT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(),
              "soc: udma channel 25: the peripheral end is not the UART's fixed data register");
}

}  // namespace
