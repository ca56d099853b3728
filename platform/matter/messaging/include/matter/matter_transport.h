// Where messages come from and go to. The message layer sees a transport only through
// this interface; the UDP transport on the chip's IP stack implements it, tests fake it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"

// The operational port (commissioning and operation both use it).
inline constexpr std::uint16_t kMatterOperationalPort = 5540;
// The largest datagram a node sends or accepts: the IPv6 minimum MTU less the IP and UDP headers.
inline constexpr std::size_t kMatterMaxDatagramSize = 1232;

struct MatterPeerAddress {
    std::uint8_t ip6[16];  // network byte order
    std::uint16_t port;
    std::uint8_t interface;  // the IP stack's interface number (needed for link-local peers)

    bool operator==(const MatterPeerAddress&) const = default;
};

class MatterTransport {
   public:
    virtual MatterError send(const MatterPeerAddress& peer, std::span<const std::uint8_t> datagram) = 0;

   protected:
    ~MatterTransport() = default;
};
