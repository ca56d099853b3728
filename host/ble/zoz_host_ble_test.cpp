// `zoz-host ble` against a scripted chip: what it sends, in which order, and what it prints.
#include "zoz_host_ble.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <deque>

#include "zoz_host_exit.h"

namespace zoz::host {
namespace {

// Answers as the chip's BLE service would, from a status it keeps.
class ScriptedChip {
   public:
    // Holds a reference to the client that run() feeds, so the client must outlive this chip and
    // every link made from it.
    explicit ScriptedChip(HostBleClient& client) : client_(client) {}

    // Each send is answered at once by on_frame, which only queues replies in inbox_. They reach
    // the client on the command's next run, one frame per feed, and run stops as soon as done()
    // holds. The time limit given to run is ignored.
    HostChannelLink link() {
        return {.send =
                    [this](std::span<const std::uint8_t> frame) {
                        on_frame({frame.begin(), frame.end()});
                    },
                .run =
                    [this](const std::function<bool()>& done, std::chrono::nanoseconds) {
                        while (!inbox_.empty()) {
                            client_.feed(inbox_.front());
                            inbox_.pop_front();
                            if (done()) return 0;
                        }
                        // Nothing more will come: follow ends as on Ctrl+C.
                        return done() ? 0 : kExitInterrupted;
                    }};
    }

    // Queues a frame for the next run. Tests also use it to script what the chip sends unprompted,
    // such as the follow test's status and value frames.
    void push(std::vector<std::uint8_t> frame) { inbox_.push_back(std::move(frame)); }

    // Every frame the host sent, in order, in the form the tests compare.
    std::vector<std::string> seen;  // "system 5", "service 2 init", ...
    // Answered as the first byte to system command 5. System command 3 sets it to 3, and
    // registering service index 3 sets it to 2.
    std::uint8_t status = 0;
    std::size_t confirmations = 0;

   private:
    // Reads the host's frame at fixed byte offsets into a header that is reused for the reply,
    // with frame type 2. The data is whatever follows the first kHostBleHeaderSize bytes.
    void on_frame(std::vector<std::uint8_t> frame) {
        HostBleHeader header;
        header.result = frame[0];
        header.command = frame[1];
        header.service_index = frame[2];
        header.num = frame[4];
        header.source = frame[8];
        header.frame_type = 2;
        const std::span<const std::uint8_t> data(frame.data() + kHostBleHeaderSize,
                                                 frame.size() - kHostBleHeaderSize);
        // Source 1 is answered by command: 5 gets a 19-byte block starting with status, 3 gets one
        // byte, and any other command gets an empty answer, as system 1 does in the init test.
        if (header.source == 1) {
            seen.push_back("system " + std::to_string(header.command));
            std::vector<std::uint8_t> answer;
            if (header.command == 5) {
                answer.assign(19, 0);
                answer[0] = status;
            } else if (header.command == 3) {
                status = 3;
                answer = {status};
            }
            push(host_ble_frame(header, answer));
            return;
        }
        // Command 1 registers a service. It records the index and the first data byte, then
        // answers with source 2 and an empty service block.
        if (header.command == 1) {
            seen.push_back("service " + std::to_string(header.service_index) + " init " +
                           std::to_string(data[0]));
            header.source = 2;
            push(host_ble_frame(header, host_ble_service_block({})));
            // Index 3 is the last one init registers, so init's closing system 5 reads 2. A second
            // init stops after that single system 5.
            if (header.service_index == 3) status = 2;
        } else if (frame[9] == 2) {
            confirmations++;
        }
    }

    HostBleClient& client_;
    std::deque<std::vector<std::uint8_t>> inbox_;
};

// CLI11's parse of a vector takes the arguments last first, hence the reverse. A fresh App and
// options on each call let one chip keep its state across runs.
int run(std::vector<std::string> args, ScriptedChip& chip, HostBleClient& client) {
    CLI::App app;
    HostBleOptions options;
    host_ble_add_commands(app, options);
    std::reverse(args.begin(), args.end());
    app.parse(args);
    HostChannelLink link = chip.link();
    return host_ble_command(link, client, options);
}

TEST(BleCommand, InitRegistersTheFourServicesThenFindsTheChipReady) {
    HostBleClient client;
    ScriptedChip chip(client);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"init"}, chip, client), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ready\n");
    // Device information and battery come with values; the UART services with none.
    EXPECT_EQ(chip.seen,
              (std::vector<std::string>{"system 5", "system 1", "service 0 init 3", "service 1 init 2",
                                        "service 2 init 0", "service 3 init 0", "system 5"}));
    // A second init finds it done and registers nothing.
    chip.seen.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"init", "--json"}, chip, client), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"status\":\"ready\"}\n");
    EXPECT_EQ(chip.seen, std::vector<std::string>{"system 5"});
}

TEST(BleCommand, FollowPrintsConnectionsAndPhoneWritesAndConfirmsThem) {
    HostBleClient client;
    ScriptedChip chip(client);
    HostBleHeader status;
    status.command = 6;
    status.source = 1;
    status.frame_type = 1;
    std::vector<std::uint8_t> connected(19, 0);
    connected[0] = 5;
    const std::string address = "AA:BB:CC:DD:EE:01";
    std::copy(address.begin(), address.end(), connected.begin() + 1);
    // Command 6 here carries 19 bytes: 5 first, then the address as text from offset 1.
    chip.push(host_ble_frame(status, connected));
    HostBleHeader values;
    values.command = 4;
    values.service_index = 2;
    values.source = 2;
    values.frame_type = 1;
    // Both frames are queued before follow starts, so its first run delivers the connection and
    // then the phone's write, in that order.
    chip.push(
        host_ble_frame(values, host_ble_service_block({{0, HostBleFrameType::Request, 0, {'h', 'i'}}})));
    testing::internal::CaptureStdout();
    // When the inbox runs dry, run returns kExitInterrupted; the expected 0 shows that follow
    // takes that as a normal end.
    EXPECT_EQ(run({"follow"}, chip, client), 0);
    // 68 69 are the bytes of hi in hex, followed by the same bytes as text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "connected AA:BB:CC:DD:EE:01\nnordic-uart rx written by the phone: 68 69 \"hi\"\n");
    EXPECT_EQ(chip.confirmations, 1u);
}

TEST(BleCommand, ValuesAreCheckedBeforeAnythingIsSent) {
    HostBleClient client;
    ScriptedChip chip(client);
    // Each call throws std::invalid_argument, and seen stays empty, so neither reached on_frame.
    EXPECT_THROW(run({"set", "nordic-uart", "cnt", "0102030405"}, chip, client), std::invalid_argument);
    EXPECT_THROW(run({"set", "uart", "tx", "01"}, chip, client), std::invalid_argument);
    EXPECT_TRUE(chip.seen.empty());
}

}  // namespace
}  // namespace zoz::host
