// The attribute store: values of the attributes the data model holds itself (not the cluster
// servers'), every cluster instance's data version, persistence of the persisted ones, and the
// notification that follows every change (subscriptions, the application's callback).
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter/matter_data_model.h"
#include "matter/matter_data_model_ids.h"
#include "matter/matter_error.h"
#include "matter/matter_im_status.h"
#include "matter/matter_persistent_storage.h"
#include "matter/matter_system.h"
#include "matter/matter_tlv.h"

struct MatterAttributePath {
    std::uint16_t endpoint;
    std::uint32_t cluster;
    std::uint32_t attribute;
};

class MatterAttributeChangeListener {
   public:
    virtual void on_attribute_changed(const MatterAttributePath& path) = 0;

   protected:
    ~MatterAttributeChangeListener() = default;
};

inline constexpr std::size_t kMatterAttributeChangeListeners = 4;

class MatterAttributeStore {
   public:
    // Defaults first, then the stored values of persisted attributes; data versions start
    // from random bytes (0 when the source fails). `storage` may be null.
    void init(MatterPersistentStorage* storage, MatterRandomSource& random);

    MatterError add_listener(MatterAttributeChangeListener* listener);
    void remove_listener(MatterAttributeChangeListener* listener);

    std::uint32_t data_version(std::uint16_t endpoint, std::uint32_t cluster) const;
    // A cluster server's own attribute changed: bump the version and tell the listeners.
    void mark_changed(const MatterAttributePath& path);

    // Store-held attributes, by metadata. Encoding writes the value under `tag`.
    MatterError encode(const MatterAttributeMetadata& attribute, MatterTlvWriter& writer,
                       MatterTlvTag tag) const;
    // Decodes, checks the type, nullability, range and length; stores, persists and notifies
    // when the value changed.
    MatterImStatus decode_and_write(const MatterAttributePath& path, const MatterAttributeMetadata& attribute,
                                    MatterTlvReader& reader);

    // Typed access for cluster servers and the application. Each fails with
    // MatterImStatusUnsupportedAttribute for a path that is not store-held, and with
    // MatterImStatusInvalidDataType for the wrong kind.
    MatterImStatus get_unsigned(const MatterAttributePath& path, std::uint64_t& value,
                                bool* is_null = nullptr) const;
    MatterImStatus set_unsigned(const MatterAttributePath& path, std::uint64_t value);
    MatterImStatus set_null(const MatterAttributePath& path);
    MatterImStatus get_bool(const MatterAttributePath& path, bool& value) const;
    MatterImStatus set_bool(const MatterAttributePath& path, bool value);

   private:
    const MatterAttributeMetadata* find(const MatterAttributePath& path) const;
    MatterImStatus store(const MatterAttributePath& path, const MatterAttributeMetadata& attribute,
                         const std::uint8_t* bytes, std::size_t size);
    void persist(const MatterAttributePath& path, const MatterAttributeMetadata& attribute);

    MatterPersistentStorage* m_storage = nullptr;
    std::uint8_t m_pool[kMatterGeneratedAttributePoolSize] = {};
    std::uint32_t m_versions[kMatterGeneratedClusterInstanceCount] = {};
    MatterAttributeChangeListener* m_listeners[kMatterAttributeChangeListeners] = {};
};
