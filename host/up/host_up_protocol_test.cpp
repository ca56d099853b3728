// The up socket's messages: the wire layout of one message pinned byte by byte, every message surviving a
// stream cut anywhere, and a reader that stops at the first thing it cannot read.
#include "host_up_protocol.h"

#include <gtest/gtest.h>

namespace zoz::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HostUpProtocol, HelloIsLengthTypeAndTwoCountedTexts) {
    // Length 8 is the type byte, then a count of 2 with "ab", then a count of 1 with "x".
    EXPECT_EQ(host_up_encode(HostUpHello{"ab", "x"}),
              (Bytes{8, 0, 0, 0, /*type*/ 0, 2, 0, 'a', 'b', 1, 0, 'x'}));
    // The data of a Send has no count: it is the rest of the body, so the length is 4 (type,
    // channel and two data bytes).
    EXPECT_EQ(host_up_encode(HostUpSend{4, {0x80, 'q'}}), (Bytes{4, 0, 0, 0, 2, 4, 0x80, 'q'}));
}

TEST(HostUpProtocol, EveryMessageComesBackWholeFromAStreamFedOneByteAtATime) {
    const std::vector<HostUpMessage> messages = {
        HostUpHello{"c0ffee1", "shell"},
        HostUpOpen{4, true},
        HostUpSend{3, {0, 4, 0, 165, 255, 255}},
        HostUpTraceOn{},
        HostUpShutdown{},
        HostUpWelcome{"c0ffee1", "unix:/run/x.sock", "c0ffee1", 0x07FF, 4242},
        HostUpRefused{8, "busy"},
        HostUpChannelOpened{10},
        HostUpHeartbeat{},
        HostUpFrame{0, Bytes(1019, 0xA5)},
        HostUpFrameTrace{true, 11, {1, 0}},
        HostUpLinkLost{4, "link lost: gone"},
        HostUpBye{},
    };
    Bytes stream;
    for (const auto& m : messages) {
        const Bytes bytes = host_up_encode(m);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    HostUpReader reader;
    std::vector<HostUpMessage> got;
    // Feeding one byte at a time puts a split at every offset, including inside the length prefix
    // and inside the counted texts.
    for (std::uint8_t byte : stream) {
        reader.feed(std::span(&byte, 1));
        while (auto m = reader.next()) got.push_back(*m);
    }
    EXPECT_EQ(reader.problem(), "");
    ASSERT_EQ(got.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); i++) {
        EXPECT_EQ(got[i].index(), messages[i].index()) << i;
        // Every field read back: encoding what was read gives the same bytes.
        EXPECT_EQ(host_up_encode(got[i]), host_up_encode(messages[i])) << i;
    }
}

TEST(HostUpProtocol, ReaderStopsAtWhatItCannotRead) {
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"unknown type", {1, 0, 0, 0, 99}},
        {"empty body", {0, 0, 0, 0}},
        {"text longer than the body", {4, 0, 0, 0, 0, 9, 0, 'a'}},
        {"bytes left over", {3, 0, 0, 0, 3, 0, 0}},
        {"body beyond the limit", {0, 0, 0x20, 0}},
    };
    for (const auto& c : cases) {
        HostUpReader reader;
        reader.feed(c.stream);
        // A valid Heartbeat follows each broken stream, so a reader that skipped the bad message
        // would return it here and fail the test.
        const Bytes next = host_up_encode(HostUpHeartbeat{});
        reader.feed(next);
        EXPECT_FALSE(reader.next().has_value()) << c.name;
        EXPECT_NE(reader.problem(), "") << c.name;
        EXPECT_FALSE(reader.next().has_value()) << c.name << ": read on past a broken message";
    }
}

}  // namespace
}  // namespace zoz::host
