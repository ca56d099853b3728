// What the message layer's tests need around it: the kernel's virtual clock as the timer
// service, a seeded random source, a transport that records, and AES-CCM from OpenSSL as
// an independent peer.
#pragma once

#include <mbedtls/ccm.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kernel.h"
#include "matter/matter_system.h"
#include "matter/matter_transport.h"

// Timers on the kernel's tick (1 ms), fired by whoever calls run_until() on the test thread,
// which plays the Matter thread.
class MatterTestTimers : public MatterTimerService {
   public:
    // Time here is the kernel tick. run_until moves it forward by delaying the kernel.
    std::uint64_t now_ms() override { return vorn_get_tick(); }
    MatterError start_timer(std::uint32_t delay_ms, MatterTimerCallback callback, void* context) override {
        // Restarting a pending (callback, context) pair replaces its deadline, so each pair has at
        // most one timer.
        cancel_timer(callback, context);
        // Deadlines are absolute ticks, measured from the moment of the call.
        m_timers.push_back({callback, context, now_ms() + delay_ms});
        return MatterErrorOk;
    }
    void cancel_timer(MatterTimerCallback callback, void* context) override {
        // A timer is matched on both callback and context. Cancelling a pair that has no timer
        // does nothing.
        std::erase_if(m_timers,
                      [&](const Timer& t) { return t.callback == callback && t.context == context; });
    }
    // Lets simulated time pass up to `deadline_ms`, firing timers on their tick.
    void run_until(std::uint64_t deadline_ms) {
        for (;;) {
            const Timer* next = nullptr;
            // The earliest deadline is found by a linear scan. On equal deadlines, the timer added
            // first wins, because the comparison is strict.
            for (const Timer& timer : m_timers)
                if (next == nullptr || timer.deadline_ms < next->deadline_ms) next = &timer;
            // The loop stops once no timer is left or the earliest one falls after `deadline_ms`.
            // A timer due exactly at the deadline still fires.
            if (next == nullptr || next->deadline_ms > deadline_ms) break;
            // The timer is copied because cancel_timer erases from m_timers, which would leave
            // `next` dangling.
            const Timer due = *next;
            // The kernel tick is advanced to the timer's deadline first, so the callback sees
            // now_ms() at its due time.
            sleep_until(due.deadline_ms);
            // The timer is removed before the call, so a callback that starts its own timer again
            // keeps the new one.
            cancel_timer(due.callback, due.context);
            due.callback(due.context);
        }
        // Time is advanced the rest of the way, even when no timer fired. If the tick is already
        // past the deadline, nothing happens.
        sleep_until(deadline_ms);
    }
    void run_for(std::uint64_t ms) { run_until(now_ms() + ms); }

   private:
    struct Timer {
        MatterTimerCallback callback;
        void* context;
        std::uint64_t deadline_ms;
    };
    void sleep_until(std::uint64_t ms) {
        const std::uint64_t now = now_ms();
        // Time never moves backwards here. The gap is narrowed to 32 bits for vorn_delay_tick.
        if (ms > now) vorn_delay_tick(static_cast<std::uint32_t>(ms - now));
    }
    std::vector<Timer> m_timers;
};

// xorshift64*: the same seed, the same bytes.
class MatterTestRandom : public MatterRandomSource {
   public:
    explicit MatterTestRandom(std::uint64_t seed = 0x5EED) : m_state(seed) {}
    MatterError fill(std::span<std::uint8_t> bytes) override {
        // Each byte costs one xorshift step, and the byte is the top 8 bits of the state times the
        // multiplier. The sequence depends only on the seed and on how many bytes were drawn
        // before.
        for (std::uint8_t& byte : bytes) {
            m_state ^= m_state >> 12;
            m_state ^= m_state << 25;
            m_state ^= m_state >> 27;
            byte = static_cast<std::uint8_t>((m_state * 0x2545F4914F6CDD1DULL) >> 56);
        }
        return MatterErrorOk;
    }

   private:
    std::uint64_t m_state;
};

struct MatterSentDatagram {
    MatterPeerAddress peer;
    std::vector<std::uint8_t> bytes;
    // The kernel tick when send() was called, so tests can compare the intervals between
    // retransmissions.
    std::uint64_t at_ms;
};

class MatterTestTransport : public MatterTransport {
   public:
    MatterError send(const MatterPeerAddress& peer, std::span<const std::uint8_t> datagram) override {
        // Every datagram is kept as a copy and reported as sent; nothing is delivered anywhere.
        sent.push_back({peer, {datagram.begin(), datagram.end()}, vorn_get_tick()});
        return MatterErrorOk;
    }
    std::vector<MatterSentDatagram> sent;
};

// AES-128-CCM with a 13-byte nonce and a 16-byte tag, through OpenSSL.
inline bool matter_test_ccm(bool encrypt, const std::uint8_t key[16], const std::uint8_t nonce[13],
                            const std::vector<std::uint8_t>& aad, std::vector<std::uint8_t>& text,
                            std::uint8_t tag[16]) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    // OpenSSL's CCM needs this order: cipher, then nonce length and tag length (with the expected
    // tag when decrypting), then key and nonce, then the total text length, then the AAD. The
    // length must come before the AAD.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, encrypt ? nullptr : tag) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &length, nullptr, static_cast<int>(text.size())) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    // Sixteen spare bytes are allocated, but only text.size() bytes are copied back, since CCM
    // output is as long as its input.
    std::vector<std::uint8_t> out(text.size() + 16);
    // The whole text goes through in one update. When decrypting, a tag mismatch makes this call
    // fail.
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &length, text.data(), static_cast<int>(text.size())) == 1;
    if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // `text` is replaced only on success; on failure it keeps its input.
    if (ok) text.assign(out.begin(), out.begin() + static_cast<long>(text.size()));
    return ok;
}

inline void matter_test_put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
    // Bytes are written lowest first: value 0x1234 with width 2 appends 0x34, 0x12.
    for (std::size_t i = 0; i < width; i++) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t matter_test_get_le(const std::vector<std::uint8_t>& in, std::size_t at,
                                        std::size_t width) {
    std::uint64_t value = 0;
    // Bytes are read from the highest offset down, so {0x34, 0x12} at 0 with width 2 gives 0x1234.
    // at() throws std::out_of_range past the end.
    for (std::size_t i = width; i-- > 0;) value = value << 8 | in.at(at + i);
    return value;
}

// The same through mbedTLS, for test bodies running on the chip: OpenSSL's per-thread set-up
// outgrows the chip's heap.
inline bool matter_test_ccm_on_chip(bool encrypt, const std::uint8_t key[16], const std::uint8_t nonce[13],
                                    const std::vector<std::uint8_t>& aad, std::vector<std::uint8_t>& text,
                                    std::uint8_t tag[16]) {
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int result = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 128);
    if (result == 0) {
        // Works in place on `text`. Encryption writes the 16-byte tag; decryption checks it
        // against `tag`.
        result = encrypt ? mbedtls_ccm_encrypt_and_tag(&ccm, text.size(), nonce, 13, aad.data(), aad.size(),
                                                       text.data(), text.data(), tag, 16)
                         : mbedtls_ccm_auth_decrypt(&ccm, text.size(), nonce, 13, aad.data(), aad.size(),
                                                    text.data(), text.data(), tag, 16);
    }
    mbedtls_ccm_free(&ccm);
    // mbedTLS returns 0 on success. A failed key setup or tag check gives false.
    return result == 0;
}

// A message of a peer's unsecured exchange, byte by byte: the peer is the initiator and names
// itself by its ephemeral node id.
inline std::vector<std::uint8_t> matter_test_unsecured_from_peer(
    std::uint64_t ephemeral_node, std::uint32_t counter, std::uint8_t exchange_flags, std::uint8_t opcode,
    std::uint16_t exchange, std::uint16_t protocol, const std::uint32_t* ack,
    const std::vector<std::uint8_t>& payload) {
    // Byte 0 is 0x04, which matter_test_parse_unsecured reads as an 8-byte node id following the
    // counter. The counter then sits at offsets 4-7 and the node id at 8-15.
    std::vector<std::uint8_t> bytes = {0x04, 0x00, 0x00, 0x00};
    matter_test_put_le(bytes, counter, 4);
    matter_test_put_le(bytes, ephemeral_node, 8);
    // Flag 0x02 marks an acknowledgement, and the 4-byte counter it acknowledges follows the
    // protocol id.
    bytes.push_back(static_cast<std::uint8_t>(exchange_flags | (ack != nullptr ? 0x02 : 0)));
    bytes.push_back(opcode);
    matter_test_put_le(bytes, exchange, 2);
    matter_test_put_le(bytes, protocol, 2);
    if (ack != nullptr) matter_test_put_le(bytes, *ack, 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

struct MatterTestMessage {
    std::uint64_t destination;  // 0 when none
    std::uint32_t counter;
    std::uint8_t flags;
    std::uint8_t opcode;
    std::uint16_t exchange;
    std::uint16_t protocol;
    std::uint32_t ack;
    std::vector<std::uint8_t> payload;
};

// Takes apart what the node sent on an unsecured session.
inline MatterTestMessage matter_test_parse_unsecured(const std::vector<std::uint8_t>& bytes) {
    MatterTestMessage message = {};
    // Offset 8 is past the four leading bytes and the 4-byte counter. For example, byte 0 = 0x05
    // skips the source id (at = 16), reads the destination from 16-23 and finds the exchange
    // header at 24.
    std::size_t at = 8;
    if (bytes.at(0) & 0x04) at += 8;
    if ((bytes.at(0) & 0x03) == 1) {
        message.destination = matter_test_get_le(bytes, at, 8);
        at += 8;
    }
    // The counter is always at offsets 4-7, whatever the flags.
    message.counter = static_cast<std::uint32_t>(matter_test_get_le(bytes, 4, 4));
    message.flags = bytes.at(at);
    message.opcode = bytes.at(at + 1);
    message.exchange = static_cast<std::uint16_t>(matter_test_get_le(bytes, at + 2, 2));
    message.protocol = static_cast<std::uint16_t>(matter_test_get_le(bytes, at + 4, 2));
    at += 6;
    // Without flag 0x02, ack stays 0.
    if (message.flags & 0x02) {
        message.ack = static_cast<std::uint32_t>(matter_test_get_le(bytes, at, 4));
        at += 4;
    }
    // Everything after the exchange header, and after the acknowledged counter if present, is
    // payload.
    message.payload.assign(bytes.begin() + static_cast<long>(at), bytes.end());
    return message;
}
