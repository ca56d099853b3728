// A command's fields read in one pass: each context-tagged member by its tag (integers,
// booleans, strings, byte strings, null), and the integers of an array member. Servers
// then check what each command needs; the views point into the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "matter/matter_tlv.h"

struct MatterCommandFields {
    // Chosen: the widest command of this node has 6 fields; the one array (GetGroupMembership's
    // group list) names twice the groups a fabric may have.
    static constexpr std::size_t kCount = 8;
    static constexpr std::size_t kListCapacity = 8;

    bool present[kCount] = {};
    bool null[kCount] = {};
    std::uint64_t number[kCount] = {};
    bool flag[kCount] = {};
    std::string_view text[kCount];
    std::span<const std::uint8_t> bytes[kCount];
    std::uint64_t list[kListCapacity] = {};
    std::size_t list_count = 0;
    bool list_overflow = false;
};

// Reads the structure `reader` is on. The members of a nested structure count as the
// command's own (KeySetWrite carries its key set as one). False when it is not a structure,
// is malformed, or holds a member of another type (a signed integer, a float, a list).
bool matter_command_fields_read(MatterTlvReader& reader, MatterCommandFields& fields);
