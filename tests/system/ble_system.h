// Whole-firmware BLE tests: the host library's Ble client on USART0 and phones on the network
// processor's BLE air, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_ble.h"
#include "nwp/nwp_ble_world.h"
#include "nwp/nwp_boot.h"
#include "system_chip.h"

// A phone as the tests drive it: every answer the air gives is recorded.
class TestPhone : public NwpBleCentral {
   public:
    explicit TestPhone(std::uint8_t id, bool with_irk = true, bool fast_link = true) {
        identity_.identity = {id, 0x22, 0x33, 0x44, 0x55, 0xC0};
        identity_.identity_type = kNwpBleAddressRandom;
        if (with_irk) {
            NwpBleKey irk{};
            for (std::size_t i = 0; i < irk.size(); i++) irk[i] = static_cast<std::uint8_t>(id * 17 + i);
            identity_.irk = irk;
        }
        // DLE and 2M PHY.
        if (fast_link) identity_.features = {0x20, 0x01, 0, 0, 0, 0, 0, 0};
    }

    NwpBleCentralIdentity identity() const override { return identity_; }
    void on_connected(const NwpBleAddress&) override { connected = true; }
    void on_connect_failed() override { connect_failed++; }
    void on_disconnected(std::uint8_t reason) override {
        connected = false;
        disconnects.push_back(reason);
    }
    void on_att_result(const NwpBleAttResult& result) override { results.push_back(result); }
    void on_mtu(std::uint16_t value) override { mtu = value; }
    void on_notification(std::uint16_t handle, const NwpBleBytes& value) override {
        notifications.push_back({handle, value});
    }
    void on_indication(std::uint16_t handle, const NwpBleBytes& value) override {
        indications.push_back({handle, value});
        if (confirm_indications) nwp_ble_world_confirm_indication(*this);
    }
    void on_data_length(std::uint16_t tx, std::uint16_t) override { tx_octets = tx; }
    void on_phy(std::uint8_t tx, std::uint8_t) override { tx_phy = tx; }
    void on_paired(const std::optional<NwpBleBond>& got) override {
        paired++;
        if (got) bond = got;
    }
    void on_pairing_failed(std::uint8_t reason) override { pairing_failed = reason; }
    void on_encrypted(bool ok) override { encrypted = ok; }

    NwpBleCentralIdentity identity_;
    bool confirm_indications = true;
    bool connected = false;
    int connect_failed = 0;
    std::vector<std::uint8_t> disconnects;
    std::vector<NwpBleAttResult> results;
    std::uint16_t mtu = 0;
    std::vector<std::pair<std::uint16_t, NwpBleBytes>> notifications;
    std::vector<std::pair<std::uint16_t, NwpBleBytes>> indications;
    std::uint16_t tx_octets = 0;
    std::uint8_t tx_phy = 0;
    int paired = 0;
    std::optional<NwpBleBond> bond;
    std::optional<std::uint8_t> pairing_failed;
    std::optional<bool> encrypted;
};

class BleSystem : public ::testing::Test {
   protected:
    struct Timed {
        SimTime time;
        zoz::host::HostBleEvent event;
    };

    // Boots the chip with the host on the Ble channel; waits for the channel and the NWP.
    void start(std::function<void()> before_power_on = {}) {
        if (before_power_on) before_power_on();
        chip.host.open_channel(zoz::host::kHostBleChannelId, [this](std::span<const std::uint8_t> payload) {
            client.feed(payload);
            while (auto event = client.poll_event()) {
                if (confirm_phone_values)
                    if (const auto* frame = std::get_if<zoz::host::HostBleServiceFrame>(&*event))
                        if (auto answer = client.service_confirm(*frame))
                            chip.host.send(zoz::host::kHostBleChannelId, *answer);
                events.push_back({engine_now(), std::move(*event)});
            }
        });
        chip.boot();
        run_until([&] { return chip.host.link().channel_open_on_chip(zoz::host::kHostBleChannelId); });
        run_until([&] { return nwp_boot_is_up(); });
    }

    void run_until(const std::function<bool()>& predicate, SimTime limit = sim_s(30)) {
        ASSERT_EQ(chip.run_until(predicate, limit), EngineRunResult::PredicateHeld)
            << engine_halt_message() << "\nlog:\n"
            << chip.log();
    }
    void run_for(SimTime duration) {
        ASSERT_EQ(chip.run_for(duration), EngineRunResult::LimitReached) << engine_halt_message() << chip.log();
    }
    // Runs `action` in host context on the simulated CPU.
    void world(std::function<void()> action) { engine_post(std::move(action)); }
    void send(std::function<std::vector<std::uint8_t>()> message) {
        engine_post([this, message = std::move(message)] { chip.host.send(zoz::host::kHostBleChannelId, message()); });
    }
    void send_raw(std::vector<std::uint8_t> bytes) {
        engine_post([this, bytes = std::move(bytes)] { chip.host.send(zoz::host::kHostBleChannelId, bytes); });
    }

    template <typename T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& timed : events)
            if (const auto* event = std::get_if<T>(&timed.event)) out.push_back(*event);
        return out;
    }

    // A system request and its answer.
    zoz::host::HostBleAnswer ask(zoz::host::HostBleCommand command, std::vector<std::uint8_t> data = {}) {
        std::uint32_t num = 0;
        engine_post([this, command, data, &num] {
            const auto request = client.request(command, data);
            num = client.last_num();
            chip.host.send(zoz::host::kHostBleChannelId, request);
        });
        std::optional<zoz::host::HostBleAnswer> got;
        const auto found = [&] {
            for (const auto& answer : all<zoz::host::HostBleAnswer>())
                if (num != 0 && answer.num == num) got = answer;
            return got.has_value();
        };
        EXPECT_EQ(chip.run_until(found, sim_s(30)), EngineRunResult::PredicateHeld)
            << engine_halt_message() << chip.log();
        return got.value_or(zoz::host::HostBleAnswer{command, false, 0, {}});
    }

    zoz::host::HostBleState status() {
        const auto answer = ask(zoz::host::HostBleCommand::GetStatus);
        return zoz::host::host_ble_parse_state(answer.data).value_or(zoz::host::HostBleState{255, {}});
    }

    std::size_t service_frames(std::uint8_t service, zoz::host::HostBleServiceCommand command,
                               zoz::host::HostBleFrameType type) const {
        std::size_t count = 0;
        for (const auto& frame : all<zoz::host::HostBleServiceFrame>())
            count += frame.service == service && frame.command == command && frame.type == type;
        return count;
    }

    // Init and the four services' Init, as zoz-host ble init does; the chip is Ready after.
    void init_all() {
        ASSERT_TRUE(ask(zoz::host::HostBleCommand::Init).result);
        const std::map<std::uint16_t, std::vector<std::uint8_t>> values[4] = {
            {{0, {'S', 'N', '1'}}, {1, {'1'}}, {2, {'1', '.', '1'}}}, {{0, {100}}}, {}, {}};
        for (std::uint8_t service = 0; service < 4; service++) {
            send([this, service, values] { return client.service_init(service, values[service]); });
            run_until([&] {
                return service_frames(service, zoz::host::HostBleServiceCommand::Init,
                                      zoz::host::HostBleFrameType::Response) == 1;
            });
        }
        ASSERT_EQ(status().status, 2);
    }
    void init_and_enable() {
        init_all();
        ASSERT_TRUE(ask(zoz::host::HostBleCommand::Enable).result);
    }

    // A host value for the phone, and the wait for the chip's confirmation.
    void host_sets(std::uint8_t service, std::uint16_t index, std::vector<std::uint8_t> value) {
        const std::size_t before =
            service_frames(service, zoz::host::HostBleServiceCommand::Update, zoz::host::HostBleFrameType::Response);
        send([=, this] { return client.service_update(service, {{index, value}}); });
        run_until([&] {
            return service_frames(service, zoz::host::HostBleServiceCommand::Update,
                                  zoz::host::HostBleFrameType::Response) > before;
        });
    }

    // Phone values the host saw, in order.
    std::vector<std::vector<std::uint8_t>> phone_values() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& frame : all<zoz::host::HostBleServiceFrame>())
            for (const auto& entry : frame.entries)
                if (entry.type == zoz::host::HostBleFrameType::Request) out.push_back(entry.value);
        return out;
    }
    std::vector<zoz::host::HostBleState> reports() const { return all<zoz::host::HostBleState>(); }

    // The advertised address of the device as `phone` hears it.
    std::optional<NwpBleAdvertisement> heard(const TestPhone& phone) {
        std::optional<NwpBleAdvertisement> out;
        world([&] { out = nwp_ble_world_advertisement(phone); });
        run_for(sim_ms(1));
        return out;
    }

    void connect(TestPhone& phone) {
        auto advertisement = heard(phone);
        ASSERT_TRUE(advertisement) << "the device does not advertise to this phone";
        world([&phone, a = *advertisement] { nwp_ble_world_connect(phone, a.address, a.address_type); });
        run_until([&] { return phone.connected; });
    }
    void pair(TestPhone& phone) {
        world([&phone] { nwp_ble_world_pair(phone, {}); });
        run_until([&] { return phone.paired > 0 || phone.pairing_failed.has_value(); });
    }
    void disconnect(TestPhone& phone) {
        world([&phone] { nwp_ble_world_disconnect(phone); });
        run_until([&] { return !phone.connected; });
        // The device advertises again.
        run_until([&] { return nwp_ble_world_state().advertising; });
    }
    NwpBleAttResult request(TestPhone& phone, NwpBleRequest kind, std::uint16_t handle, NwpBleBytes value = {},
                            SimTime limit = sim_s(40)) {
        const std::size_t before = phone.results.size();
        world([&phone, kind, handle, value] { nwp_ble_world_request(phone, kind, handle, value); });
        EXPECT_EQ(chip.run_until([&] { return phone.results.size() > before; }, limit), EngineRunResult::PredicateHeld)
            << engine_halt_message() << chip.log();
        return phone.results.size() > before ? phone.results.back() : NwpBleAttResult{0xFF, true, {}, {}};
    }

    // The value handle of the characteristic whose UUID (as on the air) is `uuid`.
    static std::uint16_t value_handle(const NwpBleBytes& uuid) {
        for (const auto& attribute : nwp_ble_world_database()) {
            if (attribute.type != NwpBleBytes{0x03, 0x28}) continue;
            if (NwpBleBytes(attribute.value.begin() + 3, attribute.value.end()) == uuid)
                return static_cast<std::uint16_t>(attribute.value[1] | (attribute.value[2] << 8));
        }
        return 0;
    }
    // Nordic UART characteristic 6E40000n-B5A3-F393-E0A9-E50E24DCCA9E as on the air.
    static NwpBleBytes nordic(std::uint8_t n) {
        return {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93, 0xF3, 0xA3, 0xB5, n, 0x00, 0x40, 0x6E};
    }
    static NwpBleBytes hm10(std::uint8_t low) {
        return {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, low, 0xFF, 0x00, 0x00};
    }

    bool log_has(const std::string& text) const { return chip.log_has(text); }

    SystemChip chip;
    zoz::host::HostBleClient client;
    std::vector<Timed> events;
    bool confirm_phone_values = true;
};
