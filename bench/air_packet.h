// Just enough of Ethernet, IPv4, IPv6 and UDP for the bench's air: what a frame from the station is
// (so the air can decide where it may go) and a UDP answer back to it (the bench's own DNS).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

constexpr std::uint16_t kAirEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kAirEtherTypeArp = 0x0806;
constexpr std::uint16_t kAirEtherTypeIpv6 = 0x86DD;
constexpr std::uint8_t kAirProtoIcmp = 1;
constexpr std::uint8_t kAirProtoTcp = 6;
constexpr std::uint8_t kAirProtoUdp = 17;
constexpr std::uint8_t kAirProtoIcmpv6 = 58;

// An IP packet's addresses and transport, read from a frame. IPv4 addresses fill the first 4 bytes.
struct AirPacket {
    std::uint16_t ethertype = 0;
    int ip_version = 0;  // 0: not IP (or too short to tell)
    std::uint8_t protocol = 0;
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> destination{};
    std::uint16_t source_port = 0;  // UDP and TCP only
    std::uint16_t destination_port = 0;
    std::size_t payload_offset = 0;  // the UDP payload's first byte in the frame
    std::size_t payload_length = 0;
};

// Reads what it can; IPv6 extension headers are not followed (the protocol is then the first
// extension's number, which no rule of the air lets through to a socket).
AirPacket air_packet_parse(std::span<const std::uint8_t> frame);

// A UDP frame answering `request` (a UDP frame read by air_packet_parse): addresses and ports
// swapped, `payload` inside, checksums filled in.
std::vector<std::uint8_t> air_packet_udp_reply(std::span<const std::uint8_t> request, const AirPacket& packet,
                                               std::span<const std::uint8_t> payload);

// The Internet checksum's one's-complement sum of `bytes`, added to `sum` (not folded).
std::uint32_t air_packet_sum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);
