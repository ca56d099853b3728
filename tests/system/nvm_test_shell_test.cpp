// "nvm_test" at the host's shell: its sub-commands on the chip's NVM store, their usage
// and error lines, and the keys it protects.
#include <gtest/gtest.h>

#include "core/record.h"
#include "diag_shell.h"
#include "nvm/nvm.h"

namespace {

// shell.type reads output up to this prompt, which ends each command's answer.
constexpr std::string_view kPrompt = "nvm_test>: ";

class NvmTestShell : public ::testing::Test {
   protected:
    // `body` is handed to shell.start, so it can seed the NVM store before the shell runs. Then
    // the sub-shell is entered and its banner checked.
    void open(std::function<void()> body = {}) {
        shell.start(std::move(body));
        const std::string banner = shell.type("nvm_test", kPrompt);
        ASSERT_NE(banner.find("| Welcome to nvm test shell! |\r\n"), std::string::npos) << banner;
    }
    std::string run(std::string_view line) { return shell.type(line, kPrompt); }

    DiagShell shell;
};

struct NvmTestLine {
    const char* line;
    const char* expected;
};

// Each expected text only needs to appear somewhere in the output.
TEST_F(NvmTestShell, SubCommandsAnswerWithTheirLines) {
    open();
    // Reads print each byte in hex without zero padding. 0x0A 0x0B shows as "AB", and 00 FF 10 as
    // "0FF10". Decimal 131072 is key 0x20000. Odd-length or non-hex data gets the usage line.
    const NvmTestLine lines[] = {
        {"write 0x20000 0A0B", "Wrote 2 bytes to key 0x20000\r\n"},
        {"read 0x20000", "Read 2 bytes: AB\r\n"},
        {"write 0x20000 00ff10", "Wrote 3 bytes to key 0x20000\r\n"},
        {"read 131072", "Read 3 bytes: 0FF10\r\n"},
        {"del 0x20000", "Deleted key 0x20000\r\n"},
        {"read 0x20000", "Failed to find key 0x20000\r\n"},
        {"del 0x20000", "Failed to find key 0x20000\r\n"},
        {"read -1", "Key can't be negative\r\n"},
        {"del -5", "Key can't be negative\r\n"},
        {"read", "Usage: read <key>\r\n"},
        {"read key", "Usage: read <key>\r\n"},
        {"del", "Usage: del <key>\r\n"},
        {"write 0x20000", "Usage: write <key> <hex data>\r\n"},
        {"write 0x20000 ABC", "Usage: write <key> <hex data>\r\n"},
        {"write 0x20000 zz", "Usage: write <key> <hex data>\r\n"},
        {"write 0x20000 A", "Usage: write <key> <hex data>\r\n"},
        {"test", "Write/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\nCounter 0x10003 OK\r\n"},
        {"erase", "Erasing nvm storage...\r\nSuccessfully erased nvm storage\r\n"},
    };
    for (const NvmTestLine& line : lines) {
        const std::string out = run(line.line);
        EXPECT_NE(out.find(line.expected), std::string::npos) << line.line << " printed:\n" << out;
    }
    // 101 bytes, one too many.
    const std::string out = run("write 0x20000 " + std::string(202, 'A'));
    EXPECT_NE(out.find("Data too long: 101 > 100\r\n"), std::string::npos) << out;
    // 100 bytes are fine, and a read shows them all.
    EXPECT_NE(run("write 0x20000 " + std::string(200, '1')).find("Wrote 100 bytes"), std::string::npos);
    EXPECT_NE(run("read 0x20000").find("Read 100 bytes: " + std::string(200, '1') + "\r\n"),
              std::string::npos);
}

TEST_F(NvmTestShell, PurgeLeavesTheStoreUsable) {
    open();
    // Written first, so the purge has something to remove.
    EXPECT_NE(run("write 0x20000 0102").find("Wrote 2 bytes"), std::string::npos);
    const std::string purged = run("purge");
    EXPECT_NE(purged.find("Purging nvm storage...\r\nSuccessfully purged nvm storage\r\n"), std::string::npos)
        << purged;
    EXPECT_NE(run("read 0x20000").find("Failed to find key 0x20000"), std::string::npos);
    EXPECT_NE(run("write 0x20000 0304").find("Wrote 2 bytes to key 0x20000"), std::string::npos);
    EXPECT_NE(run("read 0x20000").find("Read 2 bytes: 34\r\n"), std::string::npos);
    // The built-in test still passes after the purge.
    EXPECT_NE(run("test").find("Counter 0x10003 OK"), std::string::npos);
}

TEST_F(NvmTestShell, SecretsShowTheirSizeAndTheAccessModeStaysLocked) {
    // The key store unlocked for writing, as provisioning leaves it.
    open([] {
        // The counter is written before the shell starts, through the body that open() passes to
        // shell.start.
        nvm_write_counter(static_cast<Nvm*>(vorn_record_open(kNvmRecord)), kNvmKeyCryptoStorageAccessMode, 1);
    });
    // Bond keys and a Matter blob: the size, never the bytes.
    for (const char* key : {"0x10001", "0x87501"}) {
        const std::string wrote = run(std::string("write ") + key + " C0FFEE");
        ASSERT_NE(wrote.find("Wrote 3 bytes"), std::string::npos) << wrote;
        const std::string out = run(std::string("read ") + key);
        EXPECT_NE(out.find("holds 3 bytes of secrets; not shown"), std::string::npos) << out;
        EXPECT_EQ(out.find("C0FFEE"), std::string::npos) << out;
    }
    // The key store's access mode: neither written nor deleted from here.
    const std::string write = run("write 0x10002 01000000");
    EXPECT_NE(write.find("Key 0x10002 is the key store's access mode"), std::string::npos) << write;
    EXPECT_EQ(write.find("Wrote"), std::string::npos) << write;
    const std::string del = run("del 0x10002");
    EXPECT_NE(del.find("Key 0x10002 is the key store's access mode"), std::string::npos) << del;
    EXPECT_EQ(del.find("Deleted"), std::string::npos) << del;
    // The seeded value is still there, so a read finds the key.
    EXPECT_EQ(run("read 0x10002").find("Failed to find key"), std::string::npos);
}

TEST_F(NvmTestShell, ExitReturnsToTheMainShell) {
    open();
    // exit answers with the main prompt, and the main shell then takes commands again.
    const std::string out = shell.type("exit", DiagShell::kMainPrompt);
    EXPECT_TRUE(out.ends_with("917>: ")) << out;
    EXPECT_NE(shell.type("uptime", DiagShell::kMainPrompt).find("Uptime"), std::string::npos);
}

}  // namespace
