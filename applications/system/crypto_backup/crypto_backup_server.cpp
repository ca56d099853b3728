// One command at a time: the receive callback holds the access semaphore from a
// command's arrival until its thread has ended, and the thread holds the key store's
// lock for the whole command, so no key-store write interleaves with a raw one.
#include "crypto_backup_server.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "crypto_backup_command.h"
#include "intercom.h"
#include "sl_si91x_flash.h"
#include "vorn_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "CryptoBackupServer";
constexpr const char* kWifiRecordName = "wifi";
constexpr std::uint32_t kCryptoBackupThreadStackSize = 2048;
// Counts the bytes of the key-store area including both ends. With the area at 0x0000-0x4FFF this
// is 0x5000 (20480) bytes, which a read sends as 40 chunks of 512.
constexpr std::uint32_t kCryptoBackupAreaSize = kVornHalCryptoStorageLast - kVornHalCryptoStorageFirst + 1;
// The pause after each packet a read sends, before the next flash read.
constexpr std::uint32_t kCryptoBackupReadPacingMs = 10;

// The state shared by the receive callback, the command thread and its stop callback. buffer and
// buffer_size hold the received command's copy from its arrival until its thread has stopped, and
// are null and zero between commands.
struct CryptoBackupServer {
    IntercomChannel* intercom_ch;
    VornSemaphore* access_semaphore;
    std::uint32_t buffer_size;
    std::uint8_t* buffer;
};

CryptoBackupServer crypto_backup_server;

// Sends the whole event, data area included, whatever data_size says. A short send halts through
// the check.
void crypto_backup_server_tx(CryptoBackupServer* server, const CryptoBackupEvent* event) {
    const std::size_t sent = intercom_tx(server->intercom_ch, event, sizeof(*event), kIntercomWaitForever);
    vorn_check(sent == sizeof(*event));
}

// Answers with a status only: address and data_size are cleared and the data bytes go out as they
// are.
void crypto_backup_server_reply(CryptoBackupServer* server, CryptoBackupEvent* reply, std::uint32_t cmd) {
    reply->cmd = cmd;
    reply->address = 0;
    reply->data_size = 0;
    crypto_backup_server_tx(server, reply);
}

// Answers Ask first, then streams the area from its first address in 512-byte Read chunks. Each
// chunk carries its own address so the host can place it. A failed flash read logs and ends the
// stream with no further reply.
void crypto_backup_server_read(CryptoBackupServer* server, CryptoBackupEvent* reply) {
    VORN_LOG_D(kTag, "Get command received");
    crypto_backup_server_reply(server, reply, CryptoBackupCmdAsk);
    vorn_delay_ms(kCryptoBackupReadPacingMs);
    std::uint32_t packets = 0;
    for (std::uint32_t address = kVornHalCryptoStorageFirst; address < kCryptoBackupAreaSize;
         address += kCryptoBackupDataCapacity) {
        const sl_status_t status =
            sl_si91x_command_to_read_common_flash(address, kCryptoBackupDataCapacity, reply->data);
        if (status != SL_STATUS_OK) {
            VORN_LOG_E(kTag, "Failed to read from NWP flash: 0x%08lx", static_cast<unsigned long>(status));
            return;
        }
        reply->cmd = CryptoBackupCmdRead;
        reply->address = address;
        reply->data_size = kCryptoBackupDataCapacity;
        crypto_backup_server_tx(server, reply);
        packets++;
        VORN_LOG_T(kTag, "Transmitted %d packets, %ld  bytes", static_cast<int>(packets),
                   static_cast<long>(packets * kCryptoBackupDataCapacity));
        vorn_delay_ms(kCryptoBackupReadPacingMs);
    }
}

// Writes and wipes both call this, and their callers answer Nack unless the key store reports
// read-write mode.
bool crypto_backup_server_store_is_writable(void) {
    if (vorn_hal_crypto_storage_get_access_mode() == VornHalCryptoStorageAccessModeReadWrite) return true;
    VORN_LOG_E(kTag, "Key storage is read-only");
    return false;
}

// Says why a write was refused; the checks themselves are the command parser's.
bool crypto_backup_server_write_is_valid(const CryptoBackupServer* server, const CryptoBackupEvent* command,
                                         CryptoBackupCommandCheck check) {
    // ShorterThanHeader never reaches this switch, because the thread answers it before
    // dispatching, so the default case covers only OutsideArea.
    switch (check) {
        case CryptoBackupCommandCheckOk:
            return true;
        case CryptoBackupCommandCheckDataTooLong:
            VORN_LOG_E(kTag, "Write of %lu bytes with %lu bytes received",
                       static_cast<unsigned long>(command->data_size),
                       static_cast<unsigned long>(server->buffer_size - kCryptoBackupHeaderSize));
            return false;
        default:
            VORN_LOG_E(kTag, "Write at 0x%08lx of %lu bytes is outside the key storage",
                       static_cast<unsigned long>(command->address),
                       static_cast<unsigned long>(command->data_size));
            return false;
    }
}

void crypto_backup_server_write(CryptoBackupServer* server, const CryptoBackupEvent* command,
                                CryptoBackupCommandCheck check, CryptoBackupEvent* reply) {
    VORN_LOG_D(kTag, "Set command received");
    // Validity is checked before writability, so a malformed chunk is logged as such even on a
    // read-only store. Either failure answers Nack and leaves the flash untouched.
    if (!crypto_backup_server_write_is_valid(server, command, check) ||
        !crypto_backup_server_store_is_writable()) {
        crypto_backup_server_reply(server, reply, CryptoBackupCmdNack);
        return;
    }
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(command->address, command->data, command->data_size, 0);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to write to NWP flash: 0x%08lx", static_cast<unsigned long>(status));
        crypto_backup_server_reply(server, reply, CryptoBackupCmdNack);
        return;
    }
    crypto_backup_server_reply(server, reply, CryptoBackupCmdAsk);
}

void crypto_backup_server_wipe(CryptoBackupServer* server, CryptoBackupEvent* reply) {
    VORN_LOG_D(kTag, "User Data Wipe command received");
    if (!crypto_backup_server_store_is_writable()) {
        crypto_backup_server_reply(server, reply, CryptoBackupCmdNack);
        return;
    }
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(kVornHalCryptoStorageFirst, nullptr, kCryptoBackupAreaSize, 1);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to wipe NWP flash: 0x%08lx", static_cast<unsigned long>(status));
        crypto_backup_server_reply(server, reply, CryptoBackupCmdNack);
        return;
    }
    VORN_LOG_D(kTag, "Wiped NWP flash");
    crypto_backup_server_reply(server, reply, CryptoBackupCmdAsk);
}

// Runs one command from the copy in server->buffer, then frees its own two events. The buffer
// itself is freed by the stop callback, and the wifi record stays open for the command's whole
// run.
std::int32_t crypto_backup_server_thread_callback(void* context) {
    auto* server = static_cast<CryptoBackupServer*>(context);
    VORN_LOG_D(kTag, "Start");
    vorn_record_open(kWifiRecordName);
    // The reply starts zeroed, so a status-only answer sends zero data bytes unless a read has
    // filled them.
    auto* reply = static_cast<CryptoBackupEvent*>(std::calloc(1, sizeof(CryptoBackupEvent)));
    auto* command = static_cast<CryptoBackupEvent*>(std::calloc(1, sizeof(CryptoBackupEvent)));
    const CryptoBackupCommandCheck check =
        crypto_backup_command_parse(server->buffer, server->buffer_size, command);

    // A command without a full header gets Nack without taking the key store's lock and without
    // any dispatch.
    if (check == CryptoBackupCommandCheckShorterThanHeader) {
        VORN_LOG_E(kTag, "Command of %lu bytes is shorter than its header",
                   static_cast<unsigned long>(server->buffer_size));
        crypto_backup_server_reply(server, reply, CryptoBackupCmdNack);
    } else {
        VORN_LOG_D(kTag, "Cmd: %d", static_cast<int>(command->cmd));
        // Held for the whole command: a read is one consistent image, and no key-store write
        // lands between the chunks of a restore.
        vorn_hal_crypto_storage_lock();
        // An unknown command value is answered with Error rather than Nack, while NwpInit and
        // NwpDeinit are only acknowledged.
        switch (command->cmd) {
            case CryptoBackupCmdRead:
                crypto_backup_server_read(server, reply);
                break;
            case CryptoBackupCmdWrite:
                crypto_backup_server_write(server, command, check, reply);
                break;
            case CryptoBackupCmdNwpInit:
                VORN_LOG_D(kTag, "NWP Init command received");
                crypto_backup_server_reply(server, reply, CryptoBackupCmdAsk);
                break;
            case CryptoBackupCmdNwpDeinit:
                VORN_LOG_D(kTag, "NWP Deinit command received");
                crypto_backup_server_reply(server, reply, CryptoBackupCmdAsk);
                break;
            case CryptoBackupCmdUserDataWipe:
                crypto_backup_server_wipe(server, reply);
                break;
            default:
                VORN_LOG_E(kTag, "Unknown command: %d", static_cast<int>(command->cmd));
                crypto_backup_server_reply(server, reply, CryptoBackupCmdError);
                break;
        }
        vorn_hal_crypto_storage_unlock();
    }
    std::free(command);
    std::free(reply);
    VORN_LOG_D(kTag, "Stopping thread");
    vorn_record_close(kWifiRecordName);
    return 0;
}

// Runs when the command thread stops. It frees the thread and the received copy, then releases the
// semaphore last, so the next command's receive cannot replace buffer before it has been cleared.
void crypto_backup_server_thread_state_callback(VornThread* thread, VornThreadState state, void* context) {
    if (state != VornThreadStateStopped) return;
    auto* server = static_cast<CryptoBackupServer*>(context);
    vorn_thread_free(thread);
    VORN_LOG_D(kTag, "Stop");
    std::free(server->buffer);
    server->buffer = nullptr;
    server->buffer_size = 0;
    vorn_check(vorn_semaphore_release(server->access_semaphore) == VornStatusOk);
}

void crypto_backup_server_rx_callback(const std::uint8_t* data, std::size_t size, void* context) {
    auto* server = static_cast<CryptoBackupServer*>(context);
    // Blocks the receive path until the previous command's thread has stopped and released the
    // semaphore, so buffer is not replaced while a thread is reading it.
    vorn_check(vorn_semaphore_acquire(server->access_semaphore, VornWaitForever) == VornStatusOk);
    // The link's frames carry at most one event; more is the host breaking the protocol.
    vorn_check(size <= sizeof(CryptoBackupEvent));
    // A zero-length frame still gets a one-byte allocation rather than malloc(0). Such a command
    // later parses as shorter than its header and gets Nack.
    server->buffer = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    std::memcpy(server->buffer, data, size);
    server->buffer_size = static_cast<std::uint32_t>(size);
    VornThread* thread = vorn_thread_alloc_ex("CryptoBackup", kCryptoBackupThreadStackSize,
                                              crypto_backup_server_thread_callback, server);
    // The state callback is set before the thread starts, so it is already in place when the
    // thread stops.
    vorn_thread_set_state_callback(thread, crypto_backup_server_thread_state_callback, server);
    VORN_LOG_T(kTag, "Starting thread");
    vorn_thread_start(thread);
}

}  // namespace

// Must run before any command arrives. The semaphore, with count 1 of 1, is made before the
// channel opens, because the receive callback takes it as soon as a command arrives.
void crypto_backup_server_init(void) {
    CryptoBackupServer* server = &crypto_backup_server;
    VORN_LOG_I(kTag, "Server Init");
    server->access_semaphore = vorn_semaphore_alloc(1, 1);
    server->buffer = nullptr;
    server->buffer_size = 0;
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    server->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup,
                                                crypto_backup_server_rx_callback, server);
}
