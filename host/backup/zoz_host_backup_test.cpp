/*
 * Runs the backup subcommands end to end, through CLI parsing, prepare and host_backup_command,
 * against an in-memory chip. The fixture's link hands each sent command to FakeChip, which queues
 * all its replies at once. The run loop feeds those replies to the client one by one until the
 * client reports done or the queue runs dry. chip and client belong to the fixture, so one test
 * can run read, wipe and write in turn against the same flash.
 */
#include "zoz_host_backup.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>

namespace zoz::host {
namespace {

// A chip that answers every command at once, from an image of its own.
struct FakeChip {
    // Starts as all 0xFF, the same value a wipe restores.
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kHostBackupImageSize, 0xFF);
    std::vector<std::vector<std::uint8_t>> replies;
    // The reply to writes and wipes; setting it to Nack makes the chip refuse them and leave its
    // flash unchanged.
    HostBackupCmd answer = HostBackupCmd::Ask;

    // Reads only the low byte of the command and the two low address bytes, which is enough for
    // commands 0-4 and addresses up to 19968.
    void receive(std::span<const std::uint8_t> command) {
        const std::uint32_t cmd = command[0];
        const std::uint32_t address = command[4] | command[5] << 8;
        // A read queues an acknowledgement and then all 40 chunks in address order.
        if (cmd == 0) {
            replies.push_back(host_backup_command(HostBackupCmd::Ask));
            for (std::size_t at = 0; at < flash.size(); at += 512)
                replies.push_back(
                    host_backup_command(HostBackupCmd::Read, 0, std::span(flash).subspan(at, 512)));
        } else {
            if (cmd == 1 && answer == HostBackupCmd::Ask)
                std::copy(command.begin() + 12, command.end(), flash.begin() + address);
            if (cmd == 4 && answer == HostBackupCmd::Ask) std::fill(flash.begin(), flash.end(), 0xFF);
            replies.push_back(host_backup_command(answer));
        }
    }
};

class BackupCommand : public ::testing::Test {
   protected:
    // Parses the arguments the same way the tool would, then runs prepare and, if prepare allows,
    // the command against this chip.
    int run(std::vector<std::string> args, std::function<std::string(const std::string&)> confirm = {}) {
        CLI::App app;
        auto* backup = app.add_subcommand("backup");
        HostBackupOptions options;
        host_backup_add_commands(*backup, options);
        std::vector<const char*> argv{"zoz-host", "backup"};
        for (const auto& a : args) argv.push_back(a.c_str());
        app.parse(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
        std::vector<std::uint8_t> image;
        // The default confirm returns an empty answer, so a wipe without --yes is refused.
        if (const int code = host_backup_prepare(
                options, confirm ? confirm : [](const std::string&) { return std::string(); }, image))
            return code;
        // Reset before the link is built, so sent counts the commands of this run only.
        sent = 0;
        HostChannelLink link{
            .send =
                [&](std::span<const std::uint8_t> message) {
                    sent++;
                    chip.receive(message);
                },
            .run =
                [&](const std::function<bool()>& done, std::chrono::nanoseconds) {
                    for (;;) {
                        // done is checked before each reply, so replies left after the operation
                        // ends stay queued.
                        if (done()) return 0;
                        // An empty queue returns 0 without done, which host_backup_command then
                        // reports as the chip not finishing.
                        if (chip.replies.empty()) return 0;
                        auto reply = chip.replies.front();
                        chip.replies.erase(chip.replies.begin());
                        client.feed(reply);
                    }
                },
        };
        return host_backup_command(link, client, options, image);
    }
    std::string path(const std::string& name) {
        return (std::filesystem::temp_directory_path() / ("zoz_backup_" + name)).string();
    }

    FakeChip chip;
    HostBackupClient client;
    int sent = 0;
};

TEST_F(BackupCommand, ReadThenWriteRestoresTheImage) {
    // Multiplying by 31 spreads the byte values, so a misplaced chunk would show as a mismatch.
    for (std::size_t i = 0; i < chip.flash.size(); i++) chip.flash[i] = static_cast<std::uint8_t>(i * 31);
    const auto original = chip.flash;
    const std::string file = path("image.bin");
    ASSERT_EQ(run({"read", file}), 0);
    EXPECT_EQ(std::filesystem::file_size(file), kHostBackupImageSize);
    ASSERT_EQ(run({"wipe", "--yes"}), 0);
    EXPECT_EQ(chip.flash, std::vector<std::uint8_t>(kHostBackupImageSize, 0xFF));
    ASSERT_EQ(run({"write", file}), 0);
    // 40 commands, one per chunk; the read and the wipe before it are not counted because sent is
    // reset each run.
    EXPECT_EQ(sent, 40);
    EXPECT_EQ(chip.flash, original);
    std::filesystem::remove(file);
}

TEST_F(BackupCommand, AnImageOfTheWrongSizeIsRefusedBeforeTheChipIsTouched) {
    const std::string file = path("short.bin");
    std::ofstream(file, std::ios::binary) << std::string(100, 'x');
    // A short file and a missing file both stop in prepare, before anything is sent.
    EXPECT_EQ(run({"write", file}), 2);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(run({"write", path("missing.bin")}), 2);
    std::filesystem::remove(file);
}

TEST_F(BackupCommand, WipeAsksAndOnlyYesGoesOn) {
    std::string asked;
    EXPECT_EQ(run({"wipe"},
                  [&](const std::string& q) {
                      asked = q;
                      return std::string("no");
                  }),
              1);
    EXPECT_NE(asked.find("cannot be undone"), std::string::npos);
    EXPECT_EQ(sent, 0);
    // With "yes" the wipe goes ahead, as exactly one command.
    EXPECT_EQ(run({"wipe"}, [](const std::string&) { return std::string("yes"); }), 0);
    EXPECT_EQ(sent, 1);
}

TEST_F(BackupCommand, ARefusedWriteFails) {
    chip.answer = HostBackupCmd::Nack;
    const std::string file = path("image2.bin");
    std::ofstream(file, std::ios::binary) << std::string(kHostBackupImageSize, '\0');
    EXPECT_EQ(run({"write", file}), 1);
    // The refusal of the first chunk ends the write, so no second chunk is sent.
    EXPECT_EQ(sent, 1);
    std::filesystem::remove(file);
}

TEST(BackupProgress, BarShowsTheShareAndTheByteCount) {
    EXPECT_EQ(host_backup_progress_bar(10240, 20480),
              "[" + std::string(20, '#') + std::string(20, '-') + "] 10240/20480 bytes");
    // The first 42 characters are '[', forty '#' and ']'.
    EXPECT_EQ(host_backup_progress_bar(20480, 20480).substr(0, 42), "[" + std::string(40, '#') + "]");
}

}  // namespace
}  // namespace zoz::host
