// The Matter node in the whole firmware: start-up with the host's Initialization frame, the
// pairing codes for the test commissioning data, the switch mirrored both ways, its start-up
// mode across a power cycle, the manual code's hyphens, and host frames that stop the chip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "device_services.h"
#include "host_matter.h"
#include "matter.h"
#include "matter_test_records.h"
#include "nwp_flash.h"

namespace {

using namespace zoz::host;

// Each test starts the firmware with the Matter host channel open and the test commissioning
// records, then reads the chip's frames to the host back as text lines.
class MatterNodeSystem : public ::testing::Test {
   protected:
    void start() { device.start({kHostMatterChannelId}, matter_test_commissioning_records()); }

    void send(const HostMatterFrame& frame) { device.send(kHostMatterChannelId, frame); }

    // The hardware version is 2 and its text is "rev B". Until this frame arrives, the node does
    // not start.
    void initialize() {
        send(*host_matter_initialization(host_matter_test_certification_declaration(), 2, "rev B"));
    }

    // Decodes every frame the chip has sent on the Matter channel. A frame that fails to decode
    // becomes "malformed", so it shows up in comparisons instead of vanishing.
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

    // Returns once count frames have arrived on the channel.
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
    // The eleven-digit manual code arrives hyphenated as groups of four, three and four.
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
    // Unknown is reported back as off.
    send(host_matter_switch(HostMatterSwitch::Unknown));
    await_lines(5);
    EXPECT_EQ(lines().back(), "switch off");
}

TEST_F(MatterNodeSystem, WithoutInitializationTheNodeNeverStarts) {
    start();
    // Runs until the failure is logged, or for at most ten seconds of simulated time.
    device.run_until([&] { return device.log_has("MatterSrv", "Failed to start: 0x32"); }, sim_s(10));
    // 5000 ms after the channel opened, not before.
    const auto failed = device.chip.log_tick("Failed to start: 0x32");
    // An ASSERT, because the tick is dereferenced on the next line.
    ASSERT_TRUE(failed);
    EXPECT_GE(*failed, 5000u);
    // A late Initialization starts nothing either.
    initialize();
    device.run_for(sim_s(5));
    EXPECT_TRUE(device.log_has("MatterSrv", "Initialization frame"));
    // No frame at all reaches the host, not even the switch state.
    EXPECT_TRUE(lines().empty());
}

TEST_F(MatterNodeSystem, ASecondInitializationIsIgnoredAndTheNodeRunsOn) {
    start();
    initialize();
    await_lines(3);
    // The second Initialization carries a different 40-byte declaration, hardware number 9 and
    // text "other". None of it may take effect.
    send(*host_matter_initialization(std::vector<std::uint8_t>(40, 0x5A), 9, "other"));
    // A switch frame answered after it shows the node is still running.
    send(host_matter_switch(HostMatterSwitch::On));
    await_lines(4);
    EXPECT_TRUE(device.log_has("MatterSrv", "Initialization frame ignored: already initialised"));
    EXPECT_EQ(lines().back(), "switch on");
}

// ---- the start-up mode across a power cycle ----

struct StartupCase {
    // Names the test case and its temporary flash file.
    const char* name;
    std::uint8_t mode;  // as the frame carries it
    // The switch state before the power cycle.
    HostMatterSwitch before;
    // The first line expected after the power cycle.
    const char* after;
    // Lets gtest print a case by its name.
    friend void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }
};

class MatterStartupModeSystem : public MatterNodeSystem, public ::testing::WithParamInterface<StartupCase> {};

// The first power-on sets the switch and the mode and keeps the flash; the second starts from it.
TEST_P(MatterStartupModeSystem, TheSwitchComesBackPerTheStartUpMode) {
    const StartupCase& c = GetParam();
    // One file per case name, so no two cases share a flash image.
    const std::string image_path = ::testing::TempDir() + "matter_startup_" + c.name + ".bin";
    // The first power-on runs in a child process. Its flash image is handed to the parent through
    // the file, and the parent performs the second power-on.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        start();
        initialize();
        await_lines(3);
        // Through on, so each case makes a change the host hears.
        send(host_matter_switch(HostMatterSwitch::On));
        await_lines(4);
        if (c.before == HostMatterSwitch::Off) {
            send(host_matter_switch(HostMatterSwitch::Off));
            await_lines(5);
        }
        // The frame is built for Off, then its mode byte is overwritten with the raw value. This
        // lets a value above any named mode, such as 200, be sent.
        HostMatterFrame mode = host_matter_startup_mode(HostMatterStartupMode::Off);
        mode[2] = c.mode;
        send(mode);
        // Gives the chip half a second of simulated time to handle the frame before the flash is
        // copied.
        device.run_for(sim_ms(500));
        std::ofstream out(image_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(nwp_flash_world_image()), kNwpFlashImageSize);
        out.close();
        // std::_Exit skips static destructors and atexit handlers. The exit status alone tells the
        // parent whether the run failed or the file could not be written.
        std::_Exit(::testing::Test::HasFailure() || !out ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first power-on failed";
    std::ifstream in(image_path, std::ios::binary);
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::remove(image_path.c_str());
    // Loads the first power-on's flash before starting, so the second start sees the stored switch
    // state and mode.
    ASSERT_TRUE(nwp_flash_world_load_image(image.data(), image.size()));
    // No records are passed this time, so the node starts from the flash alone.
    device.start({kHostMatterChannelId});
    initialize();
    await_lines(3);
    EXPECT_EQ(lines(), (std::vector<std::string>{c.after, "fabrics 0", "backend ready"}));
}

// Modes 0 to 3 are Off, On, Toggle and Restore. Mode 200 is expected to give the restored state,
// like mode 3.
INSTANTIATE_TEST_SUITE_P(
    Modes, MatterStartupModeSystem,
    ::testing::Values(StartupCase{"OffWasOn", 0, HostMatterSwitch::On, "switch off"},
                      StartupCase{"OnWasOff", 1, HostMatterSwitch::Off, "switch on"},
                      StartupCase{"ToggleWasOn", 2, HostMatterSwitch::On, "switch off"},
                      StartupCase{"ToggleWasOff", 2, HostMatterSwitch::Off, "switch on"},
                      StartupCase{"RestoreWasOn", 3, HostMatterSwitch::On, "switch on"},
                      StartupCase{"RestoreWasOff", 3, HostMatterSwitch::Off, "switch off"},
                      StartupCase{"AboveRestoreWasOn", 200, HostMatterSwitch::On, "switch on"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the manual code's hyphens ----

TEST_F(MatterNodeSystem, ManualCodesGetHyphensAfterGroupsOfFourAndThree) {
    // Groups alternate between four and three digits. Twenty-one digits take five hyphens, so 21 +
    // 5 + 1 terminator fill exactly the 27-byte buffer used below.
    struct {
        const char* in;
        const char* out;
    } const cases[] = {
        {"", ""},
        {"34970112332", "3497-011-2332"},
        {"123456789012345678901", "1234-567-8901-234-5678-901"},
    };
    std::vector<std::string> results;
    device.then = [&] {
        for (const auto& c : cases) {
            char buffer[27] = {};
            std::strcpy(buffer, c.in);
            matter_hyphenate_manual_code(buffer, sizeof buffer);
            EngineHostScope host;
            results.emplace_back(buffer);
        }
    };
    start();
    // The callback runs once after start, so three results mean every case is done.
    device.run_until([&] { return results.size() == std::size(cases); });
    for (std::size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(results[i], cases[i].out) << cases[i].in;
}

struct HyphenationFault {
    const char* name;
    std::size_t length;  // digits in the buffer
    std::size_t size;    // the buffer's size
    friend void PrintTo(const HyphenationFault& c, std::ostream* os) { *os << c.name; }
};

class MatterHyphenationFaultSystem : public MatterNodeSystem,
                                     public ::testing::WithParamInterface<HyphenationFault> {};

TEST_P(MatterHyphenationFaultSystem, StopsTheChip) {
    const HyphenationFault& c = GetParam();
    bool go = false;  // once the chip is up, so the halt comes from this call
    // Waits in one-millisecond steps until the test sets go, reading the flag inside an
    // EngineHostScope.
    device.then = [&] {
        for (;;) {
            {
                EngineHostScope host;
                if (go) break;
            }
            kernel_task_delay(1);
        }
        char buffer[40];
        std::memset(buffer, '7', sizeof buffer);
        // The buffer is filled with '7' digits, with the terminator at min(length, 39). For 39,
        // the terminator lies beyond the 27 bytes the call is told about.
        buffer[std::min(c.length, sizeof buffer - 1)] = '\0';
        // Passes the case's size, not sizeof buffer, so a buffer one byte smaller than 27 can be
        // claimed.
        matter_hyphenate_manual_code(buffer, c.size);
        // This line must never be logged, because the check halts the chip inside the call.
        vorn_log_print_format(VornLogLevelInfo, "Test", "hyphenated");
    };
    start();
    go = true;
    // The predicate is never true, so this returns only on a halt or after one simulated second.
    EXPECT_EQ(device.chip.run_until([] { return false; }, sim_s(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), "vorn_check failed");
    EXPECT_FALSE(device.log_has("Test", "hyphenated"));
}

// Ten, twelve, twenty and twenty-two digits sit next to the accepted eleven and twenty-one, and
// each must stop the chip. So must eleven digits in a 26-byte buffer.
INSTANTIATE_TEST_SUITE_P(Lengths, MatterHyphenationFaultSystem,
                         ::testing::Values(HyphenationFault{"TenDigits", 10, 27},
                                           HyphenationFault{"TwelveDigits", 12, 27},
                                           HyphenationFault{"TwentyDigits", 20, 27},
                                           HyphenationFault{"TwentyTwoDigits", 22, 27},
                                           HyphenationFault{"NoTerminatorInTheField", 39, 27},
                                           HyphenationFault{"BufferBelow27Bytes", 11, 26}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- host frames that stop the chip ----

struct FrameFault {
    const char* name;
    std::size_t size;
    std::uint8_t type;
    std::uint16_t cd_length;  // for Initialization, which comes first instead of the good one
    const char* halt;
    friend void PrintTo(const FrameFault& c, std::ostream* os) { *os << c.name; }
};

class MatterFrameFaultSystem : public MatterNodeSystem, public ::testing::WithParamInterface<FrameFault> {};

// One malformed frame from the host stops the chip with its reason (after a good start,
// unless it is the Initialization itself).
TEST_P(MatterFrameFaultSystem, StopsTheChip) {
    const FrameFault& c = GetParam();
    start();
    // A faulty Initialization is sent in place of the good one. Any other frame follows a
    // completed start.
    if (c.type != MatterIntercomFrameTypeInitialization) {
        initialize();
        await_lines(3);
    }
    // A zeroed frame of the case's size, with only its type byte set.
    HostMatterFrame frame(c.size, 0);
    frame[0] = c.type;
    // Bytes 536 and 537 carry the declaration length, low byte first; 513 is written as 0x01 then
    // 0x02. A frame of 537 bytes leaves them out.
    if (c.size > 537) {
        frame[536] = static_cast<std::uint8_t>(c.cd_length);
        frame[537] = static_cast<std::uint8_t>(c.cd_length >> 8);
    }
    send(frame);
    EXPECT_EQ(device.chip.run_until([] { return false; }, sim_s(1)), EngineRunResult::Halted);
    EXPECT_EQ(engine_halt_message(), c.halt);
    // The chip halts without another line: three lines after a good start, none when the
    // Initialization itself was malformed.
    EXPECT_EQ(lines().size(), c.type != MatterIntercomFrameTypeInitialization ? 3u : 0u);
}

constexpr const char* kWrongType =
    "Wrong frame type, even though protocol version had been verified by Intercom";

// The valid size is 538 bytes, so 537 and 539 fail the size check. Types 1, 6, 8, 9 and 255 are
// refused as frames the host may not send. The 513 case is the only one that reaches the
// declaration length.
INSTANTIATE_TEST_SUITE_P(Frames, MatterFrameFaultSystem,
                         ::testing::Values(FrameFault{"OneByteShort", 537, 2, 0, "vorn_check failed"},
                                           FrameFault{"OneByteLong", 539, 2, 0, "vorn_check failed"},
                                           FrameFault{"BackendReadyFromTheHost", 538, 1, 0, kWrongType},
                                           FrameFault{"PairingCodesFromTheHost", 538, 6, 0, kWrongType},
                                           FrameFault{"FabricCountFromTheHost", 538, 8, 0, kWrongType},
                                           FrameFault{"TypeMax", 538, 9, 0, kWrongType},
                                           FrameFault{"Type255", 538, 255, 0, kWrongType},
                                           FrameFault{"DeclarationOf513Bytes", 538, 0, 513,
                                                      "Certification declaration longer than its field"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
