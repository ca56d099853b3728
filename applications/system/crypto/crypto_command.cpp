/*
 * Implements the crypto shell command over the key store kept in the network processor's flash.
 * crypto_command opens the "wifi" record, reads the first word, runs the matching sub-command on
 * the remaining arguments and closes the record again. Each sub-command reads its arguments
 * strictly, word by word, and reports its result through crypto_command_ret or
 * crypto_command_show_status. Keys are generated or written through the HAL key calls and may be
 * wrapped before storage. Dump and read keep plain secrets out of the output, and buffers that
 * held key bytes are zeroed before they are freed.
 */
#include "crypto_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cli/cli_args.h"
#include "core/record.h"
#include "core/vorn_string.h"
#include "crypto_command_output.h"
#include "sl_si91x_flash.h"
#include "toolbox/hex.h"
#include "toolbox/int_parse.h"
#include "vorn_hal_crypto.h"
#include "vorn_hal_crypto_storage.h"

namespace {

// Name of the record that crypto_command opens and closes around each sub-command.
constexpr const char* kWifiRecord = "wifi";
// Subject used by gen_csr when nothing follows the reserved word.
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";
// crypto dump reads and prints the storage in blocks of this many bytes, and each block gets its
// own address line.
constexpr std::uint32_t kDumpBlock = 1024;
// Only types 0 to 15 pass read_type; gen checks its own range instead.
constexpr std::uint32_t kKeyTypeCount = 16;

// Writes through a volatile pointer, so the zeroing is kept even though the buffer is freed right
// after.
void clear(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; i++) bytes[i] = 0;
}

// ---------------------------------------------------------------------------------
// Arguments: each must be a whole word of its kind; "5x" is not 5.

bool next_word(VornString* args, VornString* word) {
    return args_read_string_and_trim(args, word);
}

// True only for a word that parses whole as an int32: "12" gives 12, while "12x" or a missing word
// give false.
bool read_decimal(VornString* args, std::int32_t* value) {
    VornString* word = vorn_string_alloc();
    const char* end = nullptr;
    bool ok = next_word(args, word) &&
              int_parse_int32(vorn_string_get_cstr(word), &end, value) == IntParseStatusOk && *end == '\0';
    vorn_string_free(word);
    return ok;
}

// Takes an optional 0x or 0X, then 1 to 8 hex digits, so the result always fits in 32 bits: "0x1F"
// gives 31, while "0x" alone and "123456789" fail. *value is left untouched on failure.
bool read_hex(VornString* args, std::uint32_t* value) {
    VornString* word = vorn_string_alloc();
    bool ok = next_word(args, word);
    const char* text = vorn_string_get_cstr(word);
    if (ok && (std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0)) text += 2;
    const std::size_t digits = std::strlen(text);
    ok = ok && digits >= 1 && digits <= 8;
    std::uint32_t result = 0;
    for (std::size_t i = 0; ok && i < digits; i++) {
        std::uint8_t nibble = 0;
        ok = hex_char_to_hex_nibble(text[i], &nibble);
        result = (result << 4) | nibble;
    }
    vorn_string_free(word);
    if (ok) *value = result;
    return ok;
}

// A partition argument; another number prints the partition usage.
enum class PartitionArg { Ok, Missing, Invalid };

// A missing or non-numeric word is Missing, and a number outside 0 to VornHalCryptoPartitionMax -
// 1 is Invalid. So "x" prints the sub-command's usage line, and a number past the last partition
// prints the partition usage.
PartitionArg read_partition(VornString* args, VornHalCryptoPartition* partition) {
    std::int32_t value = 0;
    if (!read_decimal(args, &value)) return PartitionArg::Missing;
    if (value < 0 || value >= VornHalCryptoPartitionMax) return PartitionArg::Invalid;
    *partition = static_cast<VornHalCryptoPartition>(value);
    return PartitionArg::Ok;
}

bool read_type(VornString* args, std::uint32_t* type) {
    std::int32_t value = 0;
    if (!read_decimal(args, &value) || value < 0 || static_cast<std::uint32_t>(value) >= kKeyTypeCount) return false;
    *type = static_cast<std::uint32_t>(value);
    return true;
}

// True once nothing is left; sub-commands use it to reject extra words.
bool no_more(VornString* args) {
    return vorn_string_empty(args);
}

void usage_and_fail(const char* line) {
    printf("%s\r\n", line);
    crypto_command_ret(false);
}

// Turns a partition result into its message: Invalid prints the partition usage and Missing prints
// `usage`. Both report failure and return false, so the caller only has to return.
bool partition_or_fail(PartitionArg arg, const char* usage) {
    if (arg == PartitionArg::Invalid) {
        crypto_command_print_partition_usage();
        crypto_command_ret(false);
        return false;
    }
    if (arg == PartitionArg::Missing) {
        usage_and_fail(usage);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Sub-commands.

constexpr const char* kUsageProtect = "\tcrypto protect <readonly: 0 or 1> Set or clear crypto storage read-only mode.";
constexpr const char* kUsageWipe = "\tcrypto wipe <partition> Clear crypto storage.";
constexpr const char* kUsageDump = "\tcrypto dump Dump crypto storage.";
constexpr const char* kUsageRead = "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.";
constexpr const char* kUsageWrite =
    "\tcrypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in Byte> Write key to NWP flash";
constexpr const char* kUsageGen = "\tcrypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash";
constexpr const char* kUsageGenCsr =
    "\tcrypto gen_csr <partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash";
constexpr const char* kUsageList = "\tcrypto list <partition> List keys from NWP flash";

// With no argument it only reports the mode. With 0 or 1 as the only word it first sets read-write
// or read-only. The mode printed is always read back from storage.
void crypto_protect(VornString* args) {
    if (!no_more(args)) {
        std::int32_t readonly = 0;
        if (!read_decimal(args, &readonly) || (readonly != 0 && readonly != 1) || !no_more(args))
            return usage_and_fail(kUsageProtect);
        const auto mode =
            readonly ? VornHalCryptoStorageAccessModeReadOnly : VornHalCryptoStorageAccessModeReadWrite;
        if (!vorn_hal_crypto_storage_set_access_mode(mode)) {
            printf("Cannot set write protect flag: %s\r\n", crypto_command_status_text(VornHalCryptoStatusFail));
            crypto_command_ret(false);
            return;
        }
    }
    const bool read_write = vorn_hal_crypto_storage_get_access_mode() == VornHalCryptoStorageAccessModeReadWrite;
    printf("Storage access mode is: %s\r\n", read_write ? "read-write" : "read-only");
    crypto_command_ret(true);
}

// Wipes one partition, which must be the only word given.
void crypto_wipe(VornString* args) {
    VornHalCryptoPartition partition{};
    if (!partition_or_fail(read_partition(args, &partition), kUsageWipe)) return;
    if (!no_more(args)) return usage_and_fail(kUsageWipe);
    printf("Wipe NWP flash %s\r\n", vorn_hal_crypto_partition_name(partition));
    const VornHalCryptoStatus status = vorn_hal_crypto_storage_wipe(partition);
    if (status != VornHalCryptoStatusOk) printf("%s\r\n", crypto_command_status_text(status));
    crypto_command_ret(status == VornHalCryptoStatusOk);
}

// Marks the data bytes of records that hold plain secrets, so a dump never shows them.
void mark_secrets(const std::uint8_t* area, bool* hidden) {
    for (std::uint8_t p = 0; p < VornHalCryptoPartitionMax; p++) {
        const auto partition = static_cast<VornHalCryptoPartition>(p);
        const std::uint32_t first = vorn_hal_crypto_partition_first(partition);
        const std::uint32_t last = vorn_hal_crypto_partition_last(partition);
        std::uint32_t at = first;
        while (at + kVornHalCryptoSlotHeaderSize - 1 <= last) {
            VornHalCryptoKeyHeader header{};
            std::memcpy(&header, area + at, sizeof header);
            if (header.magic_number != kVornHalCryptoSlotMagic || header.size > kVornHalCryptoKeyMaxLength) break;
            const std::uint32_t data = at + kVornHalCryptoSlotHeaderSize;
            if (crypto_command_is_plain_secret(header.type, header.flags, header.id)) {
                for (std::uint32_t i = data; i < data + header.size && i <= last; i++) hidden[i] = true;
            }
            at = data + header.size;
        }
    }
}

// Reads the whole storage range into RAM while holding the storage lock, then prints it block by
// block after unlocking, passing the secret marks to crypto_command_print_rows. A read failure
// stops reading and prints no rows. The copy is zeroed before it is freed either way.
void crypto_dump(VornString* args) {
    if (!no_more(args)) return usage_and_fail(kUsageDump);
    constexpr std::uint32_t kSize = kVornHalCryptoStorageLast - kVornHalCryptoStorageFirst + 1;
    auto* area = static_cast<std::uint8_t*>(std::calloc(1, kSize));
    auto* hidden = static_cast<bool*>(std::calloc(kSize, sizeof(bool)));
    bool ok = true;
    vorn_hal_crypto_storage_lock();
    for (std::uint32_t block = 0; ok && block < kSize; block += kDumpBlock) {
        const sl_status_t status =
            sl_si91x_command_to_read_common_flash(kVornHalCryptoStorageFirst + block, kDumpBlock, area + block);
        if (status != SL_STATUS_OK) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", static_cast<unsigned long>(status));
            ok = false;
        }
    }
    vorn_hal_crypto_storage_unlock();
    if (ok) {
        mark_secrets(area, hidden);
        for (std::uint32_t block = 0; block < kSize; block += kDumpBlock) {
            printf("Read data from NWP flash address:: 0x%08lx\r\n",
                   static_cast<unsigned long>(kVornHalCryptoStorageFirst + block));
            crypto_command_print_rows(area + block, kDumpBlock, block, hidden + block);
        }
    }
    clear(area, kSize);
    std::free(area);
    std::free(hidden);
    crypto_command_ret(ok);
}

// Arguments: a partition, a type from 0 to 15, a hex id and nothing more. The header fields are
// printed for a key that is found, and the status line from crypto_command_show_status follows
// whether or not the read succeeded.
void crypto_read(VornString* args) {
    VornHalCryptoPartition partition{};
    std::uint32_t type = 0, id = 0;
    if (!partition_or_fail(read_partition(args, &partition), kUsageRead)) return;
    if (!read_type(args, &type) || !read_hex(args, &id) || !no_more(args)) return usage_and_fail(kUsageRead);
    VornHalCryptoKey* key = nullptr;
    VornHalCryptoKeySlot slot{};
    const VornHalCryptoStatus status =
        vorn_hal_crypto_storage_read_ex(&key, &slot, partition, static_cast<VornHalCryptoKeyType>(type), id);
    if (status == VornHalCryptoStatusOk) {
        const VornHalCryptoKeyHeader& h = slot.header;
        printf("partition: %d\r\n", static_cast<int>(partition));
        printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(h.magic_number));
        printf("key_reserved: 0x%04X\r\n", static_cast<unsigned>(h.reserved));
        printf("key_size: %d\r\n", static_cast<int>(h.size));
        printf("key_type: %ld\r\n", static_cast<long>(h.type));
        printf("key_type_name: %s\r\n", crypto_command_key_type_enum_name(h.type));
        printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(h.flags));
        printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(h.id));
        printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(h.reserved1));
        printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(h.crc32));
        // Plain secrets stay on the chip: the shell learns their size only.
        if (crypto_command_is_plain_secret(h.type, h.flags, h.id)) {
            printf("key_data: not shown (secret, %d bytes)\r\n", static_cast<int>(h.size));
        } else {
            printf("key_data:\r\n");
            crypto_command_print_rows(key->data, key->length, 0);
        }
        vorn_hal_crypto_key_free(key);
    }
    crypto_command_show_status(partition, type, id, "read", status);
}

// Wraps `*key` in place when asked; prints the outcome. False when it failed.
enum class WrapResult { Done, Unavailable, Failed };

// On Done the unwrapped key is freed and replaced. On Unavailable or Failed, *key is unchanged and
// still the caller's to free. status_out may be null.
WrapResult wrap_in_place(VornHalCryptoKey** key, VornHalCryptoStatus* status_out) {
    VornHalCryptoKey* wrapped = nullptr;
    const VornHalCryptoStatus status = vorn_hal_crypto_wrap_key(*key, &wrapped);
    if (status_out != nullptr) *status_out = status;
    if (status == VornHalCryptoStatusUnavailable) return WrapResult::Unavailable;
    if (status != VornHalCryptoStatusOk) return WrapResult::Failed;
    vorn_hal_crypto_key_free(*key);
    *key = wrapped;
    return WrapResult::Done;
}

// Arguments: a partition, a type, a hex id, a wrap of 0 or 1 (read as hex, so "0x1" passes too), a
// decimal size from 1 to kVornHalCryptoKeyMaxLength, then the key bytes in hex. The raw bytes are
// zeroed and freed before any error is reported, so after that point `key` is the only thing left
// to free.
void crypto_write(VornString* args) {
    VornHalCryptoPartition partition{};
    std::uint32_t type = 0, id = 0, wrap = 0;
    std::int32_t size = 0;
    if (!partition_or_fail(read_partition(args, &partition), kUsageWrite)) return;
    if (!read_type(args, &type) || !read_hex(args, &id) || !read_hex(args, &wrap) || wrap > 1 ||
        !read_decimal(args, &size))
        return usage_and_fail(kUsageWrite);
    if (size <= 0 || size > kVornHalCryptoKeyMaxLength) {
        printf("Invalid data length\r\n");
        crypto_command_ret(false);
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(std::calloc(1, static_cast<std::size_t>(size)));
    const bool parsed = args_read_hex_bytes(args, bytes, static_cast<std::size_t>(size)) &&
                        args_get_first_word_length(args) == vorn_string_size(args);
    VornHalCryptoKey* key = nullptr;
    const VornHalCryptoStatus made =
        parsed ? vorn_hal_crypto_key_init_raw(&key, static_cast<VornHalCryptoKeyType>(type), bytes,
                                              static_cast<std::size_t>(size))
               : VornHalCryptoStatusInvalidParameter;
    clear(bytes, static_cast<std::size_t>(size));
    std::free(bytes);
    if (!parsed) return usage_and_fail(kUsageWrite);
    // A failure of vorn_hal_crypto_key_init_raw is reported as a length that does not suit the
    // chosen type.
    if (made != VornHalCryptoStatusOk) {
        printf("Invalid data length for selected key type\r\n");
        crypto_command_ret(false);
        return;
    }
    if (wrap) {
        printf("Wrapping the key\r\n");
        VornHalCryptoStatus status = VornHalCryptoStatusOk;
        const WrapResult result = wrap_in_place(&key, &status);
        if (result != WrapResult::Done) {
            if (result == WrapResult::Unavailable)
                printf("Key wrapping is unavailable on this device\r\n");
            else
                printf("Wrapping failed: %d\r\n", static_cast<int>(status));
            vorn_hal_crypto_key_free(key);
            crypto_command_ret(false);
            return;
        }
    }
    // The key is freed whether the write worked or not.
    const VornHalCryptoStatus status = vorn_hal_crypto_storage_write_ex(key, partition, id, nullptr);
    vorn_hal_crypto_key_free(key);
    crypto_command_show_status(partition, type, id, "write", status);
}

// Relies on the enum order: every type up to EcdsaPriv256 can be generated.
bool is_generatable(std::uint32_t type) {
    return type <= VornHalCryptoKeyTypeEcdsaPriv256;
}

bool is_ecdsa_private(std::uint32_t type) {
    return type == VornHalCryptoKeyTypeEcdsaPriv224 || type == VornHalCryptoKeyTypeEcdsaPriv256;
}

// Generates a key of a type from 0 to EcdsaPriv256, plus its public key for the ECDSA private
// types. Deriving the public key and wrapping both happen before any write. The public key is
// stored first, and the private key only if that write succeeded, both under the same id.
void crypto_gen(VornString* args) {
    VornHalCryptoPartition partition{};
    std::uint32_t type = 0, id = 0, wrap = 0;
    if (!partition_or_fail(read_partition(args, &partition), kUsageGen)) return;
    std::int32_t raw_type = 0;
    if (!read_decimal(args, &raw_type) || !read_hex(args, &id) || !read_hex(args, &wrap) || !no_more(args))
        return usage_and_fail(kUsageGen);
    type = static_cast<std::uint32_t>(raw_type);
    if (raw_type < 0 || !is_generatable(type)) {
        printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(raw_type));
        crypto_command_ret(false);
        return;
    }
    VornHalCryptoKey* key = nullptr;
    VornHalCryptoKey* pub = nullptr;
    VornHalCryptoStatus status = vorn_hal_crypto_gen_random_key(&key, static_cast<VornHalCryptoKeyType>(type));
    if (status != VornHalCryptoStatusOk) {
        printf("Error: Failed to generate random buffer:: %d\r\n", static_cast<int>(status));
        crypto_command_ret(false);
        return;
    }
    // Everything that can fail runs before the first record is written.
    if (is_ecdsa_private(type) && vorn_hal_crypto_gen_asymmetric_pub_key(key, &pub) != VornHalCryptoStatusOk) {
        printf("Error: Failed to generate public key\r\n");
        vorn_hal_crypto_key_free(key);
        crypto_command_ret(false);
        return;
    }
    // Any non-zero wrap word wraps here, whereas write accepts only 0 or 1.
    if (wrap != 0) {
        const WrapResult result = wrap_in_place(&key, nullptr);
        if (result != WrapResult::Done) {
            printf(result == WrapResult::Unavailable ? "Error: Key wrapping is unsupported\r\n"
                                                     : "Error: Key wrapping failed\r\n");
            vorn_hal_crypto_key_free(key);
            if (pub != nullptr) vorn_hal_crypto_key_free(pub);
            crypto_command_ret(false);
            return;
        }
    }
    if (pub != nullptr) {
        status = vorn_hal_crypto_storage_write_ex(pub, partition, id, nullptr);
        // The type is read before the free, so the status line can still name it.
        const std::uint32_t pub_type = pub->type;
        vorn_hal_crypto_key_free(pub);
        if (status != VornHalCryptoStatusOk) {
            printf("Error: Failed to write public key\r\n");
            vorn_hal_crypto_key_free(key);
            crypto_command_show_status(partition, pub_type, id, "write pub key", status);
            return;
        }
        printf("Generated public key successfully\r\n");
    }
    status = vorn_hal_crypto_storage_write_ex(key, partition, id, nullptr);
    vorn_hal_crypto_key_free(key);
    printf(status == VornHalCryptoStatusOk ? "Generated private key successfully\r\n"
                                           : "Error: Failed to write private key\r\n");
    crypto_command_show_status(partition, type, id, "write private key", status);
}

// Always builds an ECDSA P-256 set: a private key, its public key and a DER CSR over `subject`,
// after which the private key is wrapped. Everything after the reserved word, spaces included, is
// taken as the subject. The records are written as public key, then CSR, then private key, each
// only after the one before it succeeded.
void crypto_gen_csr(VornString* args) {
    VornHalCryptoPartition partition{};
    std::uint32_t id = 0, reserved = 0;
    if (!partition_or_fail(read_partition(args, &partition), kUsageGenCsr)) return;
    if (!read_hex(args, &id) || !read_hex(args, &reserved)) return usage_and_fail(kUsageGenCsr);
    const char* subject = vorn_string_get_cstr(args);
    if (vorn_string_empty(args)) {
        printf("Warning: Subject name is required for CSR generation\r\n");
        printf("Using default subject name: %s\r\n", kDefaultSubject);
        subject = kDefaultSubject;
    }
    VornHalCryptoKey* key = nullptr;
    VornHalCryptoKey* pub = nullptr;
    VornHalCryptoKey* csr = nullptr;
    bool ok = false;
    // Every step that can fail runs before the first record is appended.
    VornHalCryptoStatus status = vorn_hal_crypto_gen_random_key(&key, VornHalCryptoKeyTypeEcdsaPriv256);
    if (status != VornHalCryptoStatusOk) {
        printf("Error: Failed to generate random key: %d\r\n", static_cast<int>(status));
    } else if (vorn_hal_crypto_gen_asymmetric_pub_key(key, &pub) != VornHalCryptoStatusOk) {
        printf("Error: Failed to generate public key\r\n");
    } else if (vorn_hal_crypto_gen_csr_der_ecdsa256(key, subject, &csr) != VornHalCryptoStatusOk) {
        printf("Error: Failed to generate CSR\r\n");
    } else {
        // The private key is stored plain only on a chip that cannot wrap at all.
        VornHalCryptoStatus wrap_status = VornHalCryptoStatusOk;
        // Unavailable still counts as success, and the private key is stored unwrapped; only
        // Failed aborts, before anything is written.
        const WrapResult wrapped = wrap_in_place(&key, &wrap_status);
        if (wrapped == WrapResult::Unavailable) printf("Key wrapping is unsupported\r\n");
        if (wrapped == WrapResult::Failed) {
            printf("Error wrapping key: %d\r\n", static_cast<int>(wrap_status));
        } else {
            ok = true;
        }
    }
    if (!ok) {
        // On failure any of the three may still be null, and only those that were set are freed.
        for (VornHalCryptoKey* k : {key, pub, csr})
            if (k != nullptr) vorn_hal_crypto_key_free(k);
        crypto_command_ret(false);
        return;
    }
    status = vorn_hal_crypto_storage_write_ex(pub, partition, id, nullptr);
    if (status != VornHalCryptoStatusOk) {
        printf("Error: Failed to save public key\r\n");
        crypto_command_show_status(partition, VornHalCryptoKeyTypeEcdsaPub256, id, "write pub key", status);
    } else {
        printf("Generated public key successfully\r\n");
        status = vorn_hal_crypto_storage_write_ex(csr, partition, id, nullptr);
        if (status != VornHalCryptoStatusOk) {
            crypto_command_show_status(partition, VornHalCryptoKeyTypeCsrDerEcdsa256, id, "write CSR", status);
        } else {
            printf("Generated CSR successfully\r\n");
            status = vorn_hal_crypto_storage_write_ex(key, partition, id, nullptr);
            if (status == VornHalCryptoStatusOk) printf("Generated private key successfully\r\n");
            crypto_command_show_status(partition, VornHalCryptoKeyTypeEcdsaPriv256, id, "write private key", status);
        }
    }
    // On this path all three are set, so each one is freed.
    for (VornHalCryptoKey* k : {key, pub, csr}) vorn_hal_crypto_key_free(k);
}

// Lists every readable record of one partition. StorageFull and NotFound both end the walk as a
// success, and a CRC error skips that record and goes on. Any other status is printed and reported
// as a failure.
void crypto_list(VornString* args) {
    VornHalCryptoPartition partition{};
    if (!partition_or_fail(read_partition(args, &partition), kUsageList)) return;
    if (!no_more(args)) return usage_and_fail(kUsageList);
    // The header ends its line: with a bare carriage return the first record overwrote it.
    printf("\t<part>\t<type>\t<id>\r\n");
    VornHalCryptoKeyIter iter{};
    vorn_hal_crypto_key_iter_init(&iter, partition);
    for (;;) {
        VornHalCryptoKey* key = nullptr;
        VornHalCryptoKeySlot slot{};
        const VornHalCryptoStatus status = vorn_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
        if (status == VornHalCryptoStatusOk) {
            printf("key:\t%d\t%d\t0x%08lX\r\n", static_cast<int>(partition), static_cast<int>(slot.header.type),
                   static_cast<unsigned long>(slot.header.id));
            vorn_hal_crypto_key_free(key);
            continue;
        }
        if (status == VornHalCryptoStatusErrorCrc) continue;  // a damaged record hides nothing after it
        if (status == VornHalCryptoStatusStorageFull || status == VornHalCryptoStatusNotFound) {
            crypto_command_ret(true);
        } else {
            printf("%s\r\n", crypto_command_status_text(status));
            crypto_command_ret(false);
        }
        return;
    }
}

struct SubCommand {
    const char* name;
    void (*run)(VornString* args);
};

// Matched by exact name; the search keeps the last match, and the names here are all distinct.
constexpr SubCommand kSubCommands[] = {
    {"protect", crypto_protect}, {"wipe", crypto_wipe}, {"dump", crypto_dump},       {"read", crypto_read},
    {"write", crypto_write},     {"gen", crypto_gen},   {"gen_csr", crypto_gen_csr}, {"list", crypto_list},
};

}  // namespace

// Reads the first word as the sub-command; a missing or unknown word prints the command's usage.
// The record stays open until the sub-command returns.
void crypto_command(PipeSide* pipe, VornString* args, void* context) {
    // The key store lives in the network processor's flash, which answers once it is up.
    vorn_record_open(kWifiRecord);
    VornString* word = vorn_string_alloc();
    const SubCommand* found = nullptr;
    if (args_read_string_and_trim(args, word)) {
        for (const SubCommand& sub : kSubCommands)
            if (vorn_string_equal_str(word, sub.name)) found = &sub;
    }
    vorn_string_free(word);
    if (found != nullptr)
        found->run(args);
    else
        crypto_command_print_usage();
    vorn_record_close(kWifiRecord);
}
