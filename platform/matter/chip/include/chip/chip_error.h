// The stack's result type as the firmware's code spells it. The numbers are the stack's own
// error codes (MatterError), so a code logged by the port means the same as one the stack logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"

using CHIP_ERROR = MatterError;
inline constexpr CHIP_ERROR CHIP_NO_ERROR = MatterErrorOk;

namespace chip {

using EndpointId = std::uint16_t;
using ClusterId = std::uint32_t;
using AttributeId = std::uint32_t;
using FabricIndex = std::uint8_t;
using ByteSpan = std::span<const std::uint8_t>;
using CharSpan = std::span<const char>;

// A caller's buffer whose used length the callee reduces to what it wrote.
template <typename T>
class MutableSpan {
   public:
    MutableSpan() = default;
    MutableSpan(T* data, std::size_t size) : m_data(data), m_size(size) {}
    template <std::size_t N>
    explicit MutableSpan(T (&array)[N]) : m_data(array), m_size(N) {}
    T* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void reduce_size(std::size_t size) { m_size = size < m_size ? size : m_size; }

   private:
    T* m_data = nullptr;
    std::size_t m_size = 0;
};
using MutableByteSpan = MutableSpan<std::uint8_t>;
using MutableCharSpan = MutableSpan<char>;

namespace Platform {
// Prepares the stack's memory; this stack allocates nothing at run time beyond its static
// pools, so there is nothing to set up, but the call keeps its place in the start order.
CHIP_ERROR MemoryInit();
}  // namespace Platform

}  // namespace chip

// Stops the chip: the port defines it over the firmware's crash path.
[[noreturn]] void chipDie(const char* message);
