#include "host_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRevision = "5e551011";

void write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void chip_send_meta(int fd, IntercomMetaFrameType type, std::uint8_t channel_id) {
    IntercomFrame frame;
    const std::uint8_t meta[] = {type, channel_id};
    intercom_build_frame(frame, IntercomChannelIdMax, meta);
    write_all(fd, frame.bytes);
}

// The chip's end of a socket pair, on its own thread with blocking I/O: echo the control string, announce the
// Cli channel, send a heartbeat, then hand over to `after` (which owns the rest of the conversation).
std::thread run_chip(int fd, std::function<void(int)> after) {
    return std::thread([fd, after = std::move(after)] {
        for (char expected : kRevision) {
            write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(&expected), 1));
            std::uint8_t byte = 0;
            do {
                ASSERT_EQ(read(fd, &byte, 1), 1);
            } while (byte != static_cast<std::uint8_t>(expected));
        }
        chip_send_meta(fd, IntercomMetaFrameTypeChannelReady, IntercomChannelIdCli);
        chip_send_meta(fd, IntercomMetaFrameTypeHeartbeat, 0);
        after(fd);
    });
}

class HostSessionTest : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override {
        if (chip_.joinable()) chip_.join();
    }

    HostSession::Stop sync_and_run(std::function<void(int)> chip_after, std::function<bool()> step) {
        chip_ = run_chip(fds_[1], std::move(chip_after));
        session_.emplace(link_, HostConnection::adopt(fds_[0]));
        link_.set_peer_present(true);
        link_.start(host_session_clock());
        return session_->run(step, host_session_clock() + 5s);
    }

    bool collect() {
        while (auto event = link_.poll_event()) {
            if (std::holds_alternative<LinkUp>(*event)) up_ = true;
            if (auto* opened = std::get_if<ChannelOpened>(&*event)) opened_.push_back(opened->channel_id);
            if (std::holds_alternative<HeartbeatReceived>(*event)) ++heartbeats_;
        }
        return false;
    }

    int fds_[2] = {-1, -1};
    HostLink link_{HostLinkConfig{.control_string = std::string(kRevision)}};
    std::optional<HostSession> session_;
    std::thread chip_;
    bool up_ = false;
    std::vector<std::uint8_t> opened_;
    int heartbeats_ = 0;
};

TEST_F(HostSessionTest, SynchronisesOverASocketAndNoticesTheChipHangingUp) {
    std::vector<std::uint8_t> chip_got;
    const auto stop = sync_and_run(
        [&](int fd) {
            // Take the host's first frame (its heartbeat), then go away.
            std::uint8_t frame[1024];
            std::size_t got = 0;
            while (got < sizeof frame) {
                const ssize_t n = read(fd, frame + got, sizeof frame - got);
                ASSERT_GT(n, 0);
                got += static_cast<std::size_t>(n);
            }
            chip_got.assign(frame, frame + 5);
            close(fd);
        },
        [&] { return collect(); });
    EXPECT_EQ(stop, HostSession::Stop::Closed);
    EXPECT_EQ(session_->problem(), "the chip closed the connection");
    EXPECT_TRUE(up_);
    EXPECT_EQ(opened_, std::vector<std::uint8_t>{IntercomChannelIdCli});
    EXPECT_EQ(heartbeats_, 1);
    chip_.join();
    EXPECT_EQ(chip_got, (std::vector<std::uint8_t>{11, 2, 0, 1, 0}));
}

TEST_F(HostSessionTest, ReportsAStallWhenTheChipStopsReading) {
    link_.open_channel(IntercomChannelIdCli);
    bool sent = false;
    const HostLinkTime begin = host_session_clock();
    // The chip keeps its end open but never reads again: the socket buffers fill and writes stop progressing.
    const auto stop =
        sync_and_run([](int) {},
                     [&] {
                         collect();
                         if (link_.channel_open_on_chip(IntercomChannelIdCli) && !sent) {
                             link_.send(IntercomChannelIdCli, std::vector<std::uint8_t>(4 << 20, 1));
                             sent = true;
                         }
                         return false;
                     });
    EXPECT_EQ(stop, HostSession::Stop::Stalled);
    EXPECT_GE(host_session_clock() - begin, kHostSessionWriteStallLimit);
    close(fds_[1]);
}

// "Wait for ever" reaches the link as the largest limit; adding it to the clock must not wrap into the
// past, which ended `matter follow` at once.
TEST(HostSessionDeadline, ALimitTooLongToCountIsNoLimit) {
    EXPECT_FALSE(host_session_deadline(std::nullopt));
    EXPECT_FALSE(host_session_deadline(std::chrono::nanoseconds::max()));
    const HostLinkTime before = host_session_clock();
    const auto deadline = host_session_deadline(std::chrono::seconds(5));
    ASSERT_TRUE(deadline);
    EXPECT_GE(*deadline, before + std::chrono::seconds(5));
    EXPECT_LE(*deadline, host_session_clock() + std::chrono::seconds(5));
}

}  // namespace
}  // namespace zoz::host
