// A secure unicast session: what PASE or CASE hands over once it has agreed on keys, and
// what the message layer does with it (encrypt and decrypt with AES-CCM, the session's own
// send counter, the peer's duplicate window). Session establishment lives in the secure
// channel; it reserves a local session id first (it must announce it before the keys exist),
// then activates the session with the keys, or releases the id when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"
#include "matter/matter_message_counter.h"
#include "matter/matter_message_header.h"
#include "matter/matter_transport.h"

inline constexpr std::size_t kMatterSessionKeySize = 16;
inline constexpr std::size_t kMatterMicSize = 16;
inline constexpr std::size_t kMatterNonceSize = 13;
// CASE Authenticated Tags a node may carry in its certificate.
inline constexpr std::size_t kMatterMaxCats = 3;

enum MatterSecureSessionType : std::uint8_t {
    MatterSecureSessionTypePase = 1,
    MatterSecureSessionTypeCase = 2,
};

enum MatterSessionRole : std::uint8_t {
    MatterSessionRoleInitiator,
    MatterSessionRoleResponder,
};

// Reliable-messaging timing a node announces in its session parameters.
struct MatterMrpParameters {
    std::uint32_t idle_interval_ms;     // SII: retransmission base while the node sleeps
    std::uint32_t active_interval_ms;   // SAI: retransmission base while it is active
    std::uint32_t active_threshold_ms;  // SAT: how long it stays active after its last message
};

// The defaults of a Wi-Fi node, used for a peer that announced nothing and announced by us.
inline constexpr MatterMrpParameters kMatterMrpDefaults = {500, 300, 4000};

// The output of PASE or CASE: keys from the key schedule and who the peer is.
struct MatterSessionKeys {
    std::uint8_t i2r[kMatterSessionKeySize];  // initiator to responder
    std::uint8_t r2i[kMatterSessionKeySize];  // responder to initiator
    std::uint8_t attestation_challenge[kMatterSessionKeySize];
};

struct MatterSecureSessionParams {
    MatterSecureSessionType type;
    MatterSessionRole role;  // our role in the establishment
    std::uint16_t peer_session_id;
    std::uint64_t local_node_id;  // operational ids for CASE; 0 for PASE
    std::uint64_t peer_node_id;
    std::uint8_t fabric_index;  // 0 for PASE (no fabric yet)
    std::uint32_t peer_cats[kMatterMaxCats];
    MatterSessionKeys keys;
    MatterMrpParameters peer_mrp;
    MatterPeerAddress peer_address;
};

enum MatterSecureSessionState : std::uint8_t {
    MatterSecureSessionStateFree,
    MatterSecureSessionStateReserved,  // id announced, keys not agreed yet
    MatterSecureSessionStateActive,
};

struct MatterSecureSession {
    MatterSecureSessionState state;
    std::uint16_t local_session_id;
    MatterSecureSessionParams params;
    MatterMessageCounter send_counter;
    MatterCounterWindow peer_window;
    std::uint64_t last_peer_activity_ms;  // the peer counts as active for its SAT after this
};

// Builds the 13-byte CCM nonce: security flags, message counter, sender node id.
void matter_nonce_build(std::uint8_t security_flags, std::uint32_t message_counter,
                        std::uint64_t sender_node_id, std::uint8_t nonce[kMatterNonceSize]);

// Encrypts `message` in place: [header | plaintext payload | room for the MIC]. The header
// (header_size bytes) is authenticated, the payload encrypted, the MIC appended.
MatterError matter_secure_session_encrypt(const MatterSecureSession& session,
                                          const MatterPacketHeader& header, std::span<std::uint8_t> message,
                                          std::size_t header_size);
// Decrypts [header | ciphertext | MIC] in place; on success the plaintext payload is
// message[header_size, message.size() - kMatterMicSize).
MatterError matter_secure_session_decrypt(const MatterSecureSession& session,
                                          const MatterPacketHeader& header, std::span<std::uint8_t> message,
                                          std::size_t header_size);

// The key this side encrypts with, and the one it decrypts with, by role.
const std::uint8_t* matter_secure_session_send_key(const MatterSecureSession& session);
const std::uint8_t* matter_secure_session_receive_key(const MatterSecureSession& session);
