/*
 * Encrypts and decrypts a secure session's message in place with AES-CCM, using 128-bit keys
 * through mbedTLS. The nonce comes from the header's security flags, its counter and the sender's
 * node id. The encoded header bytes are authenticated but not encrypted, and the tag follows the
 * payload. Each side sends with the key its role selects and receives with the other key.
 */
#include "matter/matter_secure_session.h"

#include <mbedtls/ccm.h>

void matter_nonce_build(std::uint8_t security_flags, std::uint32_t message_counter,
                        std::uint64_t sender_node_id, std::uint8_t nonce[kMatterNonceSize]) {
    // Writes 13 bytes: the flags at 0, the counter little-endian at 1..4, and the node id
    // little-endian at 5..12.
    nonce[0] = security_flags;
    for (std::size_t i = 0; i < 4; i++) nonce[1 + i] = static_cast<std::uint8_t>(message_counter >> (8 * i));
    for (std::size_t i = 0; i < 8; i++) nonce[5 + i] = static_cast<std::uint8_t>(sender_node_id >> (8 * i));
}

// An initiator sends with i2r and a responder with r2i. receive_key is the mirror, so one side's
// send key is the other side's receive key.
const std::uint8_t* matter_secure_session_send_key(const MatterSecureSession& session) {
    return session.params.role == MatterSessionRoleInitiator ? session.params.keys.i2r
                                                             : session.params.keys.r2i;
}

const std::uint8_t* matter_secure_session_receive_key(const MatterSecureSession& session) {
    return session.params.role == MatterSessionRoleInitiator ? session.params.keys.r2i
                                                             : session.params.keys.i2r;
}

namespace {

// The node id the sender puts in the nonce: its operational id under CASE, none under PASE.
std::uint64_t sender_node_id(const MatterSecureSession& session, bool we_send) {
    // Any type other than CASE puts 0 in the nonce.
    if (session.params.type != MatterSecureSessionTypeCase) return 0;
    return we_send ? session.params.local_node_id : session.params.peer_node_id;
}

}  // namespace

MatterError matter_secure_session_encrypt(const MatterSecureSession& session,
                                          const MatterPacketHeader& header, std::span<std::uint8_t> message,
                                          std::size_t header_size) {
    if (session.state != MatterSecureSessionStateActive) return MatterErrorIncorrectState;
    if (message.size() < header_size + kMatterMicSize) return MatterErrorBufferTooSmall;
    std::uint8_t nonce[kMatterNonceSize];
    matter_nonce_build(header.security_flags, header.message_counter, sender_node_id(session, true), nonce);
    // message holds the header, then the payload, then room for the tag. With an 8-byte header, 11
    // payload bytes and a 16-byte tag, the span is 35 bytes and payload_size is 11.
    const std::size_t payload_size = message.size() - header_size - kMatterMicSize;
    std::uint8_t* payload = message.data() + header_size;

    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int result =
        mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, matter_secure_session_send_key(session), 128);
    if (result == 0)
        result =
            mbedtls_ccm_encrypt_and_tag(&ccm, payload_size, nonce, sizeof nonce, message.data(), header_size,
                                        payload, payload, payload + payload_size, kMatterMicSize);
    mbedtls_ccm_free(&ccm);
    return result == 0 ? MatterErrorOk : MatterErrorInternal;
}

MatterError matter_secure_session_decrypt(const MatterSecureSession& session,
                                          const MatterPacketHeader& header, std::span<std::uint8_t> message,
                                          std::size_t header_size) {
    if (session.state != MatterSecureSessionStateActive) return MatterErrorIncorrectState;
    // Too short to hold a header and tag counts as a length error here, unlike the buffer error on
    // encrypt.
    if (message.size() < header_size + kMatterMicSize) return MatterErrorInvalidMessageLength;
    std::uint8_t nonce[kMatterNonceSize];
    // The nonce takes the received flags and counter and the peer's node id. So a changed header
    // byte alters either the nonce or the authenticated data.
    matter_nonce_build(header.security_flags, header.message_counter, sender_node_id(session, false), nonce);
    const std::size_t payload_size = message.size() - header_size - kMatterMicSize;
    std::uint8_t* payload = message.data() + header_size;

    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int result =
        mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, matter_secure_session_receive_key(session), 128);
    if (result == 0)
        result =
            mbedtls_ccm_auth_decrypt(&ccm, payload_size, nonce, sizeof nonce, message.data(), header_size,
                                     payload, payload, payload + payload_size, kMatterMicSize);
    mbedtls_ccm_free(&ccm);
    // A tag mismatch is reported apart from other library failures, which all become
    // MatterErrorInternal.
    if (result == MBEDTLS_ERR_CCM_AUTH_FAILED) return MatterErrorIntegrityCheckFailed;
    return result == 0 ? MatterErrorOk : MatterErrorInternal;
}
