// Keys and identifiers derived from a fabric's root: the compressed fabric id (the fabric's
// name in DNS-SD and in key derivation), the operational group key from the IPK epoch key,
// and the CASE destination id an initiator uses to name the fabric and node it wants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter/matter_p256.h"

inline constexpr std::size_t kMatterCompressedFabricIdLength = 8;
inline constexpr std::size_t kMatterIpkLength = 16;
inline constexpr std::size_t kMatterDestinationIdLength = 32;
inline constexpr std::size_t kMatterCaseRandomLength = 32;

bool matter_compressed_fabric_id(const std::uint8_t root_public_key[kMatterP256PublicKeyLength],
                                 std::uint64_t fabric_id,
                                 std::uint8_t compressed_fabric_id[kMatterCompressedFabricIdLength]);
bool matter_ipk_operational_key(const std::uint8_t epoch_key[kMatterIpkLength],
                                const std::uint8_t compressed_fabric_id[kMatterCompressedFabricIdLength],
                                std::uint8_t operational_key[kMatterIpkLength]);
bool matter_case_destination_id(const std::uint8_t ipk_operational_key[kMatterIpkLength],
                                const std::uint8_t initiator_random[kMatterCaseRandomLength],
                                const std::uint8_t root_public_key[kMatterP256PublicKeyLength],
                                std::uint64_t fabric_id, std::uint64_t node_id,
                                std::uint8_t destination_id[kMatterDestinationIdLength]);
