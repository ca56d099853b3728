// The air around the NWP's station: whatever carries the station's data frames to a LAN
// (the bench's slirp or TAP bridge, or a test). Frames flow only while the station is
// associated, as on a radio. Every call runs in host context on the simulated CPU (an
// engine event, the bench's inbox, or a test inside EngineHostScope).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Chosen: the longest Ethernet II frame (without FCS) the station carries either way, and
// the shortest it sends (its header). Received frames are passed on whatever their length
// (a radio hears damaged frames too).
constexpr std::size_t kNwpAirFrameMax = 1514;
constexpr std::size_t kNwpAirFrameMin = 14;

// Called with every frame the station sends to the air; replaces the previous listener
// (an empty function detaches it).
void nwp_air_set_listener(std::function<void(const std::vector<std::uint8_t>&)> listener);
// A frame heard by the station: handed to the application in driver context. Returns
// false (frame dropped) while the station is not associated, for an empty frame or one
// longer than kNwpAirFrameMax.
bool nwp_air_receive(const std::uint8_t* frame, std::size_t length);

// Chosen: the access point repeats the station's own multicast frames back to it, as
// some access points do; on by default.
void nwp_air_set_reflect_multicast(bool reflect);

struct NwpAirCounters {
    std::uint64_t sent;      // frames the station put on the air
    std::uint64_t received;  // frames handed to the application
    std::uint64_t dropped;   // frames heard while not associated, or of a bad length
};
NwpAirCounters nwp_air_counters();
