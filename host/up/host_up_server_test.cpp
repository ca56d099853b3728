// zoz-host up's core with a real link brought up against an echoing chip: what each client hears, what
// reaches the chip, who may hold a channel, and how everyone is told when the link or up ends.
#include "host_up_server.h"

#include <gtest/gtest.h>

namespace zoz::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The same value serves as the build clients must match and as the link's control string.
constexpr char kBuild[] = "c0ffee1";
// The three codes differ so that each test can tell which path set the exit status.
constexpr std::uint8_t kBusy = 8, kMismatch = 3, kLost = 4;

class HostUpServerTest : public ::testing::Test {
   public:
    // With trace_frames on, the server can forward FrameTrace events to clients that ask.
    HostUpServerTest() : link_(HostLinkConfig{.control_string = kBuild, .trace_frames = true}) {
        // Presence, then the chip echoes every control-string byte.
        link_.set_peer_present(true);
        link_.start(now_);
        // Each simulated millisecond, whatever the link wrote is fed straight back to it. This
        // stands in for a chip that echoes every byte, until the link is Up.
        while (link_.state() != HostLinkState::Up) {
            now_ += 1ms;
            link_.on_timer(now_);
            const Bytes out = link_.poll_output();
            link_.feed(out, now_);
        }
        // server_ is still empty here, so the events of the bring-up are dropped and no client
        // ever hears them.
        drain_link_events();
        // Clears the link's output, so the first chip_receives in a test returns only frames the
        // test caused.
        chip_receives();  // the link's own first heartbeat
        server_.emplace(link_, HostUpServerInfo{kBuild, "unix:/tmp/chip.sock", 77, kBusy, kMismatch, kLost});
    }

    void drain_link_events() {
        while (auto event = link_.poll_event()) {
            if (server_) server_->on_link_event(*event);
        }
    }

    // Wraps the payload in a full intercom frame as the chip would send it, then drains events so
    // the server reacts at once.
    void chip_sends(std::uint8_t channel, const Bytes& payload) {
        IntercomFrame frame;
        intercom_build_frame(frame, channel, payload);
        link_.feed(frame.bytes, now_);
        drain_link_events();
    }

    // Frames the link wrote to the chip since the last call.
    std::vector<std::pair<std::uint8_t, Bytes>> chip_receives() {
        const Bytes out = link_.poll_output();
        drain_link_events();
        std::vector<std::pair<std::uint8_t, Bytes>> frames;
        // The output is cut into fixed-size frames, and a trailing partial frame is ignored.
        for (std::size_t at = 0; at + kIntercomFrameSize <= out.size(); at += kIntercomFrameSize) {
            IntercomFrame frame;
            std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(at), kIntercomFrameSize,
                        frame.bytes.begin());
            frames.emplace_back(frame.channel_id(), Bytes(frame.payload().begin(), frame.payload().end()));
        }
        return frames;
    }

    // The Welcome or Refused stays in the client's output, so the first heard() call returns it.
    HostUpServer::ClientId join(const std::string& command, const std::string& build = kBuild) {
        const auto id = server_->add_client();
        say(id, HostUpHello{build, command});
        return id;
    }

    void say(HostUpServer::ClientId id, const HostUpMessage& message) {
        server_->receive(id, host_up_encode(message));
        // Handling a message can make the link queue events, such as traces of an open or a send,
        // so they are passed to the server right away.
        drain_link_events();
    }

    // Decodes and empties everything queued for the client since the last call. It expects the
    // server never to emit bytes its own reader rejects.
    std::vector<HostUpMessage> heard(HostUpServer::ClientId id) {
        HostUpReader reader;
        reader.feed(server_->take_output(id));
        std::vector<HostUpMessage> messages;
        while (auto m = reader.next()) messages.push_back(*m);
        EXPECT_EQ(reader.problem(), "");
        return messages;
    }

    template <typename T>
    std::vector<T> heard_only(HostUpServer::ClientId id) {
        std::vector<T> out;
        for (auto& m : heard(id)) {
            if (auto* t = std::get_if<T>(&m)) out.push_back(*t);
        }
        return out;
    }

    HostLinkTime now_{};
    HostLink link_;
    std::optional<HostUpServer> server_;
};

TEST_F(HostUpServerTest, WelcomeTellsTheLinkAndWhichChannelsTheChipHasOpened) {
    // Meta frames travel on channel IntercomChannelIdMax, as in chip_send_meta in the session
    // test.
    chip_sends(IntercomChannelIdMax, {IntercomMetaFrameTypeChannelReady, IntercomChannelIdCli});
    chip_sends(IntercomChannelIdMax, {IntercomMetaFrameTypeChannelReady, IntercomChannelIdInput});
    const auto client = join("link");
    const auto welcome = heard_only<HostUpWelcome>(client);
    ASSERT_EQ(welcome.size(), 1u);
    // Channels the chip announced before the client joined show up as bits in Welcome.
    EXPECT_EQ(welcome[0].chip_channels, 1u << IntercomChannelIdCli | 1u << IntercomChannelIdInput);
    EXPECT_EQ(welcome[0].port, "unix:/tmp/chip.sock");
    EXPECT_EQ(welcome[0].control_string, kBuild);
    EXPECT_EQ(welcome[0].pid, 77u);
    // Later announcements and heartbeats reach every client.
    chip_sends(IntercomChannelIdMax, {IntercomMetaFrameTypeChannelReady, IntercomChannelIdStatusLights});
    chip_sends(IntercomChannelIdMax, {IntercomMetaFrameTypeHeartbeat, 0});
    const auto messages = heard(client);
    // The Welcome was already taken, so exactly the new announcement and the heartbeat remain, in
    // that order.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(std::get<HostUpChannelOpened>(messages[0]).channel, IntercomChannelIdStatusLights);
    EXPECT_TRUE(std::holds_alternative<HostUpHeartbeat>(messages[1]));
}

TEST_F(HostUpServerTest, AChannelIsAnnouncedOnceAndItsFramesReachEveryClientThatOpenedIt) {
    const auto first = join("input");
    const auto second = join("input");
    const auto other = join("lights");
    say(first, HostUpOpen{IntercomChannelIdInput, false});
    say(second, HostUpOpen{IntercomChannelIdInput, false});
    say(other, HostUpOpen{IntercomChannelIdStatusLights, false});
    // Two announcements, not three, because the second Input open reuses the link's earlier one.
    const auto announced = chip_receives();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0], (std::pair<std::uint8_t, Bytes>{11, {0, IntercomChannelIdInput}}));
    EXPECT_EQ(announced[1], (std::pair<std::uint8_t, Bytes>{11, {0, IntercomChannelIdStatusLights}}));
    // Clears the Welcomes so that only the frame below is counted.
    for (auto id : {first, second, other}) heard(id);

    chip_sends(IntercomChannelIdInput, {0, 0, 1, 0});
    for (auto id : {first, second}) {
        const auto frames = heard_only<HostUpFrame>(id);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].channel, IntercomChannelIdInput);
        EXPECT_EQ(frames[0].data, (Bytes{0, 0, 1, 0}));
    }
    // other opened StatusLights only, so the Input frame does not reach it.
    EXPECT_TRUE(heard(other).empty());
}

TEST_F(HostUpServerTest, SendsReachTheChipAndTraceShowsBothDirectionsToWhoAsked) {
    const auto lights = join("lights");
    const auto monitor = join("monitor");
    say(monitor, HostUpTraceOn{});
    say(lights, HostUpOpen{IntercomChannelIdStatusLights, false});
    chip_sends(IntercomChannelIdMax, {IntercomMetaFrameTypeChannelReady, IntercomChannelIdStatusLights});
    say(lights, HostUpSend{IntercomChannelIdStatusLights, {0, 1, 0, 0, 255, 255}});
    const auto frames = chip_receives();
    // The first frame is the link's announcement of StatusLights, and the second is the command
    // sent through the server.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1],
              (std::pair<std::uint8_t, Bytes>{IntercomChannelIdStatusLights, {0, 1, 0, 0, 255, 255}}));

    const auto traces = heard_only<HostUpFrameTrace>(monitor);
    ASSERT_EQ(traces.size(), 3u);  // ready to the chip, ready from the chip, the command
    EXPECT_FALSE(traces[0].from_chip);
    EXPECT_TRUE(traces[1].from_chip);
    EXPECT_EQ(traces[2].channel, IntercomChannelIdStatusLights);
    EXPECT_EQ(traces[2].data, (Bytes{0, 1, 0, 0, 255, 255}));
    // lights never sent TraceOn, so it gets frames of its own channel but no traces.
    EXPECT_TRUE(heard_only<HostUpFrameTrace>(lights).empty());
}

TEST_F(HostUpServerTest, AnExclusiveChannelIsRefusedToASecondClientUntilTheFirstLeaves) {
    const auto shell = join("shell");
    say(shell, HostUpOpen{IntercomChannelIdCli, true});
    const auto second = join("shell");
    say(second, HostUpOpen{IntercomChannelIdCli, true});
    const auto refused = heard_only<HostUpRefused>(second);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].exit_code, kBusy);
    EXPECT_NE(refused[0].line.find("another zoz-host (shell) is using the chip's Cli channel"),
              std::string::npos)
        << refused[0].line;
    // A refused client is finished at once and must be closed.
    EXPECT_TRUE(server_->finished(second));
    // Looking on without holding it is fine.
    const auto monitor = join("monitor");
    say(monitor, HostUpOpen{IntercomChannelIdCli, false});
    // An open that is not exclusive ignores shell's hold on the channel.
    EXPECT_FALSE(server_->finished(monitor));

    // Removing the client releases its exclusive channels, so the next exclusive open succeeds.
    server_->remove_client(shell);
    const auto third = join("shell");
    say(third, HostUpOpen{IntercomChannelIdCli, true});
    EXPECT_FALSE(server_->finished(third));
    EXPECT_TRUE(heard_only<HostUpRefused>(third).empty());
}

TEST_F(HostUpServerTest, ClientsThatBreakTheRulesAreDroppedWithANote) {
    const struct {
        const char* name;
        std::function<void(HostUpServerTest&, HostUpServer::ClientId)> act;
        const char* note;
    } cases[] = {
        {"another build", [](auto&, auto) {}, "refused: build"},
        {"send on a channel not opened",
         [](auto& t, auto id) {
             // The client greeted but never opened Cli.
             t.say(id, HostUpSend{IntercomChannelIdCli, {0}});
         },
         "had not opened"},
        {"garbage",
         [](auto& t, auto id) {
             // The body is the single byte 200, which names no message type, so the reader reports
             // a malformed message.
             t.server_->receive(id, Bytes{1, 0, 0, 0, 200});
         },
         "malformed"},
        {"a message only up sends", [](auto& t, auto id) { t.say(id, HostUpBye{}); }, "only zoz-host up"},
    };
    for (const auto& c : cases) {
        // Empties the note queue, so each case searches only its own notes.
        while (server_->poll_note()) {
        }
        // For "another build", the Hello itself is refused, so its action does nothing.
        const auto id = join("x", std::string(c.name) == "another build" ? "0ther00" : kBuild);
        c.act(*this, id);
        EXPECT_TRUE(server_->finished(id)) << c.name;
        std::string notes;
        while (auto line = server_->poll_note()) notes += *line + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << c.name << ": " << notes;
    }
    // A mismatched client also gets a Refused with the mismatch status and a line that tells the
    // user what to run.
    const auto mismatched = join("y", "0ther00");
    const auto refused = heard_only<HostUpRefused>(mismatched);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].exit_code, kMismatch);
    EXPECT_NE(refused[0].line.find("run zoz-host down, then zoz-host up from this build"), std::string::npos);
}

TEST_F(HostUpServerTest, DownSaysGoodbyeToItsCallerAndTellsEveryoneElse) {
    const auto shell = join("shell");
    const auto down = join("down");
    // Clears both Welcomes so that each client's next output holds only what Shutdown caused.
    heard(shell);
    heard(down);
    say(down, HostUpShutdown{});
    EXPECT_TRUE(server_->shutdown_requested());
    const auto bye = heard(down);
    // The client that asked gets Bye only, not LinkLost.
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HostUpBye>(bye[0]));
    const auto lost = heard_only<HostUpLinkLost>(shell);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].exit_code, kLost);
    EXPECT_TRUE(server_->finished(shell));
}

TEST_F(HostUpServerTest, ALostLinkReachesEveryClientWithTheSameStatusAndLine) {
    const auto a = join("input");
    const auto b = join("shell");
    heard(a);
    heard(b);
    // link_lost is called directly, so the same status and line reach both clients word for word.
    server_->link_lost(5, "corrupt frame from the chip (bad check)");
    for (auto id : {a, b}) {
        const auto lost = heard_only<HostUpLinkLost>(id);
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0].exit_code, 5);
        EXPECT_EQ(lost[0].line, "corrupt frame from the chip (bad check)");
        EXPECT_TRUE(server_->finished(id));
    }
}

}  // namespace
}  // namespace zoz::host
