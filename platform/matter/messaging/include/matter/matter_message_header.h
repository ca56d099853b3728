// The two headers of every Matter message. The packet header travels in the clear (it is
// the authenticated data of a secure message); the payload header starts the (encrypted)
// payload and names the exchange, protocol and message type. Both are little-endian.
//
//   packet:  flags(1) session id(2) security flags(1) counter(4) [source node(8)]
//            [destination node(8) | group(2)] [extensions: length(2) data]
//   payload: exchange flags(1) opcode(1) exchange id(2) [vendor id(2)] protocol id(2)
//            [acknowledged counter(4)] [secured extensions: length(2) data]
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"

// Message flags.
inline constexpr std::uint8_t kMatterMessageFlagSourcePresent = 0x04;
inline constexpr std::uint8_t kMatterMessageFlagDsizMask = 0x03;
inline constexpr std::uint8_t kMatterMessageFlagVersionMask = 0xF0;
// Security flags.
inline constexpr std::uint8_t kMatterSecurityFlagPrivacy = 0x80;
inline constexpr std::uint8_t kMatterSecurityFlagControl = 0x40;
inline constexpr std::uint8_t kMatterSecurityFlagExtensions = 0x20;
inline constexpr std::uint8_t kMatterSecurityFlagSessionTypeMask = 0x03;
// Exchange flags.
inline constexpr std::uint8_t kMatterExchangeFlagInitiator = 0x01;
inline constexpr std::uint8_t kMatterExchangeFlagAck = 0x02;
inline constexpr std::uint8_t kMatterExchangeFlagReliable = 0x04;
inline constexpr std::uint8_t kMatterExchangeFlagSecuredExtensions = 0x08;
inline constexpr std::uint8_t kMatterExchangeFlagVendor = 0x10;

// The session id of unsecured messages (PASE and CASE establishment run on it).
inline constexpr std::uint16_t kMatterUnsecuredSessionId = 0;

// Protocol ids of the Matter common profile (vendor 0).
enum MatterProtocolId : std::uint16_t {
    MatterProtocolIdSecureChannel = 0x0000,
    MatterProtocolIdInteractionModel = 0x0001,
    MatterProtocolIdBdx = 0x0002,
    MatterProtocolIdUserDirectedCommissioning = 0x0003,
};

enum MatterSecureChannelOpcode : std::uint8_t {
    MatterSecureChannelOpcodeMsgCounterSyncReq = 0x00,
    MatterSecureChannelOpcodeMsgCounterSyncRsp = 0x01,
    MatterSecureChannelOpcodeStandaloneAck = 0x10,
    MatterSecureChannelOpcodePbkdfParamRequest = 0x20,
    MatterSecureChannelOpcodePbkdfParamResponse = 0x21,
    MatterSecureChannelOpcodePasePake1 = 0x22,
    MatterSecureChannelOpcodePasePake2 = 0x23,
    MatterSecureChannelOpcodePasePake3 = 0x24,
    MatterSecureChannelOpcodeCaseSigma1 = 0x30,
    MatterSecureChannelOpcodeCaseSigma2 = 0x31,
    MatterSecureChannelOpcodeCaseSigma3 = 0x32,
    MatterSecureChannelOpcodeCaseSigma2Resume = 0x33,
    MatterSecureChannelOpcodeStatusReport = 0x40,
};

enum MatterSessionType : std::uint8_t {
    MatterSessionTypeUnicast = 0,
    MatterSessionTypeGroup = 1,
};

enum MatterDestination : std::uint8_t {
    MatterDestinationNone = 0,
    MatterDestinationNode = 1,
    MatterDestinationGroup = 2,
};

inline constexpr std::size_t kMatterPacketHeaderMaxSize = 1 + 2 + 1 + 4 + 8 + 8;
inline constexpr std::size_t kMatterPayloadHeaderMaxSize = 1 + 1 + 2 + 2 + 2 + 4;

struct MatterPacketHeader {
    std::uint8_t message_flags;  // version and the S and DSIZ bits; encode derives them from the fields
    std::uint16_t session_id;
    std::uint8_t security_flags;
    std::uint32_t message_counter;
    bool has_source_node_id;
    std::uint64_t source_node_id;
    MatterDestination destination;
    std::uint64_t destination_node_id;
    std::uint16_t destination_group_id;
    // Message extensions (decode only: we send none and skip what we receive).
    std::uint16_t extensions_length;

    MatterSessionType session_type() const {
        return static_cast<MatterSessionType>(security_flags & kMatterSecurityFlagSessionTypeMask);
    }
};

struct MatterPayloadHeader {
    std::uint8_t exchange_flags;
    std::uint8_t opcode;
    std::uint16_t exchange_id;
    std::uint16_t vendor_id;  // meaningful when kMatterExchangeFlagVendor is set
    std::uint16_t protocol_id;
    std::uint32_t ack_counter;  // meaningful when kMatterExchangeFlagAck is set

    bool is_initiator() const { return exchange_flags & kMatterExchangeFlagInitiator; }
    bool needs_ack() const { return exchange_flags & kMatterExchangeFlagReliable; }
    bool has_ack() const { return exchange_flags & kMatterExchangeFlagAck; }
};

// Decoders read from the start of `bytes` and report how many bytes the header took.
// Anything malformed (truncation, an unknown version, a reserved DSIZ, privacy, extensions
// longer than the message) is refused.
MatterError matter_packet_header_decode(std::span<const std::uint8_t> bytes, MatterPacketHeader& header,
                                        std::size_t& size);
MatterError matter_payload_header_decode(std::span<const std::uint8_t> bytes, MatterPayloadHeader& header,
                                         std::size_t& size);

// Encoders write at the start of `out` and report the size; no room is MatterErrorBufferTooSmall.
MatterError matter_packet_header_encode(const MatterPacketHeader& header, std::span<std::uint8_t> out,
                                        std::size_t& size);
MatterError matter_payload_header_encode(const MatterPayloadHeader& header, std::span<std::uint8_t> out,
                                         std::size_t& size);
