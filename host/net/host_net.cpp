/*
 * Paces frames to the chip with a token bucket and counts frames and drops both ways. Callers
 * check can_send or next_send before to_chip. Every method that uses tokens first calls refill,
 * which adds tokens for the time since the previous call. The bucket starts full at kHostNetBurst,
 * and the first call only records the time.
 */
#include "host_net.h"

#include <algorithm>
#include <cstdio>

namespace zoz::host {

// Nanoseconds between frames at the given rate: at 1000 frames a second, each frame is 1e6 ns.
HostNetBridge::HostNetBridge(double frames_per_second) : per_frame_ns_(1e9 / frames_per_second) {}

void HostNetBridge::refill(HostLinkTime now) {
    if (last_) {
        const double elapsed = static_cast<double>((now - *last_).count());
        // Elapsed time over the frame interval, capped at the burst. For example, 3 ms idle at 1e6
        // ns a frame adds 3 tokens.
        tokens_ = std::min(kHostNetBurst, tokens_ + elapsed / per_frame_ns_);
    }
    last_ = now;
}

bool HostNetBridge::can_send(HostLinkTime now) {
    refill(now);
    return tokens_ >= 1;
}

HostLinkTime HostNetBridge::next_send(HostLinkTime now) {
    refill(now);
    if (tokens_ >= 1) return now;
    // Waits for the missing fraction of a token, truncated to whole nanoseconds, plus one so the
    // refill at that time reaches 1. For example, 0.25 tokens at 1e6 ns gives 750000 + 1 ns.
    return now + HostLinkTime(static_cast<std::int64_t>((1 - tokens_) * per_frame_ns_) + 1);
}

bool HostNetBridge::to_chip(std::span<const std::uint8_t> frame, HostLinkTime now) {
    if (frame.size() > kHostNetFrameMax) {
        stats_.to_chip_too_long++;
        return false;
    }
    // Length is checked before refill, so a dropped frame costs no token and leaves the pace
    // untouched.
    if (frame.size() < kHostNetEthernetHeader) {
        stats_.to_chip_too_short++;
        return false;
    }
    refill(now);
    // Only an accepted frame takes a token.
    tokens_ -= 1;
    stats_.to_chip++;
    stats_.to_chip_bytes += frame.size();
    return true;
}

void HostNetBridge::from_chip(std::span<const std::uint8_t> frame) {
    stats_.from_chip++;
    stats_.from_chip_bytes += frame.size();
}

std::string host_net_format_stats(const HostNetStats& s) {
    char text[512];
    std::snprintf(
        text, sizeof text,
        "to the chip:   %llu frames, %llu bytes; dropped %llu (longer than %zu bytes), %llu (shorter "
        "than %zu)\n"
        "from the chip: %llu frames, %llu bytes; dropped %llu (the interface did not take them)",
        static_cast<unsigned long long>(s.to_chip), static_cast<unsigned long long>(s.to_chip_bytes),
        static_cast<unsigned long long>(s.to_chip_too_long), kHostNetFrameMax,
        static_cast<unsigned long long>(s.to_chip_too_short), kHostNetEthernetHeader,
        static_cast<unsigned long long>(s.from_chip), static_cast<unsigned long long>(s.from_chip_bytes),
        static_cast<unsigned long long>(s.from_chip_refused));
    return text;
}

}  // namespace zoz::host
