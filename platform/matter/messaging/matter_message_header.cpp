/*
 * Decodes and encodes the two little-endian headers of a message: the packet header in front of
 * the secured part and the payload header inside it. Each decoder resets its output and checks the
 * remaining length before each optional field. It then reports in size how many bytes the header
 * used, so the caller finds what follows at that offset. The encoders rebuild the flag bits from
 * the fields present and check the whole output size before writing. They refuse extensions and
 * privacy, and they return the bytes written.
 */
#include "matter/matter_message_header.h"

namespace {

std::uint64_t read_le(const std::uint8_t* p, std::size_t width) {
    std::uint64_t value = 0;
    // Walks from the last byte down, shifting each earlier byte in below it. So {0x34, 0x12} with
    // width 2 gives 0x1234.
    for (std::size_t i = width; i-- > 0;) value = value << 8 | p[i];
    return value;
}

void write_le(std::uint8_t* p, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; i++) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

MatterError matter_packet_header_decode(std::span<const std::uint8_t> bytes, MatterPacketHeader& header,
                                        std::size_t& size) {
    // Resetting first clears optional fields left by an earlier decode. On an error return, the
    // fields read so far stay set.
    header = {};
    // Eight bytes are fixed: flags, a two-byte session id, security flags and a four-byte counter.
    if (bytes.size() < 8) return MatterErrorInvalidMessageLength;
    const std::uint8_t flags = bytes[0];
    // Only version 0 exists; a later one may change everything after the flags.
    if ((flags & kMatterMessageFlagVersionMask) != 0) return MatterErrorInvalidMessageType;
    header.message_flags = flags;
    header.session_id = static_cast<std::uint16_t>(read_le(&bytes[1], 2));
    header.security_flags = bytes[3];
    header.message_counter = static_cast<std::uint32_t>(read_le(&bytes[4], 4));
    // Privacy-obfuscated headers are not supported by this node, so it never asks for them.
    if (header.security_flags & kMatterSecurityFlagPrivacy) return MatterErrorUnsupportedEncryptionType;
    if ((header.security_flags & kMatterSecurityFlagSessionTypeMask) > MatterSessionTypeGroup)
        return MatterErrorInvalidMessageType;
    std::size_t at = 8;
    if (flags & kMatterMessageFlagSourcePresent) {
        // at never exceeds bytes.size() here, because at only advances after a length check
        // passes. So this subtraction and every later one cannot underflow.
        if (bytes.size() - at < 8) return MatterErrorInvalidMessageLength;
        header.has_source_node_id = true;
        header.source_node_id = read_le(&bytes[at], 8);
        at += 8;
    }
    switch (flags & kMatterMessageFlagDsizMask) {
        case 0:
            header.destination = MatterDestinationNone;
            break;
        case 1:
            if (bytes.size() - at < 8) return MatterErrorInvalidMessageLength;
            header.destination = MatterDestinationNode;
            header.destination_node_id = read_le(&bytes[at], 8);
            at += 8;
            break;
        case 2:
            if (bytes.size() - at < 2) return MatterErrorInvalidMessageLength;
            header.destination = MatterDestinationGroup;
            header.destination_group_id = static_cast<std::uint16_t>(read_le(&bytes[at], 2));
            at += 2;
            break;
        default:
            // DSIZ 3 is refused, so the header length is only ever computed from a known layout.
            return MatterErrorInvalidMessageType;
    }
    if (header.security_flags & kMatterSecurityFlagExtensions) {
        if (bytes.size() - at < 2) return MatterErrorInvalidMessageLength;
        header.extensions_length = static_cast<std::uint16_t>(read_le(&bytes[at], 2));
        at += 2;
        // Extension bytes are skipped, and only their length is kept. With length 3 after the 8
        // fixed bytes, size becomes 8 + 2 + 3 = 13.
        if (bytes.size() - at < header.extensions_length) return MatterErrorInvalidMessageLength;
        at += header.extensions_length;
    }
    size = at;
    return MatterErrorOk;
}

MatterError matter_packet_header_encode(const MatterPacketHeader& header, std::span<std::uint8_t> out,
                                        std::size_t& size) {
    // Flags are rebuilt from the fields, so header.message_flags is ignored and the version bits
    // stay zero. DSIZ 1 and 2 go in the low bits.
    std::uint8_t flags = 0;
    std::size_t needed = 8;
    if (header.has_source_node_id) {
        flags |= kMatterMessageFlagSourcePresent;
        needed += 8;
    }
    if (header.destination == MatterDestinationNode) {
        flags |= 1;
        needed += 8;
    } else if (header.destination == MatterDestinationGroup) {
        flags |= 2;
        needed += 2;
    }
    // The size is checked before any write, so a buffer that is too small is left untouched. A
    // source plus a node destination needs 8 + 8 + 8 = 24 bytes.
    if (out.size() < needed) return MatterErrorBufferTooSmall;
    // We send neither privacy nor message extensions.
    if (header.security_flags & (kMatterSecurityFlagPrivacy | kMatterSecurityFlagExtensions))
        return MatterErrorInvalidArgument;
    out[0] = flags;
    write_le(&out[1], header.session_id, 2);
    out[3] = header.security_flags;
    write_le(&out[4], header.message_counter, 4);
    std::size_t at = 8;
    if (header.has_source_node_id) {
        write_le(&out[at], header.source_node_id, 8);
        at += 8;
    }
    if (header.destination == MatterDestinationNode) {
        write_le(&out[at], header.destination_node_id, 8);
        at += 8;
    } else if (header.destination == MatterDestinationGroup) {
        write_le(&out[at], header.destination_group_id, 2);
        at += 2;
    }
    size = at;
    return MatterErrorOk;
}

MatterError matter_payload_header_decode(std::span<const std::uint8_t> bytes, MatterPayloadHeader& header,
                                         std::size_t& size) {
    header = {};
    // Six bytes is the minimum: flags, opcode, a two-byte exchange id and a two-byte protocol id.
    // The optional vendor id sits before the protocol id, so the length is checked again after it.
    if (bytes.size() < 6) return MatterErrorInvalidMessageLength;
    header.exchange_flags = bytes[0];
    header.opcode = bytes[1];
    header.exchange_id = static_cast<std::uint16_t>(read_le(&bytes[2], 2));
    std::size_t at = 4;
    if (header.exchange_flags & kMatterExchangeFlagVendor) {
        if (bytes.size() - at < 2) return MatterErrorInvalidMessageLength;
        header.vendor_id = static_cast<std::uint16_t>(read_le(&bytes[at], 2));
        at += 2;
    }
    if (bytes.size() - at < 2) return MatterErrorInvalidMessageLength;
    header.protocol_id = static_cast<std::uint16_t>(read_le(&bytes[at], 2));
    at += 2;
    if (header.exchange_flags & kMatterExchangeFlagAck) {
        if (bytes.size() - at < 4) return MatterErrorInvalidMessageLength;
        header.ack_counter = static_cast<std::uint32_t>(read_le(&bytes[at], 4));
        at += 4;
    }
    if (header.exchange_flags & kMatterExchangeFlagSecuredExtensions) {
        if (bytes.size() - at < 2) return MatterErrorInvalidMessageLength;
        // Secured extensions are skipped like message extensions, but their length is not stored.
        const std::size_t length = static_cast<std::size_t>(read_le(&bytes[at], 2));
        at += 2;
        if (bytes.size() - at < length) return MatterErrorInvalidMessageLength;
        at += length;
    }
    size = at;
    return MatterErrorOk;
}

MatterError matter_payload_header_encode(const MatterPayloadHeader& header, std::span<std::uint8_t> out,
                                         std::size_t& size) {
    // Refused because decode keeps no secured-extension bytes that could be written back.
    if (header.exchange_flags & kMatterExchangeFlagSecuredExtensions) return MatterErrorInvalidArgument;
    const bool vendor = header.exchange_flags & kMatterExchangeFlagVendor;
    const bool ack = header.exchange_flags & kMatterExchangeFlagAck;
    // An ack without a vendor id needs 6 + 4 = 10 bytes.
    const std::size_t needed = 6 + (vendor ? 2 : 0) + (ack ? 4 : 0);
    if (out.size() < needed) return MatterErrorBufferTooSmall;
    out[0] = header.exchange_flags;
    out[1] = header.opcode;
    write_le(&out[2], header.exchange_id, 2);
    std::size_t at = 4;
    if (vendor) {
        write_le(&out[at], header.vendor_id, 2);
        at += 2;
    }
    write_le(&out[at], header.protocol_id, 2);
    at += 2;
    if (ack) {
        write_le(&out[at], header.ack_counter, 4);
        at += 4;
    }
    size = at;
    return MatterErrorOk;
}
