// Simulated time: 64-bit nanoseconds since power-on.
#pragma once

#include <cstdint>

using SimTime = std::uint64_t;

// The largest value stands for "no time": EngineEventId::valid() and next_tick_time use it to mean
// never.
constexpr SimTime kSimTimeNever = UINT64_MAX;

constexpr SimTime sim_ns(std::uint64_t n) {
    return n;
}
constexpr SimTime sim_us(std::uint64_t n) {
    return n * 1000ull;
}
constexpr SimTime sim_ms(std::uint64_t n) {
    return n * 1000000ull;
}
// The unsigned product wraps modulo 2^64 past about 18.4e9 seconds, rather than reaching
// kSimTimeNever.
constexpr SimTime sim_s(std::uint64_t n) {
    return n * 1000000000ull;
}
