// Bonding with one phone in the whole firmware: a new bond, bonded reconnections through private
// addresses, strangers kept out while bonded, forgetting, pairings cut short, and bonds kept across
// a power cycle.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "ble_system.h"
#include "nwp_flash.h"

namespace {

using namespace zoz::host;

std::string identity_text(const BlePhone& phone) {
    return nwp_ble_format_address(phone.identity().identity);
}

class BlePairing : public BleSystem {
   protected:
    SimTime report_time(std::size_t index) const {
        std::size_t seen = 0;
        for (const auto& timed : events)
            if (std::holds_alternative<HostBleState>(timed.event) && seen++ == index) return timed.time;
        return kSimTimeNever;
    }
    std::size_t log_position(const std::string& text, std::size_t from = 0) const {
        return chip.log().find(text, from);
    }
    // The tick stamp of the log line holding `position`.
    std::uint32_t tick_at(std::size_t position) const {
        const std::size_t line = chip.log().rfind('\n', position);
        return static_cast<std::uint32_t>(
            std::stoul(chip.log().substr(line == std::string::npos ? 0 : line + 1)));
    }
};

TEST_F(BlePairing, ANewBondIsReportedOnceEncryptedAndReconnectsThroughAPrivateAddress) {
    start();
    init_and_enable();
    BlePhone alice = make_phone("alice");
    connect(alice);
    run_for(sim_s(1));
    EXPECT_TRUE(reports().empty()) << "a bare connection is not reported";
    bond(alice);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].address, identity_text(alice));
    EXPECT_GE(report_time(0), sim_ms(tick_at(log_position("BLEWorkerSmpEncryptStarted"))));
    EXPECT_TRUE(alice.bond().has_value());
    EXPECT_TRUE(log_has("Security keys saved"));

    disconnect(alice);
    run_until([&] { return reports().size() == 2; });
    EXPECT_EQ(reports()[1].status, 4);  // connectable: the bonded phone only
    EXPECT_EQ(reports()[1].address, "");
    const NwpBleState state = nwp_ble_world_state();
    ASSERT_TRUE(state.advertisement);
    EXPECT_EQ(state.advertisement->filter_policy, 3);
    ASSERT_EQ(state.accept_list.size(), 1u);
    EXPECT_EQ(state.accept_list[0], alice.identity().identity);
    EXPECT_TRUE(state.resolution_enabled);

    // Back with a fresh private address: the device resolves it, and reports the phone only once
    // the link is encrypted with the bond; then the link is made fast.
    const std::size_t mark = chip.log().size();
    connect(alice);
    EXPECT_NE(alice.own_address(), alice.identity().identity);
    run_until([&] { return reports().size() == 3; });
    EXPECT_EQ(reports()[2].status, 5);
    EXPECT_EQ(reports()[2].address, identity_text(alice));
    const std::size_t encrypted = log_position("BLEWorkerSmpEncryptStarted", mark);
    ASSERT_NE(encrypted, std::string::npos);
    EXPECT_GE(report_time(2), sim_ms(tick_at(encrypted)));
    run_until([&] { return alice.count(BlePhoneEventKind::Phy) > 0; });
    const std::size_t features = log_position("Feature received is 0x0120", mark);
    const std::size_t length = log_position("LEN set done", mark);
    const std::size_t phy = log_position("[BLEWorkerEvtDataLengthChange] rsi_ble_setphy", mark);
    const std::size_t rate = log_position("Tx Phy rate = 0x2  and Rx Phy rate = 0x2", mark);
    ASSERT_NE(rate, std::string::npos) << chip.log().substr(mark);
    EXPECT_LT(features, length);
    EXPECT_LT(length, phy);
    EXPECT_LT(phy, rate);
    EXPECT_EQ(nwp_ble_world_state().tx_phy, 2);
    EXPECT_EQ(status().status, 5);
}

TEST_F(BlePairing, APhyRequestTheControllerDisallowsIsRetriedAfter500Ms) {
    start();
    init_and_enable();
    BlePhone alice = make_phone("alice");
    bond(alice);
    disconnect(alice);
    world([] { nwp_ble_world_disallow_setphy(1); });
    connect(alice);
    run_until([&] { return alice.count(BlePhoneEventKind::Phy) > 0; });
    const auto retry = chip.log_tick("Retry setphy");
    const auto done = chip.log_tick("PHY set done");
    ASSERT_TRUE(retry && done);
    EXPECT_GE(*done - *retry, 500u);
    EXPECT_LE(*done - *retry, 510u);
}

TEST_F(BlePairing, WhileBondedStrangersAreKeptOutUntilTheBondIsForgotten) {
    start();
    init_and_enable();
    BlePhone alice = make_phone("alice");
    BlePhone bob = make_phone("bob", false);
    bond(alice);
    disconnect(alice);

    // The accept list turns bob away.
    phone_does(
        bob, [](BlePhone& p) { return p.connect(); }, BlePhoneEventKind::ConnectFailed);
    EXPECT_FALSE(bob.connected());

    // A rename advertises to everyone, but a pairing request while bonded is refused and the
    // stranger's link carries no values either way.
    std::vector<std::uint8_t> name = {'Z', 'o', 'z', 0};
    ASSERT_TRUE(ask(HostBleCommand::SetDeviceName, name).result);
    connect(bob);
    phone_does(
        bob, [](BlePhone& p) { return p.pair(); }, BlePhoneEventKind::PairingFailed);
    EXPECT_TRUE(log_has("Pairing refused: a phone is bonded already"));
    discover(bob);
    const std::uint16_t rx = bob.value_handle("6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
    ASSERT_NE(rx, 0);
    EXPECT_EQ(write(bob, rx, {'h', 'i'}), 0x03u);
    EXPECT_TRUE(phone_values().empty());
    host_sets(3, 1, {'s', 'e', 'c', 'r', 'e', 't'});
    EXPECT_TRUE(log_has("withheld: the link is not the bonded phone's"));
    EXPECT_EQ(bob.count(BlePhoneEventKind::Notification), 0u);
    EXPECT_TRUE(reports().size() == 2) << "bob is never reported";
    disconnect(bob);
    EXPECT_EQ(reports().back().status, 4);

    // Forgetting admits a new phone; alice is the stranger now.
    EXPECT_TRUE(ask(HostBleCommand::ForgetPairing).result);
    const NwpBleState open = nwp_ble_world_state();
    ASSERT_TRUE(open.advertisement);
    EXPECT_EQ(open.advertisement->filter_policy, 0);
    EXPECT_TRUE(open.resolving_list.empty());
    EXPECT_FALSE(open.resolution_enabled);
    EXPECT_TRUE(log_has("Security data removed"));
    bob.forget();
    bond(bob);
    EXPECT_EQ(reports().back().address, identity_text(bob));
    disconnect(bob);
    phone_does(
        alice, [](BlePhone& p) { return p.connect(); }, BlePhoneEventKind::ConnectFailed);
}

// The phone drops the link some time after asking to pair: every 10 ms from the request to a
// finished bond, so before and after each step of it (response, encryption, keys).
class BlePairingCut : public BlePairing, public ::testing::WithParamInterface<int> {};

TEST_P(BlePairingCut, APairingCutShortLeavesNoBondAndTheNextPhonePairs) {
    start();
    init_and_enable();
    BlePhone alice = make_phone("alice");
    connect(alice);
    world([&] { alice.pair(); });
    run_for(sim_ms(GetParam()));
    world([&] { alice.disconnect(); });
    run_until([&] { return !alice.connected() && nwp_ble_world_state().advertising; });
    run_for(sim_ms(100));
    const bool bonded = alice.count(BlePhoneEventKind::Paired) > 0 && !reports().empty();
    // Either the bond was made whole (and reported) or the device is as it was.
    const HostBleState state = status();
    EXPECT_EQ(state.status, bonded ? 4 : 3);
    EXPECT_EQ(nwp_ble_world_state().advertisement->filter_policy, bonded ? 3 : 0);
    if (!bonded) {
        BlePhone bob = make_phone("bob");
        bond(bob);
        EXPECT_EQ(reports().back().address, identity_text(bob));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, BlePairingCut, ::testing::Range(0, 180, 10),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "Ms"; });

// The bond lives in the flash file: a first power-on bonds and keeps the image, a second one
// starts from it.
TEST_F(BlePairing, ABondSurvivesAPowerCycle) {
    const std::string image_path = ::testing::TempDir() + "ble_bond_flash.bin";
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        start();
        init_and_enable();
        BlePhone alice = make_phone("alice");
        bond(alice);
        disconnect(alice);
        std::ofstream out(image_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(nwp_flash_world_image()), kNwpFlashImageSize);
        // The phone's half of the bond.
        const NwpBleBond& kept = *alice.bond();
        out.write(reinterpret_cast<const char*>(&kept), sizeof kept);
        out.close();
        std::_Exit(::testing::Test::HasFailure() || !out ? 1 : 0);
    }
    int child_status = 0;
    ASSERT_EQ(waitpid(child, &child_status, 0), child);
    ASSERT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << "the first power-on failed";

    std::ifstream in(image_path, std::ios::binary);
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(image.size(), kNwpFlashImageSize + sizeof(NwpBleBond));
    NwpBleBond kept;
    std::memcpy(&kept, image.data() + kNwpFlashImageSize, sizeof kept);
    start([&] { ASSERT_TRUE(nwp_flash_world_load_image(image.data(), kNwpFlashImageSize)); });
    init_all();
    EXPECT_TRUE(log_has("RPA init done"));
    const auto enabled = ask(HostBleCommand::Enable);
    ASSERT_EQ(enabled.data.size(), 1u);
    EXPECT_EQ(enabled.data[0], 4);  // connectable: the bond came back
    BlePhone alice = make_phone("alice");
    world([&] { alice.set_bond(kept); });
    connect(alice);
    run_until([&] { return !reports().empty(); });
    EXPECT_EQ(reports()[0].status, 5);
    EXPECT_EQ(reports()[0].address, identity_text(alice));
    std::remove(image_path.c_str());
}

}  // namespace
