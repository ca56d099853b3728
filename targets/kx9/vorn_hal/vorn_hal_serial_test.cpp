/*
 * These tests run the serial driver and its control on a simulated chip: boot hands a body to
 * VornTestChip and run advances simulated time until the body finishes or 60 seconds pass.
 * RecordingPeer objects sit at the far ends of USART0 and the ULP UART, running at fixed rates and
 * recording each byte with its arrival time, so the tests check content and timing on the line.
 * The host side sends bytes, errors and its ready line through the soc_uart_world calls under
 * EngineHostScope. The misuse cases each make one wrong call after the control starts and expect
 * the chip to halt with a given message.
 */
#include "vorn_hal_serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/vorn_test_support.h"
#include "engine/engine.h"
#include "kernel/kernel.h"
#include "soc/soc_clock.h"
#include "soc/soc_uart.h"
#include "vorn_hal_dma.h"

namespace {

// The top rate the tests expect the driver to accept.
constexpr std::uint32_t kHostLinkBaud = 11250000;
// Ten bit times per character: 10 × 1e9 ns / 11250000 ≈ 888.9 ns.
constexpr double kHostLinkCharacterNs = 10e9 / kHostLinkBaud;  // 888.9 ns
// 10 × 1e9 / 230400 ≈ 43403 ns per character.
constexpr double kLogCharacterNs = 10e9 / 230400;              // 43.4 µs

// The recorded times give the spacing of characters on the line.
struct RecordingPeer : SocUartPeer {
    std::vector<std::uint8_t> bytes;
    std::vector<SimTime> times;
    void soc_uart_peer_on_byte(std::uint8_t byte) override {
        bytes.push_back(byte);
        times.push_back(engine_now());
    }
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// DMA buffers live in the chip's RAM, as the firmware's own do (static data or its heap).
std::uint8_t g_dma_first[1024];
// 1500 − 1024 = 476: what is left of the 1500-byte stream after the first full frame.
std::uint8_t g_dma_rest[476];
std::uint8_t g_dma_frame[1024];

// data[i] = seed + 7·i, kept to 8 bits; pattern(8, 0) is 0, 7, 14, …, 49.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; i++) data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

// The chip as the start-up leaves it for the serial: µDMA ready, cycle counter running.
class VornHalSerialTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Attached before boot, so the peers catch bytes from the first log line on.
        soc_uart_world_attach(SocUartIdUsart0, &host);
        soc_uart_world_attach(SocUartIdUlpUart, &log_port);
        // The far ends run at the board's rates, so a port at another rate garbles.
        soc_uart_world_set_baud(SocUartIdUsart0, kHostLinkBaud);
        soc_uart_world_set_baud(SocUartIdUlpUart, 230400);
    }
    void TearDown() override {
        // Detached before the fixture's peers are destroyed, so the simulated world holds no
        // pointer to them.
        soc_uart_world_attach(SocUartIdUsart0, nullptr);
        soc_uart_world_attach(SocUartIdUlpUart, nullptr);
    }

    // Sets done only if the body returns; a halted chip leaves it false, as the misuse test
    // checks.
    void boot(std::function<void()> body) {
        chip.boot([this, body] {
            {
                EngineHostScope host_scope;
                soc_cycle_counter_enable(true);
            }
            vorn_hal_dma_init_early();
            body();
            done = true;
        });
    }

    void run() { chip.run_until(done, sim_s(60)); }

    // USART0 set up as the intercom does it.
    VornHalSerialHandle* host_link(bool flow_control) {
        // Acquired, set up at the host-link rate and given RTS/CTS or none.
        VornHalSerialHandle* handle = vorn_hal_serial_control_acquire(VornHalSerialIdUsart0);
        EXPECT_NE(handle, nullptr);
        vorn_hal_serial_init(handle, kHostLinkBaud);
        vorn_hal_serial_set_hw_flow_control(
            handle, flow_control ? VornHalSerialHwFlowControlRtsCts : VornHalSerialHwFlowControlNone);
        return handle;
    }

    static void host_send(const std::vector<std::uint8_t>& data) {
        EngineHostScope host_scope;
        soc_uart_world_send(SocUartIdUsart0, data.data(), data.size());
    }

    // The host's ready state is what the chip sees on CTS: high while not ready, low once ready.
    static void host_set_ready(bool ready) {
        EngineHostScope host_scope;
        soc_uart_world_set_ready(SocUartIdUsart0, ready);
    }

    VornTestChip chip;
    RecordingPeer host;
    RecordingPeer log_port;
    bool done = false;
};

TEST_F(VornHalSerialTest, LogLinesLeaveTheUlpUartAt230400Baud) {
    boot([] {
        vorn_hal_serial_control_init();
        vorn_log_print_format(VornLogLevelInfo, "SerialTest", "hello %d", 42);
        // 20 ms lets the whole line leave at 230400 baud.
        vorn_delay_ms(20);
    });
    run();
    const std::string text = log_port.text();
    EXPECT_NE(text.find("[SerialTest] \x1b[0mhello 42\r\n"), std::string::npos) << text;
    // Mean spacing over at least ten bytes; within 1 ns of 43403 ns means no gaps between
    // characters.
    ASSERT_GE(log_port.times.size(), 10u);
    const double spacing = static_cast<double>(log_port.times.back() - log_port.times.front()) /
                           static_cast<double>(log_port.times.size() - 1);
    EXPECT_NEAR(spacing, kLogCharacterNs, 1.0);
    EXPECT_TRUE(host.bytes.empty());
}

TEST_F(VornHalSerialTest, APortIsAcquiredOnceAndTheLogGivesWayToItsNewOwner) {
    std::size_t log_bytes_before = 0;
    boot([&] {
        vorn_hal_serial_control_init();
        VornHalSerialHandle* usart0 = vorn_hal_serial_control_acquire(VornHalSerialIdUsart0);
        ASSERT_NE(usart0, nullptr);
        EXPECT_EQ(usart0->id, VornHalSerialIdUsart0);
        EXPECT_EQ(vorn_hal_serial_control_acquire(VornHalSerialIdUsart0), nullptr);

        VORN_LOG_I("SerialTest", "before");
        vorn_delay_ms(10);
        // Snapshot after "before" has drained; the count must not grow, since acquiring the ULP
        // UART detaches the log.
        log_bytes_before = log_port.bytes.size();
        VornHalSerialHandle* ulp = vorn_hal_serial_control_acquire(VornHalSerialIdUlpuart);
        ASSERT_NE(ulp, nullptr);
        EXPECT_FALSE(soc_uart_is_enabled(SocUartIdUlpUart));
        VORN_LOG_I("SerialTest", "after");
        // Moving the log to a port in use leaves it nowhere.
        vorn_hal_serial_control_set_logging_config(VornHalSerialIdUsart0, 115200);
        VORN_LOG_I("SerialTest", "nowhere");
        vorn_delay_ms(10);
    });
    run();
    EXPECT_GT(log_bytes_before, 0u);
    EXPECT_EQ(log_port.bytes.size(), log_bytes_before);
    // Nothing reaches USART0 either: it is owned, so the later log move leaves the log nowhere.
    EXPECT_TRUE(host.bytes.empty());
}

TEST_F(VornHalSerialTest, TheLogMovesToAFreePortAtItsRate) {
    // The far end must run at 115200 for the moved log text to decode.
    soc_uart_world_set_baud(SocUartIdUsart0, 115200);  // a terminal on USART0 at the log's new rate
    boot([] {
        vorn_hal_serial_control_init();
        vorn_hal_serial_control_set_logging_config(VornHalSerialIdUsart0, 115200);
        EXPECT_FALSE(soc_uart_is_enabled(SocUartIdUlpUart));
        VORN_LOG_I("SerialTest", "moved");
        vorn_delay_ms(20);
        // Again on the same port at another rate: the port is set up anew.
        vorn_hal_serial_control_set_logging_config(VornHalSerialIdUsart0, 9600);
        // 10 × 1e9 / 9600 = 1041666.7, rounded to 1041667 ns.
        EXPECT_EQ(soc_uart_character_time_ns(SocUartIdUsart0), 1041667u);
    });
    run();
    EXPECT_NE(host.text().find("moved\r\n"), std::string::npos) << host.text();
    EXPECT_EQ(log_port.text().find("moved"), std::string::npos);
    ASSERT_GE(host.times.size(), 2u);
    // The first two bytes are 10 × 1e9 / 115200 ≈ 86806 ns apart.
    EXPECT_NEAR(static_cast<double>(host.times[1] - host.times[0]), 10e9 / 115200, 1.0);
}

TEST_F(VornHalSerialTest, BaudRatesFrom9600ToTheUndividedClockAreSupported) {
    boot([] {
        vorn_hal_serial_control_init();
        VornHalSerialHandle* handle = vorn_hal_serial_control_acquire(VornHalSerialIdUsart0);
        const struct {
            std::uint32_t baud;
            bool supported;
        } cases[] = {{9599, false}, {9600, true}, {230400, true}, {11250000, true}, {11250001, false}};
        for (const auto& c : cases) {
            EXPECT_EQ(vorn_hal_serial_is_baud_rate_supported(handle, c.baud), c.supported) << c.baud;
        }
        vorn_hal_serial_init(handle, kHostLinkBaud);
        // 888.9 ns rounded to 889.
        EXPECT_EQ(soc_uart_character_time_ns(SocUartIdUsart0), 889u);
    });
    run();
}

TEST_F(VornHalSerialTest, PolledTransmitKeepsTheLineBusyAtTheByteRate) {
    const std::vector<std::uint8_t> data = pattern(100, 3);
    SimTime start = 0;
    SimTime emptied = 0;
    boot([&] {
        vorn_hal_serial_control_init();
        VornHalSerialHandle* handle = host_link(false);
        start = engine_now();
        EXPECT_EQ(vorn_hal_serial_tx(handle, data.data(), data.size(), 50), data.size());
        EXPECT_TRUE(vorn_hal_serial_tx_wait_complete(handle, 50));
        emptied = engine_now();
    });
    run();
    EXPECT_EQ(host.bytes, data);
    // 100 characters × 888.9 ns ≈ 88889 ns within 2 ns: the polled loop leaves no gaps.
    EXPECT_NEAR(static_cast<double>(host.times.back() - start), 100 * kHostLinkCharacterNs, 2.0);
    // The wait notices the empty line within a bit time.
    EXPECT_GE(emptied, host.times.back());
    // 100 ns is just above one bit time at the host rate, about 88.9 ns.
    EXPECT_LE(emptied - host.times.back(), 100u);
}

TEST_F(VornHalSerialTest, FlowControlHoldsPolledTransmitUntilItsTimeout) {
    const std::vector<std::uint8_t> data = pattern(40, 9);
    boot([&] {
        vorn_hal_serial_control_init();
        VornHalSerialHandle* handle = host_link(true);
        // With flow control the host is not ready at start, so CTS is high.
        EXPECT_TRUE(vorn_hal_serial_get_pin_state(handle, VornHalSerialPinCts));  // host not listening
        std::uint32_t tick = vorn_get_tick();
        // The FIFO takes 16 bytes, then the stalled line holds the rest back.
        EXPECT_EQ(vorn_hal_serial_tx(handle, data.data(), data.size(), 5), 16u);
        // A 5 ms timeout takes 5 to 6 ticks of the kernel tick counter.
        EXPECT_GE(vorn_get_tick() - tick, 5u);
        EXPECT_LE(vorn_get_tick() - tick, 6u);
        tick = vorn_get_tick();
        EXPECT_FALSE(vorn_hal_serial_tx_wait_complete(handle, 3));
        EXPECT_GE(vorn_get_tick() - tick, 3u);
        EXPECT_TRUE(host.bytes.empty());

        // CTS goes low and the 24 held-back bytes flow; 24 × 889 ns ≈ 21 µs fits in the 1 ms wait.
        host_set_ready(true);
        EXPECT_FALSE(vorn_hal_serial_get_pin_state(handle, VornHalSerialPinCts));
        EXPECT_EQ(
            vorn_hal_serial_tx(handle, data.data() + 16, data.size() - 16, kVornHalSerialTimeoutForever),
            data.size() - 16);
        EXPECT_TRUE(vorn_hal_serial_tx_wait_complete(handle, 1));
    });
    run();
    EXPECT_EQ(host.bytes, data);
}

TEST_F(VornHalSerialTest, PolledReceiveWaitsForBytesAndPassesTime) {
    std::vector<std::uint8_t> received;
    boot([&] {
        vorn_hal_serial_control_init();
        VornHalSerialHandle* handle = host_link(true);
        // RTS low means the chip accepts bytes.
        EXPECT_FALSE(vorn_hal_serial_get_pin_state(handle, VornHalSerialPinRts));  // accepting
        host_send({'a', 'b', 'c'});
        // Busy-polls until the three host bytes arrive.
        while (received.size() < 3) {
            if (vorn_hal_serial_rx_available(handle)) received.push_back(vorn_hal_serial_rx(handle));
        }
        EXPECT_FALSE(vorn_hal_serial_rx_available(handle));
        host_send({'x', 'y'});
        vorn_delay_ms(1);
        // Drops 'x' and 'y', which arrived during the 1 ms delay.
        vorn_hal_serial_clear(handle, VornHalSerialDirectionRx);
        EXPECT_FALSE(vorn_hal_serial_rx_available(handle));
    });
    run();
    EXPECT_EQ(received, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

// in_isr starts true and is ANDed per callback, so one call outside interrupt context clears it;
// thread flag 1 marks receive, 2 marks transmit.
struct DmaEvents {
    int rx = 0;
    int tx = 0;
    bool in_isr = true;
    SimTime rx_time = 0;
    VornThreadId thread = nullptr;
};

void dma_rx_callback(VornHalSerialHandle*, VornHalSerialRxEvent event, void* context) {
    auto* events = static_cast<DmaEvents*>(context);
    EXPECT_EQ(event, VornHalSerialRxEventData);
    events->rx++;
    events->in_isr &= kernel_is_in_isr();
    events->rx_time = engine_now();
    vorn_thread_flags_set(events->thread, 1);
}

void dma_tx_callback(VornHalSerialHandle*, VornHalSerialTxEvent event, void* context) {
    auto* events = static_cast<DmaEvents*>(context);
    EXPECT_EQ(event, VornHalSerialTxEventComplete);
    events->tx++;
    events->in_isr &= kernel_is_in_isr();
    vorn_thread_flags_set(events->thread, 2);
}

// A 1500-byte stream into a 1024-byte frame, then the remaining 476 bytes into a second buffer.
TEST_F(VornHalSerialTest, DmaReceiveCompletesAfterExactlyTheFrameSize) {
    const std::vector<std::uint8_t> stream = pattern(1500, 1);
    std::span<std::uint8_t> first(g_dma_first);
    std::span<std::uint8_t> rest(g_dma_rest);
    DmaEvents events;
    SimTime start = 0;
    boot([&] {
        events.thread = vorn_thread_get_current_id();
        vorn_hal_serial_control_init();
        VornHalSerialHandle* handle = host_link(true);
        vorn_hal_serial_dma_init(handle);
        vorn_hal_serial_set_rx_callback(handle, dma_rx_callback, &events);
        vorn_hal_serial_dma_rx_start(handle, first.data(), first.size());
        start = engine_now();
        host_send(stream);
        EXPECT_EQ(vorn_thread_flags_wait(1, VornFlagWaitAny, 100), 1u);
        EXPECT_EQ(events.rx, 1);
        // The rest waits in the FIFO and behind RTS until the next frame is asked for.
        vorn_delay_ms(2);
        EXPECT_EQ(events.rx, 1);
        // RTS high: the chip holds the host back while no frame is posted.
        EXPECT_TRUE(vorn_hal_serial_get_pin_state(handle, VornHalSerialPinRts));
        vorn_hal_serial_dma_rx_start(handle, rest.data(), rest.size());
        EXPECT_EQ(vorn_thread_flags_wait(1, VornFlagWaitAny, 100), 1u);
        EXPECT_EQ(events.rx, 2);
    });
    run();
    EXPECT_TRUE(events.in_isr);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), stream.begin()));
    // The second buffer holds stream bytes 1024 to 1499.
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), stream.begin() + 1024, stream.end()));
    EXPECT_EQ(events.tx, 0);
}

TEST_F(VornHalSerialTest, DmaTransmitSendsTheWholeBlockAndReportsCompletion) {
    const std::vector<std::uint8_t> frame = pattern(1024, 5);
    std::copy(frame.begin(), frame.end(), g_dma_frame);
    DmaEvents events;
    SimTime start = 0;
    SimTime complete = 0;
    boot([&] {
        events.thread = vorn_thread_get_current_id();
        vorn_hal_serial_control_init();
        // The host is ready before the link is set up, so CTS is low from the start.
        host_set_ready(true);
        VornHalSerialHandle* handle = host_link(true);
        vorn_hal_serial_set_tx_callback(handle, dma_tx_callback, &events);
        vorn_hal_serial_dma_init(handle);
        start = engine_now();
        vorn_hal_serial_dma_tx(handle, g_dma_frame, sizeof g_dma_frame);
        EXPECT_EQ(vorn_thread_flags_wait(2, VornFlagWaitAny, 100), 2u);
        complete = engine_now();
        EXPECT_TRUE(vorn_hal_serial_tx_wait_complete(handle, 10));
    });
    run();
    EXPECT_EQ(events.tx, 1);
    EXPECT_TRUE(events.in_isr);
    EXPECT_EQ(host.bytes, frame);
    // Under a millisecond per frame; completion comes once the last byte is in the FIFO.
    EXPECT_LT(host.times.back() - start, sim_ms(1));
    EXPECT_LE(complete, host.times.back());
}

struct ByteWiseReceive {
    VornHalSerialHandle* handle = nullptr;
    std::vector<std::uint8_t> events;
    std::vector<std::uint8_t> bytes;
};

void byte_wise_rx_callback(VornHalSerialHandle* handle, VornHalSerialRxEvent event, void* context) {
    auto* receive = static_cast<ByteWiseReceive*>(context);
    EngineHostScope host_scope;  // the test's vectors use the host allocator
    receive->events.push_back(event);
    // Only Data and Idle drain the FIFO; error events are just recorded.
    if (event & (VornHalSerialRxEventData | VornHalSerialRxEventIdle)) {
        while (vorn_hal_serial_rx_available(handle)) receive->bytes.push_back(vorn_hal_serial_rx(handle));
    }
}

TEST_F(VornHalSerialTest, ByteWiseReceiveReportsDataIdleAndLineErrors) {
    ByteWiseReceive receive;
    boot([&] {
        vorn_hal_serial_control_init();
        VornHalSerialHandle* handle = host_link(false);
        vorn_hal_serial_set_rx_callback(handle, byte_wise_rx_callback, &receive);
        // Eight bytes: the first event should be Data.
        host_send(pattern(8, 0));  // the FIFO's trigger level
        vorn_delay_ms(1);
        host_send({1, 2, 3});  // below it: announced by the character time-out
        vorn_delay_ms(1);
        {
            EngineHostScope host_scope;
            soc_uart_world_send_framing_error(SocUartIdUsart0, 0x55);
        }
        vorn_delay_ms(1);
        {
            EngineHostScope host_scope;
            soc_uart_world_send_break(SocUartIdUsart0);
        }
        vorn_delay_ms(1);
        // Twenty bytes while the callback is removed and RX flow control is off.
        host_send(pattern(20, 0));  // no flow control: the FIFO overruns
        vorn_hal_serial_set_rx_callback(handle, nullptr, nullptr);
        vorn_delay_ms(1);
        vorn_hal_serial_set_rx_callback(handle, byte_wise_rx_callback, &receive);
        vorn_delay_ms(1);
    });
    run();
    ASSERT_GE(receive.events.size(), 5u);
    EXPECT_EQ(receive.events[0], VornHalSerialRxEventData);
    EXPECT_EQ(receive.events[1], VornHalSerialRxEventIdle);
    std::uint8_t seen = 0;
    for (std::uint8_t event : receive.events) seen |= event;
    EXPECT_EQ(seen, VornHalSerialRxEventData | VornHalSerialRxEventIdle | VornHalSerialRxEventFrameError |
                        VornHalSerialRxEventBreak | VornHalSerialRxEventOverrunError);
    // The eight pattern bytes 0 to 49, then 1, 2, 3.
    EXPECT_EQ(std::vector<std::uint8_t>(receive.bytes.begin(), receive.bytes.begin() + 11),
              (std::vector<std::uint8_t>{0, 7, 14, 21, 28, 35, 42, 49, 1, 2, 3}));
}

// name labels the instantiated test, act makes the wrong call, message is the text expected at the
// halt.
struct MisuseCase {
    const char* name;
    void (*act)();
    const char* message;
};

// Lets gtest print a case by its name.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

// USART0 acquired and initialised without flow control; a second init on it is one of the cases.
VornHalSerialHandle* misuse_host_link() {
    VornHalSerialHandle* handle = vorn_hal_serial_control_acquire(VornHalSerialIdUsart0);
    vorn_hal_serial_init(handle, kHostLinkBaud);
    return handle;
}

// Larger than the 1024-byte DMA limit, so the 1025-byte case stays within the buffer.
std::uint8_t misuse_buffer[2048];

const MisuseCase kMisuseCases[] = {
    {"DmaTransmitOf1025Bytes",
     [] {
         VornHalSerialHandle* handle = misuse_host_link();
         vorn_hal_serial_dma_init(handle);
         vorn_hal_serial_dma_tx(handle, misuse_buffer, 1025);
     },
     "vorn_check failed"},
    {"DmaReceiveOfNothing",
     [] {
         VornHalSerialHandle* handle = misuse_host_link();
         vorn_hal_serial_dma_init(handle);
         vorn_hal_serial_dma_rx_start(handle, misuse_buffer, 0);
     },
     "vorn_check failed"},
    {"DmaOnTheUlpUart",
     [] {
         // The log is moved off the ULP UART before the port is acquired.
         vorn_hal_serial_control_set_logging_config(VornHalSerialIdMax, 230400);
         VornHalSerialHandle* handle = vorn_hal_serial_control_acquire(VornHalSerialIdUlpuart);
         vorn_hal_serial_init(handle, 230400);
         vorn_hal_serial_dma_init(handle);
     },
     "vorn_check failed"},
    {"UnknownPort",
     [] {
         // Id 7 lies past VornHalSerialIdMax; the expected halt message is "Invalid serial id".
         static VornHalSerialHandle bogus = {static_cast<VornHalSerialId>(7), true};
         vorn_hal_serial_init(&bogus, 9600);
     },
     "Invalid serial id"},
    {"NullHandle", [] { vorn_hal_serial_rx(nullptr); }, "vorn_check failed"},
    {"InitTwice", [] { vorn_hal_serial_init(misuse_host_link(), 9600); }, "vorn_check failed"},
    {"UnknownFlowControl",
     [] {
         // 2 is outside VornHalSerialHwFlowControl; the expected halt is "Fatal Error".
         vorn_hal_serial_set_hw_flow_control(misuse_host_link(), static_cast<VornHalSerialHwFlowControl>(2));
     },
     "Fatal Error"},
    {"TimeoutPastTheCycleCounter",
     [] {
         const std::uint8_t byte = 0;
         // The test expects a 23861 ms timeout to halt the chip at a check.
         vorn_hal_serial_tx(misuse_host_link(), &byte, 1, 23861);
     },
     "vorn_check failed"},
    {"EmptyPolledTransmit", [] { vorn_hal_serial_tx(misuse_host_link(), misuse_buffer, 0, 10); },
     "vorn_check failed"},
    {"LogRateAbove4M", [] { vorn_hal_serial_control_set_logging_config(VornHalSerialIdUlpuart, 4000001); },
     "vorn_check failed"},
    {"ControlStartedTwice", [] { vorn_hal_serial_control_init(); }, "vorn_check failed"},
};

class VornHalSerialMisuseTest : public VornHalSerialTest, public ::testing::WithParamInterface<MisuseCase> {};

// boot starts the control, then the case acts; done stays false because the halted body never
// returns.
TEST_P(VornHalSerialMisuseTest, StopsTheChip) {
    boot([] {
        vorn_hal_serial_control_init();
        GetParam().act();
    });
    chip.expect_halt(GetParam().message);
    EXPECT_FALSE(done);
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Serial, VornHalSerialMisuseTest, ::testing::ValuesIn(kMisuseCases),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
