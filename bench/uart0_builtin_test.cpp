// The builtin host against a scripted chip that drives the USART0 model directly.
#include "uart0_builtin.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel_sim.h"
#include "soc/soc_clock.h"

namespace {

using namespace zoz::host;

// Divisor for the same rate as kUart0Baud, written as four times the core clock over that rate.
constexpr std::uint32_t kDivisor64ths = 4ull * kSocCoreClockHz / 11250000;

// Spins 100 ns at a time while the transmit FIFO is full, so each byte goes into a FIFO with room.
void chip_write(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; i++) {
        while (soc_uart_tx_fifo_free(SocUartIdUsart0) == 0) kernel_spin_ns(100);
        soc_uart_write(SocUartIdUsart0, data[i]);
    }
}

// Spins until a received byte is ready, then takes it.
std::uint8_t chip_read() {
    while (!soc_uart_rx_is_ready(SocUartIdUsart0)) kernel_spin_ns(100);
    return soc_uart_read(SocUartIdUsart0);
}

TEST(Uart0BuiltinHost, SynchronisesExchangesFramesAndHoldsCtsWhileNotReading) {
    KernelSim sim;
    HostLinkConfig config;
    config.control_string = "ab1";
    Uart0BuiltinHost host(config);
    host.attach(sim_ms(1));

    std::vector<std::uint8_t> received_frame;
    SimTime present_at = 0;
    bool done = false;
    sim.spawn("Chip", 16, [&] {
        soc_uart_enable(SocUartIdUsart0);
        soc_uart_set_clock_source(SocUartIdUsart0, SocClockSourceSocPll);
        const SocUartPads pads = soc_uart_pads(SocUartIdUsart0);
        SocGpioPad receiver;
        receiver.receiver_enable = true;
        soc_gpio_set_pad(pads.rx.domain, pads.rx.pin, receiver);
        soc_gpio_set_mode(pads.tx.domain, pads.tx.pin, pads.tx.function, false);
        soc_gpio_set_mode(pads.rx.domain, pads.rx.pin, pads.rx.function, true);
        soc_uart_set_divisor(SocUartIdUsart0, kDivisor64ths);
        soc_uart_set_auto_flow_control(SocUartIdUsart0, true);
        // Ends after ten one-tick samples that saw CTS low (the host reading); the samples need
        // not be consecutive.
        for (int low = 0; low < 10;) {
            if (!soc_uart_pin_level(SocUartIdUsart0, SocUartPinCts)) low++;
            kernel_task_delay(1);
        }
        // The host was attached with a 1 ms start, so presence is expected only after that.
        present_at = engine_now();
        // Echo handshake on the control string: each byte is sent, then bytes are read and dropped
        // until that same byte comes back.
        for (char c : std::string("ab1")) {
            const auto byte = static_cast<std::uint8_t>(c);
            chip_write(&byte, 1);
            while (chip_read() != byte) {
            }
        }
        // A heartbeat on the meta channel, which the host should record as a HeartbeatReceived
        // event.
        IntercomFrame heartbeat;
        const std::uint8_t payload[] = {IntercomMetaFrameTypeHeartbeat, 0};
        intercom_build_frame(heartbeat, IntercomChannelIdMax, payload);
        chip_write(heartbeat.bytes.data(), heartbeat.bytes.size());
        // The host announces its channel as soon as the link is up.
        std::vector<std::uint8_t> frame;
        while (frame.size() < kIntercomFrameSize) frame.push_back(chip_read());
        {
            // received_frame is read by the test body afterwards, so it is written inside
            // EngineHostScope.
            EngineHostScope scope;
            received_frame = frame;
        }
        done = true;
        // The chip task never returns; it idles once done is set.
        for (;;) kernel_task_delay(1000);
    });
    sim.boot([&] {
        EngineHostScope scope;
        // The channel is opened at time 0, so the host announces it with ChannelReady once the
        // link is up, and the chip reads that as its first frame.
        engine_schedule_at(0, [&] { host.open_channel(IntercomChannelIdCli); });
    });

    // Runs until the chip task sets done, failing if that takes over 100 ms of simulated time.
    ASSERT_EQ(engine_run_until([&] { return done; }, sim_ms(100)), EngineRunResult::PredicateHeld);
    EXPECT_GT(present_at, sim_ms(1));
    EXPECT_EQ(host.link().state(), HostLinkState::Up);
    IntercomFrame frame;
    std::copy(received_frame.begin(), received_frame.end(), frame.bytes.begin());
    EXPECT_TRUE(intercom_frame_is_valid(frame));
    EXPECT_EQ(frame.channel_id(), IntercomChannelIdMax);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.payload().begin(), frame.payload().end()),
              (std::vector<std::uint8_t>{IntercomMetaFrameTypeChannelReady, IntercomChannelIdCli}));

    bool heartbeat = false;
    for (const auto& timed : host.events())
        heartbeat = heartbeat || std::holds_alternative<HeartbeatReceived>(timed.event);
    EXPECT_TRUE(heartbeat);

    EXPECT_FALSE(soc_uart_pin_level(SocUartIdUsart0, SocUartPinCts));
    // engine_post runs set_reading in engine context; after 1 ms more, CTS must read high.
    engine_post([&] { host.set_reading(false); });
    sim.run_for(sim_ms(1));
    EXPECT_TRUE(soc_uart_pin_level(SocUartIdUsart0, SocUartPinCts));
}

}  // namespace
