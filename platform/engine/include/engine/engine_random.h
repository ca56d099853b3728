// The simulation's one random source. Everything random on the board (TRNG, seeds,
// addresses, jitter) draws from it, so a seed fixes a run.
#pragma once

#include <cstddef>
#include <cstdint>

class EngineRandom {
   public:
    explicit EngineRandom(std::uint64_t seed = 1) { reseed(seed); }

    void reseed(std::uint64_t seed) {
        // splitmix64 expands the seed into the generator's state
        for (auto& word : state_) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }

    // xoshiro256**
    std::uint64_t next_u64() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64() >> 32); }

    // Uniform in [0, bound); bound 0 gives 0.
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next_u64() % bound; }

    void fill(void* buffer, std::size_t size) {
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (size > 0) {
            std::uint64_t word = next_u64();
            for (int i = 0; i < 8 && size > 0; i++, size--) {
                *out++ = static_cast<std::uint8_t>(word);
                word >>= 8;
            }
        }
    }

   private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4] = {};
};
