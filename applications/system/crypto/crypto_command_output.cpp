/*
 * Formats everything the crypto shell command prints and decides which stored records count as
 * plain secrets, so callers can mask them. Each print goes to stdout through printf with "\r\n"
 * line ends. The status-line printer writes its own RET line, so a caller that uses it needs no
 * separate crypto_command_ret. The row printer and the secret test work together: a caller builds
 * a per-byte `hidden` mask from crypto_command_is_plain_secret and passes it to the row printer.
 */
#include "crypto_command_output.h"

#include <cstdio>

namespace {

// Printed one entry per line. The last entry, with its trailing period, is the line the shell test
// waits for as the end of the usage block, because the full usage has no RET line.
constexpr const char* kUsageLines[] = {
    "Usage:",
    "crypto <cmd> <args>",
    "Cmd list:",
    "\tcrypto protect <readonly: 0 or 1> Set or clear crypto storage read-only mode.",
    "\tcrypto wipe <partition> Clear crypto storage.",
    "\tcrypto dump Dump crypto storage.",
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.",
    "\tcrypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in Byte> Write key to NWP flash",
    "\tcrypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash",
    "\tcrypto gen_csr <partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash",
    "\tcrypto list <partition> List keys from NWP flash",
    "\t\t<partition> 0-partition_main, 1-partition_user.",
};

// Indexed directly by the numeric key type, so the order must match the enum values: 0 gives
// Aes128 and 10 gives EcdsaPub256. There are 16 entries, so type 16 and above fall outside the
// table.
constexpr const char* kTypeEnumNames[] = {
    "VornHalCryptoKeyTypeAes128",          "VornHalCryptoKeyTypeAes192",
    "VornHalCryptoKeyTypeAes256",          "VornHalCryptoKeyTypeHmacSha1",
    "VornHalCryptoKeyTypeHmacSha256",      "VornHalCryptoKeyTypeHmacSha384",
    "VornHalCryptoKeyTypeHmacSha512",      "VornHalCryptoKeyTypeEcdsaPriv224",
    "VornHalCryptoKeyTypeEcdsaPriv256",    "VornHalCryptoKeyTypeEcdsaPub224",
    "VornHalCryptoKeyTypeEcdsaPub256",     "VornHalCryptoKeyTypeCsrDerEcdsa256",
    "VornHalCryptoKeyTypeCrtDerEcdsa256",  "VornHalCryptoKeyTypeMatterAttestation",
    "VornHalCryptoKeyTypeMatterSetup",     "VornHalCryptoKeyTypeMatterDeviceInfo",
};

// Offsets advance by 0x20 per row. A 65-byte public key prints under 00000000, 00000020 and
// 00000040.
constexpr std::size_t kRowBytes = 32;

// Records of these kinds whose ids hold a private key or the setup passcode.
constexpr std::uint32_t kMatterAttestationPrivateKeyId = 0;
constexpr std::uint32_t kMatterSetupPasscodeId = 4;

}  // namespace

// Any status value not listed here, including future ones, maps to "Unknown error" rather than an
// empty string.
const char* crypto_command_status_text(VornHalCryptoStatus status) {
    switch (status) {
        case VornHalCryptoStatusOk:
            return "Success";
        case VornHalCryptoStatusFail:
            return "Fail";
        case VornHalCryptoStatusFailWrite:
            return "Write error";
        case VornHalCryptoStatusStorageFull:
            return "Storage full";
        case VornHalCryptoStatusDuplicate:
            return "Duplicate key";
        case VornHalCryptoStatusNotFound:
            return "Key not found";
        case VornHalCryptoStatusErrorCrc:
            return "CRC error";
        case VornHalCryptoStatusErrorAccess:
            return "Access denied";
        default:
            return "Unknown error";
    }
}

// Follows the test-station convention: success prints 0 and failure prints 1.
void crypto_command_ret(bool ok) {
    printf("RET: %d\r\n", ok ? 0 : 1);
}

// Partition and type print in decimal and the id in unpadded uppercase hex. For example, partition
// 1, type 4, id 0x1a prints "Key 1:4:1A". The RET line goes out in the same printf, so the two
// lines cannot be split by other output.
void crypto_command_show_status(VornHalCryptoPartition partition, std::uint32_t type, std::uint32_t id,
                                const char* operation, VornHalCryptoStatus status) {
    if (status == VornHalCryptoStatusOk) {
        printf("Key %d:%d:%lX %s SUCCESS\r\nRET: 0\r\n", static_cast<int>(partition), static_cast<int>(type),
               static_cast<unsigned long>(id), operation);
    } else {
        printf("Key %d:%d:%lX %s ERROR: %s\r\nRET: 1\r\n", static_cast<int>(partition), static_cast<int>(type),
               static_cast<unsigned long>(id), operation, crypto_command_status_text(status));
    }
}

void crypto_command_print_usage(void) {
    for (const char* line : kUsageLines) printf("%s\r\n", line);
}

void crypto_command_print_partition_usage(void) {
    printf("<partition> 0-partition_main, 1-partition_user\r\n");
}

// `hidden` is indexed by the same positions as `data` (0 to size-1), not by the printed offset, so
// it must have at least `size` entries. `first_offset` only changes the row labels. Size 0 prints
// nothing, and the last row may be shorter than 32 bytes.
void crypto_command_print_rows(const std::uint8_t* data, std::size_t size, std::uint32_t first_offset,
                               const bool* hidden) {
    for (std::size_t row = 0; row < size; row += kRowBytes) {
        printf("%08lx: ", static_cast<unsigned long>(first_offset + row));
        for (std::size_t i = row; i < size && i < row + kRowBytes; i++) {
            if (hidden != nullptr && hidden[i])
                printf("** ");
            else
                printf("%02x ", data[i]);
        }
        printf("\r\n");
    }
}

// Falls back to "Unknown type" for any value at or past the table length instead of reading out of
// bounds.
const char* crypto_command_key_type_enum_name(std::uint32_t type) {
    return type < sizeof kTypeEnumNames / sizeof kTypeEnumNames[0] ? kTypeEnumNames[type] : "Unknown type";
}

// A wrapped record never counts, whatever its type. Symmetric keys, HMAC keys and ECDSA private
// keys always count. The two Matter types count only for the ids named above. Public keys, CSRs,
// certificates and device info never count.
bool crypto_command_is_plain_secret(std::uint32_t type, std::uint32_t flags, std::uint32_t id) {
    if ((flags & VornHalCryptoKeyFlagWrap) != 0) return false;
    switch (type) {
        case VornHalCryptoKeyTypeAes128:
        case VornHalCryptoKeyTypeAes192:
        case VornHalCryptoKeyTypeAes256:
        case VornHalCryptoKeyTypeHmacSha1:
        case VornHalCryptoKeyTypeHmacSha256:
        case VornHalCryptoKeyTypeHmacSha384:
        case VornHalCryptoKeyTypeHmacSha512:
        case VornHalCryptoKeyTypeEcdsaPriv224:
        case VornHalCryptoKeyTypeEcdsaPriv256:
            return true;
        case VornHalCryptoKeyTypeMatterAttestation:
            return id == kMatterAttestationPrivateKeyId;
        case VornHalCryptoKeyTypeMatterSetup:
            return id == kMatterSetupPasscodeId;
        default:
            return false;
    }
}
