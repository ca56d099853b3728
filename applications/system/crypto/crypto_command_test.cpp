/*
 * Drives the crypto command through a simulated shell on a simulated chip, checking its exact text
 * output. Before each test the flash and crypto worlds are reset. run() boots the chip, registers
 * the command, opens a shell session and executes the test body inside the boot callback. crypto()
 * types one command and collects output until the command's end marker and the prompt appear. The
 * tests cover listing, writing, generating keys, masking secrets in reads and dumps, read-only
 * mode, CSR generation, the key-wrapping fallback, and rejection of malformed arguments.
 */
#include "crypto_command.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell_test_support.h"
#include "core/kernel.h"
#include "nvm/nvm_test_support.h"
#include "nwp/nwp_crypto_world.h"

namespace {

// Passed as the session's motd callback so that no banner text mixes into the collected output.
void quiet_motd(void*) {}

// A shell with "crypto" registered as the command table does, on a chip whose store is up.
class CryptoCommandTest : public ::testing::Test {
   protected:
    // Resetting both worlds gives each test an empty store, so an earlier test's keys cannot
    // appear in a later test's list output.
    void SetUp() override {
        nwp_flash_world_reset();
        nwp_crypto_world_reset();
    }

    // The body runs inside the boot callback, so its session calls happen only while chip.run
    // advances simulated time. 300 simulated seconds bounds the whole body.
    void run(std::function<void()> body) {
        chip.boot([this, body](Nvm*) {
            cli_test_log_to_stderr();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command_ex(registry, "crypto", CliCommandFlagDefault, crypto_command, nullptr, 4096);
            session.open(registry, quiet_motd);
            // Drains the first prompt so that the first crypto() call's output begins with the
            // echo of its own line.
            session.read();
            body();
            session.close();
        });
        chip.run(sim_s(300));
    }

    // Types the line and collects the output until the command has ended (its RET line,
    // or the usage block's last line) and the prompt is back.
    // The text is kept in host memory: a dump is larger than the firmware's heap likes.
    std::string crypto(const std::string& line) {
        std::string out;
        append(&out, session.type("crypto " + line + "\r", 5));
        // The 2000-read cap makes a command that never finishes fail its expectation instead of
        // hanging the test. The extra read afterwards picks up any output that trails the prompt.
        for (int i = 0; i < 2000 && !ended(out); i++) append(&out, session.read(5));
        append(&out, session.read(5));
        EngineHostScope host;
        // Drop the echo of the typed line.
        const std::size_t start = out.find("\r\n");
        // Everything up to the first "\r\n" is the echoed command line. If no line end arrived,
        // the raw output is returned so a failure still shows what was seen.
        return start == std::string::npos ? out : out.substr(start + 2);
    }

    static void append(std::string* out, const std::string& chunk) {
        EngineHostScope host;
        *out += chunk;
    }

    // Both an end marker and the prompt must be present, as in "RET: 0\r\n\r\n917>: ". The full
    // usage block has no RET line, so its last usage line serves as the marker instead.
    static bool ended(const std::string& out) {
        return (out.find("RET: ") != std::string::npos || out.find("1-partition_user.\r\n") != std::string::npos) &&
               out.find(">: ") != std::string::npos;
    }

    NvmTestChip chip;
    CliShellTestSession session;
};

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

const std::string kAesHex = "00112233445566778899aabbccddeeff";

// gen of type 8 with id 5 also stores the public key as type 10 under the same id, and list shows
// that record before the private one. The wrapped generation is read back with flags 0x1 and size
// 48. The read uses lowercase "1a", showing that ids are parsed case-insensitively and printed in
// uppercase.
TEST_F(CryptoCommandTest, ListWriteDuplicateAndGenerate) {
    run([this] {
        EXPECT_EQ(crypto("list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto("write 0 0 1 0 16 " + kAesHex), "Key 0:0:1 write SUCCESS\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto("write 0 0 1 0 16 " + kAesHex),
                  "Key 0:0:1 write ERROR: Duplicate key\r\nRET: 1\r\n\r\n917>: ");
        const std::string gen = crypto("gen 0 8 5 0");
        EXPECT_TRUE(has(gen, "Generated public key successfully\r\nGenerated private key successfully\r\n"
                             "Key 0:8:5 write private key SUCCESS\r\nRET: 0\r\n"))
            << gen;
        EXPECT_EQ(crypto("list 0"),
                  "\t<part>\t<type>\t<id>\r\nkey:\t0\t0\t0x00000001\r\nkey:\t0\t10\t0x00000005\r\n"
                  "key:\t0\t8\t0x00000005\r\nRET: 0\r\n\r\n917>: ");
        const std::string wrapped = crypto("gen 1 4 1A 1");
        EXPECT_TRUE(has(wrapped, "Key 1:4:1A write private key SUCCESS")) << wrapped;
        const std::string read = crypto("read 1 4 1a");
        EXPECT_TRUE(has(read, "key_flags: 0x00000001\r\n")) << read;
        EXPECT_TRUE(has(read, "key_id: 0x0000001A\r\n")) << read;
        EXPECT_TRUE(has(read, "key_size: 48\r\n")) << read;
    });
}

TEST_F(CryptoCommandTest, ReadShowsPublicDataButNeverPlainSecrets) {
    run([this] {
        crypto("write 0 0 1 0 16 " + kAesHex);
        const std::string read = crypto("read 0 0 1");
        // The header fields print even for a secret. The reserved fields read as all-ones, while
        // the CRC value varies, so only its "0x" prefix is matched.
        EXPECT_TRUE(has(read, "partition: 0\r\nmagic_number: 0x515a524d\r\nkey_reserved: 0xFFFF\r\nkey_size: 16\r\n"
                              "key_type: 0\r\nkey_type_name: VornHalCryptoKeyTypeAes128\r\nkey_flags: 0x00000000\r\n"
                              "key_id: 0x00000001\r\nkey_reserved1: 0xFFFFFFFF\r\nkey_crc32: 0x"))
            << read;
        EXPECT_TRUE(has(read, "key_data: not shown (secret, 16 bytes)\r\nKey 0:0:1 read SUCCESS\r\nRET: 0\r\n")) << read;
        // The key's first bytes must not appear anywhere, not only in the key_data line.
        EXPECT_FALSE(has(read, "00 11 22 33")) << read;

        crypto("gen 0 8 5 0");
        const std::string pub = crypto("read 0 10 5");
        EXPECT_TRUE(has(pub, "key_type_name: VornHalCryptoKeyTypeEcdsaPub256\r\nkey_flags: 0x00000000\r\n")) << pub;
        EXPECT_TRUE(has(pub, "key_data:\r\n00000000: 04 ")) << pub;
        // A 65-byte public key needs a third row, which starts at offset 0x40.
        EXPECT_TRUE(has(pub, "\r\n00000040: ")) << "65 bytes in three rows: " << pub;
        EXPECT_TRUE(has(crypto("read 0 8 5"), "key_data: not shown (secret, 32 bytes)"));
        EXPECT_EQ(crypto("read 0 8 6"), "Key 0:8:6 read ERROR: Key not found\r\nRET: 1\r\n\r\n917>: ");

        // The dump shows the area's layout and public bytes, never a plain secret.
        const std::string dump = crypto("dump");
        // The dump starts at address 0 with the first record's header in little-endian order.
        // Magic 0x515a524d appears as 4d 52 5a 51, then the ff ff reserved bytes, then size 16 as
        // 10 00.
        EXPECT_TRUE(has(dump, "Read data from NWP flash address:: 0x00000000\r\n00000000: 4d 52 5a 51 ff ff 10 00 ")) << dump.substr(0, 300);
        EXPECT_TRUE(has(dump, "Read data from NWP flash address:: 0x00004c00\r\n00004c00: ff ff")) << dump.size();
        // The AES key's 16 bytes start at offset 28: four at the end of the first row, twelve after.
        EXPECT_TRUE(has(dump, "** ** ** ** \r\n00000020: ** ** ** ** ** ** ** ** ** ** ** ** 4d 52 5a 51 "))
            << dump.substr(0, 400);
        EXPECT_FALSE(has(dump, "00 11 22 33"));
        EXPECT_TRUE(has(dump, "RET: 0\r\n"));
    });
}

// The failing gen reports type 10, not the requested 8, because the public key is written first
// and that write is the one refused. After read-only mode is cleared, both write and wipe succeed
// again.
TEST_F(CryptoCommandTest, ReadOnlyRefusesEveryWrite) {
    run([this] {
        EXPECT_EQ(crypto("protect"), "Storage access mode is: read-write\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto("protect 1"), "Storage access mode is: read-only\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto("wipe 0"), "Wipe NWP flash partition_main\r\nAccess denied\r\nRET: 1\r\n\r\n917>: ");
        EXPECT_EQ(crypto("write 0 0 1 0 16 " + kAesHex), "Key 0:0:1 write ERROR: Access denied\r\nRET: 1\r\n\r\n917>: ");
        EXPECT_TRUE(has(crypto("gen 0 8 5 0"), "Error: Failed to write public key\r\nKey 0:10:5 write pub key ERROR: "
                                               "Access denied\r\nRET: 1\r\n"));
        EXPECT_TRUE(has(crypto("gen_csr 0 7 0 CN=x"), "Error: Failed to save public key\r\n"));
        EXPECT_EQ(crypto("list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto("protect 0"), "Storage access mode is: read-write\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto("write 0 0 1 0 16 " + kAesHex), "Key 0:0:1 write SUCCESS\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto("wipe 0"), "Wipe NWP flash partition_main\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_EQ(crypto("list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n\r\n917>: ");
    });
}

// gen_csr stores the public key (10), the CSR (11) and the private key (8) under one id, and the
// private key is wrapped (flags 0x1). With no subject name given, the command warns, uses the
// default subject and still succeeds.
TEST_F(CryptoCommandTest, GenCsrStoresPublicKeyCsrAndWrappedPrivateKey) {
    run([this] {
        const std::string out = crypto("gen_csr 0 3 0 CN=zoz-0042, O=ZORV, C=SE");
        EXPECT_TRUE(has(out, "Generated public key successfully\r\nGenerated CSR successfully\r\n"
                             "Generated private key successfully\r\nKey 0:8:3 write private key SUCCESS\r\nRET: 0\r\n"))
            << out;
        EXPECT_EQ(crypto("list 0"),
                  "\t<part>\t<type>\t<id>\r\nkey:\t0\t10\t0x00000003\r\nkey:\t0\t11\t0x00000003\r\n"
                  "key:\t0\t8\t0x00000003\r\nRET: 0\r\n\r\n917>: ");
        EXPECT_TRUE(has(crypto("read 0 8 3"), "key_flags: 0x00000001\r\n"));
        const std::string fallback = crypto("gen_csr 1 4 0");
        EXPECT_TRUE(has(fallback, "Warning: Subject name is required for CSR generation\r\nUsing default subject name: "
                                  "CN=Default Subject, O=Default Org, C=Default Country\r\n"))
            << fallback;
        EXPECT_TRUE(has(fallback, "RET: 0\r\n"));
    });
}

// When the chip cannot wrap, gen_csr stores the private key in the clear (flags 0). A failing wrap
// stores nothing for id 2, so the list still holds only id 1's three records. A write or gen that
// explicitly asks for wrapping fails rather than falling back to plain storage. The final read
// shows that no public key was left behind for id 9.
TEST_F(CryptoCommandTest, GenCsrStoresAPlainKeyOnlyWhenTheChipCannotWrap) {
    run([this] {
        nwp_crypto_world_set_wrapping(false);
        const std::string plain = crypto("gen_csr 0 1 0 CN=a");
        EXPECT_TRUE(has(plain, "Key wrapping is unsupported\r\n")) << plain;
        EXPECT_TRUE(has(plain, "Key 0:8:1 write private key SUCCESS\r\nRET: 0\r\n")) << plain;
        EXPECT_TRUE(has(crypto("read 0 8 1"), "key_flags: 0x00000000\r\n"));

        // A wrapping error is not "cannot wrap": nothing is stored, not even the public key.
        nwp_crypto_world_set_wrapping(true);
        nwp_crypto_world_fail(1);
        const std::string failed = crypto("gen_csr 0 2 0 CN=b");
        EXPECT_TRUE(has(failed, "Error wrapping key: 9\r\nRET: 1\r\n")) << failed;
        EXPECT_EQ(crypto("list 0"),
                  "\t<part>\t<type>\t<id>\r\nkey:\t0\t10\t0x00000001\r\nkey:\t0\t11\t0x00000001\r\n"
                  "key:\t0\t8\t0x00000001\r\nRET: 0\r\n\r\n917>: ");
        nwp_crypto_world_fail(1);
        EXPECT_TRUE(has(crypto("gen 0 8 9 1"), "Error: Key wrapping failed\r\nRET: 1\r\n"));
        nwp_crypto_world_set_wrapping(false);
        EXPECT_TRUE(has(crypto("write 0 0 2 1 16 " + kAesHex),
                        "Wrapping the key\r\nKey wrapping is unavailable on this device\r\nRET: 1\r\n"));
        EXPECT_TRUE(has(crypto("gen 0 8 9 1"), "Error: Key wrapping is unsupported\r\nRET: 1\r\n"));
        EXPECT_EQ(crypto("read 0 10 9"), "Key 0:10:9 read ERROR: Key not found\r\nRET: 1\r\n\r\n917>: ");
    });
}

// PrintTo prints only the command line, so a failing case is named by what was typed.
struct BadInput {
    std::string line;
    std::string expected;  // the whole output before the prompt
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.line; }
};


// A malformed sub-command prints only its own usage line followed by RET: 1.
const std::string kReadUsage = "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\nRET: 1\r\n";
const std::string kWriteUsage =
    "\tcrypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in Byte> Write key to NWP "
    "flash\r\nRET: 1\r\n";
const std::string kGenUsage =
    "\tcrypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash\r\nRET: 1\r\n";
const std::string kGenCsrUsage =
    "\tcrypto gen_csr <partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP "
    "flash\r\nRET: 1\r\n";
const std::string kPartitionUsage = "<partition> 0-partition_main, 1-partition_user\r\nRET: 1\r\n";

// These cases reject an id longer than eight hex digits, type 16 (past the last type name), extra
// arguments, and partitions 2 and -1. Hex data whose length does not match the given size prints
// the write usage. Sizes 0 and 997 print "Invalid data length", while size 15 for type 0 fails the
// per-type length check. Type 9 parses but gen refuses it.
TEST_F(CryptoCommandTest, MalformedArgumentsPrintTheUsageAndFail) {
    const std::vector<BadInput> cases = {
        {"read 0 0 zz", kReadUsage},
        {"read 0 0 123456789", kReadUsage},
        {"read 0 16 1", kReadUsage},
        {"read 0 0x 1", kReadUsage},
        {"read 0 0 1 extra", kReadUsage},
        {"read 0 0", kReadUsage},
        {"read 2 0 1", kPartitionUsage},
        {"read -1 0 1", kPartitionUsage},
        {"write 0 0 1 0 16 0011", kWriteUsage},
        {"write 0 0 1 0 16 " + kAesHex + "0", kWriteUsage},
        {"write 0 0 1 0 16 " + kAesHex.substr(0, 30) + "zz", kWriteUsage},
        {"write 0 0 5x 0 16 " + kAesHex, kWriteUsage},
        {"write 0 0 1 2 16 " + kAesHex, kWriteUsage},
        {"write 0 0 1 0 1x " + kAesHex, kWriteUsage},
        {"write 0 0 1 0 0 00", "Invalid data length\r\nRET: 1\r\n"},
        {"write 0 0 1 0 997 00", "Invalid data length\r\nRET: 1\r\n"},
        {"write 0 0 1 0 15 " + kAesHex.substr(0, 30), "Invalid data length for selected key type\r\nRET: 1\r\n"},
        {"gen 0 9 1 0", "Error: Unsupported key type: 9\r\nRET: 1\r\n"},
        {"gen 0 x 1 0", kGenUsage},
        {"gen 0 8 g 0", kGenUsage},
        {"gen 0 8 1", kGenUsage},
        {"gen_csr 0 zz 0", kGenCsrUsage},
        {"gen_csr 0 1", kGenCsrUsage},
        {"list x", "\tcrypto list <partition> List keys from NWP flash\r\nRET: 1\r\n"},
        {"wipe 5", kPartitionUsage},
        {"protect 2",
         "\tcrypto protect <readonly: 0 or 1> Set or clear crypto storage read-only mode.\r\nRET: 1\r\n"},
        {"dump 1", "\tcrypto dump Dump crypto storage.\r\nRET: 1\r\n"},
    };
    run([this, &cases] {
        for (const BadInput& c : cases) EXPECT_EQ(crypto(c.line), c.expected + "\r\n917>: ") << c.line;
        // Nothing reached the store.
        EXPECT_EQ(crypto("list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n\r\n917>: ");
        // An unknown sub-command prints the full usage block, which ends without a RET line.
        const std::string usage = crypto("bogus");
        EXPECT_TRUE(has(usage, "Usage:\r\ncrypto <cmd> <args>\r\nCmd list:\r\n\tcrypto protect")) << usage;
        EXPECT_TRUE(has(usage, "\tcrypto list <partition> List keys from NWP flash\r\n\t\t<partition> "
                               "0-partition_main, 1-partition_user.\r\n"))
            << usage;
        // A bare "crypto" prints the usage directly after its echo, at index 8, the length of
        // "crypto\r\n".
        EXPECT_EQ(session.type("crypto\r", 200).find("Usage:"), std::string("crypto\r\n").size());
    });
}

}  // namespace
