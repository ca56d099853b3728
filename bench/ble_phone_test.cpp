// The bench's phone against the network processor's BLE model, with a small peripheral in
// a firmware thread playing the application: what a phone app sees and does. And the
// phone's advertising parser on payloads good and bad.
#include "ble_phone.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kernel_sim.h"
#include "rsi_ble.h"
#include "sl_wifi.h"

namespace {

// Used only by Peripheral::setup, which initialises with it before registering any BLE callback or
// adding any attribute.
const sl_wifi_device_configuration_t kConfig = {0x31,
                                                nullptr,
                                                SL_WIFI_BAND_MODE_2_4GHZ,
                                                SL_WIFI_REGION_WORLD_DOMAIN,
                                                {0, 13, 0x00200037, 0, 0, 0, 0, 0, 0, 0, 0},
                                                {1, 1, 1},
                                                0,
                                                0};

// The advertising payload the firmware builds: flags, appearance, manufacturer, service, name.
const NwpBleBytes kAdvertising = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF, 0x34,
                                  0x12, 0x03, 0x02, 0x8A, 0x30, 0x04, 0x09, 'Z',  'o',  'z'};

// The service UUID's bytes in the order of its text form; uuid128 overwrites byte 3, so 0x01, 0x02
// and 0x03 give the service and its two characteristics, whose text differs only in the last two
// digits of the first group.
const std::uint8_t kUartService[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                       0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};

// Copies the canonical bytes so the shared table stays unchanged, swaps in byte 3, then repacks
// the 16 bytes into the stack's uuid_t with size 16.
uuid_t uuid128(const std::uint8_t canonical[16], std::uint8_t last_of_first_word) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, canonical, 16);
    bytes[3] = last_of_first_word;
    uuid_t uuid{};
    uuid.size = 16;
    // The stack's form: data1..3 big-endian words, data4 in pairs swapped.
    uuid.val.val128.data1 = (std::uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    uuid.val.val128.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    uuid.val.val128.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    // Canonical bytes b8..b15 become data4 as b9 b8 b11 b10 b15 b14 b13 b12: the first two pairs
    // swapped, the last four bytes reversed.
    const std::uint8_t data4[8] = {bytes[9],  bytes[8],  bytes[11], bytes[10],
                                   bytes[15], bytes[14], bytes[13], bytes[12]};
    std::memcpy(uuid.val.val128.data4, data4, 8);
    return uuid;
}

// A small peripheral: one UART-like service (write at h+2, indicate/notify at h+4 with its
// client configuration at h+5), writes answered after `answer_delay_ms`.
struct Peripheral {
    // The BLE callbacks are plain functions with no context argument, so they reach the peripheral
    // through this pointer, which setup sets; only one Peripheral can be live at a time.
    static Peripheral*& self() {
        static Peripheral* p = nullptr;
        return p;
    }
    std::uint16_t start = 0;
    std::vector<std::string> events;
    std::uint8_t peer[6] = {};
    // True while the last write received was a write request, which waits for
    // rsi_ble_gatt_write_response; a write command sets it back to false.
    bool write_waiting = false;

    static void on_write(uint16_t, rsi_ble_event_write_t* event) {
        EngineHostScope host;
        // Keeps the writer's address so the test can answer the write with
        // rsi_ble_gatt_write_response.
        std::memcpy(self()->peer, event->dev_addr, 6);
        self()->events.push_back("write " + std::to_string(event->handle) + " " +
                                 std::to_string(event->length));
        self()->write_waiting = event->pkt_type == RSI_BLE_WRITE_REQUEST_EVENT;
    }
    static void on_connect(rsi_ble_event_enhance_conn_status_t* event) {
        EngineHostScope host;
        // The peer address kept here is the one later indications and write responses are
        // addressed to.
        std::memcpy(self()->peer, event->dev_addr, 6);
        self()->events.push_back("connected");
    }
    static void on_disconnect(rsi_ble_event_disconnect_t*, uint16_t reason) {
        EngineHostScope host;
        self()->events.push_back("disconnected " + std::to_string(reason));
    }

    // Runs in the firmware thread; each ASSERT_EQ returns from setup at its first failure, leaving
    // the rest of the database unbuilt.
    void setup() {
        self() = this;
        ASSERT_EQ(sl_wifi_init(&kConfig, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        rsi_ble_gap_callbacks_t gap{};
        gap.enhance_conn_status = on_connect;
        gap.disconnect = on_disconnect;
        rsi_ble_gatt_callbacks_t gatt{};
        gatt.write = on_write;
        ASSERT_EQ(rsi_ble_gap_register_callbacks(&gap), 0);
        ASSERT_EQ(rsi_ble_gatt_register_callbacks(&gatt), 0);
        ASSERT_EQ(rsi_ble_set_advertise_data(kAdvertising.data(), static_cast<uint16_t>(kAdvertising.size())),
                  0);
        rsi_ble_resp_add_serv_t service{};
        ASSERT_EQ(rsi_ble_add_service(uuid128(kUartService, 0x01), &service), 0);
        // The characteristic declarations sit at start+1 and start+3, so their values land at
        // start+2 and start+4 and the client configuration at start+5, the handles every test
        // uses.
        start = service.start_handle;
        add_characteristic(service.serv_handler, start + 1, uuid128(kUartService, 0x02), 0x08, false);
        // 0x08 is a plain write; 0x32 is read, notify and indicate, the Bluetooth property bits.
        add_characteristic(service.serv_handler, start + 3, uuid128(kUartService, 0x03), 0x32, true);
        // Advertising starts only after the whole database is in place, so a phone connecting
        // after its scan discovers every attribute.
        rsi_ble_req_adv_t adv{1, 0x80, 0, 0, {}, 0x100, 0x200, 0, 7};
        ASSERT_EQ(rsi_ble_start_advertising_with_values(&adv), 0);
    }

    // Adds a declaration at `at`, the value at `at`+1 and, with `cccd`, a client configuration at
    // `at`+2; the caller must leave those handles free.
    static void add_characteristic(void* handler, std::uint16_t at, const uuid_t& uuid,
                                   std::uint8_t properties, bool cccd) {
        rsi_ble_req_add_att_t att{};
        att.serv_handler = handler;
        att.handle = at;
        att.att_uuid.size = 2;
        att.att_uuid.val.val16 = RSI_BLE_CHAR_SERV_UUID;
        // The declaration itself is only readable; the characteristic's own properties go into its
        // data.
        att.property = 0x02;
        att.data_len = 20;
        att.data[0] = properties;
        att.data[2] = static_cast<std::uint8_t>(at + 1);
        // Copies the 16 bytes of the stack form as they lie in memory, not the canonical order.
        std::memcpy(att.data + 4, &uuid.val.val128, 16);
        ASSERT_EQ(rsi_ble_add_attribute(&att), 0);
        rsi_ble_req_add_att_t value{};
        value.serv_handler = handler;
        value.handle = static_cast<std::uint16_t>(at + 1);
        // The value starts as "abc", three bytes, and its read goes through the AUTH_READ
        // configuration.
        value.config_bitmap = RSI_BLE_ATT_CONFIG_AUTH_READ;
        value.att_uuid = uuid;
        value.property = properties;
        value.data_len = 3;
        std::memcpy(value.data, "abc", 3);
        ASSERT_EQ(rsi_ble_add_attribute(&value), 0);
        // A characteristic without notify or indicate gets no client configuration.
        if (!cccd) return;
        rsi_ble_req_add_att_t descriptor{};
        descriptor.serv_handler = handler;
        descriptor.handle = static_cast<std::uint16_t>(at + 2);
        descriptor.att_uuid.size = 2;
        descriptor.att_uuid.val.val16 = RSI_BLE_CLIENT_CHAR_UUID;
        // Readable and writable; its two bytes start at zero, so nothing is subscribed until the
        // phone writes it.
        descriptor.property = 0x0A;
        descriptor.data_len = 2;
        ASSERT_EQ(rsi_ble_add_attribute(&descriptor), 0);
    }
};

// Runs the peripheral and a test body in one firmware thread on a KernelSim, with the phone driven
// from host context between the thread's waits.
class BlePhoneTest : public ::testing::Test {
   protected:
    // Runs `body` in a firmware thread after the peripheral is up; `world` steps run in host
    // context between the thread's waits.
    void run(std::function<void()> body) {
        // The thread sets up the peripheral before the body, so the phone's first world step
        // already finds it advertising.
        sim.spawn(
            "Test", 16,
            [this, body = std::move(body)] {
                peripheral.setup();
                body();
            },
            4096);
        sim.boot();
        // Every body has sixty seconds of virtual time; whatever it has not done by then is simply
        // not run.
        sim.run_for(sim_s(60));
    }
    static void wait_ms(std::uint32_t ms) { kernel_task_delay(ms); }
    // Each phone operation has to run in host context, so world() opens an EngineHostScope for one
    // step and returns; the phone's answers arrive only during the thread's next wait_ms.
    static void world(const std::function<void()>& step) {
        EngineHostScope host;
        step();
    }

    KernelSim sim;
    Peripheral peripheral;
    // Named "alice" and with an all-zero identity, so its address is derived from that name.
    BlePhone phone{BlePhoneConfig{"alice"}};
};

// Scan and connect share one host step, and 100 ms is enough for the link to come up before
// discovery.
TEST_F(BlePhoneTest, ScansConnectsDiscoversAndSeesCanonicalUuids) {
    std::optional<BlePhoneScan> scan;
    run([&] {
        world([&] {
            scan = phone.scan();
            phone.connect();
        });
        wait_ms(100);
        world([&] { phone.discover(); });
        wait_ms(500);
    });
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->report.flags, 0x06);
    EXPECT_EQ(scan->report.appearance, 0x0880);
    EXPECT_EQ(scan->report.company_id, 0x1234);
    EXPECT_EQ(scan->report.service_uuids16, std::vector<std::uint16_t>{0x308A});
    EXPECT_EQ(scan->report.name, "Zoz");
    ASSERT_TRUE(phone.connected());
    // The model's own two services come before the peripheral's, so the UART-like one is at index
    // 2.
    ASSERT_EQ(phone.services().size(), 3u);
    EXPECT_EQ(phone.services()[0].uuid, "1800");
    EXPECT_EQ(phone.services()[0].characteristics[1].uuid, "2A01");
    EXPECT_EQ(phone.services()[0].characteristics[1].value_handle, 5);
    const BlePhoneService& uart = phone.services()[2];
    EXPECT_EQ(uart.uuid, "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    EXPECT_EQ(uart.start_handle, peripheral.start);
    EXPECT_EQ(phone.value_handle("6E400002-B5A3-F393-E0A9-E50E24DCCA9E"), peripheral.start + 2);
    EXPECT_EQ(phone.value_handle("6E400003-B5A3-F393-E0A9-E50E24DCCA9E"), peripheral.start + 4);
    EXPECT_EQ(phone.cccd_handle("6E400003-B5A3-F393-E0A9-E50E24DCCA9E"), peripheral.start + 5);
    EXPECT_EQ(uart.characteristics[1].properties, 0x32);
}

// The write is a request, so the phone stays pending until the firmware answers, even two seconds
// later.
TEST_F(BlePhoneTest, WriteWaitsForTheApplicationsAnswer) {
    bool pending_after_two_seconds = false;
    run([&] {
        world([&] { phone.connect(); });
        wait_ms(100);
        world([&] { phone.write(peripheral.start + 2, {1, 2, 3}); });
        wait_ms(2000);
        world([&] { pending_after_two_seconds = phone.request_pending(); });
        EXPECT_TRUE(peripheral.write_waiting);
        EXPECT_EQ(rsi_ble_gatt_write_response(peripheral.peer, 0), 0);
        // Only one answer per request: the second one finds nothing pending.
        EXPECT_EQ(rsi_ble_gatt_write_response(peripheral.peer, 0), RSI_ERROR_BLE_NO_PENDING_REQUEST);
        wait_ms(100);
    });
    EXPECT_TRUE(pending_after_two_seconds);
    ASSERT_EQ(phone.count(BlePhoneEventKind::WriteDone), 1u);
    EXPECT_EQ(phone.last_write_error(), 0);
    // The peripheral sees no disconnection, because the body ends without one.
    EXPECT_EQ(peripheral.events, (std::vector<std::string>{
                                     "connected", "write " + std::to_string(peripheral.start + 2) + " 3"}));
}

// Indications are one at a time: a second one sent before the phone confirms the first is refused
// as busy, and the refused value never reaches the phone.
TEST_F(BlePhoneTest, SubscribedPhoneGetsIndicationsAndConfirmsOrWithholds) {
    std::vector<int32_t> statuses;
    run([&] {
        world([&] { phone.connect(); });
        wait_ms(100);
        world([&] { phone.subscribe(peripheral.start + 5, 0x0002); });
        wait_ms(100);
        // Subscribing is a write request to the client configuration at start+5, so the peripheral
        // has to answer it like any other write.
        EXPECT_EQ(rsi_ble_gatt_write_response(peripheral.peer, 0), 0);
        wait_ms(100);
        statuses.push_back(
            rsi_ble_indicate_value(peripheral.peer, peripheral.start + 4, 2, (const uint8_t*)"hi"));
        // Sent straight after the first with no wait in between, so the phone has not confirmed
        // yet and this one is refused as busy.
        statuses.push_back(
            rsi_ble_indicate_value(peripheral.peer, peripheral.start + 4, 2, (const uint8_t*)"hi"));
        wait_ms(200);
        // From here the phone keeps indications unconfirmed, so "x" is delivered but holds the
        // channel.
        world([&] { phone.set_confirm_indications(false); });
        statuses.push_back(
            rsi_ble_indicate_value(peripheral.peer, peripheral.start + 4, 1, (const uint8_t*)"x"));
        wait_ms(1000);
        // A full second later "x" is still unconfirmed, so "y" is refused as well.
        statuses.push_back(
            rsi_ble_indicate_value(peripheral.peer, peripheral.start + 4, 1, (const uint8_t*)"y"));
        // Confirming by hand frees the channel, and "z" goes through.
        world([&] { phone.confirm_indication(); });
        wait_ms(100);
        statuses.push_back(
            rsi_ble_indicate_value(peripheral.peer, peripheral.start + 4, 1, (const uint8_t*)"z"));
    });
    EXPECT_EQ(statuses, (std::vector<int32_t>{0, RSI_ERROR_BLE_BUSY, 0, RSI_ERROR_BLE_BUSY, 0}));
    std::vector<NwpBleBytes> received;
    for (const auto& event : phone.events())
        if (event.kind == BlePhoneEventKind::Indication) received.push_back(event.value);
    EXPECT_EQ(received, (std::vector<NwpBleBytes>{{'h', 'i'}, {'x'}, {'z'}}));
}

// Disconnecting while a write request waits clears the pending request on both sides.
TEST_F(BlePhoneTest, DisconnectWhileAWriteWaitsReleasesIt) {
    int32_t late_answer = 0;
    run([&] {
        world([&] { phone.connect(); });
        wait_ms(100);
        world([&] { phone.write(peripheral.start + 2, {9}); });
        wait_ms(100);
        world([&] { phone.disconnect(); });
        wait_ms(100);
        // After the link is gone, the stack refuses the late answer for the unknown connection,
        // and the phone never sees a WriteDone.
        late_answer = rsi_ble_gatt_write_response(peripheral.peer, 0);
    });
    EXPECT_EQ(late_answer, RSI_ERROR_BLE_UNKNOWN_CONNECTION);
    EXPECT_FALSE(phone.connected());
    EXPECT_EQ(phone.count(BlePhoneEventKind::WriteDone), 0u);
    EXPECT_EQ(peripheral.events.back(), "disconnected 19");
}

// Each case gives the name found, or none, and how many problems the parser reports for the bytes.
TEST(BleAdvertisingParse, KnownStructuresProblemsAndPadding) {
    struct Case {
        NwpBleBytes data;
        std::optional<std::string> name;
        std::size_t problems;
    };
    const Case cases[] = {
        {kAdvertising, "Zoz", 0},
        {{}, std::nullopt, 0},
        {{0x02, 0x01, 0x06, 0x00, 0xFF, 0xFF}, std::nullopt, 0},  // zero length: padding follows
        {{0x05, 0x09, 'a', 'b'}, std::nullopt, 1},                // runs past the end
        {{0x03, 0x01, 0x06, 0x00, 0x02, 0x09, 'n'}, "n", 1},      // flags of two bytes
        {{0x02, 0xFF, 0x01}, std::nullopt, 1},                    // manufacturer without a company
        {{0x04, 0x08, 'a', 'b', 'c'}, "abc", 0},
    };
    for (const auto& c : cases) {
        const BleAdvertisingReport report = ble_advertising_parse(c.data);
        EXPECT_EQ(report.name, c.name);
        EXPECT_EQ(report.problems.size(), c.problems);
    }
    // AD type 0x08 is the shortened name, so the name is found but marked as not complete.
    EXPECT_FALSE(ble_advertising_parse({0x04, 0x08, 'a', 'b', 'c'}).name_complete);
    EXPECT_EQ(ble_advertising_describe(ble_advertising_parse(kAdvertising)),
              (std::vector<std::string>{"flags 0x06", "appearance 0x0880", "manufacturer 0x1234",
                                        "service 0x308A", "name \"Zoz\""}));
}

}  // namespace
