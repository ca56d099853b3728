// The Matter node in the whole firmware: start-up with the host's Initialization frame, the
// pairing codes for the test commissioning data, and the switch mirrored both ways.
#include <gtest/gtest.h>

#include "device_services.h"
#include "host_matter.h"

namespace {

using namespace zoz::host;

std::vector<std::uint8_t> bytes_of(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; i++) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

std::vector<std::uint8_t> base64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

// The published commissioning vectors: passcode 20202021, discriminator 3840, the SPAKE2+
// verifier for salt "SPAKE2P Key Salt" and 1000 iterations; the test vendor and product.
std::vector<StoredRecord> test_commissioning_records() {
    const std::string salt = "SPAKE2P Key Salt";
    return {
        {VornHalCryptoKeyTypeMatterSetup, 0, {salt.begin(), salt.end()}},
        {VornHalCryptoKeyTypeMatterSetup, 1,
         base64("uWFwqugDNGiEck/po7KHwwMwwqZgN10XuyBajPGuyzUEV/iree4lOrao5GuwnlQ65CJzbeUB49s31EH+NEkg0JVI5MGCQGMMT/"
                "SRPFNRODm3wH/MBiehuFc6FJ/NH6Rmzw==")},
        {VornHalCryptoKeyTypeMatterSetup, 2, bytes_of(1000, 4)},
        {VornHalCryptoKeyTypeMatterSetup, 3, bytes_of(3840, 2)},
        {VornHalCryptoKeyTypeMatterSetup, 4, bytes_of(20202021, 4)},
        {VornHalCryptoKeyTypeMatterDeviceInfo, 0, bytes_of(0xFFF1, 2)},
        {VornHalCryptoKeyTypeMatterDeviceInfo, 1, bytes_of(0x8000, 2)},
    };
}

class MatterNodeSystem : public ::testing::Test {
   protected:
    void start() { device.start({kHostMatterChannelId}, test_commissioning_records()); }

    void send(const HostMatterFrame& frame) { device.send(kHostMatterChannelId, frame); }

    void initialize() {
        send(*host_matter_initialization(host_matter_test_certification_declaration(), 2, "rev B"));
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        auto it = device.received.find(kHostMatterChannelId);
        if (it == device.received.end()) return out;
        for (const auto& frame : it->second) {
            const auto event = host_matter_decode(frame);
            out.push_back(event ? host_matter_describe(*event) : "malformed");
        }
        return out;
    }

    void await_lines(std::size_t count) { device.await(kHostMatterChannelId, count); }

    DeviceServicesChip device;
};

TEST_F(MatterNodeSystem, AfterInitializationTheHostSeesSwitchFabricsAndReady) {
    start();
    initialize();
    await_lines(3);
    EXPECT_EQ(lines(), (std::vector<std::string>{"switch off", "fabrics 0", "backend ready"}));
}

TEST_F(MatterNodeSystem, CommissionAnswersWithTheVectorsCodesHyphenated) {
    start();
    initialize();
    await_lines(3);
    send(host_matter_commission());
    await_lines(4);
    EXPECT_EQ(lines().back(), "pairing codes ok qr MT:Y.K90AFN00KA0648G00 manual 3497-011-2332");
    // Still commissionable on a second ask; the window is already open, the codes the same.
    send(host_matter_commission());
    await_lines(5);
    EXPECT_EQ(lines().back(), "pairing codes ok qr MT:Y.K90AFN00KA0648G00 manual 3497-011-2332");
}

TEST_F(MatterNodeSystem, HostSwitchComesBackThroughTheAttributeAndUnknownMeansOff) {
    start();
    initialize();
    await_lines(3);
    send(host_matter_switch(HostMatterSwitch::On));
    await_lines(4);
    EXPECT_EQ(lines().back(), "switch on");
    send(host_matter_switch(HostMatterSwitch::Unknown));
    await_lines(5);
    EXPECT_EQ(lines().back(), "switch off");
}

TEST_F(MatterNodeSystem, WithoutInitializationTheNodeNeverStarts) {
    start();
    device.run_until([&] { return device.log_has("MatterSrv", "Failed to start: 0x32"); }, sim_s(10));
    device.run_for(sim_s(2));
    EXPECT_TRUE(lines().empty());
    // 5000 ms after the channel opened, not before.
    const auto failed = device.chip.log_tick("Failed to start: 0x32");
    ASSERT_TRUE(failed);
    EXPECT_GE(*failed, 5000u);
}

}  // namespace
