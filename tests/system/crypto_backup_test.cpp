// The crypto backup server in the whole firmware: raw reads, writes and wipes of the
// key-store area over the CryptoBackup channel, and the commands it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "device_services.h"
#include "host_backup.h"
#include "nwp_flash.h"

namespace {

// Opened with the backup channel in start(); waiting for it holds the tests back until the Matter
// boot writes are done.
constexpr std::uint8_t kMatterChannelId = 8;

using namespace zoz::host;

// Reads a little-endian 32-bit field at byte offset `at`, for example {5,0,0,0} gives 5; the top
// byte is cast first because shifting an int-promoted 0x80 or more by 24 would overflow int.
std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Reads the simulated NWP flash directly, not through the chip; a failed peek is recorded as a
// test failure, but the buffer is still returned for comparison.
std::vector<std::uint8_t> flash(std::uint32_t address, std::size_t length) {
    std::vector<std::uint8_t> out(length);
    EXPECT_TRUE(nwp_flash_world_peek(address, out.data(), length));
    return out;
}

class CryptoBackupSystem : public ::testing::Test {
   protected:
    // Provisions two keys under 0x11 before boot; read_only switches the crypto storage to
    // read-only inside the boot callback, so the server sees that mode from its first command.
    void start(bool read_only = false) {
        // The Matter channel opens once the Matter service has written its boot records to the
        // NVM: waiting for it keeps those writes away from the flash faults injected here.
        device.start({kHostBackupChannelId, kMatterChannelId},
                     {{VornHalCryptoKeyTypeEcdsaPriv256, 0x11, {}, true},
                      {VornHalCryptoKeyTypeCrtDerEcdsa256, 0x11, std::vector<std::uint8_t>(400, 0x5A)}},
                     [read_only] {
                         if (read_only)
                             vorn_hal_crypto_storage_set_access_mode(VornHalCryptoStorageAccessModeReadOnly);
                     });
    }
    // Indexes into the same per-channel list that device.await counts, so replies() and reply(i)
    // see every message in arrival order.
    std::size_t replies() { return device.received[kHostBackupChannelId].size(); }
    const std::vector<std::uint8_t>& reply(std::size_t i) { return device.received[kHostBackupChannelId][i]; }
    // Sends one command and waits for `count` more replies.
    void command(std::vector<std::uint8_t> payload, std::size_t count = 1) {
        // Counting before sending makes await wait for `count` new replies rather than a total, so
        // earlier replies don't satisfy it.
        const std::size_t before = replies();
        device.send(kHostBackupChannelId, std::move(payload));
        device.await(kHostBackupChannelId, before + count);
    }
    // A reply's first four bytes are its command value; this needs at least one reply to exist.
    std::uint32_t last_cmd() { return u32(reply(replies() - 1), 0); }

    DeviceServicesChip device;
};

TEST_F(CryptoBackupSystem, AReadIsAnAskThenFortyChunksOfTheWholeAreaInOrder) {
    start();
    command(host_backup_command(HostBackupCmd::Read), 41);
    // The extra 100 ms catches any reply beyond the expected 41 before the count is asserted.
    device.run_for(sim_ms(100));
    ASSERT_EQ(replies(), 41u);
    EXPECT_EQ(u32(reply(0), 0), static_cast<std::uint32_t>(HostBackupCmd::Ask));
    // The Ask opening a read carries a data size of 0 at offset 8; each chunk after it carries
    // 512.
    EXPECT_EQ(u32(reply(0), 8), 0u);
    std::vector<std::uint8_t> image;
    for (std::size_t i = 1; i < 41; i++) {
        ASSERT_EQ(reply(i).size(), kHostBackupEventSize);
        EXPECT_EQ(u32(reply(i), 0), 0u);
        EXPECT_EQ(u32(reply(i), 8), 512u);
        // Replies are a 12-byte header (command, address, data size) plus 512 data bytes, which
        // makes kHostBackupEventSize 524; 40 chunks of 512 give 20480 bytes, that is 0x5000, the
        // whole area.
        image.insert(image.end(), reply(i).begin() + 12, reply(i).end());
    }
    EXPECT_EQ(image, flash(0, 0x5000));
    EXPECT_TRUE(device.log_has("CryptoBackupServer", "Get command received"));
}

TEST_F(CryptoBackupSystem, ACommandSentDuringAReadIsServedAfterIt) {
    start();
    device.send(kHostBackupChannelId, host_backup_command(HostBackupCmd::Read));
    device.send(kHostBackupChannelId, host_backup_command(HostBackupCmd::NwpInit));
    // 42 replies are one Ask plus 40 chunks for the read, then one Ask for NwpInit, which shows
    // the second command waits until the read is finished.
    device.await(kHostBackupChannelId, 42);
    for (std::size_t i = 1; i < 41; i++) EXPECT_EQ(u32(reply(i), 0), 0u) << i;
    EXPECT_EQ(u32(reply(41), 0), static_cast<std::uint32_t>(HostBackupCmd::Ask));
}

TEST_F(CryptoBackupSystem, WipeThenWriteBackRestoresTheAreaByteForByte) {
    start();
    const auto before = flash(0, 0x5000);
    command(host_backup_command(HostBackupCmd::UserDataWipe));
    EXPECT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Ask));
    // A wipe leaves every byte of the area at 0xFF, the erased state.
    EXPECT_EQ(flash(0, 0x5000), std::vector<std::uint8_t>(0x5000, 0xFF));
    // Addresses 0, 0x200 … 0x4E00: 40 writes of 512 bytes cover exactly the 0x5000 bytes.
    for (std::uint32_t address = 0; address < 0x5000; address += 512) {
        command(host_backup_command(HostBackupCmd::Write, address, std::span(before).subspan(address, 512)));
        ASSERT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Ask)) << address;
    }
    EXPECT_EQ(flash(0, 0x5000), before);
}

struct RefusedCase {
    const char* name;
    std::uint32_t address;
    std::uint32_t data_size;
    std::size_t sent;  // bytes of the command that go out
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class CryptoBackupRefusedSystem : public CryptoBackupSystem,
                                  public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CryptoBackupRefusedSystem, IsAnsweredNackAndLeavesTheFlashAlone) {
    const RefusedCase& c = GetParam();
    start();
    const auto before = flash(0, 0x5000);
    auto payload = host_backup_command(HostBackupCmd::Write, c.address, std::vector<std::uint8_t>(512, 0));
    // Overwrites the little-endian data-size field at bytes 8..11 after building the command, so
    // the declared size can differ from the data actually sent.
    for (int i = 0; i < 4; i++) payload[8 + i] = static_cast<std::uint8_t>(c.data_size >> (8 * i));
    // Truncation to `sent` makes the short cases; 524 keeps the full event.
    payload.resize(c.sent);
    command(payload);
    EXPECT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Nack));
    EXPECT_EQ(reply(replies() - 1).size(), kHostBackupEventSize);
    EXPECT_EQ(flash(0, 0x5000), before);
    // The server is free again.
    command(host_backup_command(HostBackupCmd::NwpDeinit));
    EXPECT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Ask));
}

INSTANTIATE_TEST_SUITE_P(Commands, CryptoBackupRefusedSystem,
                         ::testing::Values(RefusedCase{"ShorterThanItsHeader", 0, 0, 8},
                                           RefusedCase{"OneByte", 0, 0, 1},
                                           RefusedCase{"DataSizeOver512", 0, 513, 524},
                                           RefusedCase{"MoreThanArrived", 0, 100, 60},
                                           RefusedCase{"RunsPastTheArea", 0x4F00, 512, 524},
                                           RefusedCase{"StartsPastTheArea", 0x5000, 1, 524},
                                           RefusedCase{"AddressWrapsAround", 0xFFFFFF00, 512, 524}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptoBackupSystem, AReadOnlyKeyStoreRefusesWriteAndWipeButIsStillRead) {
    start(true);
    const auto before = flash(0, 0x5000);
    command(host_backup_command(HostBackupCmd::UserDataWipe));
    EXPECT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Nack));
    command(host_backup_command(HostBackupCmd::Write, 0x4000, std::vector<std::uint8_t>(16, 0)));
    EXPECT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Nack));
    EXPECT_EQ(flash(0, 0x5000), before);
    command(host_backup_command(HostBackupCmd::Read), 41);
    // The read still yields its final chunk (command value 0), so read-only mode blocks only
    // changes.
    EXPECT_EQ(u32(reply(replies() - 1), 0), 0u);
}

TEST_F(CryptoBackupSystem, FlashFailuresAndUnknownCommands) {
    start();
    // The fault is armed through engine_post, so it is set before the command that follows reaches
    // the chip.
    engine_post([] { nwp_flash_world_fail(NwpFlashOp::Program, 1); });
    command(host_backup_command(HostBackupCmd::Write, 0x4800, std::vector<std::uint8_t>(16, 0)));
    EXPECT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Nack));
    EXPECT_TRUE(device.log_has("CryptoBackupServer", "Failed to write to NWP flash: 0x"));

    engine_post([] { nwp_flash_world_fail(NwpFlashOp::Erase, 1); });
    command(host_backup_command(HostBackupCmd::UserDataWipe));
    EXPECT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Nack));

    command(host_backup_command(static_cast<HostBackupCmd>(7)));
    // Unknown commands get 0xFFFFFFFF, the Error value, not Nack.
    EXPECT_EQ(last_cmd(), 0xFFFFFFFFu);
    EXPECT_TRUE(device.log_has("CryptoBackupServer", "Unknown command: 7"));

    // A read whose flash fails part-way stops without a further reply.
    engine_post([] { nwp_flash_world_fail(NwpFlashOp::Read, 1, 3); });
    const std::size_t before = replies();
    device.send(kHostBackupChannelId, host_backup_command(HostBackupCmd::Read));
    device.run_for(sim_s(2));
    // Fewer than 41 replies means the read ended early, with no Nack sent in place of the missing
    // chunks.
    EXPECT_LT(replies() - before, 41u);
    EXPECT_TRUE(device.log_has("CryptoBackupServer", "Failed to read from NWP flash: 0x"));
}

TEST_F(CryptoBackupSystem, ACommandLongerThanAnEventStopsTheChip) {
    start();
    // One byte over the event size is a broken protocol, not a refusal, so the chip halts.
    device.send(kHostBackupChannelId, std::vector<std::uint8_t>(kHostBackupEventSize + 1));
    EXPECT_EQ(device.chip.run_for(sim_s(1)), EngineRunResult::Halted);
}

// Every kind of command cut short, with fields out of range, or with a command value outside the table:
// answered (Nack for what cannot be served, Error for an unknown command) and the area left as it was;
// a command longer than an event stops the chip (the host breaks the protocol).
struct BadCommand {
    const char* name;
    std::uint32_t cmd;
    std::uint32_t address;
    std::uint32_t data_size;
    std::size_t sent;
    std::optional<std::uint32_t> reply;  // nullopt: the chip stops
};

void PrintTo(const BadCommand& c, std::ostream* out) {
    *out << c.name;
}

class CryptoBackupBadCommandSystem : public CryptoBackupSystem,
                                     public ::testing::WithParamInterface<BadCommand> {};

TEST_P(CryptoBackupBadCommandSystem, IsAnsweredOrStopsTheChipAndLeavesTheAreaAlone) {
    const BadCommand& c = GetParam();
    start();
    const auto before = flash(0, 0x5000);
    // The data is what the area already holds at the address, so a write that is (rightly) served
    // changes nothing either.
    std::vector<std::uint8_t> data(512, 0xFF);
    // Copies what the area holds at the address, clipped to its end; for 0x4FFF only one byte is
    // read, and for addresses at or past 0x5000 nothing is read, so the data stays all 0xFF.
    if (c.address < 0x5000) data = flash(c.address, std::min<std::size_t>(512, 0x5000 - c.address));
    // Pads to 512 with 0xFF, the erased value, so a served write still matches the area.
    data.resize(512, 0xFF);
    auto payload = host_backup_command(static_cast<HostBackupCmd>(c.cmd), c.address, data);
    for (int i = 0; i < 4; i++) payload[8 + i] = static_cast<std::uint8_t>(c.data_size >> (8 * i));
    // Cuts the command short or, for 525 and 1019, extends it with 0xA5 bytes beyond the 524-byte
    // event.
    payload.resize(c.sent, 0xA5);
    if (!c.reply) {
        device.send(kHostBackupChannelId, payload);
        EXPECT_EQ(device.chip.run_for(sim_s(1)), EngineRunResult::Halted);
        EXPECT_EQ(engine_halt_message(), std::string("vorn_check failed"));
        // The chip halts without answering, so no reply at all reaches the host.
        EXPECT_EQ(replies(), 0u);
    } else {
        command(payload);
        EXPECT_EQ(last_cmd(), *c.reply);
        EXPECT_EQ(reply(replies() - 1).size(), kHostBackupEventSize);
        // A follow-up NwpDeinit must get Ask; a server still stuck in the bad command would fail
        // this.
        command(host_backup_command(HostBackupCmd::NwpDeinit));
        EXPECT_EQ(last_cmd(), static_cast<std::uint32_t>(HostBackupCmd::Ask))
            << "the server is not free again";
    }
    EXPECT_EQ(flash(0, 0x5000), before);
}

// These match the reply command values: Ask is 5 and Nack is 6, as the AskFromTheHost and
// NackFromTheHost cases use; Error is all ones.
constexpr std::uint32_t kNack = 6;
constexpr std::uint32_t kError = 0xFFFFFFFF;
constexpr std::uint32_t kAsk = 5;

// The header is 12 bytes, so 11 is one short and 4 keeps only the command. 0x4FFF with size 1 ends
// at 0x5000 and is served, while size 2 ends at 0x5001 and is refused. NwpInit ignores address and
// size, so all-ones fields still get Ask. Commands 5 and up are outside the table and get Error.
INSTANTIATE_TEST_SUITE_P(
    Commands, CryptoBackupBadCommandSystem,
    ::testing::Values(BadCommand{"ReadCutToItsCommand", 0, 0, 0, 4, kNack},
                      BadCommand{"WriteCutInItsDataSize", 1, 0x4000, 16, 10, kNack},
                      BadCommand{"NwpInitOneByteShortOfItsHeader", 2, 0, 0, 11, kNack},
                      BadCommand{"NwpDeinitCutToOneByte", 3, 0, 0, 1, kNack},
                      BadCommand{"WipeOneByteShortOfItsHeader", 4, 0, 0, 11, kNack},
                      BadCommand{"ReadOneByteLong", 0, 0, 0, 525, std::nullopt},
                      BadCommand{"WriteOneByteLong", 1, 0x4000, 512, 525, std::nullopt},
                      BadCommand{"WipeAsLongAsAFrameHolds", 4, 0, 0, 1019, std::nullopt},
                      BadCommand{"WriteDataSizeAllOnes", 1, 0x4000, 0xFFFFFFFF, 524, kNack},
                      BadCommand{"WriteAtTheAreasLastByte", 1, 0x4FFF, 1, 524, kAsk},
                      BadCommand{"WriteOnePastTheAreasLastByte", 1, 0x4FFF, 2, 524, kNack},
                      BadCommand{"WriteAtAddressAllOnes", 1, 0xFFFFFFFF, 1, 524, kNack},
                      BadCommand{"NwpInitWithFieldsOutOfRange", 2, 0xFFFFFFFF, 0xFFFFFFFF, 524, kAsk},
                      BadCommand{"AskFromTheHost", 5, 0, 0, 12, kError},
                      BadCommand{"NackFromTheHost", 6, 0, 0, 12, kError},
                      BadCommand{"CommandMax", 7, 0, 0, 12, kError},
                      BadCommand{"CommandAllOnes", 0xFFFFFFFF, 0, 0, 12, kError},
                      BadCommand{"CommandWithTheTopBitSet", 0x80000001, 0, 0, 12, kError}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
