#include "matter/matter_mrp.h"

namespace {

// The backoff constants, as tenths so the arithmetic stays in integers and deterministic.
constexpr std::uint64_t kMarginTenths = 11;  // 1.1
constexpr std::uint64_t kBaseTenths = 16;    // 1.6
constexpr std::uint8_t kBackoffThreshold = 1;

}  // namespace

std::uint32_t matter_mrp_backoff_ms(std::uint32_t base_ms, std::uint8_t transmissions_so_far,
                                    std::uint16_t jitter_16) {
    // Microseconds while computing, so the tenths do not round away.
    std::uint64_t wait_us = std::uint64_t{base_ms} * 1000 * kMarginTenths / 10;
    const std::uint8_t exponent =
        transmissions_so_far > kBackoffThreshold ? transmissions_so_far - kBackoffThreshold : 0;
    for (std::uint8_t i = 0; i < exponent; i++) wait_us = wait_us * kBaseTenths / 10;
    // Jitter of up to a quarter.
    wait_us += wait_us * jitter_16 / (4 * 65536);
    return static_cast<std::uint32_t>((wait_us + 999) / 1000);
}
