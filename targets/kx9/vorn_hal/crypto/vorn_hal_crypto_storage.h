// The key store: long-lived keys and key-like records in two partitions of the network
// processor's flash (Main 0x0000-0x3FFF, User 0x4000-0x4FFF). Records are appended and
// never rewritten; a partition is only cleared as a whole. Each record carries a magic
// tag and a CRC-32 over its header and its zero-padded data; every write is read back.
//
// One lock (recursive) serialises the store: a writer holds it across finding the
// append position, writing and reading back, and a wipe holds it throughout. Callers
// that issue raw flash commands on the area (the backup server) take it too.
//
// A global access mode, kept in the NVM counter 0x10002, makes the store read-only.
#pragma once

#include <cstdint>

#include "vorn_hal_crypto_key.h"

enum VornHalCryptoPartition : std::uint8_t {
    VornHalCryptoPartitionMain = 0,
    VornHalCryptoPartitionUser = 1,
    VornHalCryptoPartitionMax = 2,
};

enum VornHalCryptoStorageAccessMode : std::uint8_t {
    VornHalCryptoStorageAccessModeReadOnly = 0,
    VornHalCryptoStorageAccessModeReadWrite = 1,
};

constexpr std::uint32_t kVornHalCryptoSlotMagic = 0x515A524D;  // "QZRM"
constexpr std::uint32_t kVornHalCryptoSlotEnd = 0xFFFFFFFF;
constexpr std::uint32_t kVornHalCryptoSlotHeaderSize = 28;
// The whole key-store area, for dumps and raw access.
constexpr std::uint32_t kVornHalCryptoStorageFirst = 0x0000;
constexpr std::uint32_t kVornHalCryptoStorageLast = 0x4FFF;

struct VornHalCryptoKeyAddress {
    VornHalCryptoPartition partition;
    std::uint32_t offset;  // bytes from the partition's first address
};

// The 28-byte record header as stored (little-endian).
struct VornHalCryptoKeyHeader {
    std::uint32_t magic_number;
    std::uint16_t reserved;
    std::uint16_t size;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint32_t id;
    std::uint32_t reserved1;
    std::uint32_t crc32;
};
static_assert(sizeof(VornHalCryptoKeyHeader) == kVornHalCryptoSlotHeaderSize);

struct VornHalCryptoKeySlot {
    VornHalCryptoKeyHeader header;
    VornHalCryptoKeyAddress address;
};

struct VornHalCryptoKeyIter {
    VornHalCryptoKeyAddress address;  // of the next slot
};

const char* vorn_hal_crypto_partition_name(VornHalCryptoPartition partition);
// First and last address of a partition (inclusive); another value stops the chip.
std::uint32_t vorn_hal_crypto_partition_first(VornHalCryptoPartition partition);
std::uint32_t vorn_hal_crypto_partition_last(VornHalCryptoPartition partition);

VornHalCryptoStatus vorn_hal_crypto_storage_write_ex(const VornHalCryptoKey* key, VornHalCryptoPartition partition,
                                                     std::uint32_t id, VornHalCryptoKeySlot* slot_out);
VornHalCryptoStatus vorn_hal_crypto_storage_read(VornHalCryptoKey** key_out, VornHalCryptoPartition partition,
                                                 VornHalCryptoKeyType type, std::uint32_t id);
VornHalCryptoStatus vorn_hal_crypto_storage_read_ex(VornHalCryptoKey** key_out, VornHalCryptoKeySlot* slot_out,
                                                    VornHalCryptoPartition partition, VornHalCryptoKeyType type,
                                                    std::uint32_t id);
void vorn_hal_crypto_key_iter_init(VornHalCryptoKeyIter* iter, VornHalCryptoPartition partition);
// The next record in storage order. StorageFull at the partition's end, NotFound at the
// end of the used area; ErrorCrc for a damaged record, which the iterator steps over.
VornHalCryptoStatus vorn_hal_crypto_key_iter_get_and_advance(VornHalCryptoKeyIter* iter, VornHalCryptoKey** key_out,
                                                             VornHalCryptoKeySlot* slot_out);
VornHalCryptoStatus vorn_hal_crypto_storage_read_address(VornHalCryptoKey* key, VornHalCryptoKeyHeader* header_out,
                                                         VornHalCryptoKeyAddress address);
VornHalCryptoStatus vorn_hal_crypto_storage_find_empty_slot(const VornHalCryptoKey* key,
                                                            VornHalCryptoPartition partition, std::uint32_t id,
                                                            VornHalCryptoKeyAddress* address_out);
VornHalCryptoStatus vorn_hal_crypto_storage_check_key_slot_is_free(const VornHalCryptoKey* key,
                                                                   VornHalCryptoPartition partition,
                                                                   std::uint32_t offset);
VornHalCryptoStatus vorn_hal_crypto_storage_wipe(VornHalCryptoPartition partition);

bool vorn_hal_crypto_storage_set_access_mode(VornHalCryptoStorageAccessMode mode);
VornHalCryptoStorageAccessMode vorn_hal_crypto_storage_get_access_mode(void);

// The store's lock, for callers that touch the key-store area directly.
void vorn_hal_crypto_storage_lock(void);
void vorn_hal_crypto_storage_unlock(void);

// The record's CRC: header bytes 0-23, then the data zero-padded to 996 bytes.
std::uint32_t vorn_hal_crypto_storage_record_crc(const VornHalCryptoKeyHeader* header, const std::uint8_t* data);
