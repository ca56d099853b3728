/*
 * Hands out outgoing message counters and judges whether an incoming counter is new or a repeat.
 * matter_message_counter_init seeds a counter from random bytes, and matter_message_counter_take
 * then hands out one value per call. For incoming counters, matter_counter_window_check only
 * judges, while matter_counter_window_commit records, and commit must follow a check that said
 * new. The window keeps the highest counter in max, and it sets bit n-1 of bitmap when max-n has
 * been seen.
 */
#include "matter/matter_message_counter.h"

namespace {

// Initial counters are random in [1, 2^28], leaving room below 2^32 for a long session.
constexpr std::uint32_t kCounterInitialMask = 0x0FFFFFFF;

}  // namespace

MatterError matter_message_counter_init(MatterMessageCounter& counter, MatterRandomSource& random) {
    std::uint8_t bytes[4];
    const MatterError error = random.fill(bytes);
    if (error != MatterErrorOk) return error;
    const std::uint32_t value =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    // Masking to 28 bits and adding one gives [1, 2^28]. All bytes 0xFF gives 0x0FFFFFFF + 1 =
    // 0x10000000, and all zero gives 1.
    counter.next = (value & kCounterInitialMask) + 1;
    return MatterErrorOk;
}

MatterError matter_message_counter_take(MatterMessageCounter& counter, bool may_wrap, std::uint32_t& value) {
    // A secure session's counter values are nonces under one key: never reuse one.
    if (!may_wrap && counter.next == 0) return MatterErrorMessageCounterExhausted;
    value = counter.next++;
    return MatterErrorOk;
}

MatterCounterVerdict matter_counter_window_check(const MatterCounterWindow& window, std::uint32_t counter,
                                                 bool may_wrap) {
    if (!window.synced) return MatterCounterVerdictNew;
    const std::uint32_t ahead = counter - window.max;  // modulo 2^32
    if (may_wrap) {
        // Under wrapping, ahead in [1, 2^31) counts as newer. With max 0xFFFFFFF0 and counter 2,
        // ahead is 0x12.
        if (ahead != 0 && ahead < 0x80000000u) return MatterCounterVerdictNew;
    } else if (counter > window.max) {
        return MatterCounterVerdictNew;
    }
    if (counter == window.max) return MatterCounterVerdictDuplicate;
    // The subtraction is modulo 2^32, so a wrapped comparison still works. With max 2 and counter
    // 0xFFFFFFF1, behind is 17 and bit 16 decides.
    const std::uint32_t behind = window.max - counter;
    if (behind <= kMatterCounterWindowSize)
        return window.bitmap & (1u << (behind - 1)) ? MatterCounterVerdictDuplicate : MatterCounterVerdictNew;
    // Far behind: a secure peer never goes back; an unsecured one restarted.
    return may_wrap ? MatterCounterVerdictNew : MatterCounterVerdictDuplicate;
}

void matter_counter_window_commit(MatterCounterWindow& window, std::uint32_t counter, bool may_wrap) {
    const std::uint32_t ahead = counter - window.max;
    const bool is_ahead = may_wrap ? ahead != 0 && ahead < 0x80000000u : counter > window.max;
    if (!window.synced) {
        window = {true, counter, 0};
    } else if (is_ahead) {
        // A jump past the window clears every bit, and ahead == 32 is also cleared because a
        // 32-bit shift by 32 is undefined. With max 1000 and counter 1002, the bitmap shifts by 2
        // and bit 1 marks 1000.
        window.bitmap = ahead > kMatterCounterWindowSize ? 0 : (ahead == 32 ? 0 : window.bitmap << ahead);
        if (ahead <= kMatterCounterWindowSize) window.bitmap |= 1u << (ahead - 1);
        window.max = counter;
    } else {
        const std::uint32_t behind = window.max - counter;
        if (behind >= 1 && behind <= kMatterCounterWindowSize) {
            window.bitmap |= 1u << (behind - 1);
        } else if (behind != 0) {
            window = {true, counter, 0};  // an unsecured sender started again
        }
    }
}
