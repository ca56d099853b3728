/*
 * Keeps keys as an append-only chain of records in two ranges of the network processor's common
 * flash, reached through the sl_si91x read and write commands. A writer finds the append point by
 * walking headers from the partition's start to the end marker, checks that the space is still all
 * 0xFF, writes the header and then the data, and reads both back. Readers use the iterator, which
 * steps record by record and checks each CRC. One lazily created recursive mutex guards all of
 * this, and read_ex and the iterator both take it, so it must stay recursive. Writes and wipes are
 * refused unless the access mode kept in NVM reads as read-write.
 */
#include "vorn_hal_crypto_storage.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/record.h"
#include "nvm/nvm.h"
#include "sl_si91x_flash.h"
#include "toolbox/crc32.h"
#include "vorn_hal_crypto.h"

namespace {

constexpr const char* kTag = "VornHalCryptoStorage";

// Inclusive address range of one partition. The table is indexed by VornHalCryptoPartition, so its
// order must follow that enum.
struct PartitionExtent {
    std::uint32_t first;
    std::uint32_t last;
    const char* name;
};

constexpr PartitionExtent kPartitions[VornHalCryptoPartitionMax] = {
    {0x0000, 0x3FFF, "partition_main"},
    {0x4000, 0x4FFF, "partition_user"},
};

// Every entry point resolves its partition here, so an out-of-range value stops the chip through
// vorn_check instead of indexing past the table.
const PartitionExtent& extent(VornHalCryptoPartition partition) {
    vorn_check(partition < VornHalCryptoPartitionMax);
    return kPartitions[partition];
}

// Created on first use: the store has no start-up of its own.
VornMutex* g_lock = nullptr;

// The mutex is allocated outside the critical section. The first caller to install its mutex wins,
// and a losing caller frees its own, so two racing first calls still share one lock.
VornMutex* storage_lock() {
    if (g_lock != nullptr) return g_lock;
    VornMutex* fresh = vorn_mutex_alloc(VornMutexTypeRecursive);
    const __VornCriticalInfo critical = __vorn_critical_enter();
    const bool won = g_lock == nullptr;
    if (won) g_lock = fresh;
    __vorn_critical_exit(critical);
    if (!won) vorn_mutex_free(fresh);
    return g_lock;
}

// Goes through the public lock functions, so it nests with callers that already hold the lock.
class StorageLock {
   public:
    StorageLock() { vorn_hal_crypto_storage_lock(); }
    ~StorageLock() { vorn_hal_crypto_storage_unlock(); }
    StorageLock(const StorageLock&) = delete;
    StorageLock& operator=(const StorageLock&) = delete;
};

bool flash_read(std::uint32_t address, void* out, std::size_t length) {
    const sl_status_t status =
        sl_si91x_command_to_read_common_flash(address, length, static_cast<std::uint8_t*>(out));
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to read from NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

// The final 0 selects a write; the wipe issues the same command with 1 and no data.
bool flash_write(std::uint32_t address, const void* data, std::size_t length) {
    const sl_status_t status = sl_si91x_command_to_write_common_flash(
        address, static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(length), 0);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to write to NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

void clear(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; i++) bytes[i] = 0;
}

// Bounds the size before any read into a 996-byte data array. The end marker also fails this test,
// because its magic differs.
bool header_is_sane(const VornHalCryptoKeyHeader& header) {
    return header.magic_number == kVornHalCryptoSlotMagic && header.size <= kVornHalCryptoKeyMaxLength;
}

// Whether the record at `address` (header already read) holds data matching its CRC.
bool record_is_valid(const VornHalCryptoKeyHeader& header, std::uint32_t address) {
    // The data goes into a zeroed 996-byte buffer so the CRC sees the same padding it saw at write
    // time. A size-0 record skips the read.
    auto* data = static_cast<std::uint8_t*>(std::calloc(1, kVornHalCryptoKeyMaxLength));
    bool valid = header.size == 0 || flash_read(address + kVornHalCryptoSlotHeaderSize, data, header.size);
    valid = valid && vorn_hal_crypto_storage_record_crc(&header, data) == header.crc32;
    clear(data, kVornHalCryptoKeyMaxLength);
    std::free(data);
    return valid;
}

// The caller holds the lock. Offsets grow by 28 plus each size: records of 40 and 100 bytes put
// the next header at 68 and then at 196. The walk ends at the end marker (Ok), at an unreadable
// header (Fail) or at a valid record with the same type and id (Duplicate).
VornHalCryptoStatus find_empty_slot_locked(const VornHalCryptoKey* key, VornHalCryptoPartition partition,
                                           std::uint32_t id, VornHalCryptoKeyAddress* address_out) {
    const PartitionExtent& part = extent(partition);
    std::uint32_t offset = 0;
    VornHalCryptoStatus result = VornHalCryptoStatusFail;
    for (;;) {
        const std::uint32_t address = part.first + offset;
        // A header that would run past the last byte ends the walk with no end marker found.
        if (address + kVornHalCryptoSlotHeaderSize - 1 > part.last) {
            result = VornHalCryptoStatusFail;
            break;
        }
        VornHalCryptoKeyHeader header{};
        if (!flash_read(address, &header, sizeof header)) {
            result = VornHalCryptoStatusFail;
            break;
        }
        if (header.magic_number == kVornHalCryptoSlotEnd) {
            result = VornHalCryptoStatusOk;
            break;
        }
        if (!header_is_sane(header)) {
            // Not a record where one must start: report it rather than stop the chip.
            VORN_LOG_E(kTag, "Corrupt key storage at 0x%08lx (magic 0x%08lx)", static_cast<unsigned long>(address),
                       static_cast<unsigned long>(header.magic_number));
            return VornHalCryptoStatusFail;
        }
        // A damaged record (a write cut short) does not count: its data never became a key.
        if (header.type == key->type && header.id == id && record_is_valid(header, address)) {
            result = VornHalCryptoStatusDuplicate;
            break;
        }
        offset += kVornHalCryptoSlotHeaderSize + header.size;
    }
    // This test comes before the walk's own result, so a walk that ran off the end reports
    // StorageFull rather than Fail. With last 0x3FFF, an end marker at offset 0x3FE4 gives 0x3FE4
    // + 28 = 0x4000, which is full.
    if (part.first + offset + kVornHalCryptoSlotHeaderSize >= part.last) return VornHalCryptoStatusStorageFull;
    if (result != VornHalCryptoStatusOk) return result;
    // The end marker only shows that the first word is erased; the whole header and data range
    // must be 0xFF.
    result = vorn_hal_crypto_storage_check_key_slot_is_free(key, partition, offset);
    if (result != VornHalCryptoStatusOk) return result;
    if (address_out != nullptr) *address_out = {partition, offset};
    return VornHalCryptoStatusOk;
}

}  // namespace

// Covers the header bytes before crc32 (offsetof gives 24), then always 996 data bytes, so a short
// record is checksummed as if zero-padded. Sizes above 996 are clamped so the copy stays inside
// the buffer.
std::uint32_t vorn_hal_crypto_storage_record_crc(const VornHalCryptoKeyHeader* header, const std::uint8_t* data) {
    vorn_check(header != nullptr && data != nullptr);
    auto* padded = static_cast<std::uint8_t*>(std::calloc(1, kVornHalCryptoKeyMaxLength));
    const std::size_t size = header->size < kVornHalCryptoKeyMaxLength ? header->size : kVornHalCryptoKeyMaxLength;
    std::memcpy(padded, data, size);
    std::uint32_t crc = crc32_calc_buffer(0, header, offsetof(VornHalCryptoKeyHeader, crc32));
    crc = crc32_calc_buffer(crc, padded, kVornHalCryptoKeyMaxLength);
    clear(padded, kVornHalCryptoKeyMaxLength);
    std::free(padded);
    return crc;
}

const char* vorn_hal_crypto_partition_name(VornHalCryptoPartition partition) {
    return extent(partition).name;
}

std::uint32_t vorn_hal_crypto_partition_first(VornHalCryptoPartition partition) {
    return extent(partition).first;
}

std::uint32_t vorn_hal_crypto_partition_last(VornHalCryptoPartition partition) {
    return extent(partition).last;
}

void vorn_hal_crypto_storage_lock(void) {
    vorn_check(vorn_mutex_acquire(storage_lock(), VornWaitForever) == VornStatusOk);
}

void vorn_hal_crypto_storage_unlock(void) {
    vorn_check(vorn_mutex_release(storage_lock()) == VornStatusOk);
}

// Free means the 28 + length bytes at the offset fit inside the partition and all read as 0xFF; a
// 100-byte key checks 128 bytes. A failed read counts as not free.
VornHalCryptoStatus vorn_hal_crypto_storage_check_key_slot_is_free(const VornHalCryptoKey* key,
                                                                   VornHalCryptoPartition partition,
                                                                   std::uint32_t offset) {
    vorn_check(key != nullptr);
    const PartitionExtent& part = extent(partition);
    const std::uint32_t length = kVornHalCryptoSlotHeaderSize + key->length;
    if (part.first + offset + length - 1 > part.last) {
        VORN_LOG_E(kTag, "Key exceeds storage limits");
        return VornHalCryptoStatusStorageFull;
    }
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(1, length));
    bool free = flash_read(part.first + offset, buffer, length);
    for (std::uint32_t i = 0; free && i < length; i++) free = buffer[i] == 0xFF;
    clear(buffer, length);
    std::free(buffer);
    return free ? VornHalCryptoStatusOk : VornHalCryptoStatusFail;
}

VornHalCryptoStatus vorn_hal_crypto_storage_find_empty_slot(const VornHalCryptoKey* key,
                                                            VornHalCryptoPartition partition, std::uint32_t id,
                                                            VornHalCryptoKeyAddress* address_out) {
    vorn_check(key != nullptr);
    StorageLock lock;
    return find_empty_slot_locked(key, partition, id, address_out);
}

// Takes no lock of its own, and write_ex calls it while holding the lock. Sizes above 996 are
// refused before reading into key->data. Only the length is set; type and flags are left as they
// were.
VornHalCryptoStatus vorn_hal_crypto_storage_read_address(VornHalCryptoKey* key, VornHalCryptoKeyHeader* header_out,
                                                         VornHalCryptoKeyAddress address) {
    vorn_check(key != nullptr && header_out != nullptr);
    const std::uint32_t start = extent(address.partition).first + address.offset;
    if (!flash_read(start, header_out, sizeof *header_out)) return VornHalCryptoStatusFail;
    if (header_out->size > kVornHalCryptoKeyMaxLength) return VornHalCryptoStatusFail;
    if (header_out->size > 0 && !flash_read(start + kVornHalCryptoSlotHeaderSize, key->data, header_out->size))
        return VornHalCryptoStatusFail;
    key->length = header_out->size;
    return VornHalCryptoStatusOk;
}

// slot_out is filled before the flash writes, so it is set even when those writes fail.
VornHalCryptoStatus vorn_hal_crypto_storage_write_ex(const VornHalCryptoKey* key, VornHalCryptoPartition partition,
                                                     std::uint32_t id, VornHalCryptoKeySlot* slot_out) {
    vorn_check(key != nullptr);
    extent(partition);
    if (vorn_hal_crypto_storage_get_access_mode() != VornHalCryptoStorageAccessModeReadWrite)
        return VornHalCryptoStatusErrorAccess;
    StorageLock lock;
    VornHalCryptoKeyAddress address{};
    VornHalCryptoStatus status = find_empty_slot_locked(key, partition, id, &address);
    if (status == VornHalCryptoStatusDuplicate) {
        VORN_LOG_E(kTag, "Key with type %d and id 0x%08lx already exists", static_cast<int>(key->type),
                   static_cast<unsigned long>(id));
        return status;
    }
    if (status == VornHalCryptoStatusStorageFull) {
        VORN_LOG_E(kTag, "No free space for key storage");
        return status;
    }
    if (status != VornHalCryptoStatusOk) {
        VORN_LOG_E(kTag, "Failed to find a clean place for key storage: %d", static_cast<int>(status));
        return status;
    }
    VornHalCryptoKeyHeader header{};
    header.magic_number = kVornHalCryptoSlotMagic;
    // The reserved fields are stored as all ones.
    header.reserved = 0xFFFF;
    header.size = key->length;
    header.type = key->type;
    header.flags = key->flags;
    header.id = id;
    header.reserved1 = 0xFFFFFFFF;
    header.crc32 = vorn_hal_crypto_storage_record_crc(&header, key->data);
    if (slot_out != nullptr) *slot_out = {header, address};

    const std::uint32_t start = extent(partition).first + address.offset;
    // The header goes first. If the data write stops short, the CRC no longer matches, so the
    // iterator reports the record as ErrorCrc and find_empty_slot does not count it as a
    // duplicate.
    if (!flash_write(start, &header, sizeof header)) return VornHalCryptoStatusFail;
    if (key->length > 0 && !flash_write(start + kVornHalCryptoSlotHeaderSize, key->data, key->length))
        return VornHalCryptoStatusFail;

    // Header, length and data are compared after a read-back. A mismatch gives FailWrite, and a
    // failed read-back returns that read's own status.
    VornHalCryptoKey* back = vorn_hal_crypto_key_alloc(key->type);
    VornHalCryptoKeyHeader back_header{};
    status = vorn_hal_crypto_storage_read_address(back, &back_header, address);
    if (status == VornHalCryptoStatusOk &&
        (std::memcmp(&back_header, &header, sizeof header) != 0 || back->length != key->length ||
         std::memcmp(back->data, key->data, key->length) != 0)) {
        VORN_LOG_E(kTag, "Failed to write key\r\n");
        status = VornHalCryptoStatusFailWrite;
    }
    vorn_hal_crypto_key_free(back);
    return status;
}

void vorn_hal_crypto_key_iter_init(VornHalCryptoKeyIter* iter, VornHalCryptoPartition partition) {
    vorn_check(iter != nullptr);
    extent(partition);
    iter->address = {partition, 0};
}

// The cheap end test runs before the lock is taken. The offset advances before the CRC check, so a
// damaged record still moves the iterator on and still fills slot_out with its header.
VornHalCryptoStatus vorn_hal_crypto_key_iter_get_and_advance(VornHalCryptoKeyIter* iter, VornHalCryptoKey** key_out,
                                                             VornHalCryptoKeySlot* slot_out) {
    vorn_check(iter != nullptr && key_out != nullptr);
    const PartitionExtent& part = extent(iter->address.partition);
    const std::uint32_t start = part.first + iter->address.offset;
    if (start >= part.last) return VornHalCryptoStatusStorageFull;
    StorageLock lock;
    VornHalCryptoKeyHeader header{};
    // The whole 28-byte header must also lie inside the partition.
    if (start + kVornHalCryptoSlotHeaderSize - 1 > part.last) return VornHalCryptoStatusStorageFull;
    if (!flash_read(start, &header, sizeof header)) return VornHalCryptoStatusFail;
    // The end marker or a corrupt header lands here without advancing the offset, so repeated
    // calls keep returning NotFound.
    if (!header_is_sane(header)) return VornHalCryptoStatusNotFound;
    VornHalCryptoKey* key = vorn_hal_crypto_key_alloc(static_cast<VornHalCryptoKeyType>(header.type));
    if (header.size > 0 && !flash_read(start + kVornHalCryptoSlotHeaderSize, key->data, header.size)) {
        vorn_hal_crypto_key_free(key);
        return VornHalCryptoStatusFail;
    }
    key->length = header.size;
    key->flags = static_cast<VornHalCryptoKeyFlag>(header.flags);
    const VornHalCryptoKeyAddress here = iter->address;
    // A damaged record's size is still sane: step over it so it hides nothing after it.
    iter->address.offset += kVornHalCryptoSlotHeaderSize + header.size;
    if (slot_out != nullptr) *slot_out = {header, here};
    if (vorn_hal_crypto_storage_record_crc(&header, key->data) != header.crc32) {
        VORN_LOG_E(kTag, "Error: Key CRC32 mismatch for read key\r\n");
        vorn_hal_crypto_key_free(key);
        return VornHalCryptoStatusErrorCrc;
    }
    *key_out = key;
    return VornHalCryptoStatusOk;
}

// Holds the lock across the whole scan; the iterator takes it again recursively. The first valid
// record with matching type and id goes to the caller to own. Keys that do not match are freed as
// the scan passes them.
VornHalCryptoStatus vorn_hal_crypto_storage_read_ex(VornHalCryptoKey** key_out, VornHalCryptoKeySlot* slot_out,
                                                    VornHalCryptoPartition partition, VornHalCryptoKeyType type,
                                                    std::uint32_t id) {
    vorn_check(key_out != nullptr);
    StorageLock lock;
    VornHalCryptoKeyIter iter{};
    vorn_hal_crypto_key_iter_init(&iter, partition);
    // A damaged record is stepped over; if it was the only one with this type and id, the
    // caller learns that it is damaged rather than absent.
    bool damaged_match = false;
    for (;;) {
        VornHalCryptoKey* key = nullptr;
        VornHalCryptoKeySlot slot{};
        const VornHalCryptoStatus status = vorn_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
        if (status == VornHalCryptoStatusErrorCrc) {
            damaged_match |= slot.header.id == id && slot.header.type == type;
            continue;
        }
        // Reaching the end without a valid match gives ErrorCrc if a damaged record with this type
        // and id was passed, and NotFound otherwise.
        if (status == VornHalCryptoStatusStorageFull || status == VornHalCryptoStatusNotFound)
            return damaged_match ? VornHalCryptoStatusErrorCrc : VornHalCryptoStatusNotFound;
        if (status != VornHalCryptoStatusOk) return status;
        if (slot.header.id == id && slot.header.type == type) {
            if (slot_out != nullptr) *slot_out = slot;
            *key_out = key;
            return VornHalCryptoStatusOk;
        }
        vorn_hal_crypto_key_free(key);
    }
}

VornHalCryptoStatus vorn_hal_crypto_storage_read(VornHalCryptoKey** key_out, VornHalCryptoPartition partition,
                                                 VornHalCryptoKeyType type, std::uint32_t id) {
    return vorn_hal_crypto_storage_read_ex(key_out, nullptr, partition, type, id);
}

// Erases the partition in one command of last - first + 1 bytes: 0x4000 for Main and 0x1000 for
// User. The next write then starts again at offset 0.
VornHalCryptoStatus vorn_hal_crypto_storage_wipe(VornHalCryptoPartition partition) {
    const PartitionExtent& part = extent(partition);
    if (vorn_hal_crypto_storage_get_access_mode() != VornHalCryptoStorageAccessModeReadWrite)
        return VornHalCryptoStatusErrorAccess;
    StorageLock lock;
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(part.first, nullptr, part.last - part.first + 1, 1);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to erase NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return VornHalCryptoStatusFail;
    }
    return VornHalCryptoStatusOk;
}

// Writes and wipes read the mode on each call, so a change applies to the next one.
bool vorn_hal_crypto_storage_set_access_mode(VornHalCryptoStorageAccessMode mode) {
    Nvm* nvm = static_cast<Nvm*>(vorn_record_open(kNvmRecord));
    const bool ok = nvm_write_counter(nvm, kNvmKeyCryptoStorageAccessMode, mode);
    vorn_record_close(kNvmRecord);
    return ok;
}

VornHalCryptoStorageAccessMode vorn_hal_crypto_storage_get_access_mode(void) {
    Nvm* nvm = static_cast<Nvm*>(vorn_record_open(kNvmRecord));
    std::uint32_t value = 0;
    const NvmReadResult result = nvm_read_counter_ex(nvm, kNvmKeyCryptoStorageAccessMode, &value);
    vorn_record_close(kNvmRecord);
    switch (result) {
        case NvmReadResultAbsent:
            return VornHalCryptoStorageAccessModeReadWrite;  // never set
        case NvmReadResultError:
            // Fail closed: a store whose protection cannot be read is not written.
            VORN_LOG_E(kTag, "Cannot read the storage access mode from NVM; treating the key store as read-only");
            return VornHalCryptoStorageAccessModeReadOnly;
        case NvmReadResultOk:
            break;
    }
    // A stored value above 1 reads as read-write, so only a stored 0 or an unreadable counter
    // gives read-only.
    return value > VornHalCryptoStorageAccessModeReadWrite ? VornHalCryptoStorageAccessModeReadWrite
                                                           : static_cast<VornHalCryptoStorageAccessMode>(value);
}
