// Whole-firmware BLE tests: the host library's Ble client on USART0 and phones on the network
// processor's BLE air, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ble_phone.h"
#include "host_ble.h"
#include "nwp/nwp_ble_world.h"
#include "nwp/nwp_boot.h"
#include "system_chip.h"

// Test fixture that boots the whole simulated chip with the host on the Ble channel and keeps
// every event the host client decodes, stamped with virtual time. start must run first. It opens
// the channel with a handler that feeds the client, sends service confirmations back while
// confirm_phone_values is set, and appends each event to events. The other helpers post work into
// the engine and then drive it with run_until or run_for. Queries such as all, service_frames,
// phone_values and reports rescan that one list, so waits are predicates over its growth. Phone
// helpers wait for the phone's count of an event kind to rise.
class BleSystem : public ::testing::Test {
   protected:
    // One decoded host event, together with the virtual time at which the channel handler received
    // it.
    struct Timed {
        SimTime time;
        zoz::host::HostBleEvent event;
    };

    // Boots the chip with the host on the Ble channel; waits for the channel and the NWP. Messages in
    // `queued` wait in the host library and leave the moment the chip announces the channel.
    void start(std::function<void()> before_power_on = {},
               std::vector<std::vector<std::uint8_t>> queued = {}) {
        // Runs before the channel opens and before boot, so a test can set up the world while the
        // chip is still off.
        if (before_power_on) before_power_on();
        // The handler drains every event the new bytes complete, because one payload can finish
        // several frames or none.
        chip.host.open_channel(zoz::host::kHostBleChannelId, [this](std::span<const std::uint8_t> payload) {
            client.feed(payload);
            while (auto event = client.poll_event()) {
                // While this flag is set, a service frame gets its confirmation sent from inside
                // the handler before the event is recorded. A frame for which service_confirm
                // returns nothing is only recorded.
                if (confirm_phone_values)
                    if (const auto* frame = std::get_if<zoz::host::HostBleServiceFrame>(&*event))
                        if (auto answer = client.service_confirm(*frame))
                            chip.host.send(zoz::host::kHostBleChannelId, *answer);
                events.push_back({engine_now(), std::move(*event)});
            }
        });
        // These are sent before boot, so they wait in the host library until the chip opens the
        // channel.
        for (const auto& message : queued) chip.host.send(zoz::host::kHostBleChannelId, message);
        chip.boot();
        // Both waits assert, so a timeout fails the test with the engine's halt message and the
        // chip log.
        run_until([&] { return chip.host.link().channel_open_on_chip(zoz::host::kHostBleChannelId); });
        run_until([&] { return nwp_boot_is_up(); });
    }

    // ASSERT in a void helper returns only from the helper, so the caller continues after a
    // failure. The limit defaults to 30 virtual seconds.
    void run_until(const std::function<bool()>& predicate, SimTime limit = sim_s(30)) {
        ASSERT_EQ(chip.run_until(predicate, limit), EngineRunResult::PredicateHeld)
            << engine_halt_message() << "\nlog:\n"
            << chip.log();
    }
    // Passes only if the whole duration runs out; a halt or any other result fails the test.
    void run_for(SimTime duration) {
        ASSERT_EQ(chip.run_for(duration), EngineRunResult::LimitReached)
            << engine_halt_message() << chip.log();
    }
    // Runs `action` in host context on the simulated CPU.
    void world(std::function<void()> action) { engine_post(std::move(action)); }
    // The message is built inside the posted action, so a builder that uses the client runs in
    // host context when the engine gets to it, not at this call.
    void send(std::function<std::vector<std::uint8_t>()> message) {
        engine_post([this, message = std::move(message)] {
            chip.host.send(zoz::host::kHostBleChannelId, message());
        });
    }
    void send_raw(std::vector<std::uint8_t> bytes) {
        engine_post(
            [this, bytes = std::move(bytes)] { chip.host.send(zoz::host::kHostBleChannelId, bytes); });
    }

    // Copies each recorded event holding alternative T, in arrival order. Every call rescans the
    // whole list, so predicates that call it repeat that scan on each check.
    template <typename T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& timed : events)
            if (const auto* event = std::get_if<T>(&timed.event)) out.push_back(*event);
        return out;
    }

    // A system request and its answer.
    zoz::host::HostBleAnswer ask(zoz::host::HostBleCommand command, std::vector<std::uint8_t> data = {}) {
        // num stays 0 until the posted action has run, and 0 is never matched, so no earlier
        // answer can satisfy the wait before the request exists.
        std::uint32_t num = 0;
        engine_post([this, command, data, &num] {
            const auto request = client.request(command, data);
            num = client.last_num();
            chip.host.send(zoz::host::kHostBleChannelId, request);
        });
        std::optional<zoz::host::HostBleAnswer> got;
        // Matches by request number, so answers to other requests with the same command are
        // ignored. If several match, the last one in the list wins.
        const auto found = [&] {
            for (const auto& answer : all<zoz::host::HostBleAnswer>())
                if (num != 0 && answer.num == num) got = answer;
            return got.has_value();
        };
        // EXPECT rather than ASSERT: on timeout the test goes on with a placeholder answer whose
        // result is false and whose number is 0.
        EXPECT_EQ(chip.run_until(found, sim_s(30)), EngineRunResult::PredicateHeld)
            << engine_halt_message() << chip.log();
        return got.value_or(zoz::host::HostBleAnswer{command, false, 0, {}});
    }

    zoz::host::HostBleState status() {
        const auto answer = ask(zoz::host::HostBleCommand::GetStatus);
        // A state that does not parse becomes status 255 with the rest empty, so a check such as
        // status == 2 fails instead of reading a missing value.
        return zoz::host::host_ble_parse_state(answer.data).value_or(zoz::host::HostBleState{255, {}});
    }

    // A frame counts only if service, command and type all match; each match adds the bool's
    // value, 1.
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
        // Initial values per service, keyed by index: service 0 gets three, service 1 gets one,
        // and services 2 and 3 get none.
        const std::map<std::uint16_t, std::vector<std::uint8_t>> values[4] = {
            {{0, {'S', 'N', '1'}}, {1, {'1'}}, {2, {'1', '.', '1'}}}, {{0, {100}}}, {}, {}};
        for (std::uint8_t service = 0; service < 4; service++) {
            // Services go one at a time, and each waits for exactly one Init response for that
            // service. A second Init response for the same service would push the count to 2, and
            // the wait would not hold.
            send([this, service, values] { return client.service_init(service, values[service]); });
            run_until([&] {
                return service_frames(service, zoz::host::HostBleServiceCommand::Init,
                                      zoz::host::HostBleFrameType::Response) == 1;
            });
        }
        // Status 2 is what the chip must report once Init and all four service Inits have been
        // answered.
        ASSERT_EQ(status().status, 2);
    }
    void init_and_enable() {
        init_all();
        ASSERT_TRUE(ask(zoz::host::HostBleCommand::Enable).result);
    }

    // A host value for the phone, and the wait for the chip's confirmation.
    void host_sets(std::uint8_t service, std::uint16_t index, std::vector<std::uint8_t> value) {
        // The count is taken before sending, so the wait looks for a new response and not one left
        // from an earlier update of this service.
        const std::size_t before = service_frames(service, zoz::host::HostBleServiceCommand::Update,
                                                  zoz::host::HostBleFrameType::Response);
        // The builder gets copies of service, index and value, because it runs later inside the
        // engine.
        send([=, this] { return client.service_update(service, {{index, value}}); });
        run_until([&] {
            return service_frames(service, zoz::host::HostBleServiceCommand::Update,
                                  zoz::host::HostBleFrameType::Response) > before;
        });
    }

    // Phone values the host saw, in order.
    std::vector<std::vector<std::uint8_t>> phone_values() const {
        // Only entries of Request type are collected, and one frame can add several values.
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& frame : all<zoz::host::HostBleServiceFrame>())
            for (const auto& entry : frame.entries)
                if (entry.type == zoz::host::HostBleFrameType::Request) out.push_back(entry.value);
        return out;
    }
    std::vector<zoz::host::HostBleState> reports() const { return all<zoz::host::HostBleState>(); }

    // privacy defaults to true.
    static BlePhone make_phone(const std::string& name, bool privacy = true) {
        BlePhoneConfig config;
        config.name = name;
        config.privacy = privacy;
        return BlePhone(config);
    }

    // What `phone` hears of the device now.
    std::optional<BlePhoneScan> scan(BlePhone& phone) {
        // The scan runs inside the engine, and run_for gives the posted action time to run. out
        // stays empty if the phone hears nothing.
        std::optional<BlePhoneScan> out;
        world([&] { out = phone.scan(); });
        run_for(sim_ms(1));
        return out;
    }
    std::size_t count(const BlePhone& phone, BlePhoneEventKind kind) const { return phone.count(kind); }
    // Runs `operation` on the phone and waits for `kind` to happen once more.
    void phone_does(BlePhone& phone, std::function<bool(BlePhone&)> operation, BlePhoneEventKind kind,
                    SimTime limit = sim_s(40)) {
        // The baseline is taken before the operation is posted, so an event caused at once by the
        // operation still counts as the new one.
        const std::size_t before = phone.count(kind);
        bool accepted = false;
        world([&] { accepted = operation(phone); });
        run_until([&] { return phone.count(kind) > before; }, limit);
        // A refused operation usually produces no event, so the wait times out first; this check
        // then adds the phone's error text.
        EXPECT_TRUE(accepted) << phone.error();
    }
    void connect(BlePhone& phone) {
        phone_does(
            phone, [](BlePhone& p) { return p.connect(); }, BlePhoneEventKind::Connected);
    }
    // Connects and bonds; the host hears of it.
    void bond(BlePhone& phone) {
        // Connects only when needed, so bond also works on a phone that is already connected.
        if (!phone.connected()) connect(phone);
        phone_does(
            phone, [](BlePhone& p) { return p.pair(); }, BlePhoneEventKind::Paired);
        // Only the newest state report counts, and it must have status 5; earlier reports with
        // that status do not satisfy the wait.
        run_until([&] { return !reports().empty() && reports().back().status == 5; });
    }
    void disconnect(BlePhone& phone) {
        phone_does(
            phone, [](BlePhone& p) { return p.disconnect(); }, BlePhoneEventKind::Disconnected);
        // A disconnect is finished, for these tests, only once the device is advertising again.
        run_until([&] { return nwp_ble_world_state().advertising; });
    }
    void discover(BlePhone& phone) {
        phone_does(
            phone, [](BlePhone& p) { return p.discover(); }, BlePhoneEventKind::Discovered);
    }
    // A write and the device's answer: 0 or the ATT error.
    std::uint32_t write(BlePhone& phone, std::uint16_t handle, NwpBleBytes value, SimTime limit = sim_s(40)) {
        // Returns the code of the phone's latest WriteDone event, or 0xFFFF if the phone has none.
        phone_does(
            phone, [&](BlePhone& p) { return p.write(handle, value); }, BlePhoneEventKind::WriteDone, limit);
        const BlePhoneEvent* done = phone.last(BlePhoneEventKind::WriteDone);
        return done ? done->code : 0xFFFF;
    }
    void subscribe(BlePhone& phone, std::uint16_t handle, std::uint16_t value) {
        // A CCCD write goes through the same write path and waits for the same WriteDone kind.
        phone_does(
            phone, [&](BlePhone& p) { return p.subscribe(handle, value); }, BlePhoneEventKind::WriteDone);
    }

    // The value handle of the characteristic whose UUID (as on the air) is `uuid`.
    static std::uint16_t value_handle(const NwpBleBytes& uuid) {
        // Looks for characteristic declarations, whose attribute type is 0x2803 stored
        // little-endian. Their value holds the properties byte, then the value handle in two
        // little-endian bytes, then the UUID. For example, a value starting {props, 0x0B, 0x00}
        // gives handle 11.
        for (const auto& attribute : nwp_ble_world_database()) {
            if (attribute.type != NwpBleBytes{0x03, 0x28}) continue;
            // The UUID is compared from byte 3 on, so a 16-bit UUID and a 128-bit UUID differ in
            // length and never match.
            if (NwpBleBytes(attribute.value.begin() + 3, attribute.value.end()) == uuid)
                return static_cast<std::uint16_t>(attribute.value[1] | (attribute.value[2] << 8));
        }
        // 0 means no declaration matched; attribute handle 0 is reserved in ATT.
        return 0;
    }
    // Nordic UART characteristic 6E40000n-B5A3-F393-E0A9-E50E24DCCA9E as on the air.
    static NwpBleBytes nordic(std::uint8_t n) {
        // The written UUID reversed byte for byte, matching the order in which value_handle
        // compares it.
        return {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93, 0xF3, 0xA3, 0xB5, n, 0x00, 0x40, 0x6E};
    }
    // Built like nordic, with low as the only byte that varies.
    static NwpBleBytes hm10(std::uint8_t low) {
        return {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                0x00, 0x10, 0x00, 0x00, low,  0xFF, 0x00, 0x00};
    }

    bool log_has(const std::string& text) const { return chip.log_has(text); }

    // Members are constructed in declaration order: chip before client, and both live for the
    // whole test.
    SystemChip chip;
    zoz::host::HostBleClient client;
    std::vector<Timed> events;
    // The channel handler reads this for each event, so a test can turn confirmations off before
    // phone values arrive.
    bool confirm_phone_values = true;
};
