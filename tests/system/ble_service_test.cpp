// The BLE service in the whole firmware: advertising, the GATT database, connections and values,
// with a phone on the network processor's air and the host library on the Ble channel.
#include "ble_system.h"

namespace {

using namespace zoz::host;

TEST_F(BleSystem, AdvertisingCarriesFlagsAppearanceMakerServiceAndName) {
    start();
    init_and_enable();
    BlePhone phone = make_phone("alice");
    const auto heard = scan(phone);
    ASSERT_TRUE(heard);
    const NwpBleAdvertisement* advertisement = &heard->advertisement;
    EXPECT_EQ(heard->report.appearance, 0x0880);
    EXPECT_EQ(heard->report.name, "ZORV Zoz");
    const NwpBleBytes expected = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF,
                                  0x7D, 0x0A, 0x03, 0x02, 0x8A, 0x30, 0x09, 0x09, 'Z',
                                  'O',  'R',  'V',  ' ',  'Z',  'o',  'z'};
    EXPECT_EQ(advertisement->data, expected);
    EXPECT_EQ(advertisement->filter_policy, 0);
    EXPECT_EQ(advertisement->interval_min, 0x0100);
    EXPECT_EQ(advertisement->interval_max, 0x0200);
    // The GAP appearance a connected phone reads is the advertised one.
    connect(phone);
    discover(phone);
    const std::uint16_t appearance = phone.value_handle("2A01");
    ASSERT_NE(appearance, 0);
    phone_does(
        phone, [&](BlePhone& p) { return p.read(appearance); }, BlePhoneEventKind::ReadDone);
    EXPECT_EQ(phone.last_read(), (NwpBleBytes{0x80, 0x08}));
    // A phone that connects without bonding is never reported to the host.
    run_for(sim_s(1));
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(status().status, 3);
}

TEST_F(BleSystem, FramesSentTheMomentTheChannelOpensAreTaken) {
    // A host sends as soon as the chip announces the channel; nothing it sends then may be dropped.
    start({}, {client.request(HostBleCommand::Init), client.service_init(0, {{0, {'S', 'N', '1'}}})});
    run_until(
        [&] { return service_frames(0, HostBleServiceCommand::Init, HostBleFrameType::Response) == 1; });
    const auto answers = all<HostBleAnswer>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, HostBleCommand::Init);
    EXPECT_TRUE(answers[0].result);
    EXPECT_EQ(chip.log().find("Receive callback is NOT set"), std::string::npos) << chip.log();
}

TEST_F(BleSystem, RenamesAreAdvertisedCutTo14Bytes) {
    start();
    init_and_enable();
    const struct {
        std::string name;
        std::string advertised;
    } cases[] = {
        {"Abc", "Abc"}, {"Exactly14Chars", "Exactly14Chars"}, {"A twenty-char name!!", "A twenty-ch..."}};
    BlePhone phone = make_phone("alice");
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data(c.name.begin(), c.name.end());
        data.push_back(0);
        EXPECT_TRUE(ask(HostBleCommand::SetDeviceName, data).result) << c.name;
        const auto heard = scan(phone);
        ASSERT_TRUE(heard);
        const NwpBleAdvertisement* advertisement = &heard->advertisement;
        ASSERT_EQ(advertisement->data.size(), 17 + c.advertised.size()) << c.name;
        EXPECT_EQ(advertisement->data[15], c.advertised.size() + 1);
        EXPECT_EQ(std::string(advertisement->data.begin() + 17, advertisement->data.end()), c.advertised);
        EXPECT_EQ(nwp_ble_world_state().name, c.name);
    }
    // The name the stack keeps is bounded.
    std::vector<std::uint8_t> long_name(49, 'n');
    long_name.push_back(0);
    EXPECT_FALSE(ask(HostBleCommand::SetDeviceName, long_name).result);
    EXPECT_EQ(nwp_ble_world_state().name, cases[2].name);
}

TEST_F(BleSystem, NordicUartIsBuiltAtTheHandlesItsTableGives) {
    start();
    init_all();
    const std::uint16_t rx = value_handle(nordic(2));
    ASSERT_NE(rx, 0);
    const std::uint16_t h = static_cast<std::uint16_t>(rx - 2);
    EXPECT_EQ(value_handle(nordic(3)), h + 4);
    EXPECT_EQ(value_handle(nordic(4)), h + 7);
    bool cccd_after_tx = false;
    for (const auto& attribute : nwp_ble_world_database())
        if (attribute.handle == h + 5) cccd_after_tx = attribute.type == NwpBleBytes{0x02, 0x29};
    EXPECT_TRUE(cccd_after_tx);
    EXPECT_EQ(value_handle(hm10(0xE1)), value_handle(hm10(0xE2)) + 2);
    // An Init response lists every characteristic, also those the host gave no value.
    for (const auto& frame : all<HostBleServiceFrame>()) {
        if (frame.service == 2 && frame.command == HostBleServiceCommand::Init) {
            EXPECT_EQ(frame.entries.size(), 3u);
        }
    }
}

TEST_F(BleSystem, GetStatusBeforeAnyConnectionHasNoAddress) {
    start();
    const auto answer = ask(HostBleCommand::GetStatus);
    ASSERT_EQ(answer.data.size(), 19u);
    EXPECT_EQ(answer.data[0], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(answer.data.begin() + 1, answer.data.end()),
              std::vector<std::uint8_t>(18, 0));
    // Commands that need Init's worker are refused before it.
    EXPECT_FALSE(ask(HostBleCommand::Enable).result);
    EXPECT_FALSE(ask(HostBleCommand::ForgetPairing).result);
}

}  // namespace
