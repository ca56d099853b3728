/*
 * Holds the values of data-model attributes that are neither external nor global in the byte pool
 * m_pool, one slot per attribute at attribute.storage. init seeds the pool from
 * kMatterAttributeDefaults, then overlays persisted values from storage and gives each cluster
 * instance a random starting data version. A string slot is a length byte followed by its bytes; a
 * scalar slot is an optional null-flag byte followed by attribute.size little-endian bytes. All
 * writes, whether decoded from TLV or made through the typed setters, pass through store. Only a
 * real change makes store persist the slot, bump the data version and notify the listeners.
 */
#include "matter/matter_attribute_store.h"

#include <cstdio>
#include <cstring>

namespace {

// External and global attributes have no pool slot, so find rejects them and every accessor
// answers UnsupportedAttribute for them.
bool is_store_held(const MatterAttributeMetadata& a) {
    return !a.has(MatterAttributeFlagExternal) && !a.has(MatterAttributeFlagGlobal);
}

// String and octet slots start with a length byte and never get a separate null-flag byte.
bool is_string(const MatterAttributeMetadata& a) {
    return a.type == MatterAttributeTypeString || a.type == MatterAttributeTypeOctets;
}

// Hex fields: endpoint 1, cluster 6, attribute 0 give "g/a/1/6/0"; snprintf truncates rather than
// overrun the 32-byte key.
void storage_key(char (&key)[32], const MatterAttributePath& path) {
    std::snprintf(key, sizeof key, "g/a/%x/%lx/%lx", path.endpoint, static_cast<unsigned long>(path.cluster),
                  static_cast<unsigned long>(path.attribute));
}

// Walks from the most significant byte down: bytes {0x34, 0x12} with width 2 give 0x1234.
std::uint64_t load_le(const std::uint8_t* bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// Writes only the low width bytes; any higher bits of value are dropped.
void store_le(std::uint8_t* bytes, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; i++) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Assumes value has no bits above width. Example: width 2, value 0xFFFE gives sign 0x8000; (0xFFFE
// ^ 0x8000) - 0x8000 = 0x7FFE - 0x8000 = -2.
std::int64_t sign_extend(std::uint64_t value, std::size_t width) {
    if (width == 8) return static_cast<std::int64_t>(value);
    const std::uint64_t sign = 1ull << (8 * width - 1);
    return static_cast<std::int64_t>((value ^ sign) - sign);
}

}  // namespace

void MatterAttributeStore::init(MatterPersistentStorage* storage, MatterRandomSource& random) {
    m_storage = storage;
    // Defaults are copied first, so stored values overlay them and anything not read from storage
    // keeps its default.
    std::memcpy(m_pool, kMatterAttributeDefaults, kMatterAttributePoolSize);
    for (std::uint32_t& version : m_versions) {
        std::uint8_t bytes[4] = {};
        // A failed random fill starts that instance's data version at 0.
        version = random.fill(bytes) == MatterErrorOk ? static_cast<std::uint32_t>(load_le(bytes, 4)) : 0;
    }
    // Without storage the pool keeps its defaults, and persist later does nothing.
    if (storage == nullptr) return;
    for (std::size_t e = 0; e < kMatterEndpointCount; e++) {
        const MatterEndpointMetadata& endpoint = kMatterEndpoints[e];
        for (std::uint8_t c = 0; c < endpoint.cluster_count; c++) {
            const MatterClusterMetadata& cluster = *endpoint.clusters[c];
            for (std::uint8_t a = 0; a < cluster.attribute_count; a++) {
                const MatterAttributeMetadata& attribute = cluster.attributes[a];
                if (!attribute.has(MatterAttributeFlagPersisted) || !is_store_held(attribute)) continue;
                char key[32];
                storage_key(key, {endpoint.id, cluster.id, attribute.id});
                std::uint8_t value[256];
                std::size_t size = 0;
                // A stored value of another size belongs to another layout: keep the default.
                if (storage->read(key, {value, sizeof value}, size) == MatterErrorOk &&
                    size == attribute.storage_size)
                    std::memcpy(m_pool + attribute.storage, value, size);
            }
        }
    }
}

// Stops at the first slot that is empty or already holds this listener; when every slot holds
// another listener it returns NoMemory.
MatterError MatterAttributeStore::add_listener(MatterAttributeChangeListener* listener) {
    for (auto*& slot : m_listeners) {
        if (slot == nullptr || slot == listener) {
            slot = listener;
            return MatterErrorOk;
        }
    }
    return MatterErrorNoMemory;
}

void MatterAttributeStore::remove_listener(MatterAttributeChangeListener* listener) {
    // Clears every slot holding the listener, not just the first.
    for (auto*& slot : m_listeners)
        if (slot == listener) slot = nullptr;
}

std::uint32_t MatterAttributeStore::data_version(std::uint16_t endpoint, std::uint32_t cluster) const {
    const int instance = matter_data_model_instance(endpoint, cluster);
    // An endpoint and cluster pair outside the data model reads as version 0.
    return instance < 0 ? 0 : m_versions[instance];
}

void MatterAttributeStore::mark_changed(const MatterAttributePath& path) {
    const int instance = matter_data_model_instance(path.endpoint, path.cluster);
    if (instance < 0) return;
    // The version is unsigned, so it wraps to 0 after 0xFFFFFFFF.
    m_versions[instance]++;
    // Listeners run synchronously after the pool update and the version bump, so reading the path
    // back from the store returns the new value.
    for (MatterAttributeChangeListener* listener : m_listeners)
        if (listener != nullptr) listener->on_attribute_changed(path);
}

// Returns null when the endpoint, cluster or attribute is missing, or when the attribute is not
// held in the pool.
const MatterAttributeMetadata* MatterAttributeStore::find(const MatterAttributePath& path) const {
    const MatterEndpointMetadata* endpoint = matter_data_model_find_endpoint(path.endpoint);
    const MatterClusterMetadata* cluster =
        endpoint != nullptr ? endpoint->find_cluster(path.cluster) : nullptr;
    const MatterAttributeMetadata* attribute =
        cluster != nullptr ? cluster->find_attribute(path.attribute) : nullptr;
    return attribute != nullptr && is_store_held(*attribute) ? attribute : nullptr;
}

MatterError MatterAttributeStore::encode(const MatterAttributeMetadata& attribute, MatterTlvWriter& writer,
                                         MatterTlvTag tag) const {
    const std::uint8_t* bytes = m_pool + attribute.storage;
    if (is_string(attribute)) {
        // The string length comes from the slot's first byte, so it is at most 255.
        const std::size_t length = bytes[0];
        if (attribute.type == MatterAttributeTypeString)
            return writer.put_string(tag, {reinterpret_cast<const char*>(bytes + 1), length});
        return writer.put_bytes(tag, {bytes + 1, length});
    }
    if (attribute.has(MatterAttributeFlagNullable)) {
        // A nonzero flag byte encodes null; otherwise the flag byte is skipped before the value is
        // read.
        if (bytes[0] != 0) return writer.put_null(tag);
        bytes++;
    }
    switch (attribute.type) {
        case MatterAttributeTypeBool:
            return writer.put_boolean(tag, bytes[0] != 0);
        case MatterAttributeTypeUnsigned:
            return writer.put_unsigned(tag, load_le(bytes, attribute.size));
        case MatterAttributeTypeSigned:
            return writer.put_signed(tag, sign_extend(load_le(bytes, attribute.size), attribute.size));
        default:
            return MatterErrorInvalidArgument;
    }
}

MatterImStatus MatterAttributeStore::decode_and_write(const MatterAttributePath& path,
                                                      const MatterAttributeMetadata& attribute,
                                                      MatterTlvReader& reader) {
    // Zeroing the buffer means bytes past a string's end, and the value bytes of a null, are
    // stored as zeros, which keeps the memcmp in store stable.
    std::uint8_t value[256] = {};
    const std::size_t size = attribute.storage_size;
    const bool nullable = attribute.has(MatterAttributeFlagNullable);
    // Null sets only the flag byte; for a nullable string that byte is the length slot.
    if (reader.is_null()) {
        if (!nullable) return MatterImStatusConstraintError;
        value[0] = 1;
        return store(path, attribute, value, size);
    }
    // Scalars of a nullable attribute are written after the flag byte, which stays 0 for not null.
    std::uint8_t* out = nullable && !is_string(attribute) ? value + 1 : value;
    switch (attribute.type) {
        case MatterAttributeTypeBool: {
            bool b = false;
            if (reader.get(b) != MatterErrorOk) return MatterImStatusInvalidDataType;
            out[0] = b ? 1 : 0;
            break;
        }
        case MatterAttributeTypeUnsigned: {
            std::uint64_t v = 0;
            if (reader.type() != MatterTlvTypeUnsignedInteger || reader.get(v) != MatterErrorOk)
                return MatterImStatusInvalidDataType;
            // Width check example: size 1 and v = 256 give 256 >> 8 = 1, so the write is rejected.
            if (attribute.size < 8 && v >> (8 * attribute.size) != 0) return MatterImStatusConstraintError;
            // max is compared as unsigned and min as signed; with min 1 and max 100, v = 0 and v =
            // 101 both fail.
            if (attribute.has(MatterAttributeFlagRangeChecked) &&
                (v > static_cast<std::uint64_t>(attribute.max) ||
                 static_cast<std::int64_t>(v) < attribute.min))
                return MatterImStatusConstraintError;
            store_le(out, v, attribute.size);
            break;
        }
        case MatterAttributeTypeSigned: {
            std::int64_t v = 0;
            // A signed attribute accepts both signed and unsigned TLV integers; a failing get is
            // reported as a constraint error, not as a data type error.
            if (reader.type() != MatterTlvTypeSignedInteger && reader.type() != MatterTlvTypeUnsignedInteger)
                return MatterImStatusInvalidDataType;
            if (reader.get(v) != MatterErrorOk) return MatterImStatusConstraintError;
            // Round-trip check: with size 1, v = 200 sign-extends to -56, which differs from 200,
            // so the write is rejected, while v = -3 round-trips and is accepted.
            if (attribute.size < 8 && sign_extend(static_cast<std::uint64_t>(v), attribute.size) != v)
                return MatterImStatusConstraintError;
            if (attribute.has(MatterAttributeFlagRangeChecked) && (v < attribute.min || v > attribute.max))
                return MatterImStatusConstraintError;
            store_le(out, static_cast<std::uint64_t>(v), attribute.size);
            break;
        }
        case MatterAttributeTypeString:
        case MatterAttributeTypeOctets: {
            const bool text = attribute.type == MatterAttributeTypeString;
            std::string_view s;
            std::span<const std::uint8_t> b;
            if (text ? reader.get(s) != MatterErrorOk : reader.get(b) != MatterErrorOk)
                return MatterImStatusInvalidDataType;
            const std::size_t length = text ? s.size() : b.size();
            // A length above max_length is refused before it is stored in the single length byte.
            if (length > attribute.max_length) return MatterImStatusConstraintError;
            value[0] = static_cast<std::uint8_t>(length);
            std::memcpy(value + 1, text ? static_cast<const void*>(s.data()) : b.data(), length);
            break;
        }
        default:
            return MatterImStatusUnsupportedWrite;
    }
    // The full storage_size is compared and copied, including the flag byte and any zero padding.
    return store(path, attribute, value, size);
}

MatterImStatus MatterAttributeStore::store(const MatterAttributePath& path,
                                           const MatterAttributeMetadata& attribute,
                                           const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t* slot = m_pool + attribute.storage;
    // An unchanged value returns success without persisting, bumping the version or notifying
    // listeners.
    if (std::memcmp(slot, bytes, size) == 0) return MatterImStatusSuccess;
    std::memcpy(slot, bytes, size);
    // The pool is updated before persist, which reads the slot from the pool, and before
    // listeners, which may read it back.
    persist(path, attribute);
    mark_changed(path);
    return MatterImStatusSuccess;
}

void MatterAttributeStore::persist(const MatterAttributePath& path,
                                   const MatterAttributeMetadata& attribute) {
    // Non-persisted attributes and a store without storage skip the write; the storage result is
    // discarded, so the caller sees success either way.
    if (m_storage == nullptr || !attribute.has(MatterAttributeFlagPersisted)) return;
    char key[32];
    storage_key(key, path);
    (void)m_storage->write(key, {m_pool + attribute.storage, attribute.storage_size});
}

MatterImStatus MatterAttributeStore::get_unsigned(const MatterAttributePath& path, std::uint64_t& value,
                                                  bool* is_null) const {
    const MatterAttributeMetadata* attribute = find(path);
    if (attribute == nullptr) return MatterImStatusUnsupportedAttribute;
    if (attribute->type != MatterAttributeTypeUnsigned) return MatterImStatusInvalidDataType;
    const std::uint8_t* bytes = m_pool + attribute->storage;
    const bool nullable = attribute->has(MatterAttributeFlagNullable);
    // is_null is optional; when the attribute is null, value still holds the bytes behind the
    // flag, which set_null leaves at zero.
    if (is_null != nullptr) *is_null = nullable && bytes[0] != 0;
    value = load_le(bytes + (nullable ? 1 : 0), attribute->size);
    return MatterImStatusSuccess;
}

MatterImStatus MatterAttributeStore::set_unsigned(const MatterAttributePath& path, std::uint64_t value) {
    const MatterAttributeMetadata* attribute = find(path);
    if (attribute == nullptr) return MatterImStatusUnsupportedAttribute;
    if (attribute->type != MatterAttributeTypeUnsigned) return MatterImStatusInvalidDataType;
    // Only the width and max are checked here, not min.
    if (attribute->size < 8 && value >> (8 * attribute->size) != 0) return MatterImStatusConstraintError;
    if (attribute->has(MatterAttributeFlagRangeChecked) && value > static_cast<std::uint64_t>(attribute->max))
        return MatterImStatusConstraintError;
    // Nine bytes hold the flag plus up to eight value bytes; the flag stays 0, so a set clears any
    // null.
    std::uint8_t bytes[9] = {};
    const bool nullable = attribute->has(MatterAttributeFlagNullable);
    store_le(bytes + (nullable ? 1 : 0), value, attribute->size);
    return store(path, *attribute, bytes, attribute->storage_size);
}

MatterImStatus MatterAttributeStore::set_null(const MatterAttributePath& path) {
    const MatterAttributeMetadata* attribute = find(path);
    if (attribute == nullptr) return MatterImStatusUnsupportedAttribute;
    // String and octet slots have no flag byte, so they cannot be set to null here.
    if (!attribute->has(MatterAttributeFlagNullable) || is_string(*attribute))
        return MatterImStatusConstraintError;
    // Sets the flag byte and zeros the value bytes that follow.
    std::uint8_t bytes[9] = {1};
    return store(path, *attribute, bytes, attribute->storage_size);
}

MatterImStatus MatterAttributeStore::get_bool(const MatterAttributePath& path, bool& value) const {
    const MatterAttributeMetadata* attribute = find(path);
    if (attribute == nullptr) return MatterImStatusUnsupportedAttribute;
    // Only non-nullable booleans are served, so the slot's single byte is the value itself.
    if (attribute->type != MatterAttributeTypeBool || attribute->has(MatterAttributeFlagNullable))
        return MatterImStatusInvalidDataType;
    value = m_pool[attribute->storage] != 0;
    return MatterImStatusSuccess;
}

MatterImStatus MatterAttributeStore::set_bool(const MatterAttributePath& path, bool value) {
    const MatterAttributeMetadata* attribute = find(path);
    if (attribute == nullptr) return MatterImStatusUnsupportedAttribute;
    if (attribute->type != MatterAttributeTypeBool || attribute->has(MatterAttributeFlagNullable))
        return MatterImStatusInvalidDataType;
    const std::uint8_t byte = value ? 1 : 0;
    // Compares and copies just one byte, the whole slot of a non-nullable boolean.
    return store(path, *attribute, &byte, 1);
}
