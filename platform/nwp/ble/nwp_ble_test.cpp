// The BLE model through the SDK calls, with the kernel running: what the application sees
// (events in the driver's thread, in order) and what a central near the device sees, for
// the sequences the firmware relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_sim.h"
#include "nwp/nwp_ble_test_world.h"
#include "nwp/nwp_ble_world.h"
#include "rsi_ble.h"
#include "sl_wifi.h"

namespace {

// The device configuration App::start hands to sl_wifi_init before it registers the BLE callbacks.
// Its fields are not examined here.
const sl_wifi_device_configuration_t kConfig = {0x31,
                                                nullptr,
                                                SL_WIFI_BAND_MODE_2_4GHZ,
                                                SL_WIFI_REGION_WORLD_DOMAIN,
                                                {0, 13, 0x00200037, 0, 0, 0, 0, 0, 0, 0, 0},
                                                {1, 1, 1},
                                                0,
                                                0};

// Upper-case hex, two digits per byte, in the order given; {0x01, 0x22} gives "0122". Addresses
// therefore print least significant byte first, as they are stored.
std::string hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char b[4];
    for (std::size_t i = 0; i < size; i++) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        text += b;
    }
    return text;
}

// The application's side: every event as a line, with the thread it arrived on.
struct App {
    // One line per event in arrival order; threads[i] names the task that delivered events[i].
    std::vector<std::string> events;
    std::vector<std::string> threads;
    rsi_bt_event_encryption_enabled_t encryption{};
    rsi_bt_event_le_security_keys_t keys{};
    std::uint8_t peer[6] = {};

    // The SDK callbacks are plain function pointers with no context, so they reach the App through
    // this static, which start() sets. Only one App is live per test.
    static App*& self() {
        static App* app = nullptr;
        return app;
    }
    static void add(std::string line) {
        // Host scope, as in take_events, so the test body and the callbacks touch these vectors in
        // the same context. The task name shows which thread delivered the event.
        EngineHostScope host;
        self()->events.push_back(std::move(line));
        self()->threads.push_back(kernel_task_get_name(nullptr));
    }
    static void on_conn(rsi_ble_event_enhance_conn_status_t* e) {
        // The address of the last connection is kept for later calls that name the link
        // (disconnect, replies, procedures).
        std::memcpy(self()->peer, e->dev_addr, 6);
        add("conn " + hex(e->dev_addr, 6) + " rpa " + hex(e->peer_resolvable_addr, 6));
    }
    static void on_disc(rsi_ble_event_disconnect_t*, uint16_t reason) {
        add("disc " + std::to_string(reason));
    }
    static void on_phy(uint16_t, rsi_ble_event_phy_update_t* e) { add("phy " + std::to_string(e->TxPhy)); }
    static void on_dlen(uint16_t, rsi_ble_event_data_length_update_t* e) {
        add("dlen " + std::to_string(e->MaxTxOctets));
    }
    static void on_features(rsi_ble_event_remote_features_t* e) {
        add("features " + hex(e->remote_features, 2));
    }
    static void on_write(uint16_t, rsi_ble_event_write_t* e) {
        add("write " + std::to_string(e->pkt_type) + " " + std::to_string(e->handle) + " " +
            hex(e->att_value, e->length));
    }
    static void on_mtu(rsi_ble_event_mtu_t* e) { add("mtu " + std::to_string(e->mtu_size)); }
    static void on_confirm(uint16_t status, rsi_ble_set_att_resp_t*) {
        add("confirm " + std::to_string(status));
    }
    static void on_smp_resp(rsi_bt_event_smp_resp_t* e) { add("smp-resp " + std::to_string(e->auth_req)); }
    static void on_enc(uint16_t, rsi_bt_event_encryption_enabled_t* e) {
        // The whole event is copied so a later LTK reply can send back the key the device
        // reported.
        std::memcpy(&self()->encryption, e, sizeof *e);
        add("enc " + std::to_string(e->sc_enable));
    }
    static void on_ltk(rsi_bt_event_le_ltk_request_t*) { add("ltk-req"); }
    static void on_keys(rsi_bt_event_le_security_keys_t* e) {
        // Kept so the bond test can fill the resolving and accept lists from what was distributed.
        std::memcpy(&self()->keys, e, sizeof *e);
        add("keys");
    }
    static void on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t*) {
        add("smp-failed " + std::to_string(status));
    }

    // Runs in the App task before each body. Callbacks left unset in these structs leave their
    // events unrecorded.
    void start() {
        self() = this;
        ASSERT_EQ(sl_wifi_init(&kConfig, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        rsi_ble_gap_callbacks_t gap{};
        gap.enhance_conn_status = on_conn;
        gap.disconnect = on_disc;
        gap.phy_update = on_phy;
        gap.data_length_update = on_dlen;
        rsi_ble_gap_extended_callbacks_t extended{};
        extended.remote_features = on_features;
        rsi_ble_gatt_callbacks_t gatt{};
        gatt.write = on_write;
        gatt.mtu = on_mtu;
        gatt.indication_confirmation = on_confirm;
        rsi_ble_smp_callbacks_t smp{};
        smp.smp_response = on_smp_resp;
        smp.encrypt_started = on_enc;
        smp.le_ltk_request = on_ltk;
        smp.le_security_keys = on_keys;
        smp.smp_failed = on_smp_failed;
        ASSERT_EQ(rsi_ble_gap_register_callbacks(&gap), 0);
        ASSERT_EQ(rsi_ble_gap_extended_register_callbacks(&extended), 0);
        ASSERT_EQ(rsi_ble_gatt_register_callbacks(&gatt), 0);
        ASSERT_EQ(rsi_ble_smp_register_callbacks(&smp), 0);
    }
};

// A central that records what the device did to it.
struct Central final : NwpBleCentral {
    // What the world uses for this central: identity address and type, IRK and feature bytes.
    NwpBleCentralIdentity id;
    // Everything the device did to this central except notifications, in order; notifications go
    // to their own list.
    std::vector<std::string> seen;
    std::optional<NwpBleBond> bond;
    std::vector<NwpBleBytes> notifications;

    NwpBleCentralIdentity identity() const override { return id; }
    void on_connected(const NwpBleAddress&) override { seen.push_back("connected"); }
    void on_connect_failed() override { seen.push_back("connect-failed"); }
    void on_disconnected(std::uint8_t reason) override {
        seen.push_back("disconnected " + std::to_string(reason));
    }
    void on_att_result(const NwpBleAttResult& r) override {
        seen.push_back("att " + std::to_string(r.att_error));
    }
    void on_mtu(std::uint16_t mtu) override { seen.push_back("mtu " + std::to_string(mtu)); }
    void on_notification(std::uint16_t, const NwpBleBytes& value) override { notifications.push_back(value); }
    void on_indication(std::uint16_t, const NwpBleBytes&) override { seen.push_back("indication"); }
    void on_data_length(std::uint16_t, std::uint16_t) override {}
    void on_phy(std::uint8_t, std::uint8_t) override {}
    // The bond is nullopt after a pairing without bonding; after bonding it holds the device's
    // keys.
    void on_paired(const std::optional<NwpBleBond>& b) override {
        bond = b;
        seen.push_back("paired");
    }
    void on_pairing_failed(std::uint8_t reason) override {
        seen.push_back("pairing-failed " + std::to_string(reason));
    }
    void on_encrypted(bool ok) override { seen.push_back(ok ? "encrypted" : "refused"); }
};

class NwpBleTest : public ::testing::Test {
   protected:
    // The body runs in a task named "App" after App::start. The simulation then runs for 120
    // simulated seconds, so the body's waits must fit within that.
    void run(std::function<void()> body) {
        sim.spawn(
            "App", 16,
            [this, body = std::move(body)] {
                app.start();
                body();
            },
            4096);
        sim.boot();
        sim.run_for(sim_s(120));
    }
    // Calls into the world model must run in host context, as the SDK calls do.
    static void world(const std::function<void()>& step) {
        EngineHostScope host;
        step();
    }
    static void wait_ms(std::uint32_t ms) { kernel_task_delay(ms); }
    static void advertise(std::uint8_t filter = 0, std::uint8_t own = 0,
                          const std::uint8_t* direct = nullptr) {
        // Advertising interval 0x100 to 0x200; `filter`, `own` and `direct` go into the request
        // unchanged.
        rsi_ble_req_adv_t adv{1, 0x80, filter, 0, {}, 0x100, 0x200, own, 7};
        if (direct) std::memcpy(adv.direct_addr, direct, 6);
        ASSERT_EQ(rsi_ble_start_advertising_with_values(&adv), 0);
    }
    // Connects `central` with its identity; the link is up on return.
    void connect(Central& central) {
        world([&] { nwp_ble_world_connect(central, central.id.identity, central.id.identity_type); });
        // 100 ms covers the connection and its feature exchange, so the "conn" and "features"
        // events are in by then.
        wait_ms(100);
    }
    std::vector<std::string> take_events() {
        // Takes the events recorded so far, so later checks see only what follows. The threads are
        // not cleared.
        EngineHostScope host;
        std::vector<std::string> out;
        out.swap(app.events);
        return out;
    }

    KernelSim sim;
    App app;
};

Central central_with(std::uint8_t last, bool features = true) {
    Central c;
    // The argument becomes the first stored byte, so central_with(1) prints as 012233445566.
    c.id.identity = {last, 0x22, 0x33, 0x44, 0x55, 0x66};
    if (features) {
        // These feature bytes show up as "features 2001". A central made without them has all-zero
        // features, which the link test uses to get UNSUPPORTED_REMOTE_FEATURE.
        c.id.features[0] = 0x20;
        c.id.features[1] = 0x01;
    }
    return c;
}

TEST_F(NwpBleTest, CallsBeforeBootAnswerNotReady) {
    std::vector<int32_t> statuses;
    // This body never calls App::start, so sl_wifi_init never runs and every BLE call, whichever
    // kind, answers NOT_READY.
    sim.spawn("App", 16, [&] {
        std::uint8_t address[6] = {};
        rsi_ble_resp_add_serv_t service{};
        uuid_t uuid{};
        uuid.size = 2;
        statuses = {rsi_bt_set_local_name("x"),  rsi_ble_set_advertise_data(address, 3),
                    rsi_ble_start_advertising(), rsi_ble_add_service(uuid, &service),
                    rsi_ble_disconnect(address), rsi_ble_set_local_irk_value(address)};
    });
    sim.boot();
    sim.run_for(sim_s(1));
    EXPECT_EQ(statuses, std::vector<int32_t>(6, RSI_ERROR_BLE_NOT_READY));
}

TEST_F(NwpBleTest, AdvertisingCarriesItsDataAndStopsOnConnect) {
    Central phone = central_with(1);
    std::optional<NwpBleAdvertisement> heard, after_connect;
    std::vector<int32_t> statuses;
    run([&] {
        const std::uint8_t data[] = {0x02, 0x01, 0x06, 0x04, 0x09, 'Z', 'o', 'z'};
        const std::uint8_t too_long[32] = {};
        // 32 bytes are over the limit, so the call is refused; the 8-byte set is accepted.
        statuses.push_back(rsi_ble_set_advertise_data(too_long, 32));
        statuses.push_back(rsi_ble_set_advertise_data(data, sizeof data));
        // Stopping while not advertising is refused, as is starting again while already
        // advertising (680) and starting while connected (684).
        statuses.push_back(rsi_ble_stop_advertising());
        advertise();
        statuses.push_back(rsi_ble_start_advertising());
        world([&] { heard = nwp_ble_world_advertisement(phone); });
        connect(phone);
        // Once the link is up, nothing is advertised, so the second listen hears nothing (695).
        world([&] { after_connect = nwp_ble_world_advertisement(phone); });
        statuses.push_back(rsi_ble_start_advertising());
        statuses.push_back(rsi_ble_disconnect(app.peer));
        wait_ms(100);
        advertise();  // the restart after a disconnection succeeds
    });
    EXPECT_EQ(statuses,
              (std::vector<int32_t>{RSI_ERROR_BLE_INVALID_PARAMETER, 0, RSI_ERROR_BLE_CMD_DISALLOWED,
                                    RSI_ERROR_BLE_CMD_DISALLOWED, RSI_ERROR_BLE_CMD_DISALLOWED, 0}));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->data, (NwpBleBytes{0x02, 0x01, 0x06, 0x04, 0x09, 'Z', 'o', 'z'}));
    EXPECT_EQ(heard->interval_min, 0x100);
    EXPECT_FALSE(after_connect);
    EXPECT_EQ(app.events,
              (std::vector<std::string>{"conn 012233445566 rpa 000000000000", "features 2001", "disc 22"}));
    // Every callback ran on the driver's event thread, never in the App task.
    for (const auto& thread : app.threads) EXPECT_EQ(thread, "NwpEvents");
    EXPECT_EQ(phone.seen, (std::vector<std::string>{"connected", "disconnected 19"}));
}

TEST_F(NwpBleTest, DatabaseSitsAtTheGivenHandlesWithUuidsTranslated) {
    std::vector<int32_t> refused;
    std::vector<std::string> values;
    // The device's own database comes first: this service starts at handle 10, and the appearance
    // value sits at handle 5.
    std::uint16_t start = 0, appearance = 0;
    run([&] {
        // Canonical 6E400001-B5A3-F393-E0A9-E50E24DCCA9E in the stack's form.
        uuid_t service_uuid{};
        service_uuid.size = 16;
        // The first three fields are numbers. data4 holds the canonical bytes E0A9 E50E 24DC CA9E
        // swapped in pairs, which is the form the on-air check at 760 reverses into.
        service_uuid.val.val128 = {
            0x6E400001, 0xB5A3, 0xF393, {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24}};
        rsi_ble_resp_add_serv_t service{};
        ASSERT_EQ(rsi_ble_add_service(service_uuid, &service), 0);
        start = service.start_handle;
        rsi_ble_req_add_att_t decl{};
        decl.serv_handler = service.serv_handler;
        decl.handle = start + 1;
        decl.att_uuid.size = 2;
        decl.att_uuid.val.val16 = RSI_BLE_CHAR_SERV_UUID;
        decl.property = 0x02;
        // The stack's 20-byte declaration: properties at 0, a gap at 1, the value handle at 2 and
        // 3, and the UUID from 4. With start 10, the value handle is 12, which shows up as "0C00"
        // in the 19-byte form read back at 761.
        decl.data_len = 20;
        decl.data[0] = 0x08;
        decl.data[2] = static_cast<std::uint8_t>(start + 2);
        uuid128_t rx = service_uuid.val.val128;
        rx.data1 = 0x6E400002;
        std::memcpy(decl.data + 4, &rx, 16);
        ASSERT_EQ(rsi_ble_add_attribute(&decl), 0);
        rsi_ble_req_add_att_t bad = decl;
        // Refusals in order: a handle already used, the service's own handle, a declaration length
        // of neither form, an oversized value, and no service handler. The list at 756 matches
        // this order.
        refused.push_back(rsi_ble_add_attribute(&bad));  // handle taken
        bad.handle = start;
        refused.push_back(rsi_ble_add_attribute(&bad));  // the service declaration's own
        bad.handle = start + 2;
        bad.data_len = 7;
        refused.push_back(rsi_ble_add_attribute(&bad));  // a declaration of neither form
        bad.data_len = RSI_BLE_MAX_ATT_VALUE + 1;
        // The UUID is switched to a plain value so that only the length is wrong.
        bad.att_uuid.val.val16 = 0x2A00;
        refused.push_back(rsi_ble_add_attribute(&bad));
        bad.serv_handler = nullptr;
        refused.push_back(rsi_ble_add_attribute(&bad));
        // The application's search for the appearance among handles 1-30.
        for (std::uint16_t h = 1; h <= 30 && !appearance; h++) {
            rsi_ble_resp_local_att_value_t v{};
            if (rsi_ble_get_local_att_value(h, &v) != 0) break;
            // A 5-byte declaration whose UUID bytes are 0x01 0x2A is the 0x2A01 characteristic;
            // value[1] is the low byte of its value handle.
            if (v.length == 5 && v.value[3] == 0x01 && v.value[4] == 0x2A) appearance = v.value[1];
        }
        for (std::uint16_t h : {start, static_cast<std::uint16_t>(start + 1)}) {
            rsi_ble_resp_local_att_value_t v{};
            EXPECT_EQ(rsi_ble_get_local_att_value(h, &v), 0);
            values.push_back(hex(v.value, v.length));
        }
        rsi_ble_resp_local_att_value_t past{};
        // start + 2 was never added, because every attempt at it was refused, so reading it
        // answers INVALID_HANDLE.
        refused.push_back(rsi_ble_get_local_att_value(start + 2, &past));
    });
    EXPECT_EQ(start, 10);
    EXPECT_EQ(appearance, 5);
    EXPECT_EQ(refused, (std::vector<int32_t>{RSI_ERROR_BLE_INVALID_HANDLE, RSI_ERROR_BLE_INVALID_HANDLE,
                                             RSI_ERROR_BLE_INVALID_PARAMETER, RSI_ERROR_BLE_INVALID_PARAMETER,
                                             RSI_ERROR_BLE_INVALID_PARAMETER, RSI_ERROR_BLE_INVALID_HANDLE}));
    // On the air, least significant byte first; the declaration in the standard 19-byte form.
    EXPECT_EQ(values[0], "9ECADC240EE5A9E093F3A3B50100406E");
    EXPECT_EQ(values[1], "080C009ECADC240EE5A9E093F3A3B50200406E");
}

// Writes wait for the application; the client configuration the stack tracks decides what a
// value update sends; notifications carry MTU - 3 bytes; indications answer busy until
// confirmed.
TEST_F(NwpBleTest, WritesNotificationsAndIndicationsFollowTheClient) {
    Central phone = central_with(2);
    std::vector<int32_t> statuses;
    run([&] {
        advertise();
        connect(phone);
        // GATT service's Service Changed value 8 and its configuration 9: notify-capable here.
        world([&] { nwp_ble_world_request(phone, NwpBleRequest::Write, 9, {0x01, 0x00}); });
        wait_ms(100);
        statuses.push_back(rsi_ble_gatt_write_response(app.peer, 0));
        world([&] { nwp_ble_world_exchange_mtu(phone, 100); });
        wait_ms(100);
        const std::vector<std::uint8_t> value(237, 0x5A);
        // A 237-byte value with notifications on: the central gets one notification cut to MTU 100
        // − 3 = 97 bytes (803).
        statuses.push_back(rsi_ble_set_local_att_value(8, 237, value.data()));
        wait_ms(100);
        statuses.push_back(
            rsi_ble_indicate_value(app.peer, 8, 3, value.data()));  // not subscribed to indications
        // 0x0002 switches the subscription to indications, so the value update at 795 notifies
        // nobody.
        world([&] { nwp_ble_world_request(phone, NwpBleRequest::Write, 9, {0x02, 0x00}); });
        wait_ms(100);
        statuses.push_back(rsi_ble_indicate_confirm(app.peer));
        wait_ms(100);
        statuses.push_back(rsi_ble_indicate_value(app.peer, 8, 3, value.data()));
        // A second indication before the first is confirmed answers BUSY.
        statuses.push_back(rsi_ble_indicate_value(app.peer, 8, 3, value.data()));
        wait_ms(100);
        // The central's confirmation reaches the application as "confirm 0".
        world([&] { nwp_ble_world_confirm_indication(phone); });
        wait_ms(100);
        // The world answers the next indication BUSY once, giving the second BUSY in the expected
        // list.
        world([&] { nwp_ble_world_busy_indications(1); });
        statuses.push_back(rsi_ble_indicate_value(app.peer, 8, 3, value.data()));
        statuses.push_back(
            rsi_ble_set_local_att_value(8, 3, value.data()));  // indications only: no notification
        // Handle 8 has no write property, so the central gets ATT error 3 and the application sees
        // no write.
        world([&] { nwp_ble_world_request(phone, NwpBleRequest::Write, 8, {1}); });  // no write property
        wait_ms(100);
    });
    EXPECT_EQ(statuses, (std::vector<int32_t>{0, 0, RSI_ERROR_BLE_NOT_SUBSCRIBED, 0, 0, RSI_ERROR_BLE_BUSY,
                                              RSI_ERROR_BLE_BUSY, 0}));
    ASSERT_EQ(phone.notifications.size(), 1u);
    EXPECT_EQ(phone.notifications[0].size(), 97u);
    EXPECT_EQ(app.events,
              (std::vector<std::string>{"conn 022233445566 rpa 000000000000", "features 2001",
                                        "write 2 9 0100", "mtu 100", "write 2 9 0200", "confirm 0"}));
    EXPECT_EQ(phone.seen,
              (std::vector<std::string>{"connected", "att 0", "mtu 100", "att 0", "indication", "att 3"}));
}

TEST_F(NwpBleTest, LinkProceduresAnswerRetryWhileAnotherRuns) {
    Central phone = central_with(3);
    Central plain = central_with(4, false);
    std::vector<int32_t> statuses;
    run([&] {
        advertise();
        // Connected by hand rather than through connect(), so the 31 ms wait lands inside the
        // feature exchange.
        world([&] { nwp_ble_world_connect(phone, phone.id.identity, 0); });
        wait_ms(31);
        statuses.push_back(rsi_ble_setphy(app.peer, 2, 2, 0));  // the feature exchange still runs
        wait_ms(60);
        // Accepted once the exchange is over. The setphy right after it is refused because the
        // data-length procedure now holds the link; 100 ms later setphy is accepted.
        statuses.push_back(rsi_ble_set_data_len(app.peer, 251, 17040));
        statuses.push_back(rsi_ble_setphy(app.peer, 2, 2, 0));
        wait_ms(100);
        statuses.push_back(rsi_ble_setphy(app.peer, 2, 2, 0));
        wait_ms(100);
        // The world refuses the next setphy once, giving the third CMD_DISALLOWED.
        world([&] { nwp_ble_world_disallow_setphy(1); });
        statuses.push_back(rsi_ble_setphy(app.peer, 2, 2, 0));
        statuses.push_back(rsi_ble_disconnect(app.peer));
        wait_ms(100);
        advertise();
        connect(plain);
        // The plain central has all-zero features, so the data-length change is refused as an
        // unsupported remote feature.
        statuses.push_back(rsi_ble_set_data_len(app.peer, 251, 17040));
    });
    EXPECT_EQ(statuses, (std::vector<int32_t>{RSI_ERROR_BLE_CMD_DISALLOWED, 0, RSI_ERROR_BLE_CMD_DISALLOWED,
                                              0, RSI_ERROR_BLE_CMD_DISALLOWED, 0,
                                              RSI_ERROR_BLE_UNSUPPORTED_REMOTE_FEATURE}));
    const std::vector<std::string> expected = {"conn 032233445566 rpa 000000000000", "features 2001",
                                               "dlen 251", "phy 2", "disc 22"};
    // Only the first five events are compared; what follows the disconnection is not checked.
    EXPECT_EQ(std::vector<std::string>(app.events.begin(), app.events.begin() + 5), expected);
}

// A new bond, then the bonded phone back through a private address while advertising is
// restricted to it, and a stranger refused meanwhile.
TEST_F(NwpBleTest, BondThenBondedReconnectThroughPrivateAddress) {
    Central phone = central_with(5);
    phone.id.identity_type = kNwpBleAddressRandom;
    phone.id.identity[5] = 0xC6;
    // Set before connecting; the same IRK later builds the private addresses and is distributed as
    // remote_irk (901).
    phone.id.irk = NwpBleKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Central stranger = central_with(6);
    const std::uint8_t local_irk[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    std::vector<std::string> first, second;
    NwpBleAddress rpa{};
    run([&] {
        // Set before pairing, so the distributed keys carry it as local_irk (902).
        ASSERT_EQ(rsi_ble_set_local_irk_value(local_irk), 0);
        advertise();
        world([&] {
            // The resolving list is still empty, so the connection event names the private address
            // itself, and its rpa field stays zero (898).
            nwp_ble_world_connect(phone, nwp_ble_make_rpa(*phone.id.irk, 0x1234), kNwpBleAddressRandom);
        });
        wait_ms(100);
        world([&] { nwp_ble_world_pair(phone, {true, true}); });
        wait_ms(100);
        EXPECT_EQ(rsi_ble_smp_pair_response(app.peer, 3, 1), 0);
        // 500 ms covers the four intervals to encryption and the one more to key distribution.
        wait_ms(500);
        EXPECT_EQ(rsi_ble_disconnect(app.peer), 0);
        wait_ms(100);
        first = take_events();
        // What the application does with the keys: resolving list, accept list, restricted advertising.
        const auto& k = app.keys;
        // The application adds the identity with the phone's IRK and the device's IRK, turns
        // resolution on, and accepts only that identity while advertising at it.
        ASSERT_EQ(rsi_ble_resolvlist(1, k.Identity_addr_type, k.Identity_addr, k.remote_irk, k.local_irk), 0);
        ASSERT_EQ(rsi_ble_set_addr_resolution_enable(1, 900), 0);
        ASSERT_EQ(rsi_ble_set_privacy_mode(k.Identity_addr_type, k.Identity_addr, 0), 0);
        ASSERT_EQ(rsi_ble_clear_acceptlist(), 0);
        ASSERT_EQ(rsi_ble_addto_acceptlist(k.Identity_addr, k.Identity_addr_type), 0);
        advertise(3, 3, k.Identity_addr);
        world([&] {
            nwp_ble_world_connect(stranger, stranger.id.identity, 0);
            // The identity itself is not accepted from a phone known by its IRK.
            nwp_ble_world_connect(phone, phone.id.identity, kNwpBleAddressRandom);
        });
        // Long enough for the stranger's attempt to give up: it records only connect-failed (905).
        wait_ms(5100);
        world([&] {
            // A fresh private address from the same IRK resolves through the list, so the
            // connection event names the identity and carries this address in its rpa field (906).
            rpa = nwp_ble_make_rpa(*phone.id.irk, 0x777);
            nwp_ble_world_connect(phone, rpa, kNwpBleAddressRandom);
        });
        wait_ms(100);
        // The phone offers the bond kept from the first pairing; the application sees "ltk-req".
        world([&] { nwp_ble_world_encrypt(phone, *phone.bond); });
        wait_ms(100);
        // Answers with the LTK reported by the first "enc" event. It equals the phone's bond LTK
        // (904), so the link encrypts: "enc 1" and "encrypted".
        EXPECT_EQ(rsi_ble_ltk_req_reply(app.peer, 0x81, app.encryption.localltk), 0);
        wait_ms(100);
        // Link procedures still run on the encrypted, resolved link.
        EXPECT_EQ(rsi_ble_set_data_len(app.peer, 251, 17040), 0);
        wait_ms(100);
        EXPECT_EQ(rsi_ble_setphy(app.peer, 2, 2, 0), 0);
        wait_ms(100);
        second = take_events();
    });
    // The same IRK and prand give the same address, so the first connection's address can be
    // rebuilt here.
    const std::string rpa_first = hex(nwp_ble_make_rpa(*phone.id.irk, 0x1234).data(), 6);
    EXPECT_EQ(first, (std::vector<std::string>{"conn " + rpa_first + " rpa 000000000000", "features 2001",
                                               "smp-resp 9", "enc 1", "keys", "disc 22"}));
    EXPECT_EQ(hex(app.keys.Identity_addr, 6), "0522334455C6");
    EXPECT_EQ(hex(app.keys.remote_irk, 16), "01529110E9A61CC35789427C9336AFD3");
    EXPECT_EQ(hex(app.keys.local_irk, 16), hex(local_irk, 16));
    ASSERT_TRUE(phone.bond);
    EXPECT_EQ(hex(phone.bond->ltk.data(), 16), hex(app.encryption.localltk, 16));
    EXPECT_EQ(stranger.seen, std::vector<std::string>{"connect-failed"});
    EXPECT_EQ(second, (std::vector<std::string>{"conn 0522334455C6 rpa " + hex(rpa.data(), 6),
                                                "features 2001", "ltk-req", "enc 1", "dlen 251", "phy 2"}));
    EXPECT_EQ(phone.seen.back(), "encrypted");
}

TEST_F(NwpBleTest, WrongOrMissingKeyIsRefused) {
    Central phone = central_with(7);
    run([&] {
        advertise();
        connect(phone);
        NwpBleBond bond;
        bond.ltk[0] = 1;
        world([&] { nwp_ble_world_encrypt(phone, bond); });
        wait_ms(100);
        EXPECT_EQ(rsi_ble_ltk_req_reply(app.peer, 0, nullptr), 0);  // negative: no such bond
        wait_ms(100);
        // After the refusal the link is still up and unencrypted, so the phone can offer the same
        // bond again.
        world([&] { nwp_ble_world_encrypt(phone, bond); });
        wait_ms(100);
        const std::uint8_t other[16] = {2};
        // Counted as a positive reply. Its key differs from the bond's first byte, so the link
        // drops with 0x3D: "disconnected 61" (928).
        EXPECT_EQ(rsi_ble_ltk_req_reply(app.peer, 0x01, other), 0);
        wait_ms(100);
    });
    EXPECT_EQ(phone.seen, (std::vector<std::string>{"connected", "refused", "disconnected 61"}));
}

// A phone that leaves at each step of pairing: nothing of that pairing reaches anyone after.
TEST_F(NwpBleTest, DisconnectAtEachStepOfPairingEndsIt) {
    Central phone = central_with(8);
    std::vector<std::vector<std::string>> rounds;
    run([&] {
        // 0: before the application answers; then before and after the encryption.
        for (std::uint32_t leave_after_ms : {0u, 100u, 200u}) {
            advertise();
            connect(phone);
            take_events();
            world([&] { nwp_ble_world_pair(phone, {true, true}); });
            // 40 ms is enough for the SMP-response event; in round 0 the application never
            // answers.
            wait_ms(40);
            if (leave_after_ms > 0) {
                EXPECT_EQ(rsi_ble_smp_pair_response(app.peer, 3, 1), 0);
            }
            wait_ms(leave_after_ms);
            world([&] { nwp_ble_world_disconnect(phone); });
            wait_ms(1000);
            rounds.push_back(take_events());
            // The link is gone, so the application's late reply names an unknown connection.
            EXPECT_EQ(rsi_ble_smp_pair_response(app.peer, 3, 1), RSI_ERROR_BLE_UNKNOWN_CONNECTION);
        }
    });
    ASSERT_EQ(rounds.size(), 3u);
    // Round 0 ends before any keys are made; the pairing timeout finds the link gone and does
    // nothing. Leaving at 100 ms falls between encryption and key distribution; leaving at 200 ms
    // falls after it.
    EXPECT_EQ(rounds[0], (std::vector<std::string>{"smp-resp 9", "disc 19"}));
    EXPECT_EQ(rounds[1], (std::vector<std::string>{"smp-resp 9", "enc 1", "disc 19"}));
    EXPECT_EQ(rounds[2], (std::vector<std::string>{"smp-resp 9", "enc 1", "keys", "disc 19"}));
    // The application records 19 for the phone's leaving, while the phone records 22 for its own.
    EXPECT_EQ(phone.seen.back(), "disconnected 22");
}

TEST(NwpBlePrivateAddress, ResolvesOnlyWithItsOwnKey) {
    // Least significant byte first, as keys are kept here.
    const NwpBleKey irk{0x9B, 0x7D, 0x39, 0x0A, 0xA6, 0x10, 0x10, 0x34,
                        0x05, 0xAD, 0xC8, 0x57, 0xA3, 0x34, 0x02, 0xEC};
    NwpBleKey other = irk;
    other[0] ^= 1;
    // 0xFFFFFFFF is wider than 24 bits, yet the address still carries the marker bits and
    // resolves.
    for (std::uint32_t prand : {0u, 0x708194u, 0x3FFFFFu, 0xFFFFFFFFu}) {
        const NwpBleAddress address = nwp_ble_make_rpa(irk, prand);
        // The two top bits of the most significant byte, which is stored last, must be 0b01.
        EXPECT_EQ(address[5] & 0xC0, 0x40);
        EXPECT_TRUE(nwp_ble_rpa_matches(irk, address));
        // Changing a single bit of the IRK is enough to make resolution fail.
        EXPECT_FALSE(nwp_ble_rpa_matches(other, address));
    }
    // The core specification's sample: IRK above, prand 0x708194 gives hash 0x0DFBAA.
    const NwpBleAddress sample = nwp_ble_make_rpa(irk, 0x708194);
    // The formatted text shows prand's bytes first and then the hash.
    EXPECT_EQ(nwp_ble_format_address(sample), "70:81:94:0D:FB:AA");
}

}  // namespace

namespace {

// Radio tests: refused while advertising, one at a time; a receiver hears the phones near the board (two
// packets each per 100 ms on an advertising channel, one on a data channel); statistics clear when read;
// injected failures answer once and change nothing.
TEST_F(NwpBleTest, TestModesCountWhatPhonesNearTheBoardSend) {
    Central near_a = central_with(0x01);
    Central near_b = central_with(0x02);
    // Runs before boot, so both phones are near the board for the whole run.
    world([&] {
        nwp_ble_world_near(near_a);
        nwp_ble_world_near(near_b);
    });
    std::vector<std::int32_t> statuses;
    std::uint16_t packets = 0;
    std::uint16_t data_channel_packets = 0;
    rsi_bt_per_stats_t first{};
    rsi_bt_per_stats_t second{};
    rsi_bt_per_stats_t tx{};
    std::uint8_t state = 0;
    run([&] {
        advertise();
        statuses.push_back(rsi_ble_rx_test_mode(12, 1, 0));  // refused: advertising
        statuses.push_back(rsi_ble_stop_advertising());
        // Channel 40 is out of range. The rx test on 12 then runs, so a tx test is refused (1004).
        statuses.push_back(rsi_ble_rx_test_mode(40, 1, 0));  // no such channel
        statuses.push_back(rsi_ble_rx_test_mode(12, 1, 0));
        statuses.push_back(rsi_ble_tx_test_mode(12, 1, 32, 0));  // one test at a time
        // Read while the rx test runs, giving TEST_MODE (1044).
        rsi_ble_get_device_state(&state);
        wait_ms(1000);
        statuses.push_back(rsi_ble_end_test_mode(&packets));
        // Data channel 5 for one second: 2 phones × 1 packet × 10 slots = 20 at most.
        statuses.push_back(rsi_ble_rx_test_mode(5, 2, 0));
        wait_ms(1000);
        statuses.push_back(rsi_ble_end_test_mode(&data_channel_packets));

        rsi_ble_per_receive_t rx{};
        rx.cmd_ix = RSI_BLE_PER_RECEIVE_CMD_ID;
        rx.receive_enable = 1;
        rx.phy_rate = 2;
        rx.rx_chnl_num = 39;
        statuses.push_back(rsi_ble_per_receive(&rx));
        wait_ms(500);
        // Channel 39 for 500 ms: 2 phones × 2 packets × 5 slots = 20; the counter covers both good
        // and damaged packets. The immediate second read finds the counters cleared (1053).
        statuses.push_back(rsi_bt_per_stats(RSI_BLE_PER_STATS_CMD_ID, &first));
        statuses.push_back(rsi_bt_per_stats(RSI_BLE_PER_STATS_CMD_ID, &second));
        // The next stop answers 0x21 once and changes nothing, so receiving continues and the
        // repeated stop succeeds.
        world([] { nwp_ble_world_fail_next(NwpBleCall::PerReceive, 0x21); });
        rx.receive_enable = 0;
        statuses.push_back(rsi_ble_per_receive(&rx));  // injected: still receiving
        statuses.push_back(rsi_ble_per_receive(&rx));

        rsi_ble_per_transmit_t per{};
        per.cmd_ix = RSI_BLE_PER_TRANSMIT_CMD_ID;
        per.transmit_enable = 1;
        per.phy_rate = 2;
        per.tx_chnl_num = 10;
        per.pkt_len = 32;
        per.tx_power = RSI_BLE_PER_MAX_POWER;
        statuses.push_back(rsi_ble_per_transmit(&per));
        // A PER transmission is running, so advertising is refused.
        statuses.push_back(rsi_ble_start_advertising());  // refused: a test runs
        wait_ms(500);
        statuses.push_back(rsi_bt_per_stats(RSI_BLE_PER_STATS_CMD_ID, &tx));
        per.transmit_enable = 0;
        statuses.push_back(rsi_ble_per_transmit(&per));
    });
    EXPECT_EQ(statuses,
              (std::vector<std::int32_t>{RSI_ERROR_BLE_CMD_DISALLOWED, 0, RSI_ERROR_BLE_INVALID_PARAMETER, 0,
                                         RSI_ERROR_BLE_CMD_DISALLOWED, 0, 0, 0, 0, 0, 0, 0x21, 0, 0,
                                         RSI_ERROR_BLE_CMD_DISALLOWED, 0, 0}));
    EXPECT_EQ(state, RSI_BLE_DEVICE_STATE_TEST_MODE);
    // 2 phones x 2 packets x 10 slots, some damaged by a weak signal.
    EXPECT_GT(packets, 20);
    EXPECT_LE(packets, 40);
    EXPECT_GT(data_channel_packets, 10);
    EXPECT_LE(data_channel_packets, 20);
    EXPECT_GE(first.crc_pass_cnt + first.crc_fail_cnt, 19);
    EXPECT_LE(first.crc_pass_cnt + first.crc_fail_cnt, 20);
    EXPECT_LT(first.rssi, -39);
    EXPECT_EQ(second.crc_pass_cnt + second.crc_fail_cnt, 0);
    // Bursts every 1.25 ms.
    EXPECT_EQ(tx.tx_dones, 400);
    world([&] {
        // The near phones were added outside the run, so they are removed here in host scope.
        nwp_ble_world_forget_central(near_a);
        nwp_ble_world_forget_central(near_b);
    });
}

}  // namespace
