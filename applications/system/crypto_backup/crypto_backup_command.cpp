/*
 * Parses one host command into a zero-filled event and classifies it as too short for its header,
 * a Write whose chunk is longer than 512 bytes or than what arrived, a Write that falls outside
 * the key-store area, or acceptable. Any other command is acceptable once its header has arrived.
 */
#include "crypto_backup_command.h"

#include <cstring>

#include "core/check.h"
#include "vorn_hal_crypto_storage.h"

CryptoBackupCommandCheck crypto_backup_command_parse(const std::uint8_t* data, std::uint32_t size,
                                                     CryptoBackupEvent* command) {
    vorn_check(size <= sizeof(CryptoBackupEvent));
    std::memset(command, 0, sizeof(*command));
    if (size > 0) std::memcpy(command, data, size);
    if (size < kCryptoBackupHeaderSize) return CryptoBackupCommandCheckShorterThanHeader;
    if (command->cmd != CryptoBackupCmdWrite) return CryptoBackupCommandCheckOk;
    // A chunk must carry no more bytes than the command brought, and lie inside the area.
    const std::uint32_t arrived = size - kCryptoBackupHeaderSize;
    if (command->data_size > kCryptoBackupDataCapacity || command->data_size > arrived)
        return CryptoBackupCommandCheckDataTooLong;
    // The sum is taken in 64 bits so an address near 0xFFFFFFFF cannot wrap. For example, with the
    // last address at 0x4FFF, address 0x4F00 with 512 bytes ends at 0x5100, which is past 0x5000,
    // so the result is OutsideArea.
    const std::uint64_t end = static_cast<std::uint64_t>(command->address) + command->data_size;
    if (command->address > kVornHalCryptoStorageLast || end > kVornHalCryptoStorageLast + 1)
        return CryptoBackupCommandCheckOutsideArea;
    return CryptoBackupCommandCheckOk;
}
