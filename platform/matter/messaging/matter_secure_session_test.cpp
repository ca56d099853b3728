// Secure sessions against OpenSSL's AES-CCM as the peer: the nonce, the authenticated
// header and the keys by role must be the ones the peer uses, or nothing decrypts.
#include "matter/matter_secure_session.h"

#include <gtest/gtest.h>

#include "matter_messaging_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The keys differ by direction (i2r is bytes 0..15, r2i is 0xF0..0xFF), and so do the two node
// ids. A wrong key or a wrong id in the nonce therefore makes the check fail.
MatterSecureSession make_session(MatterSecureSessionType type, MatterSessionRole role) {
    MatterSecureSession session = {};
    session.state = MatterSecureSessionStateActive;
    session.params.type = type;
    session.params.role = role;
    session.params.local_node_id = 0x1111222233334444;
    session.params.peer_node_id = 0x5555666677778888;
    for (std::uint8_t i = 0; i < 16; i++) {
        session.params.keys.i2r[i] = i;
        session.params.keys.r2i[i] = static_cast<std::uint8_t>(0xF0 | i);
    }
    return session;
}

// The nonce written out by hand: security flags, counter, sender node id, little-endian.
Bytes nonce_of(std::uint8_t flags, std::uint32_t counter, std::uint64_t node) {
    Bytes nonce = {flags};
    matter_test_put_le(nonce, counter, 4);
    matter_test_put_le(nonce, node, 8);
    return nonce;
}

// Each case names the key the peer must use: a responder sends with r2i and an initiator with i2r.
TEST(MatterSecureSession, WhatWeEncryptThePeerDecryptsWithTheSameNonceAndHeader) {
    struct {
        const char* name;
        MatterSecureSessionType type;
        MatterSessionRole role;
        std::uint64_t nonce_node;  // ours under CASE, none under PASE
        bool key_is_r2i;
    } const cases[] = {
        {"PASE responder", MatterSecureSessionTypePase, MatterSessionRoleResponder, 0, true},
        {"CASE responder", MatterSecureSessionTypeCase, MatterSessionRoleResponder, 0x1111222233334444, true},
        {"CASE initiator", MatterSecureSessionTypeCase, MatterSessionRoleInitiator, 0x1111222233334444,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MatterSecureSession session = make_session(c.type, c.role);
        MatterPacketHeader header = {};
        header.session_id = 0x4321;
        header.message_counter = 0x0A0B0C0D;
        std::uint8_t message[64] = {};
        std::size_t header_size = 0;
        // A default header has no source or destination, so it encodes to 8 bytes with security
        // flags 0. That is why the nonce below starts with 0.
        ASSERT_EQ(matter_packet_header_encode(header, message, header_size), MatterErrorOk);
        const Bytes plaintext = {0x05, 0x08, 0x01, 0x00, 0x01, 0x00, 'h', 'e', 'l', 'l', 'o'};
        std::memcpy(message + header_size, plaintext.data(), plaintext.size());
        // total leaves kMatterMicSize bytes after the plaintext for the tag, which the peer reads
        // as the last 16 bytes.
        const std::size_t total = header_size + plaintext.size() + kMatterMicSize;
        ASSERT_EQ(matter_secure_session_encrypt(session, header, {message, total}, header_size),
                  MatterErrorOk);

        const Bytes aad(message, message + header_size);
        Bytes text(message + header_size, message + header_size + plaintext.size());
        std::uint8_t tag[16];
        std::memcpy(tag, message + total - 16, 16);
        const Bytes nonce = nonce_of(0, 0x0A0B0C0D, c.nonce_node);
        const std::uint8_t* key = c.key_is_r2i ? session.params.keys.r2i : session.params.keys.i2r;
        // The header goes in as authenticated data. text is compared with the plaintext
        // afterwards, so this call must accept the tag and decrypt in place.
        ASSERT_TRUE(matter_test_ccm(false, key, nonce.data(), aad, text, tag));
        EXPECT_EQ(text, plaintext);
    }
}

TEST(MatterSecureSession, WhatThePeerEncryptsWeDecryptAndAnyChangedBitIsRefused) {
    const MatterSecureSession session = make_session(MatterSecureSessionTypeCase, MatterSessionRoleResponder);
    // Session id 0x4321, security flags 0 and counter 7, matching the counter in the nonce below.
    const Bytes header_bytes = {0x00, 0x21, 0x43, 0x00, 0x07, 0x00, 0x00, 0x00};
    const Bytes plaintext = {0x05, 0x02, 0x09, 0x00, 0x01, 0x00, 0x15, 0x18};
    Bytes text = plaintext;
    std::uint8_t tag[16];
    // The peer is the initiator: it encrypts with I2R and its own node id.
    const Bytes nonce = nonce_of(0, 7, 0x5555666677778888);
    ASSERT_TRUE(matter_test_ccm(true, session.params.keys.i2r, nonce.data(), header_bytes, text, tag));
    Bytes wire = header_bytes;
    wire.insert(wire.end(), text.begin(), text.end());
    wire.insert(wire.end(), tag, tag + 16);

    MatterPacketHeader header;
    std::size_t header_size = 0;
    Bytes copy = wire;
    ASSERT_EQ(matter_packet_header_decode(copy, header, header_size), MatterErrorOk);
    ASSERT_EQ(matter_secure_session_decrypt(session, header, copy, header_size), MatterErrorOk);
    // The plaintext sits between the 8-byte header and the 16-byte tag.
    EXPECT_EQ(Bytes(copy.begin() + 8, copy.end() - 16), plaintext);

    // Flips the low bit of each byte in turn. Header bytes feed the nonce or the authenticated
    // data, and the rest are ciphertext or tag, so every flip that still decodes must fail the tag
    // check. Flips that stop the header from decoding are skipped.
    for (std::size_t byte = 0; byte < wire.size(); byte++) {
        Bytes tampered = wire;
        tampered[byte] ^= 0x01;
        MatterPacketHeader tampered_header;
        if (matter_packet_header_decode(tampered, tampered_header, header_size) != MatterErrorOk) continue;
        EXPECT_EQ(matter_secure_session_decrypt(session, tampered_header, tampered, header_size),
                  MatterErrorIntegrityCheckFailed)
            << byte;
    }
    // 20 bytes cannot hold the 8-byte header plus the 16-byte tag, so decrypt refuses before any
    // cryptography.
    Bytes short_message(wire.begin(), wire.begin() + 20);
    EXPECT_EQ(matter_secure_session_decrypt(session, header, short_message, 8),
              MatterErrorInvalidMessageLength);
}

}  // namespace
