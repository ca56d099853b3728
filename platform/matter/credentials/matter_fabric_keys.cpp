/*
 * Derives fabric-scoped values from a root public key, fabric id, node id and IPK epoch key. The
 * compressed fabric id and the operational IPK come from HKDF-SHA256, and the CASE destination id
 * comes from HMAC-SHA256. The fabric table uses these functions to fill each fabric's derived
 * fields and to match incoming destination ids.
 */
#include "matter/matter_fabric_keys.h"

#include <cstring>

#include "matter/matter_crypto.h"

namespace {

// HKDF info labels. Only their characters are used, since the lengths below subtract the
// terminating NUL.
constexpr char kCompressedFabricInfo[] = "CompressedFabric";
constexpr char kGroupKeyInfo[] = "GroupKey v1.0";

const std::uint8_t* text(const char* s) {
    return reinterpret_cast<const std::uint8_t*>(s);
}

}  // namespace

bool matter_compressed_fabric_id(const std::uint8_t root_public_key[kMatterP256PublicKeyLength],
                                 std::uint64_t fabric_id,
                                 std::uint8_t compressed_fabric_id[kMatterCompressedFabricIdLength]) {
    // The salt is fabric_id as 8 big-endian bytes: 0x1122334455667788 gives 11 22 33 44 55 66 77
    // 88.
    std::uint8_t salt[8];
    for (int i = 0; i < 8; i++)
        salt[i] = static_cast<std::uint8_t>(fabric_id >> (8 * (7 - i)));  // big-endian
    // The key without its 0x04 prefix.
    return matter_hkdf_sha256(salt, sizeof salt, root_public_key + 1, kMatterP256PublicKeyLength - 1,
                              text(kCompressedFabricInfo), sizeof kCompressedFabricInfo - 1,
                              compressed_fabric_id, kMatterCompressedFabricIdLength);
}

// HKDF with the compressed fabric id as salt and the epoch key as input keying material. The same
// epoch key therefore yields different operational keys on different fabrics.
bool matter_ipk_operational_key(const std::uint8_t epoch_key[kMatterIpkLength],
                                const std::uint8_t compressed_fabric_id[kMatterCompressedFabricIdLength],
                                std::uint8_t operational_key[kMatterIpkLength]) {
    return matter_hkdf_sha256(compressed_fabric_id, kMatterCompressedFabricIdLength, epoch_key,
                              kMatterIpkLength, text(kGroupKeyInfo), sizeof kGroupKeyInfo - 1,
                              operational_key, kMatterIpkLength);
}

bool matter_case_destination_id(const std::uint8_t ipk_operational_key[kMatterIpkLength],
                                const std::uint8_t initiator_random[kMatterCaseRandomLength],
                                const std::uint8_t root_public_key[kMatterP256PublicKeyLength],
                                std::uint64_t fabric_id, std::uint64_t node_id,
                                std::uint8_t destination_id[kMatterDestinationIdLength]) {
    // The message is laid out as the initiator random, then the full root public key including its
    // prefix byte, then fabric id and node id as 8 little-endian bytes each. The array size is
    // exactly the sum of these four parts.
    std::uint8_t message[kMatterCaseRandomLength + kMatterP256PublicKeyLength + 16];
    std::uint8_t* p = message;
    std::memcpy(p, initiator_random, kMatterCaseRandomLength);
    p += kMatterCaseRandomLength;
    std::memcpy(p, root_public_key, kMatterP256PublicKeyLength);
    p += kMatterP256PublicKeyLength;
    // Little-endian here, unlike the salt of the compressed fabric id: fabric_id 1 gives 01 00 00
    // 00 00 00 00 00.
    for (int i = 0; i < 8; i++) *p++ = static_cast<std::uint8_t>(fabric_id >> (8 * i));  // little-endian
    for (int i = 0; i < 8; i++) *p++ = static_cast<std::uint8_t>(node_id >> (8 * i));
    return matter_hmac_sha256(ipk_operational_key, kMatterIpkLength, message, sizeof message, destination_id);
}
