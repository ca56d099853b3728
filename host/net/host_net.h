// The WifiData channel from the host's side, sans-IO: whole Ethernet frames both ways, one per
// message. Frames to the chip are paced a little under the link's frame rate, so the link's queue
// stays short and a sender faster than the link (Linux's TCP) meets drops it can react to, not an
// ever-growing delay.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host_link.h"

namespace zoz::host {

inline constexpr std::uint8_t kHostNetChannelId = 2;
inline constexpr std::size_t kHostNetEthernetHeader = 14;
// One frame of the link carries at most this many payload bytes, and a frame never spans two.
inline constexpr std::size_t kHostNetFrameMax = 1019;
// So the IP MTU of an interface whose frames cross the link.
inline constexpr int kHostNetMtu = static_cast<int>(kHostNetFrameMax - kHostNetEthernetHeader);
// The link's frames per second at 11.25 Mbaud: ten bits a byte, 1024 bytes a frame.
inline constexpr double kHostNetLinkFramesPerSecond = 11'250'000.0 / 10 / 1024;
// Chosen: the share of the link's frames the bridge uses, leaving room for heartbeats and other
// channels; and how many frames may go at once after a pause.
inline constexpr double kHostNetPaceShare = 0.97;
inline constexpr double kHostNetBurst = 16;

struct HostNetStats {
    std::uint64_t to_chip = 0;  // frames sent on the channel
    std::uint64_t to_chip_bytes = 0;
    std::uint64_t to_chip_too_long = 0;   // over kHostNetFrameMax: the link cannot carry them whole
    std::uint64_t to_chip_too_short = 0;  // under an Ethernet header
    std::uint64_t from_chip = 0;          // frames the chip sent
    std::uint64_t from_chip_bytes = 0;
    std::uint64_t from_chip_refused = 0;  // the local interface did not take them
};

class HostNetBridge {
   public:
    explicit HostNetBridge(double frames_per_second = kHostNetLinkFramesPerSecond * kHostNetPaceShare);

    // Whether a frame may go to the chip now; when not, when one may.
    bool can_send(HostLinkTime now);
    HostLinkTime next_send(HostLinkTime now);
    // A frame for the chip (call only when can_send): true when it is to be sent as it is, false
    // when it was dropped and counted.
    bool to_chip(std::span<const std::uint8_t> frame, HostLinkTime now);
    // A frame from the chip, to be handed to the local interface.
    void from_chip(std::span<const std::uint8_t> frame);
    void from_chip_refused() { stats_.from_chip_refused++; }

    const HostNetStats& stats() const { return stats_; }

   private:
    void refill(HostLinkTime now);

    double per_frame_ns_;
    double tokens_ = kHostNetBurst;
    std::optional<HostLinkTime> last_;
    HostNetStats stats_;
};

// Lines for people: frames, bytes and drops each way.
std::string host_net_format_stats(const HostNetStats& stats);

}  // namespace zoz::host
