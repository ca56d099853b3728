#include "soc/soc_uart.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_clock.h"
#include "soc/soc_gpio.h"
#include "soc/soc_irq.h"

namespace {

void idle_forever() {
    engine_advance(kSimTimeNever);
}

constexpr std::uint32_t divisor_for(std::uint32_t baud, std::uint32_t clock_hz = kSocCoreClockHz) {
    return static_cast<std::uint32_t>(4ull * clock_hz / baud);
}

void mux_pad(const SocUartPad& pad, bool input) {
    SocGpioPad config;
    config.receiver_enable = true;
    soc_gpio_set_pad(pad.domain, pad.pin, config);
    soc_gpio_set_mode(pad.domain, pad.pin, pad.function, input);
}

// The port as the serial driver sets it up: clock, pads, divisor.
void set_up_port(SocUartId id, std::uint32_t baud) {
    soc_uart_enable(id);
    soc_uart_set_clock_source(id, SocClockSourceSocPll);
    mux_pad(soc_uart_pads(id).tx, false);
    mux_pad(soc_uart_pads(id).rx, true);
    soc_uart_set_divisor(id, divisor_for(baud));
}

struct RecordingPeer : SocUartPeer {
    std::vector<std::uint8_t> bytes;
    std::vector<SimTime> times;
    std::vector<bool> rts;
    std::size_t framing_errors = 0;
    void soc_uart_peer_on_byte(std::uint8_t byte) override {
        bytes.push_back(byte);
        times.push_back(engine_now());
    }
    void soc_uart_peer_on_framing_error(std::uint8_t) override { framing_errors++; }
    void soc_uart_peer_on_rts(bool ready) override { rts.push_back(ready); }
};

class SocUartTest : public ::testing::Test {
   protected:
    void SetUp() override {
        engine_power_on(idle_forever);
        soc_uart_world_attach(SocUartIdUsart0, &peer);
        set_up_port(SocUartIdUsart0, 11250000);
    }
    void TearDown() override { soc_uart_world_attach(SocUartIdUsart0, nullptr); }

    void send(std::size_t count, std::uint8_t first = 0) {
        std::vector<std::uint8_t> data(count);
        for (std::size_t i = 0; i < count; i++) data[i] = static_cast<std::uint8_t>(first + i);
        soc_uart_world_send(SocUartIdUsart0, data.data(), data.size());
    }

    std::vector<std::uint8_t> read_all() {
        std::vector<std::uint8_t> out;
        while (soc_uart_rx_is_ready(SocUartIdUsart0)) out.push_back(soc_uart_read(SocUartIdUsart0));
        return out;
    }

    RecordingPeer peer;
};

struct TimingCase {
    std::uint32_t baud;
    std::size_t bytes;
    SimTime last_byte_done_ns;  // 10 bit times per byte, fractions carried over
};

TEST(SocUartTiming, BytesLeaveAtTenBitTimesEachAtTheProgrammedRate) {
    engine_power_on(idle_forever);
    const TimingCase cases[] = {
        {11250000, 1, 888},  // 888.9 ns per byte
        {11250000, 16, 14222},
        {230400, 1, 43402},  // 43.40 µs per byte
        {230400, 16, 694444},
    };
    RecordingPeer peer;
    soc_uart_world_attach(SocUartIdUlpUart, &peer);
    set_up_port(SocUartIdUlpUart, 9600);
    for (const TimingCase& c : cases) {
        soc_uart_set_divisor(SocUartIdUlpUart, divisor_for(c.baud));
        peer.bytes.clear();
        peer.times.clear();
        const SimTime start = engine_now();
        for (std::size_t i = 0; i < c.bytes; i++)
            soc_uart_write(SocUartIdUlpUart, static_cast<std::uint8_t>(i));
        EXPECT_FALSE(soc_uart_tx_is_idle(SocUartIdUlpUart));
        ASSERT_EQ(engine_run_for(sim_ms(2)), EngineRunResult::LimitReached);
        ASSERT_EQ(peer.bytes.size(), c.bytes) << c.baud;
        EXPECT_EQ(peer.bytes.back(), static_cast<std::uint8_t>(c.bytes - 1));
        EXPECT_EQ(peer.times.back() - start, c.last_byte_done_ns)
            << c.baud << " baud, " << c.bytes << " bytes";
        EXPECT_TRUE(soc_uart_tx_is_idle(SocUartIdUlpUart));
    }
    soc_uart_world_attach(SocUartIdUlpUart, nullptr);
}

TEST_F(SocUartTest, TransmitFifoHoldsSixteenBytesAndDropsTheSeventeenth) {
    for (int i = 0; i < 17; i++) soc_uart_write(SocUartIdUsart0, static_cast<std::uint8_t>(i));
    // The first byte moved to the shift register at once, so 16 fit after it.
    EXPECT_EQ(soc_uart_tx_fifo_free(SocUartIdUsart0), 0u);
    soc_uart_write(SocUartIdUsart0, 99);
    ASSERT_EQ(engine_run_for(sim_us(100)), EngineRunResult::LimitReached);
    EXPECT_EQ(peer.bytes.size(), 17u);
    EXPECT_EQ(peer.bytes.back(), 16);
}

TEST_F(SocUartTest, FlowControlStallsTransmitWhileCtsIsHighAndFinishesTheByteOnTheLine) {
    soc_uart_set_auto_flow_control(SocUartIdUsart0, true);
    EXPECT_TRUE(soc_uart_pin_level(SocUartIdUsart0, SocUartPinCts));  // peer not ready yet
    for (int i = 0; i < 4; i++) soc_uart_write(SocUartIdUsart0, static_cast<std::uint8_t>(i));
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_TRUE(peer.bytes.empty());
    EXPECT_FALSE(soc_uart_tx_is_idle(SocUartIdUsart0));

    soc_uart_world_set_ready(SocUartIdUsart0, true);
    EXPECT_FALSE(soc_uart_pin_level(SocUartIdUsart0, SocUartPinCts));
    ASSERT_EQ(engine_run_for(sim_ns(1000)),
              EngineRunResult::LimitReached);  // byte 0 done, byte 1 on the line
    EXPECT_EQ(peer.bytes.size(), 1u);
    soc_uart_world_set_ready(SocUartIdUsart0, false);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(peer.bytes, (std::vector<std::uint8_t>{0, 1}));

    soc_uart_world_set_ready(SocUartIdUsart0, true);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(peer.bytes, (std::vector<std::uint8_t>{0, 1, 2, 3}));
    EXPECT_TRUE(soc_uart_tx_is_idle(SocUartIdUsart0));
}

TEST_F(SocUartTest, WithoutFlowControlCtsIsIgnored) {
    soc_uart_write(SocUartIdUsart0, 7);
    ASSERT_EQ(engine_run_for(sim_us(10)), EngineRunResult::LimitReached);
    EXPECT_EQ(peer.bytes, (std::vector<std::uint8_t>{7}));
}

TEST_F(SocUartTest, RtsRisesAtTheTriggerLevelAndThePeerResumesInOrderBelowIt) {
    soc_uart_set_auto_flow_control(SocUartIdUsart0, true);
    soc_uart_set_rx_trigger(SocUartIdUsart0, SocUartRxTriggerHalfFull);
    EXPECT_FALSE(soc_uart_pin_level(SocUartIdUsart0, SocUartPinRts));
    send(40);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_TRUE(soc_uart_pin_level(SocUartIdUsart0, SocUartPinRts));
    EXPECT_FALSE(soc_uart_world_rts_ready(SocUartIdUsart0));
    // Eight reach the trigger; the ninth was already on its way.
    EXPECT_EQ(soc_uart_world_pending(SocUartIdUsart0), 40u - 9);
    EXPECT_EQ(soc_uart_read_line_status(SocUartIdUsart0), 0);

    // Still at the trigger after one byte read; below it after two, and then one character
    // time brings the next byte (and RTS rises again at once).
    EXPECT_EQ(soc_uart_read(SocUartIdUsart0), 0);
    EXPECT_FALSE(soc_uart_world_rts_ready(SocUartIdUsart0));
    EXPECT_EQ(soc_uart_read(SocUartIdUsart0), 1);
    EXPECT_TRUE(soc_uart_world_rts_ready(SocUartIdUsart0));
    ASSERT_EQ(engine_run_for(sim_ns(889)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_uart_world_pending(SocUartIdUsart0), 40u - 11);

    std::vector<std::uint8_t> received = {0, 1};
    while (received.size() < 40) {
        for (std::uint8_t b : read_all()) received.push_back(b);
        ASSERT_EQ(engine_run_for(sim_us(20)), EngineRunResult::LimitReached);
    }
    for (std::size_t i = 0; i < received.size(); i++) EXPECT_EQ(received[i], i);
    EXPECT_EQ(soc_uart_world_overruns(SocUartIdUsart0), 0u);
    // Attached before the port was enabled: not ready, ready, at the trigger, below it again.
    ASSERT_GE(peer.rts.size(), 4u);
    EXPECT_EQ(std::vector<bool>(peer.rts.begin(), peer.rts.begin() + 4),
              (std::vector<bool>{false, true, false, true}));
}

// What a stream of 40 back-to-back bytes leaves in a receive FIFO nobody reads, by the
// port's setup and the peer's behaviour: flow control holds the peer at the trigger level
// plus its skid; a peer that ignores RTS, or a port without flow control, overruns.
struct FlowCase {
    const char* name;
    bool auto_flow;
    std::optional<SocUartRxTrigger> trigger;  // nullopt: never programmed
    unsigned skid;
    bool ignore_rts;
    std::size_t held;  // bytes in the FIFO once the line is quiet
    std::uint64_t overruns;
};

void PrintTo(const FlowCase& c, std::ostream* out) {
    *out << c.name;
}

class SocUartFlowTest : public SocUartTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(SocUartFlowTest, HoldsThePeerOrOverrunsAsTheSiliconWould) {
    const FlowCase& c = GetParam();
    soc_uart_world_set_skid(SocUartIdUsart0, c.skid);
    soc_uart_world_set_ignore_rts(SocUartIdUsart0, c.ignore_rts);
    soc_uart_set_auto_flow_control(SocUartIdUsart0, c.auto_flow);
    if (c.trigger) soc_uart_set_rx_trigger(SocUartIdUsart0, *c.trigger);
    send(40);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_uart_world_overruns(SocUartIdUsart0), c.overruns);
    EXPECT_EQ(soc_uart_read_line_status(SocUartIdUsart0), c.overruns ? SocUartLineStatusOverrun : 0);
    EXPECT_EQ(soc_uart_world_pending(SocUartIdUsart0), 40u - c.held - c.overruns);
    // What the FIFO kept is the start of the stream, in order: an overrun loses the newcomer.
    const std::vector<std::uint8_t> kept = read_all();
    ASSERT_EQ(kept.size(), c.held);
    for (std::size_t i = 0; i < kept.size(); i++) EXPECT_EQ(kept[i], i);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, SocUartFlowTest,
    ::testing::Values(FlowCase{"NoTriggerProgrammed", true, std::nullopt, 1, false, 2, 0},
                      FlowCase{"QuarterFull", true, SocUartRxTriggerQuarterFull, 1, false, 5, 0},
                      FlowCase{"HalfFullSkidTwo", true, SocUartRxTriggerHalfFull, 2, false, 10, 0},
                      FlowCase{"TwoLessThanFull", true, SocUartRxTriggerTwoLessThanFull, 1, false, 15, 0},
                      FlowCase{"TwoLessThanFullSkidTwo", true, SocUartRxTriggerTwoLessThanFull, 2, false, 16,
                               0},
                      FlowCase{"PeerIgnoresRts", true, SocUartRxTriggerHalfFull, 1, true, 16, 24},
                      FlowCase{"NoFlowControl", false, SocUartRxTriggerHalfFull, 1, false, 16, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocUartTest, EnablingResetsTheTriggerLevel) {
    soc_uart_set_auto_flow_control(SocUartIdUsart0, true);
    soc_uart_set_rx_trigger(SocUartIdUsart0, SocUartRxTriggerTwoLessThanFull);
    soc_uart_disable(SocUartIdUsart0);
    soc_uart_enable(SocUartIdUsart0);
    soc_uart_set_auto_flow_control(SocUartIdUsart0, true);
    send(1);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_FALSE(soc_uart_world_rts_ready(SocUartIdUsart0));  // one byte is the reset trigger
}

TEST_F(SocUartTest, WithoutFlowControlAFullFifoOverruns) {
    send(20);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(soc_uart_world_pending(SocUartIdUsart0), 0u);
    EXPECT_EQ(soc_uart_read_line_status(SocUartIdUsart0), SocUartLineStatusOverrun);
    EXPECT_EQ(read_all().size(), kSocUartFifoDepth);
    EXPECT_EQ(soc_uart_read_line_status(SocUartIdUsart0), 0);  // reading cleared it
}

// The interrupt handler the serial driver would install: read causes until none.
std::vector<SocUartCause> g_causes;
std::vector<std::uint8_t> g_line_status;
std::vector<std::uint8_t> g_isr_bytes;

void record_uart_isr(void*) {
    EXPECT_EQ(engine_context(), EngineContext::Interrupt);
    for (SocUartCause cause; (cause = soc_uart_interrupt_cause(SocUartIdUsart0)) != SocUartCauseNone;) {
        g_causes.push_back(cause);
        if (cause == SocUartCauseLineStatus) {
            g_line_status.push_back(soc_uart_read_line_status(SocUartIdUsart0));
        } else {
            while (soc_uart_rx_is_ready(SocUartIdUsart0))
                g_isr_bytes.push_back(soc_uart_read(SocUartIdUsart0));
        }
    }
}

TEST_F(SocUartTest, ReceiveInterruptsReportDataTimeoutFramingErrorAndBreak) {
    engine_irq_set_handler(kSocIrqUsart0, record_uart_isr, nullptr);
    engine_irq_set_priority(kSocIrqUsart0, 5);
    engine_irq_enable(kSocIrqUsart0);
    soc_uart_set_interrupt_enable(SocUartIdUsart0, SocUartInterruptRxData | SocUartInterruptLineStatus);
    soc_uart_set_rx_trigger(SocUartIdUsart0, SocUartRxTriggerHalfFull);
    const std::size_t level = soc_uart_rx_trigger_level(SocUartRxTriggerHalfFull);

    send(level);  // reaches the trigger level
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(g_causes, (std::vector<SocUartCause>{SocUartCauseRxData}));
    EXPECT_EQ(g_isr_bytes.size(), level);

    g_causes.clear();
    send(3, 100);  // below the trigger: announced 4 character times after the last byte
    const SimTime start = engine_now();
    ASSERT_EQ(engine_run_until([] { return !g_causes.empty(); }, sim_ms(1)), EngineRunResult::PredicateHeld);
    EXPECT_EQ(g_causes, (std::vector<SocUartCause>{SocUartCauseCharacterTimeout}));
    EXPECT_NEAR(static_cast<double>(engine_now() - start), 7 * 888.9, 2.0);

    g_causes.clear();
    soc_uart_world_send_framing_error(SocUartIdUsart0, 0x55);
    soc_uart_world_send_break(SocUartIdUsart0);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    ASSERT_GE(g_line_status.size(), 1u);
    std::uint8_t seen = 0;
    for (std::uint8_t status : g_line_status) seen |= status;
    EXPECT_EQ(seen, SocUartLineStatusFramingError | SocUartLineStatusBreak);
}

TEST_F(SocUartTest, DisablingDropsBytesOnTheLineAndRefusesPeerBytes) {
    soc_uart_write(SocUartIdUsart0, 1);
    send(2);
    soc_uart_disable(SocUartIdUsart0);
    send(2);
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_TRUE(peer.bytes.empty());
    EXPECT_EQ(soc_uart_world_pending(SocUartIdUsart0), 0u);
    EXPECT_FALSE(soc_uart_world_rts_ready(SocUartIdUsart0));
    soc_uart_enable(SocUartIdUsart0);
    EXPECT_FALSE(soc_uart_rx_is_ready(SocUartIdUsart0));
}

}  // namespace

namespace {

// The ULP UART's character time follows the clock its multiplexer selects: the same
// divisor runs at the rate of whichever source feeds it.
TEST(SocUartClock, TheCharacterTimeFollowsTheSelectedSource) {
    engine_power_on(idle_forever);
    soc_uart_enable(SocUartIdUlpUart);
    const std::uint32_t divisor = divisor_for(230400);  // worked out for the processor clock
    soc_uart_set_divisor(SocUartIdUlpUart, divisor);
    // Reset: the 40 MHz reference, 4.5 times slower than the divisor was meant for.
    EXPECT_EQ(soc_uart_character_time_ns(SocUartIdUlpUart), 195313u);
    const struct {
        SocClockSource source;
        std::uint64_t character_ns;
    } cases[] = {
        {SocClockSourceSocPll, 43403},       // 230400 baud, as intended
        {SocClockSourceReference, 195313},   // 51200 baud
        {SocClockSourceRc32MHz, 244141},     // 40960 baud
        {SocClockSourceRc32kHz, 244140625},  // 41 baud
    };
    for (const auto& c : cases) {
        soc_uart_set_clock_source(SocUartIdUlpUart, c.source);
        EXPECT_EQ(soc_uart_character_time_ns(SocUartIdUlpUart), c.character_ns) << int{c.source};
    }
}

TEST(SocUartClock, AHighPowerUartCannotRunFromTheSlowOscillators) {
    engine_power_on([] {
        soc_uart_enable(SocUartIdUsart0);
        soc_uart_set_clock_source(SocUartIdUsart0, SocClockSourceRc32kHz);
        idle_forever();
    });
    EXPECT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "soc: UART 0 offers no clock source 3");
}

// A host at 11.25 Mbaud on USART0, and the port set up one step right or wrong: what
// reaches the host of "Zoz!" sent by the chip, and what reaches the chip's FIFO of the
// same sent by the host.
struct LineCase {
    const char* name;
    std::function<void()> setup;  // after the correct setup
    bool host_hears;              // the host receives the bytes intact
    bool chip_hears;              // the chip's FIFO receives them intact
    bool host_sees_garbage;       // the host received characters, but wrong ones or broken
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class SocUartLineTest : public SocUartTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SocUartLineTest, TheHostHearsThePortOnlyWhenItsPadsAndRateAreRight) {
    const LineCase& c = GetParam();
    soc_uart_world_set_baud(SocUartIdUsart0, 11250000);
    c.setup();
    const std::vector<std::uint8_t> text = {'Z', 'o', 'z', '!'};
    for (std::uint8_t byte : text) soc_uart_write(SocUartIdUsart0, byte);
    soc_uart_world_send(SocUartIdUsart0, text.data(), text.size());
    ASSERT_EQ(engine_run_for(sim_ms(5)), EngineRunResult::LimitReached);

    EXPECT_EQ(peer.bytes == text, c.host_hears);
    EXPECT_EQ(!peer.bytes.empty() || peer.framing_errors > 0, c.host_hears || c.host_sees_garbage);
    EXPECT_EQ(read_all() == text, c.chip_hears);
    EXPECT_TRUE(soc_uart_tx_is_idle(SocUartIdUsart0));  // the port sent either way
}

INSTANTIATE_TEST_SUITE_P(
    Setups, SocUartLineTest,
    ::testing::Values(
        LineCase{"CorrectSetup", [] {}, true, true, false},
        // 1 % off: well inside what a receiver sampling mid-bit tolerates.
        LineCase{"DivisorOnePercentOff",
                 [] { soc_uart_set_divisor(SocUartIdUsart0, divisor_for(11250000) * 101 / 100); }, true, true,
                 false},
        LineCase{"TxPadLeftAsGpio",
                 [] {
                     const SocUartPad tx = soc_uart_pads(SocUartIdUsart0).tx;
                     soc_gpio_set_mode(tx.domain, tx.pin, kSocGpioFunctionGpio, false);
                 },
                 false, true, false},
        LineCase{"RxPadLeftAsGpio",
                 [] {
                     const SocUartPad rx = soc_uart_pads(SocUartIdUsart0).rx;
                     soc_gpio_set_mode(rx.domain, rx.pin, kSocGpioFunctionGpio, true);
                 },
                 true, false, false},
        LineCase{"RxPadReceiverOff",
                 [] {
                     const SocUartPad rx = soc_uart_pads(SocUartIdUsart0).rx;
                     soc_gpio_set_pad(rx.domain, rx.pin, SocGpioPad{});
                 },
                 true, false, false},
        LineCase{"ClockLeftAtTheReference",
                 [] { soc_uart_set_clock_source(SocUartIdUsart0, SocClockSourceReference); }, false, false,
                 true},
        LineCase{"DivisorForAnotherRate", [] { soc_uart_set_divisor(SocUartIdUsart0, divisor_for(115200)); },
                 false, false, true},
        LineCase{"DivisorTenPercentFast",
                 [] { soc_uart_set_divisor(SocUartIdUsart0, divisor_for(11250000) * 90 / 100); }, false,
                 false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A port at half the host's rate, bit by bit: the host samples each of the chip's bits
// twice, so its samples 1-8 fall on start, d0, d0, d1, d1, d2, d2, d3 and its stop sample on d3.
TEST_F(SocUartTest, APeerAtTwiceThePortsRateSamplesEachBitTwice) {
    soc_uart_world_set_baud(SocUartIdUsart0, 11250000);
    soc_uart_set_divisor(SocUartIdUsart0, divisor_for(11250000) * 2);
    soc_uart_write(SocUartIdUsart0, 0x0E);  // d0-d3 = 0, 1, 1, 1: read as 0b1111'1000
    soc_uart_write(SocUartIdUsart0, 0x06);  // d3 = 0: the stop sample is low, a framing error
    ASSERT_EQ(engine_run_for(sim_ms(1)), EngineRunResult::LimitReached);
    EXPECT_EQ(peer.bytes, (std::vector<std::uint8_t>{0xF8}));
    EXPECT_EQ(peer.framing_errors, 1u);
}

}  // namespace
