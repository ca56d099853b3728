// The application's view of attribute changes: after every change the stack calls
// MatterPostAttributeChangeCallback, which the firmware defines.
#pragma once

#include <cstdint>

#include "matter/matter_attribute_store.h"

namespace chip::app {

struct ConcreteAttributePath {
    std::uint16_t mEndpointId;
    std::uint32_t mClusterId;
    std::uint32_t mAttributeId;
};

}  // namespace chip::app

// Defined by the application. `type` is the attribute's Matter data type, `value` its
// little-endian bytes (`size` of them).
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& path, std::uint8_t type,
                                       std::uint16_t size, std::uint8_t* value);

// Forwards the attribute store's changes to MatterPostAttributeChangeCallback.
class MatterAttributeChangeForwarder final : public MatterAttributeChangeListener {
   public:
    explicit MatterAttributeChangeForwarder(MatterAttributeStore& store) : m_store(store) {}
    void on_attribute_changed(const MatterAttributePath& path) override;

   private:
    MatterAttributeStore& m_store;
};
