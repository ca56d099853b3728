// What carries the station's frames (zoz-sim --air, --forward).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class AirKind {
    Slirp,  // a user-mode network inside zoz-sim: DHCP, router advertisements, the bench's DNS
    Tap,    // a Linux TAP interface: the station on a real Linux link
    None,   // nothing hears the station
};

// A TCP port on this machine's loopback that reaches a port of the host's IPv4 address (slirp).
struct AirForward {
    std::uint16_t host_port = 0;
    std::uint16_t guest_port = 0;
};

struct AirOptions {
    AirKind kind = AirKind::Slirp;
    std::string tap_name;
    std::vector<AirForward> forwards;
};

// Each throws std::invalid_argument saying what is accepted.
void air_parse_kind(const std::string& text, AirOptions& options);  // slirp, tap:NAME, none
AirForward air_parse_forward(const std::string& text);              // tcp:HOSTPORT:GUESTPORT
