// Values between host and phone in the whole firmware: chunking by the MTU, indications that are
// withheld or meet a busy stack, phone writes the host never confirms, phone writes of every
// length, and malformed frames from the host.
#include "ble_system.h"

namespace {

using namespace zoz::host;

// These UUIDs are looked up through value_handle. The phone writes kUartRx and kUartCnt, and the
// tests subscribe to kUartTx and kHm10Tx.
const std::string kUartRx = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
const std::string kUartTx = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";
const std::string kUartCnt = "6E400004-B5A3-F393-E0A9-E50E24DCCA9E";
const std::string kHm10Tx = "0000FFE1-0000-1000-8000-00805F9B34FB";

class BleData : public BleSystem {
   protected:
    // Ready, advertising, and a phone connected (no bond: values flow to any phone) that knows
    // the database.
    void connected_phone(BlePhone& phone, std::uint16_t mtu = 0) {
        start();
        init_and_enable();
        connect(phone);
        discover(phone);
        // An mtu of 0 skips the exchange and leaves the default. Otherwise phone_does waits for
        // the phone's Mtu event before returning.
        if (mtu != 0)
            phone_does(
                phone, [mtu](BlePhone& p) { return p.exchange_mtu(mtu); }, BlePhoneEventKind::Mtu);
    }
    // Collects the value lengths of the phone's events of one kind, in arrival order, so a chunk
    // pattern can be compared as a whole.
    std::vector<std::size_t> sizes(const BlePhone& phone, BlePhoneEventKind kind) const {
        std::vector<std::size_t> out;
        for (const auto& event : phone.events())
            if (event.kind == kind) out.push_back(event.value.size());
        return out;
    }
    // Scans the recorded host events in order. Each later Update response for the service
    // overwrites the earlier one, so the time of the last is returned, or kSimTimeNever when there
    // is none.
    SimTime last_update_response(std::uint8_t service) const {
        SimTime at = kSimTimeNever;
        for (const auto& timed : events)
            if (const auto* frame = std::get_if<HostBleServiceFrame>(&timed.event))
                if (frame->service == service && frame->command == HostBleServiceCommand::Update &&
                    frame->type == HostBleFrameType::Response)
                    at = timed.time;
        return at;
    }
};

// The negotiated MTU and the exact payload sizes the phone must receive for one 237-byte value.
struct ChunkCase {
    std::uint16_t mtu;
    std::vector<std::size_t> chunks;
};

class BleChunks : public BleData, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(BleChunks, AHostValueGoesOutInChunksOfTheNegotiatedPayload) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone, GetParam().mtu);
    // CCCD value 0x0001 turns on notifications for the characteristic.
    subscribe(phone, phone.value_handle(kHm10Tx), 0x0001);
    std::vector<std::uint8_t> value(237);
    // Each byte equals its index (all are below 256), so any reordering or loss between chunks
    // shows up in the reassembled value.
    for (std::size_t i = 0; i < value.size(); i++) value[i] = static_cast<std::uint8_t>(i);
    host_sets(3, 1, value);
    // Waits for the expected number of chunks, then runs 200 ms more, so that any extra chunk
    // would appear in the size list.
    run_until([&] { return phone.count(BlePhoneEventKind::Notification) == GetParam().chunks.size(); });
    run_for(sim_ms(200));
    EXPECT_EQ(sizes(phone, BlePhoneEventKind::Notification), GetParam().chunks);
    NwpBleBytes received;
    for (const auto& event : phone.events())
        if (event.kind == BlePhoneEventKind::Notification)
            received.insert(received.end(), event.value.begin(), event.value.end());
    // The chunks joined in order must equal the value, which proves they are in sequence and
    // complete.
    EXPECT_EQ(received, value);
}

// The chunk size is the MTU minus 3. For MTU 100 that is 97, and 97 + 97 + 43 = 237. For MTU 23 it
// is 20, and 11 × 20 + 17 = 237. MTU 517 carries all 237 bytes in one notification.
INSTANTIATE_TEST_SUITE_P(Mtus, BleChunks,
                         ::testing::Values(ChunkCase{100, {97, 97, 43}}, ChunkCase{517, {237}},
                                           ChunkCase{23, {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 17}}),
                         [](const auto& info) { return "Mtu" + std::to_string(info.param.mtu); });

TEST_F(BleData, AnIndicationThePhoneWithholdsIsGivenUpAfter1000Ms) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone, 100);
    // CCCD value 0x0002 turns on indications, which wait for the phone's confirmation.
    subscribe(phone, phone.value_handle(kUartTx), 0x0002);
    world([&] { phone.set_confirm_indications(false); });
    const SimTime sent = engine_now();
    host_sets(2, 1, {'h', 'e', 'l', 'l', 'o'});
    // The withheld indication is sent once and not sent again after the timeout.
    EXPECT_EQ(phone.count(BlePhoneEventKind::Indication), 1u);
    EXPECT_TRUE(log_has("Indicate timeout expired"));
    EXPECT_TRUE(log_has("INDICATE: "));
    // The host's value was taken all the same, once the wait was over.
    EXPECT_GE(last_update_response(2) - sent, sim_ms(1000));
    // The response must come in the window [1000, 1200) ms after sending. That means the wait ran
    // its full second and ended soon after.
    EXPECT_LT(last_update_response(2) - sent, sim_ms(1200));
}

TEST_F(BleData, IndicationsMeetingABusyStackAreTriedFourTimes100MsApart) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone, 100);
    subscribe(phone, phone.value_handle(kUartTx), 0x0002);
    // Three busy answers: the fourth attempt goes out 300 ms later and is confirmed.
    world([] { nwp_ble_world_busy_indications(3); });
    SimTime sent = engine_now();
    host_sets(2, 1, {'o', 'n', 'e'});
    ASSERT_EQ(phone.count(BlePhoneEventKind::Indication), 1u);
    EXPECT_EQ(phone.last(BlePhoneEventKind::Indication)->value, (NwpBleBytes{'o', 'n', 'e'}));
    // With three busy answers, the fourth attempt is sent three 100 ms gaps later, so at least 300
    // ms after the value.
    EXPECT_GE(phone.last(BlePhoneEventKind::Indication)->time - sent, sim_ms(300));
    EXPECT_TRUE(log_has("Indicate retry: "));
    EXPECT_FALSE(log_has("Indication failed"));
    // Four busy answers: the value is dropped after the fourth.
    world([] { nwp_ble_world_busy_indications(4); });
    sent = engine_now();
    host_sets(2, 1, {'t', 'w', 'o'});
    EXPECT_EQ(phone.count(BlePhoneEventKind::Indication), 1u);
    // The failure is logged with the exact status text shown. chip.log() is printed on failure so
    // the whole log can be read.
    EXPECT_TRUE(log_has("Indication failed: FFFFFFD9")) << chip.log();
    EXPECT_TRUE(log_has("Tx terminated!"));
    EXPECT_GE(last_update_response(2) - sent, sim_ms(300));
    // The window [300, 400) ms shows that the host is answered right after the fourth busy answer,
    // with no further retry.
    EXPECT_LT(last_update_response(2) - sent, sim_ms(400));
}

// The indication's confirmation and the phone's write meet in the worker while the service thread
// waits for the confirmation: neither may hold the other up.
TEST_F(BleData, AnIndicationAndAPhoneWriteInFlightTogetherBothComplete) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone, 100);
    subscribe(phone, phone.value_handle(kUartTx), 0x0002);
    const std::uint16_t rx = phone.value_handle(kUartRx);
    // Before each round the counts are recorded, so each round waits for one more indication and
    // one more write than before.
    for (int round = 0; round < 5; round++) {
        const std::size_t indications = phone.count(BlePhoneEventKind::Indication);
        const std::size_t writes = phone.count(BlePhoneEventKind::WriteDone);
        send([this, round] {
            return client.service_update(2, {{1, {'t', static_cast<std::uint8_t>('0' + round)}}});
        });
        // The phone's write is queued in the same step as the host's update, so both are in flight
        // at once.
        world([&phone, rx, round] { phone.write(rx, {'r', static_cast<std::uint8_t>('0' + round)}); });
        run_until([&] {
            return phone.count(BlePhoneEventKind::Indication) > indications &&
                   phone.count(BlePhoneEventKind::WriteDone) > writes;
        });
        EXPECT_EQ(phone.last(BlePhoneEventKind::WriteDone)->code, 0u);
        // A 100 ms gap separates the rounds so each round's events do not overlap the next.
        run_for(sim_ms(100));
    }
    EXPECT_FALSE(log_has("Indicate timeout expired"));
    EXPECT_FALSE(log_has("receive_sem timeout!"));
    // All five phone writes, one per round, reached the host.
    EXPECT_EQ(phone_values().size(), 5u);
}

TEST_F(BleData, APhoneWriteTheHostNeverConfirmsIsAnsweredWithAnErrorAfter10S) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone);
    // The host now leaves every phone value unanswered, so the write waits on the firmware's
    // timeout.
    confirm_phone_values = false;
    const std::uint16_t rx = phone.value_handle(kUartRx);
    const SimTime sent = engine_now();
    // write returns the ATT code the phone received: 0x0E here, and 0 when the host confirms.
    EXPECT_EQ(write(phone, rx, {'a'}), 0x0Eu);
    const SimTime answered = phone.last(BlePhoneEventKind::WriteDone)->time;
    EXPECT_GE(answered - sent, sim_ms(10000));
    // The answer comes in the window [10000, 10100) ms, which is the 10 s wait plus little delay.
    EXPECT_LT(answered - sent, sim_ms(10100));
    EXPECT_TRUE(log_has("receive_sem timeout!"));
    // The value still reached the host once, even though it was never confirmed.
    ASSERT_EQ(phone_values().size(), 1u);
    // The characteristic is free again: the next value reaches the host and is answered.
    confirm_phone_values = true;
    EXPECT_EQ(write(phone, rx, {'b'}), 0u);
    ASSERT_EQ(phone_values().size(), 2u);
    EXPECT_EQ(phone_values()[1], (std::vector<std::uint8_t>{'b'}));
}

TEST_F(BleData, ADisconnectionWhileAWriteWaitsForTheHostReleasesIt) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone);
    confirm_phone_values = false;
    const std::uint16_t rx = phone.value_handle(kUartRx);
    world([&] { phone.write(rx, {'a'}); });
    // world returns without waiting for the write, so the test runs until the host holds the
    // value, which leaves the write pending.
    run_until([&] { return phone_values().size() == 1; });
    disconnect(phone);
    // The disconnect releases the pending write, and the firmware logs that no confirmation was
    // sent.
    EXPECT_TRUE(log_has("Rx confirm not sent!"));
    confirm_phone_values = true;
    connect(phone);
    EXPECT_EQ(write(phone, rx, {'b'}), 0u);
    EXPECT_EQ(phone_values().back(), (std::vector<std::uint8_t>{'b'}));
}

TEST_F(BleData, DisableDropsThePhoneAndEnableStartsAfresh) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone);
    confirm_phone_values = false;
    const std::uint16_t rx = phone.value_handle(kUartRx);
    world([&] { phone.write(rx, {'a'}); });
    run_until([&] { return phone_values().size() == 1; });
    // Disable is answered while the phone's write is still waiting for the host.
    ASSERT_TRUE(ask(HostBleCommand::Disable).result);
    run_until([&] { return !phone.connected(); });
    EXPECT_FALSE(nwp_ble_world_state().advertising);
    // The status reads 2 after Disable and returns to 3 once Enable has restarted advertising.
    EXPECT_EQ(status().status, 2);
    ASSERT_TRUE(ask(HostBleCommand::Enable).result);
    // Gives the firmware 500 ms to restart advertising before the state is checked.
    run_for(sim_ms(500));
    EXPECT_TRUE(nwp_ble_world_state().advertising);
    EXPECT_EQ(status().status, 3);
    // The write left waiting was let go; the next one goes through.
    confirm_phone_values = true;
    connect(phone);
    EXPECT_EQ(write(phone, rx, {'b'}), 0u);
    EXPECT_EQ(phone_values().back(), (std::vector<std::uint8_t>{'b'}));
    EXPECT_FALSE(log_has("Failed to start advertising"));
}

TEST_F(BleData, PhoneWritesOfEveryLengthAreBoundedByTheCharacteristicsStorage) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone, 517);
    // The largest value each characteristic's storage takes: 237 bytes for Rx and 4 for Cnt.
    const struct {
        std::string uuid;
        std::size_t capacity;
    } characteristics[] = {{kUartRx, 237}, {kUartCnt, 4}};
    std::size_t delivered = 0;
    for (const auto& c : characteristics) {
        const std::uint16_t handle = phone.value_handle(c.uuid);
        for (std::size_t length = 0; length <= 512; length++) {
            NwpBleBytes value(length, static_cast<std::uint8_t>(length));
            const std::uint32_t code = write(phone, handle, value);
            // Only lengths 1..capacity are taken, and all others get 0x0D. For Rx, lengths 0 and
            // 238..512 are refused. For Cnt, only 1 to 4 pass.
            const bool fits = length >= 1 && length <= c.capacity;
            ASSERT_EQ(code, fits ? 0u : 0x0Du) << c.uuid << " length " << length;
            if (fits) {
                delivered++;
                // Each accepted value reaches the host exactly once and unchanged. Refused ones
                // never reach it.
                ASSERT_EQ(phone_values().size(), delivered);
                ASSERT_EQ(phone_values().back(), value);
            }
        }
    }
    // The accepted lengths are 1..237 and 1..4, giving 237 + 4 values.
    EXPECT_EQ(phone_values().size(), 237u + 4u);
    EXPECT_EQ(status().status, 3);
}

struct MalformedCase {
    const char* name;
    std::vector<std::uint8_t> frame;
    const char* warning;
};

// Builds a frame with every header field chosen by hand, so fields the client would never send can
// be tried.
std::vector<std::uint8_t> raw(std::uint8_t result, std::uint8_t command, std::uint16_t service,
                              std::uint8_t source, std::uint8_t type, std::vector<std::uint8_t> data) {
    HostBleHeader header;
    header.result = result;
    header.command = command;
    header.service_index = service;
    header.source = source;
    header.frame_type = type;
    return host_ble_frame(header, data);
}

// One Update entry: index, size, type, seq and the value.
std::vector<std::uint8_t> entries(std::uint32_t count, std::uint16_t index, std::uint16_t size,
                                  std::uint8_t type, std::vector<std::uint8_t> value) {
    // The count fills four bytes with only the lowest set. Then come the index (low byte only),
    // the size as two little-endian bytes, the type, and a seq of 1 in four bytes, followed by the
    // value bytes. The size is written as given, so entries(1, 1, 9, 1, {'x'}) claims 9 bytes but
    // carries 1.
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(count),
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(index),
                                     0,
                                     static_cast<std::uint8_t>(size),
                                     static_cast<std::uint8_t>(size >> 8),
                                     type,
                                     1,
                                     0,
                                     0,
                                     0};
    for (std::uint8_t byte : value) out.push_back(byte);
    return out;
}

TEST_F(BleData, MalformedHostFramesAreDroppedAndTheServiceCarriesOn) {
    start();
    init_all();
    const MalformedCase cases[] = {
        {"shorter than a header", {1, 5, 0, 0}, "Invalid frame dropped (4 bytes): shorter than its header"},
        {"too long", raw(1, 5, 0, 1, 1, std::vector<std::uint8_t>(1005 - 14, 0)), "too long"},
        {"size mismatch",
         [] {
             auto f = raw(1, 5, 0, 1, 1, {1});
             // Overwrites byte 10 of the encoded frame so that, as the expected warning shows, the
             // declared data size no longer matches the one data byte.
             f[10] = 9;
             return f;
         }(),
         "data size does not match the frame"},
        {"source 0", raw(1, 5, 0, 0, 1, {}), "unknown source"},
        {"source 3", raw(1, 5, 0, 3, 1, {}), "unknown source"},
        {"type 0", raw(1, 5, 0, 1, 0, {}), "unknown frame type"},
        {"type 3", raw(1, 5, 0, 1, 3, {}), "unknown frame type"},
        {"command 0", raw(1, 0, 0, 1, 1, {}), "unknown system command"},
        {"command 9", raw(1, 9, 0, 1, 1, {}), "unknown system command"},
        {"SetStatus from the host", raw(1, 6, 0, 1, 1, {}), "Unknown frame: command 6, type 1"},
        {"a Deinit response", raw(1, 2, 0, 1, 2, {}), "Unknown frame: command 2, type 2"},
        {"a name without its zero", raw(1, 8, 0, 1, 1, {'a', 'b'}),
         "Device name refused: no terminating zero"},
        {"service 4", raw(1, 4, 4, 2, 1, entries(0, 0, 0, 1, {})), "unknown service"},
        {"service command 0", raw(1, 0, 2, 2, 1, entries(0, 0, 0, 1, {})), "unknown service command"},
        {"service command 5", raw(1, 5, 2, 2, 1, entries(0, 0, 0, 1, {})), "unknown service command"},
        {"entry past the end", raw(1, 4, 2, 2, 1, entries(1, 1, 9, 1, {'x'})), "entry 0 runs past the frame"},
        {"second entry missing", raw(1, 4, 2, 2, 1, entries(2, 1, 1, 1, {'x'})),
         "entry 1 runs past the frame"},
        {"no such characteristic", raw(1, 4, 2, 2, 1, entries(1, 3, 1, 1, {'x'})),
         "Nordic UART - no characteristic 3"},
        {"empty value", raw(1, 4, 2, 2, 1, entries(1, 1, 0, 1, {})), "Uart Tx - value of 0 bytes refused"},
        {"value over the storage", raw(1, 4, 2, 2, 1, entries(1, 2, 5, 1, {1, 2, 3, 4, 5})),
         "Uart Cnt - value of 5 bytes refused (at most 4)"},
        {"a response nothing waits for", raw(1, 4, 2, 2, 1, entries(1, 1, 0, 2, {})),
         "Uart Tx - DECODE_ERROR!"},
        {"a second service Init", raw(1, 1, 2, 2, 1, entries(0, 0, 0, 1, {})),
         "Nordic UART - already initialised"},
    };
    for (const auto& c : cases) {
        // The log length before each frame is the search start, so only a warning logged for this
        // frame can match.
        const std::size_t mark = chip.log().size();
        send_raw(c.frame);
        // Each case waits up to 2 s of simulated time for its warning. The EXPECT below then
        // reports the case by name if the warning never came.
        run_until([&] { return chip.log().find(c.warning, mark) != std::string::npos; }, sim_s(2));
        EXPECT_NE(chip.log().find(c.warning, mark), std::string::npos) << c.name;
        // Still serving.
        EXPECT_EQ(status().status, 2) << c.name;
    }
    // The services still take good values.
    host_sets(2, 1, {'o', 'k'});
}

// Device information has no storage until its first value, which may have up to 240 bytes.
TEST_F(BleData, AFirstValueOfACharacteristicWithoutStorageIsCappedAt240Bytes) {
    start();
    ASSERT_TRUE(ask(HostBleCommand::Init).result);
    // The service 0 Init with one 241-byte entry must be refused whole: no Init response may
    // follow.
    send_raw(raw(1, 1, 0, 2, 1, entries(1, 0, 241, 1, std::vector<std::uint8_t>(241, 'x'))));
    run_until([&] { return log_has("Serial Number - value of 241 bytes refused (at most 240)"); });
    run_for(sim_ms(100));
    EXPECT_EQ(service_frames(0, HostBleServiceCommand::Init, HostBleFrameType::Response), 0u);
    // The refused Init left nothing behind: a good one registers the service.
    send_raw(raw(1, 1, 0, 2, 1, entries(1, 0, 240, 1, std::vector<std::uint8_t>(240, 'y'))));
    // The retry with 240 bytes is answered with a single Init response, so the refused attempt
    // left no half-registered service.
    run_until([&] { return service_frames(0, HostBleServiceCommand::Init, HostBleFrameType::Response) == 1; });
    // Services 1 to 3 are initialised with no values before Enable is asked.
    for (std::uint8_t service = 1; service < 4; service++) {
        send([this, service] { return client.service_init(service, {}); });
        run_until([&] { return service_frames(service, HostBleServiceCommand::Init, HostBleFrameType::Response) == 1; });
    }
    ASSERT_TRUE(ask(HostBleCommand::Enable).result);
    BlePhone phone = make_phone("alice");
    connect(phone);
    phone_does(phone, [](BlePhone& p) { return p.exchange_mtu(517); }, BlePhoneEventKind::Mtu);
    discover(phone);
    // 2A25 is the standard Serial Number String characteristic. Reading it returns the 240 bytes
    // of the accepted Init.
    const std::uint16_t serial = phone.value_handle("2A25");
    phone_does(phone, [&](BlePhone& p) { return p.read(serial); }, BlePhoneEventKind::ReadDone);
    EXPECT_EQ(phone.last_read(), NwpBleBytes(240, 'y'));
}

TEST_F(BleData, AServiceFrameWithResultZeroMarksTheServiceInError) {
    start();
    init_all();
    const std::size_t mark = chip.log().size();
    // The frame is a well-formed Update except that its result byte is 0.
    send_raw(raw(0, 4, 2, 2, 1, entries(1, 1, 2, 1, {'n', 'o'})));
    run_for(sim_ms(100));
    EXPECT_EQ(service_frames(2, HostBleServiceCommand::Update, HostBleFrameType::Response), 0u);
    // The mark limits the search to log lines written after this frame, so earlier DECODE_ERROR
    // lines cannot match.
    EXPECT_EQ(chip.log().find("DECODE_ERROR", mark), std::string::npos);
}

TEST_F(BleData, AfterDeinitFramesAreDroppedAndNothingIsReported) {
    BlePhone phone = make_phone("alice");
    connected_phone(phone);
    // send is used instead of ask, since the test expects no answer to be awaited after Deinit.
    send([this] { return client.request(HostBleCommand::Deinit); });
    run_until([&] { return !nwp_ble_world_state().connected && !nwp_ble_world_state().advertising; });
    // Snapshot of the answers so far. Nothing sent after Deinit may add to them.
    const std::size_t answers = all<HostBleAnswer>().size();
    send([this] { return client.request(HostBleCommand::GetStatus); });
    send([this] { return client.service_update(2, {{1, {'x'}}}); });
    run_for(sim_ms(200));
    EXPECT_EQ(all<HostBleAnswer>().size(), answers);
    // Both frames are logged as dropped with their sizes: 14 bytes for GetStatus and 28 for the
    // service update.
    EXPECT_TRUE(log_has("BLE service closed, frame of 14 bytes dropped"));
    EXPECT_TRUE(log_has("BLE service closed, frame of 28 bytes dropped"));
}

}  // namespace
