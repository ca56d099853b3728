/*
 * Reads an Ethernet frame's IPv4 or IPv6 header and its UDP or TCP ports into an AirPacket. Fields
 * stay zero wherever the frame is too short, inconsistent or not IP. air_packet_udp_reply builds
 * the answering frame from the same request together with the AirPacket read from it, mirroring
 * addresses and ports. Both checksums are made with air_packet_sum and then folded and
 * complemented by fold.
 */
#include "air_packet.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kIpv4HeaderMin = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kUdpHeader = 8;
constexpr std::uint8_t kReplyHopLimit = 64;

// Big-endian read; callers check that both bytes exist.
std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// Adds the carries back in, then complements: 0x1FFFE folds to 0xFFFF, which becomes 0.
std::uint16_t fold(std::uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

std::uint32_t air_packet_sum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
    // Sums big-endian 16-bit words; an odd final byte counts as the high byte of a word whose low
    // byte is zero.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += be16(bytes, i);
    if (bytes.size() % 2) sum += static_cast<std::uint32_t>(bytes.back()) << 8;
    return sum;
}

AirPacket air_packet_parse(std::span<const std::uint8_t> frame) {
    AirPacket packet;
    // Shorter than an Ethernet header: ip_version stays 0 and the ethertype is not read.
    if (frame.size() < kEthernetHeader) return packet;
    packet.ethertype = be16(frame, 12);
    const auto ip = frame.subspan(kEthernetHeader);
    std::size_t header = 0;
    std::size_t total = 0;
    if (packet.ethertype == kAirEtherTypeIpv4 && ip.size() >= kIpv4HeaderMin && ip[0] >> 4 == 4) {
        // IHL counts 32-bit words, so 5 means 20 bytes.
        header = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
        total = be16(ip, 2);
        // Trailing bytes beyond the IP total length, such as Ethernet padding, are ignored; an
        // inconsistent header leaves ip_version 0.
        if (header < kIpv4HeaderMin || total < header || total > ip.size()) return packet;
        packet.ip_version = 4;
        packet.protocol = ip[9];
        std::memcpy(packet.source.data(), &ip[12], 4);
        std::memcpy(packet.destination.data(), &ip[16], 4);
    } else if (packet.ethertype == kAirEtherTypeIpv6 && ip.size() >= kIpv6Header && ip[0] >> 4 == 6) {
        header = kIpv6Header;
        // The IPv6 payload length excludes the 40-byte fixed header.
        total = kIpv6Header + be16(ip, 4);
        if (total > ip.size()) return packet;
        packet.ip_version = 6;
        packet.protocol = ip[6];
        std::memcpy(packet.source.data(), &ip[8], 16);
        std::memcpy(packet.destination.data(), &ip[24], 16);
    } else {
        return packet;
    }
    const bool ports = packet.protocol == kAirProtoUdp || packet.protocol == kAirProtoTcp;
    // Ports need the first 4 transport bytes inside the IP packet.
    if (ports && total >= header + 4) {
        packet.source_port = be16(ip, header);
        packet.destination_port = be16(ip, header + 2);
    }
    if (packet.protocol == kAirProtoUdp && total >= header + kUdpHeader) {
        const std::size_t udp_length = be16(ip, header + 4);
        // The UDP length must cover its own header and fit in the IP packet; the offset is counted
        // from the frame's start, for example 14+20+8 = 42.
        if (udp_length >= kUdpHeader && header + udp_length <= total) {
            packet.payload_offset = kEthernetHeader + header + kUdpHeader;
            packet.payload_length = udp_length - kUdpHeader;
        }
    }
    return packet;
}

std::vector<std::uint8_t> air_packet_udp_reply(std::span<const std::uint8_t> request, const AirPacket& packet,
                                               std::span<const std::uint8_t> payload) {
    // The request must hold at least the 12 MAC bytes copied below.
    const bool v6 = packet.ip_version == 6;
    const std::size_t ip_header = v6 ? kIpv6Header : kIpv4HeaderMin;
    const std::size_t udp_length = kUdpHeader + payload.size();
    // Zero-filled, so the IPv4 id, IPv6 flow label and checksum fields start at zero; the reply's
    // IPv4 header never has options.
    std::vector<std::uint8_t> frame(kEthernetHeader + ip_header + udp_length);
    // Ethernet: back to whoever asked, from the address it asked.
    std::copy_n(request.begin() + 6, 6, frame.begin());
    std::copy_n(request.begin(), 6, frame.begin() + 6);
    put16(frame, 12, packet.ethertype);
    const std::size_t ip = kEthernetHeader;
    std::uint32_t pseudo = 0;
    if (v6) {
        // Version 6 with traffic class and flow label zero.
        frame[ip] = 0x60;
        put16(frame, ip + 4, static_cast<std::uint32_t>(udp_length));
        frame[ip + 6] = kAirProtoUdp;
        frame[ip + 7] = kReplyHopLimit;
        // The reply's source is the request's destination, and the other way round.
        std::copy_n(packet.destination.begin(), 16, frame.begin() + ip + 8);
        std::copy_n(packet.source.begin(), 16, frame.begin() + ip + 24);
        // The pseudo-header starts with the 32 bytes of both addresses.
        pseudo = air_packet_sum(std::span(frame).subspan(ip + 8, 32));
    } else {
        frame[ip] = 0x45;
        put16(frame, ip + 2, static_cast<std::uint32_t>(ip_header + udp_length));
        frame[ip + 6] = 0x40;  // don't fragment
        frame[ip + 8] = kReplyHopLimit;
        frame[ip + 9] = kAirProtoUdp;
        std::copy_n(packet.destination.begin(), 4, frame.begin() + ip + 12);
        std::copy_n(packet.source.begin(), 4, frame.begin() + ip + 16);
        // Summed while the checksum field is still zero, as the header checksum needs.
        put16(frame, ip + 10, fold(air_packet_sum(std::span(frame).subspan(ip, ip_header))));
        // Source and destination addresses, at IPv4 bytes 12-19.
        pseudo = air_packet_sum(std::span(frame).subspan(ip + 12, 8));
    }
    const std::size_t udp = ip + ip_header;
    put16(frame, udp, packet.destination_port);
    put16(frame, udp + 2, packet.source_port);
    put16(frame, udp + 4, static_cast<std::uint32_t>(udp_length));
    std::copy(payload.begin(), payload.end(), frame.begin() + udp + kUdpHeader);
    // Adds the protocol and the UDP length, which for both versions is the upper-layer length.
    pseudo += kAirProtoUdp + static_cast<std::uint32_t>(udp_length);
    // Covers the UDP header with its checksum field still zero, plus the payload.
    std::uint16_t checksum = fold(air_packet_sum(std::span(frame).subspan(udp), pseudo));
    if (checksum == 0) checksum = 0xFFFF;  // zero means "none" in UDP
    put16(frame, udp + 6, checksum);
    return frame;
}
