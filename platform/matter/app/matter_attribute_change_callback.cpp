#include "matter/matter_attribute_change_callback.h"

namespace {

// Matter data type ids of the values we pass on.
constexpr std::uint8_t kTypeBoolean = 0x10;
constexpr std::uint8_t kTypeUnsigned64 = 0x27;

}  // namespace

void MatterAttributeChangeForwarder::on_attribute_changed(const MatterAttributePath& path) {
    const chip::app::ConcreteAttributePath concrete = {path.endpoint, path.cluster, path.attribute};
    bool flag = false;
    if (m_store.get_bool(path, flag) == MatterImStatusSuccess) {
        std::uint8_t byte = flag ? 1 : 0;
        MatterPostAttributeChangeCallback(concrete, kTypeBoolean, 1, &byte);
        return;
    }
    std::uint64_t number = 0;
    if (m_store.get_unsigned(path, number) == MatterImStatusSuccess) {
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; i++) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
        MatterPostAttributeChangeCallback(concrete, kTypeUnsigned64, sizeof bytes, bytes);
        return;
    }
    // Values the store does not hold (lists, cluster servers' own): the path alone.
    MatterPostAttributeChangeCallback(concrete, 0, 0, nullptr);
}
