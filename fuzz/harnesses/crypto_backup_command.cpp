// CryptoBackup commands from the host as the server reads them, before any flash is
// touched: the input is the bytes that arrived, cut to an event's 524 (a longer command
// stops the chip by design in the receive callback). The parsed command must hold exactly
// those bytes and zeros past them, and a Write it lets through must lie inside the
// key-store area and carry no more bytes than arrived.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crypto_backup/crypto_backup_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, sizeof(CryptoBackupEvent));
    CryptoBackupEvent command;
    std::memset(&command, 0xEE, sizeof command);
    const CryptoBackupCommandCheck check =
        crypto_backup_command_parse(data, static_cast<std::uint32_t>(size), &command);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&command);
    for (std::size_t i = 0; i < sizeof command; i++)
        if (bytes[i] != (i < size ? data[i] : 0)) std::abort();
    if (size < kCryptoBackupHeaderSize) {
        if (check != CryptoBackupCommandCheckShorterThanHeader) std::abort();
        return 0;
    }
    if (command.cmd != CryptoBackupCmdWrite) {
        if (check != CryptoBackupCommandCheckOk) std::abort();
        return 0;
    }
    const std::uint64_t end = static_cast<std::uint64_t>(command.address) + command.data_size;
    // The address itself must lie inside the area, also for a write of nothing.
    const bool fits = command.data_size <= kCryptoBackupDataCapacity &&
                      command.data_size <= size - kCryptoBackupHeaderSize && command.address < 0x5000 &&
                      end <= 0x5000;
    if ((check == CryptoBackupCommandCheckOk) != fits) std::abort();
    return 0;
}
