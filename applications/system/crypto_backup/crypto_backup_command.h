// A command from the host as the crypto backup server reads it: the bytes that arrived
// (a command may be shorter than an event) and what they may ask for, checked before any
// flash is touched.
#pragma once

#include <cstdint>

#include "crypto_backup_server.h"

enum CryptoBackupCommandCheck {
    CryptoBackupCommandCheckOk = 0,
    CryptoBackupCommandCheckShorterThanHeader,  // not even the command, address and size arrived
    CryptoBackupCommandCheckDataTooLong,        // a Write of more than 512 bytes or than arrived
    CryptoBackupCommandCheckOutsideArea,        // a Write that does not lie inside 0x0000-0x4FFF
};

// Copies the `size` received bytes (at most an event's) into `command`, zero-filled past
// them so no field reads beyond what arrived, and checks them.
CryptoBackupCommandCheck crypto_backup_command_parse(const std::uint8_t* data, std::uint32_t size,
                                                     CryptoBackupEvent* command);
