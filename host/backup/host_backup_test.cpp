/*
 * Checks the backup client against hand-built replies: a read that is acknowledged and then gets
 * forty chunks, a read that is refused or cut short, a write paced chunk by chunk, and a write
 * refused partway through.
 */
#include "host_backup.h"

#include <gtest/gtest.h>

namespace zoz::host {
namespace {

// Builds a reply with the same encoder the client uses. fill and size set the data bytes, so
// chunks can be told apart.
std::vector<std::uint8_t> reply(HostBackupCmd cmd, std::uint8_t fill = 0, std::uint32_t size = 0) {
    std::vector<std::uint8_t> data(size, fill);
    return host_backup_command(cmd, 0, data);
}

// Empties the client's queue in order, so the last element is the latest event.
std::vector<HostBackupEvent> drain(HostBackupClient& client) {
    std::vector<HostBackupEvent> out;
    while (auto event = client.poll_event()) out.push_back(*event);
    return out;
}

TEST(HostBackup, AReadIsAnAcknowledgementThenFortyChunksInOrder) {
    HostBackupClient client;
    const auto command = client.request_read();
    EXPECT_EQ(command.size(), kHostBackupEventSize);
    EXPECT_EQ(command[0], 0);
    client.feed(reply(HostBackupCmd::Ask));
    // Chunk i is filled with i, so the byte at 512 × 39 equal to 39 shows the chunks were stored
    // in order.
    for (int i = 0; i < 40; i++) client.feed(reply(HostBackupCmd::Read, static_cast<std::uint8_t>(i), 512));
    const auto events = drain(client);
    // 40 progress events and one done event.
    ASSERT_EQ(events.size(), 41u);
    EXPECT_EQ(std::get<HostBackupProgress>(events[39]).bytes, kHostBackupImageSize);
    EXPECT_TRUE(std::get<HostBackupDone>(events[40]).ok);
    ASSERT_EQ(client.image().size(), kHostBackupImageSize);
    EXPECT_EQ(client.image()[512 * 39], 39);
    EXPECT_FALSE(client.busy());
}

TEST(HostBackup, AReadCutShortOrRefusedFails) {
    HostBackupClient client;
    client.request_read();
    client.feed(reply(HostBackupCmd::Nack));
    auto done = std::get<HostBackupDone>(drain(client).back());
    EXPECT_FALSE(done.ok);
    EXPECT_NE(done.detail.find("refused"), std::string::npos);

    client.request_read();
    client.feed(reply(HostBackupCmd::Ask));
    // A 100-byte chunk fails the client's full-chunk check.
    client.feed(reply(HostBackupCmd::Read, 1, 100));
    done = std::get<HostBackupDone>(drain(client).back());
    EXPECT_FALSE(done.ok);
}

TEST(HostBackup, AWriteSendsEachChunkAfterTheLastWasAcknowledged) {
    HostBackupClient client;
    EXPECT_THROW(client.request_write(std::vector<std::uint8_t>(100)), std::invalid_argument);
    std::vector<std::uint8_t> image(kHostBackupImageSize);
    // Each byte holds its chunk number, so byte 12 of command i (the first data byte) must be i.
    for (std::size_t i = 0; i < image.size(); i++) image[i] = static_cast<std::uint8_t>(i / 512);
    auto chunk = client.request_write(image);
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(chunk.size(), kHostBackupEventSize) << i;
        // Only the two low address bytes are compared; the highest address, 39 × 512 = 19968, fits
        // in them.
        EXPECT_EQ(chunk[4] | chunk[5] << 8, i * 512);
        EXPECT_EQ(chunk[12], i);
        EXPECT_TRUE(client.write_next().empty());  // not before the acknowledgement
        client.feed(reply(HostBackupCmd::Ask));
        chunk = client.write_next();
    }
    EXPECT_TRUE(chunk.empty());
    EXPECT_TRUE(std::get<HostBackupDone>(drain(client).back()).ok);
}

TEST(HostBackup, ARefusedWriteStopsAtThatChunk) {
    HostBackupClient client;
    client.request_write(std::vector<std::uint8_t>(kHostBackupImageSize));
    client.feed(reply(HostBackupCmd::Ask));
    client.write_next();
    // The refusal hits the second chunk, so the detail names offset 512.
    client.feed(reply(HostBackupCmd::Nack));
    const auto done = std::get<HostBackupDone>(drain(client).back());
    EXPECT_FALSE(done.ok);
    EXPECT_NE(done.detail.find("512"), std::string::npos);
    // Once the write has failed, no chunk is due any more.
    EXPECT_TRUE(client.write_next().empty());
}

}  // namespace
}  // namespace zoz::host
