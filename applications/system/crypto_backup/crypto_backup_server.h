// The crypto backup server: the host copies the key-store area of the network
// processor's flash (0x0000-0x4FFF) out in 512-byte chunks, writes chunks back and wipes
// it, on the CryptoBackup channel. Each command runs in a short-lived thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum CryptoBackupCmd : std::uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,  // acknowledge
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFF,
};

constexpr std::size_t kCryptoBackupDataCapacity = 512;
constexpr std::size_t kCryptoBackupHeaderSize = 12;

struct CryptoBackupEvent {
    std::uint32_t cmd;  // CryptoBackupCmd
    std::uint32_t address;
    std::uint32_t data_size;
    std::uint8_t data[kCryptoBackupDataCapacity];
};
static_assert(sizeof(CryptoBackupEvent) == 524);

// Start-up hook.
void crypto_backup_server_init(void);
