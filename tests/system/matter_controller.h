// A Matter controller for whole-firmware tests, written from the protocol and our stack's pure
// pieces (TLV, headers, AES-CCM, key schedules): it speaks IPv6/UDP on the chip's simulated air
// (answering the chip's neighbour solicitations), PASE as the SPAKE2+ prover, CASE as the
// initiator, and Invoke over either session. Elliptic-curve work is OpenSSL's and mbedTLS's, so
// nothing here draws on the chip's random generator. Methods run on the test thread ("TestSrv"):
// they wait in simulated time and do their work in host scope.
#pragma once

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "core/kernel.h"
#include "engine/engine.h"
#include "kernel/kernel.h"
#include "matter/matter_crypto.h"
#include "matter/matter_fabric_keys.h"
#include "matter/matter_im_status.h"
#include "matter/matter_message_header.h"
#include "matter/matter_p256.h"
#include "matter/matter_secure_session.h"
#include "matter/matter_status_report.h"
#include "matter/matter_tlv.h"
#include "matter_messaging_test_support.h"
#include "matter_test_initiators.h"
#include "nwp/nwp_air.h"
#include "test/matter_im_test_peer.h"

using MatterBytes = std::vector<std::uint8_t>;

// Copies each part in order into one new buffer. This builds transcripts and salts, such as label,
// request and response for the PASE context hash, or IPK plus the hash of the Sigma messages for
// the CASE keys.
inline MatterBytes matter_cat(std::initializer_list<MatterBytes> parts) {
    MatterBytes out;
    for (const MatterBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Always returns a 32-byte SHA-256 digest of the whole buffer, so callers can concatenate it
// straight into salts.
inline MatterBytes matter_sha(const MatterBytes& data) {
    MatterBytes out(32);
    matter_sha256(data.data(), data.size(), out.data());
    return out;
}

// HKDF-SHA256 into n bytes. An empty salt goes in as a null pointer with length 0, and info is
// measured with strlen, so its terminating NUL is not part of the info. A failed derive is only
// recorded as a test failure; the zero-filled buffer is still returned.
inline MatterBytes matter_kdf(const MatterBytes& secret, const MatterBytes& salt, const char* info,
                              std::size_t n) {
    MatterBytes out(n);
    EXPECT_TRUE(matter_hkdf_sha256(salt.empty() ? nullptr : salt.data(), salt.size(), secret.data(),
                                   secret.size(), reinterpret_cast<const std::uint8_t*>(info),
                                   std::strlen(info), out.data(), n));
    return out;
}

// HMAC-SHA256 of message under key into 32 bytes; a failure marks the test failed but the buffer
// is still returned.
inline MatterBytes matter_mac(const MatterBytes& key, const MatterBytes& message) {
    MatterBytes out(32);
    EXPECT_TRUE(matter_hmac_sha256(key.data(), key.size(), message.data(), message.size(), out.data()));
    return out;
}

// Members of a TLV structure by context tag: byte strings and unsigned numbers.
struct MatterFields {
    // Enters the outer container, then tries each member both as a byte string and as an unsigned
    // number, and files it under whichever read succeeds. A member that is a structure is also
    // kept as its raw element bytes, so it can be parsed again by another MatterFields, as pase
    // does with tag 4 of the PBKDF response.
    explicit MatterFields(const MatterBytes& payload) {
        MatterTlvReader r({payload.data(), payload.size()});
        // A payload that does not open with a container leaves all three maps empty, so every
        // later operator[] lookup yields empty bytes or 0.
        if (r.next() != MatterErrorOk || r.enter_container() != MatterErrorOk) return;
        while (r.next() == MatterErrorOk) {
            std::span<const std::uint8_t> b;
            std::uint64_t n;
            if (r.get(b) == MatterErrorOk) bytes[r.tag().number] = MatterBytes(b.begin(), b.end());
            if (r.get(n) == MatterErrorOk) numbers[r.tag().number] = n;
            std::span<const std::uint8_t> element;
            if (r.type() == MatterTlvTypeStructure && r.element_bytes(element) == MatterErrorOk)
                structures[r.tag().number] = MatterBytes(element.begin(), element.end());
        }
    }
    // Keyed by context tag number; a repeated tag overwrites the earlier value.
    std::map<std::uint32_t, MatterBytes> bytes;
    std::map<std::uint32_t, std::uint64_t> numbers;
    std::map<std::uint32_t, MatterBytes> structures;
};

// A P-256 key in OpenSSL with the raw forms Matter uses.
class MatterTestKey {
   public:
    // Generates a fresh P-256 pair; case_session makes one of these per attempt as its ephemeral
    // key.
    MatterTestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {}
    // Takes a reference of its own on the wrapped key, so the EVP_PKEY_free in the destructor
    // balances it and the caller's reference stays valid.
    explicit MatterTestKey(EVP_PKEY* key) : key_(key) { EVP_PKEY_up_ref(key_); }
    ~MatterTestKey() { EVP_PKEY_free(key_); }
    // Copying is deleted because two copies would each free the same EVP_PKEY.
    MatterTestKey(const MatterTestKey&) = delete;
    MatterTestKey& operator=(const MatterTestKey&) = delete;

    EVP_PKEY* get() const { return key_; }
    // Uncompressed SEC1 point, 65 bytes (0x04, then X and Y), the form Sigma1, Sigma2 and the root
    // key fields use; the length OpenSSL reports is not used.
    MatterBytes public_key() const {
        MatterBytes out(65);
        std::size_t length = 0;
        EXPECT_EQ(
            EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length),
            1);
        return out;
    }
    // OpenSSL yields a DER ECDSA signature over SHA-256 into an 80-byte buffer, and length is
    // updated to the real DER size. That size is used when converting to Matter's 64-byte raw r‖s
    // form.
    MatterBytes sign(const MatterBytes& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t length = 80;
        MatterBytes der(length);
        EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_), 1);
        EXPECT_EQ(EVP_DigestSign(ctx, der.data(), &length, message.data(), message.size()), 1);
        EVP_MD_CTX_free(ctx);
        MatterBytes raw(64);
        EXPECT_TRUE(matter_ecdsa_der_to_raw(der.data(), length, raw.data()));
        return raw;
    }
    // Builds a public-only key from the peer's raw point on prime256v1 and derives the ECDH
    // secret, the 32-byte shared X coordinate. Everything allocated is freed before returning,
    // including when an EXPECT fails.
    MatterBytes ecdh(const MatterBytes& peer_public) const {
        OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, peer_public.data(),
                                         peer_public.size());
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
        EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* peer = nullptr;
        EXPECT_EQ(EVP_PKEY_fromdata_init(from), 1);
        EXPECT_EQ(EVP_PKEY_fromdata(from, &peer, EVP_PKEY_PUBLIC_KEY, params), 1);
        EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(key_, nullptr);
        MatterBytes shared(32);
        std::size_t length = shared.size();
        EXPECT_EQ(EVP_PKEY_derive_init(derive), 1);
        EXPECT_EQ(EVP_PKEY_derive_set_peer(derive, peer), 1);
        EXPECT_EQ(EVP_PKEY_derive(derive, shared.data(), &length), 1);
        EVP_PKEY_CTX_free(derive);
        EVP_PKEY_free(peer);
        EVP_PKEY_CTX_free(from);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(build);
        return shared;
    }

   private:
    EVP_PKEY* key_;
};

// Holds one commissioner's identity, generator, exchange counter and session state. Each public
// step (pase, case_session, invoke) sends a request and then awaits its answer, so the steps run
// one at a time on the test thread. attach must come first so answers reach the inbox, and invoke
// needs a session started by pase or case_session.
class MatterTestController {
   public:
    // Source port of every datagram we send and the only destination port hear accepts;
    // kDevicePort is where the device listens.
    static constexpr std::uint16_t kPort = 5541;
    static constexpr std::uint16_t kDevicePort = 5540;

    // Controllers on one air tell themselves apart by `station` (the last byte of their MAC and
    // link-local address), which also seeds their random numbers.
    explicit MatterTestController(std::uint8_t station = 0x99) : rng_(0x5EED ^ station) {
        // Only the last byte differs from the defaults below, so distinct stations give distinct
        // MACs and link-local addresses on one air.
        mac_[5] = station;
        address_[15] = station;
    }
    MatterTestController(const MatterTestController&) = delete;
    MatterTestController& operator=(const MatterTestController&) = delete;

    // One decoded message from the device, filled from either an unsecured datagram or a decrypted
    // secure one.
    struct Message {
        std::uint8_t flags, opcode;
        std::uint16_t exchange, protocol;
        MatterBytes payload;
    };

    // Test thread, once the chip runs: listen on the air (every controller attached hears every
    // frame; each takes what is addressed to it).
    void attach() {
        // The list is static, so every controller in the process shares it. Each attach replaces
        // the air listener with one that walks the whole list, so every attached controller hears
        // every frame and filters by destination in hear.
        EngineHostScope host;
        static std::vector<MatterTestController*> attached;
        attached.push_back(this);
        nwp_air_set_listener([](const std::vector<std::uint8_t>& frame) {
            for (MatterTestController* controller : attached) controller->hear(frame);
        });
    }

    // ---- the air ----

    bool knows_chip() const { return chip_known_; }

    // ---- PASE ----

    // True when the session is up; false when the device refused (e.g. a wrong passcode).
    bool pase(std::uint32_t passcode) {
        // Host scope is held only while building and sending. It is released across each await,
        // which takes its own scope only while draining the inbox and then sleeps in simulated
        // time.
        std::optional<Message> answer;
        MatterBytes request, response, context;
        std::unique_ptr<MatterTestSpake2pProver> prover;
        {
            EngineHostScope host;
            // A fresh generator value becomes the ephemeral passed with every unsecured message of
            // this handshake. Dropping secure_ makes receive reject any secure datagram until a
            // new session starts.
            ephemeral_ = rng_();
            secure_.reset();
            // PBKDF parameter request: 32 random bytes (tag 1), our session id (tag 2), 0 (tag 3)
            // and false (tag 4).
            request = tlv([&](MatterTlvWriter& w) {
                MatterBytes random(32);
                for (auto& b : random) b = static_cast<std::uint8_t>(rng_());
                (void)w.put_bytes(matter_tlv_context(1), random);
                (void)w.put_unsigned(matter_tlv_context(2), kLocalSessionId);
                (void)w.put_unsigned(matter_tlv_context(3), 0u);
                (void)w.put_boolean(matter_tlv_context(4), false);
            });
            // Each handshake uses a new exchange. Because await only returns messages on
            // exchange_, late replies from an earlier attempt are decoded and acknowledged but not
            // returned.
            exchange_++;
            send_unsecured(MatterSecureChannelOpcodePbkdfParamRequest, request);
        }
        answer = await(MatterProtocolIdSecureChannel);
        // A timeout or any other opcode counts as a refusal.
        if (!answer || answer->opcode != MatterSecureChannelOpcodePbkdfParamResponse) return false;
        MatterBytes pake1;
        {
            EngineHostScope host;
            response = answer->payload;
            MatterFields fields(response);
            // Tag 3 is the device's session id; start_secure later puts it in every secure header
            // we send.
            device_session_id_ = static_cast<std::uint16_t>(fields.numbers[3]);
            // Tag 4 is the nested PBKDF parameter structure: its tag 1 gives the iteration count
            // and tag 2 the salt, both handed to the prover.
            MatterFields parameters(fields.structures[4]);
            const std::string label = "CHIP PAKE V1 Commissioning";
            // The context hash binds the exact request and response bytes sent and received.
            // Re-encoding either side would change the hash and break key confirmation.
            context = matter_sha(matter_cat({MatterBytes(label.begin(), label.end()), request, response}));
            prover = std::make_unique<MatterTestSpake2pProver>(
                passcode, parameters.bytes[2], static_cast<std::uint32_t>(parameters.numbers[1]));
            // x from the test's seeded generator: same seed, same run.
            MatterBytes scalar(32);
            for (auto& b : scalar) b = static_cast<std::uint8_t>(rng_());
            // share turns the seeded scalar into our public share, sent as tag 1 of Pake1.
            const MatterBytes x = prover->share(scalar);
            pake1 = tlv([&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(1), x); });
            send_unsecured(MatterSecureChannelOpcodePasePake1, pake1);
        }
        answer = await(MatterProtocolIdSecureChannel);
        if (!answer || answer->opcode != MatterSecureChannelOpcodePasePake2) return false;
        {
            EngineHostScope host;
            MatterFields pake2(answer->payload);
            // Tags 1 and 2 of Pake2 are the device's share and confirmation; finish reports
            // whether that confirmation matched for this passcode.
            const bool confirmed = prover->finish(context, pake2.bytes[1], pake2.bytes[2]);
            // A wrong passcode shows here: cB does not match. A real commissioner stops; this one
            // still sends its cA so the device sees the failure too.
            const MatterBytes ca = prover->ca;
            send_unsecured(MatterSecureChannelOpcodePasePake3,
                           tlv([&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(1), ca); }));
            // After a mismatch it waits for the device's reply to Pake3, which receive
            // acknowledges if asked, and returns false without inspecting it.
            if (!confirmed) {
                (void)await(MatterProtocolIdSecureChannel);
                return false;
            }
        }
        answer = await(MatterProtocolIdSecureChannel);
        // Success needs a StatusReport that decodes and has general code 0; only then is the PASE
        // session installed.
        if (!answer || answer->opcode != MatterSecureChannelOpcodeStatusReport) return false;
        EngineHostScope host;
        MatterStatusReport report;
        if (matter_status_report_decode(answer->payload, report) != MatterErrorOk || report.general_code != 0)
            return false;
        // A PASE session carries no node ids, so both are 0.
        start_secure(MatterSecureSessionTypePase, prover->session_keys(), 0, 0);
        return true;
    }

    // ---- CASE ----

    struct Fabric {
        MatterBytes root_public_key;  // 65 bytes
        // Together with root_public_key this yields the compressed fabric id, from which the
        // operational IPK is derived.
        std::uint64_t fabric_id;
        MatterBytes ipk_epoch;     // 16 bytes
        MatterBytes noc;           // ours, TLV
        const MatterTestKey* key;  // ours
        std::uint64_t node_id;     // ours
        std::uint64_t device_node_id;
    };

    // Runs Sigma1 to Sigma3 as initiator. The secure session is installed once the device's status
    // report shows success. The result is true only if the device's Sigma2 signature also verified
    // against the certificate it sent.
    bool case_session(const Fabric& fabric) {
        MatterTestKey ephemeral;
        MatterBytes sigma1, ipk, own;
        {
            EngineHostScope host;
            // The 8-byte compressed fabric id comes from root key and fabric id, and the 16-byte
            // IPK from the epoch key and that id. The IPK feeds the destination id and every KDF
            // salt below.
            MatterBytes cfid(8);
            EXPECT_TRUE(
                matter_compressed_fabric_id(fabric.root_public_key.data(), fabric.fabric_id, cfid.data()));
            ipk.resize(16);
            EXPECT_TRUE(matter_ipk_operational_key(fabric.ipk_epoch.data(), cfid.data(), ipk.data()));
            MatterBytes random(32);
            for (auto& b : random) b = static_cast<std::uint8_t>(rng_());
            MatterBytes destination(32);
            // The destination id is computed from IPK, our random, root key, fabric id and the
            // device's node id, so the device can tell which fabric and node we are addressing.
            EXPECT_TRUE(matter_case_destination_id(ipk.data(), random.data(), fabric.root_public_key.data(),
                                                   fabric.fabric_id, fabric.device_node_id,
                                                   destination.data()));
            own = ephemeral.public_key();
            sigma1 = tlv([&](MatterTlvWriter& w) {
                (void)w.put_bytes(matter_tlv_context(1), random);
                (void)w.put_unsigned(matter_tlv_context(2), kLocalSessionId + 1);
                (void)w.put_bytes(matter_tlv_context(3), destination);
                (void)w.put_bytes(matter_tlv_context(4), own);
            });
            // New ephemeral and exchange for the Sigma messages. Resetting secure_ sends them
            // unsecured and drops any PASE session.
            ephemeral_ = rng_();
            exchange_++;
            secure_.reset();
            send_unsecured(MatterSecureChannelOpcodeCaseSigma1, sigma1);
        }
        std::optional<Message> answer = await(MatterProtocolIdSecureChannel);
        if (!answer || answer->opcode != MatterSecureChannelOpcodeCaseSigma2) return false;
        MatterBytes shared, sigma3;
        {
            EngineHostScope host;
            const MatterBytes sigma2 = answer->payload;
            MatterFields m(sigma2);
            // In Sigma2, tag 1 is the responder's random, tag 2 its session id, tag 3 its
            // ephemeral key and tag 4 the encrypted TBE data.
            const MatterBytes& responder_ephemeral = m.bytes[3];
            shared = ephemeral.ecdh(responder_ephemeral);
            // S2K salt = IPK ‖ responder random ‖ responder ephemeral ‖ SHA-256(Sigma1), giving a
            // 16-byte key.
            const MatterBytes s2k = matter_kdf(
                shared, matter_cat({ipk, m.bytes[1], responder_ephemeral, matter_sha(sigma1)}), "Sigma2", 16);
            MatterBytes& encrypted = m.bytes[4];
            // The last 16 bytes of tag 4 are the CCM tag; the rest decrypts to plaintext of the
            // same length.
            MatterBytes tbe(encrypted.size() - 16);
            EXPECT_TRUE(matter_aes_ccm_decrypt(
                s2k.data(), reinterpret_cast<const std::uint8_t*>("NCASE_Sigma2N"), 13, nullptr, 0,
                encrypted.data(), tbe.size(), tbe.data(), encrypted.data() + tbe.size(), 16));
            MatterFields tbe2(tbe);
            MatterCertificate responder;
            EXPECT_EQ(matter_certificate_decode(tbe2.bytes[1], responder), MatterErrorOk);
            // The device signed its NOC, no ICAC, its own ephemeral then ours. The verification
            // result is kept and only consulted at the end.
            const MatterBytes tbs2 = signed_data(tbe2.bytes[1], tbe2.bytes[2], responder_ephemeral, own);
            device_verified_ =
                matter_p256_verify(responder.public_key, tbs2.data(), tbs2.size(), tbe2.bytes[3].data());
            // Our signature mirrors that order: our NOC, no ICAC, our ephemeral first, then the
            // responder's.
            const MatterBytes signature =
                fabric.key->sign(signed_data(fabric.noc, {}, own, responder_ephemeral));
            const MatterBytes tbe3 = tlv([&](MatterTlvWriter& w) {
                (void)w.put_bytes(matter_tlv_context(1), fabric.noc);
                (void)w.put_bytes(matter_tlv_context(3), signature);
            });
            // S3K salt = IPK ‖ SHA-256(Sigma1 ‖ Sigma2); the nonce label differs from Sigma2's.
            const MatterBytes s3k =
                matter_kdf(shared, matter_cat({ipk, matter_sha(matter_cat({sigma1, sigma2}))}), "Sigma3", 16);
            MatterBytes encrypted3(tbe3.size() + 16);
            EXPECT_TRUE(matter_aes_ccm_encrypt(
                s3k.data(), reinterpret_cast<const std::uint8_t*>("NCASE_Sigma3N"), 13, nullptr, 0,
                tbe3.data(), tbe3.size(), encrypted3.data(), encrypted3.data() + tbe3.size(), 16));
            sigma3 = tlv([&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(1), encrypted3); });
            send_unsecured(MatterSecureChannelOpcodeCaseSigma3, sigma3);
            // Tag 2 of Sigma2 is the device's session id for the CASE session.
            device_session_id_ = static_cast<std::uint16_t>(m.numbers[2]);
            // The session key salt hashes all three Sigma messages. The 48 bytes are split by
            // start_secure into i2r, r2i and attestation challenge.
            case_keys_ =
                matter_kdf(shared, matter_cat({ipk, matter_sha(matter_cat({sigma1, sigma2, sigma3}))}),
                           "SessionKeys", 48);
        }
        answer = await(MatterProtocolIdSecureChannel);
        if (!answer || answer->opcode != MatterSecureChannelOpcodeStatusReport) return false;
        EngineHostScope host;
        MatterStatusReport report;
        if (matter_status_report_decode(answer->payload, report) != MatterErrorOk || report.general_code != 0)
            return false;
        start_secure(MatterSecureSessionTypeCase, case_keys_, fabric.node_id, fabric.device_node_id);
        return device_verified_;
    }

    // ---- the interaction model on the secure session ----

    MatterTestOutcome invoke(std::uint16_t endpoint, std::uint32_t cluster, std::uint32_t command,
                             const std::function<void(MatterTlvWriter&)>& fields = nullptr) {
        {
            EngineHostScope host;
            // A new exchange per invoke, so await matches only this request's response.
            exchange_++;
            send_secure(MatterProtocolIdInteractionModel, MatterImOpcodeInvokeRequest,
                        matter_test_invoke_request(endpoint, cluster, command, fields));
        }
        const std::optional<Message> answer = await(MatterProtocolIdInteractionModel);
        EngineHostScope host;
        // On timeout (already reported by await) a default outcome comes back.
        if (!answer) return {};
        return matter_test_single_outcome(answer->opcode, answer->payload);
    }

    // The last 16 key bytes of whichever session was started last.
    const MatterBytes& attestation_challenge() const { return challenge_; }

   private:
    static constexpr std::uint16_t kLocalSessionId = 0x3A00;

    // Wraps the members in an anonymous structure, written into a 1200-byte scratch buffer and
    // trimmed to the encoded length. An overrun shows up as a failed finalize.
    static MatterBytes tlv(const std::function<void(MatterTlvWriter&)>& members) {
        MatterBytes out(1200);
        MatterTlvWriter w({out.data(), out.size()});
        (void)w.start_structure(matter_tlv_anonymous());
        members(w);
        (void)w.end_container();
        EXPECT_EQ(w.finalize(), MatterErrorOk);
        out.resize(w.length());
        return out;
    }

    // Signed-data TBS structure: NOC (tag 1), ICAC only when non-empty (tag 2), sender key (tag
    // 3), receiver key (tag 4).
    static MatterBytes signed_data(const MatterBytes& noc, const MatterBytes& icac, const MatterBytes& sender,
                                   const MatterBytes& receiver) {
        return tlv([&](MatterTlvWriter& w) {
            (void)w.put_bytes(matter_tlv_context(1), noc);
            if (!icac.empty()) (void)w.put_bytes(matter_tlv_context(2), icac);
            (void)w.put_bytes(matter_tlv_context(3), sender);
            (void)w.put_bytes(matter_tlv_context(4), receiver);
        });
    }

    // Installs the session as active immediately, with us as initiator. keys must hold at least 48
    // bytes: 0–15 initiator-to-responder, 16–31 responder-to-initiator, 32–47 attestation
    // challenge.
    void start_secure(MatterSecureSessionType type, const MatterBytes& keys, std::uint64_t local_node,
                      std::uint64_t peer_node) {
        MatterSecureSession session = {};
        session.state = MatterSecureSessionStateActive;
        session.params.type = type;
        session.params.role = MatterSessionRoleInitiator;
        session.params.peer_session_id = device_session_id_;
        session.params.local_node_id = local_node;
        session.params.peer_node_id = peer_node;
        std::memcpy(session.params.keys.i2r, keys.data(), 16);
        std::memcpy(session.params.keys.r2i, keys.data() + 16, 16);
        std::memcpy(session.params.keys.attestation_challenge, keys.data() + 32, 16);
        challenge_.assign(keys.begin() + 32, keys.end());
        secure_ = session;
    }

    // ---- message layer ----

    void send_unsecured(std::uint8_t opcode, const MatterBytes& payload, bool reliable = true) {
        // Always marked as initiator, and reliable unless asked otherwise. counter_ is shared by
        // unsecured and secure sends, so every message gets a new counter.
        const std::uint8_t flags =
            kMatterExchangeFlagInitiator | (reliable ? kMatterExchangeFlagReliable : 0);
        send_datagram(matter_test_unsecured_from_peer(ephemeral_, counter_++, flags, opcode, exchange_,
                                                      MatterProtocolIdSecureChannel, nullptr, payload));
    }

    void send_secure(std::uint16_t protocol, std::uint8_t opcode, const MatterBytes& payload,
                     const std::uint32_t* ack = nullptr, std::uint16_t exchange = 0) {
        // The buffer is sized for the largest headers, then trimmed to the real header sizes plus
        // room for the MIC, which encryption fills in place.
        MatterPacketHeader header = {};
        header.session_id = device_session_id_;
        header.message_counter = counter_++;
        MatterBytes bytes(kMatterPacketHeaderMaxSize + kMatterPayloadHeaderMaxSize + payload.size() +
                          kMatterMicSize);
        std::size_t header_size = 0, payload_header_size = 0;
        EXPECT_EQ(matter_packet_header_encode(header, bytes, header_size), MatterErrorOk);
        MatterPayloadHeader ph = {};
        // With an ack counter this is a standalone ack on the device's exchange, not reliable
        // itself; otherwise it is a reliable request on exchange_.
        ph.exchange_flags = kMatterExchangeFlagInitiator |
                            (ack != nullptr ? kMatterExchangeFlagAck : kMatterExchangeFlagReliable);
        if (ack != nullptr) ph.ack_counter = *ack;
        ph.opcode = opcode;
        ph.exchange_id = ack != nullptr ? exchange : exchange_;
        ph.protocol_id = protocol;
        EXPECT_EQ(matter_payload_header_encode(ph, {bytes.data() + header_size, bytes.size() - header_size},
                                               payload_header_size),
                  MatterErrorOk);
        std::copy(payload.begin(), payload.end(),
                  bytes.begin() + static_cast<long>(header_size + payload_header_size));
        bytes.resize(header_size + payload_header_size + payload.size() + kMatterMicSize);
        EXPECT_EQ(matter_secure_session_encrypt(*secure_, header, bytes, header_size), MatterErrorOk);
        send_datagram(bytes);
    }

    // Decodes one datagram from the device; acknowledges it when it asks; standalone acks and
    // duplicates give nullopt.
    std::optional<Message> receive(MatterBytes bytes) {
        // Session id 0 means an unsecured message. Anything else must decrypt under the current
        // session, or the datagram is dropped without an ack.
        MatterPacketHeader header;
        std::size_t header_size = 0, payload_header_size = 0;
        if (matter_packet_header_decode(bytes, header, header_size) != MatterErrorOk) return std::nullopt;
        Message message;
        MatterPayloadHeader ph;
        if (header.session_id == 0) {
            const MatterTestMessage m = matter_test_parse_unsecured(bytes);
            message = {m.flags, m.opcode, m.exchange, m.protocol, m.payload};
        } else {
            if (!secure_ ||
                matter_secure_session_decrypt(*secure_, header, bytes, header_size) != MatterErrorOk)
                return std::nullopt;
            const std::span<const std::uint8_t> plain(bytes.data() + header_size,
                                                      bytes.size() - header_size - kMatterMicSize);
            if (matter_payload_header_decode(plain, ph, payload_header_size) != MatterErrorOk)
                return std::nullopt;
            message = {ph.exchange_flags, ph.opcode, ph.exchange_id, ph.protocol_id,
                       MatterBytes(plain.begin() + static_cast<long>(payload_header_size), plain.end())};
        }
        // Duplicates are detected by (session id, counter) pairs for the controller's lifetime.
        // The ack below is still sent for a duplicate, so a retransmission caused by a lost ack is
        // acknowledged again.
        const bool duplicate = !seen_.insert({header.session_id, header.message_counter}).second;
        if (message.flags & kMatterExchangeFlagReliable) {
            const std::uint32_t acked = header.message_counter;
            // The ack goes back the way the message came: unsecured for session 0, otherwise
            // through the secure session on the device's exchange.
            if (header.session_id == 0)
                send_datagram(
                    matter_test_unsecured_from_peer(ephemeral_, counter_++, kMatterExchangeFlagInitiator,
                                                    MatterSecureChannelOpcodeStandaloneAck, message.exchange,
                                                    MatterProtocolIdSecureChannel, &acked, {}));
            else
                send_secure(MatterProtocolIdSecureChannel, MatterSecureChannelOpcodeStandaloneAck, {}, &acked,
                            message.exchange);
        }
        if (duplicate) return std::nullopt;
        // Standalone acks from the device only settle our reliable sends and are never handed to
        // callers.
        if (message.protocol == MatterProtocolIdSecureChannel &&
            message.opcode == MatterSecureChannelOpcodeStandaloneAck)
            return std::nullopt;
        return message;
    }

    // Waits (simulated time) for the next message of `protocol` on the current exchange.
    std::optional<Message> await(std::uint16_t protocol, std::uint32_t limit_ms = 20000) {
        // Polls the inbox every 5 ms of simulated time. With the default 20000 ms that is up to
        // 4001 polls. Messages of another protocol or exchange are decoded, acknowledged and then
        // discarded.
        for (std::uint32_t waited = 0; waited <= limit_ms; waited += 5) {
            {
                EngineHostScope host;
                while (!inbox_.empty()) {
                    MatterBytes datagram = std::move(inbox_.front());
                    inbox_.pop_front();
                    std::optional<Message> message = receive(std::move(datagram));
                    if (message && message->protocol == protocol && message->exchange == exchange_)
                        return message;
                }
            }
            kernel_task_delay(5);
        }
        // A timeout is a test failure in its own right, besides the nullopt.
        ADD_FAILURE() << "no answer from the device within " << limit_ms << " ms";
        return std::nullopt;
    }

    // ---- IPv6 on the air ----

    static std::uint16_t checksum(const std::uint8_t* source, const std::uint8_t* destination,
                                  std::uint8_t next, const MatterBytes& body) {
        // The Internet checksum over the IPv6 pseudo-header (source, destination, upper-layer
        // length, next header) and the body; an odd trailing byte is padded with zero.
        std::uint32_t sum = 0;
        auto add = [&](const std::uint8_t* p, std::size_t n) {
            for (std::size_t i = 0; i < n; i += 2) sum += (p[i] << 8) | (i + 1 < n ? p[i + 1] : 0);
        };
        add(source, 16);
        add(destination, 16);
        sum += static_cast<std::uint32_t>(body.size());
        sum += next;
        add(body.data(), body.size());
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        const auto result = static_cast<std::uint16_t>(~sum);
        // UDP cannot send a zero checksum over IPv6. For example a sum of 0x1FFFE folds to 0xFFFF,
        // its complement is 0, and 0xFFFF goes out instead.
        return result == 0 ? 0xFFFF : result;
    }

    MatterBytes ip_frame(std::uint8_t next, std::uint8_t hops, const MatterBytes& body) const {
        // Ethernet header: the chip's MAC as destination, ours as source, then EtherType 0x86DD
        // for IPv6.
        MatterBytes frame(chip_mac_, chip_mac_ + 6);
        frame.insert(frame.end(), mac_, mac_ + 6);
        frame.push_back(0x86);
        frame.push_back(0xDD);
        // Fixed IPv6 header: version 6 with zero traffic class and flow label, big-endian payload
        // length, next header and hop limit; then our address as source and the chip's as
        // destination.
        const std::uint8_t ip[8] = {0x60,
                                    0,
                                    0,
                                    0,
                                    static_cast<std::uint8_t>(body.size() >> 8),
                                    static_cast<std::uint8_t>(body.size()),
                                    next,
                                    hops};
        frame.insert(frame.end(), ip, ip + 8);
        frame.insert(frame.end(), address_, address_ + 16);
        frame.insert(frame.end(), chip_address_, chip_address_ + 16);
        frame.insert(frame.end(), body.begin(), body.end());
        return frame;
    }

    void send_datagram(const MatterBytes& datagram) {
        // UDP header: our port, the device's port, and a length that includes the 8 header bytes;
        // for example a 100-byte datagram gives 108 (0x006C).
        MatterBytes udp(8);
        udp[0] = kPort >> 8;
        udp[1] = kPort & 0xFF;
        udp[2] = kDevicePort >> 8;
        udp[3] = kDevicePort & 0xFF;
        udp[4] = static_cast<std::uint8_t>((datagram.size() + 8) >> 8);
        udp[5] = static_cast<std::uint8_t>(datagram.size() + 8);
        udp.insert(udp.end(), datagram.begin(), datagram.end());
        // Computed while the checksum field is still zero, then written into bytes 6 and 7.
        const std::uint16_t sum = checksum(address_, chip_address_, 17, udp);
        udp[6] = static_cast<std::uint8_t>(sum >> 8);
        udp[7] = static_cast<std::uint8_t>(sum);
        const MatterBytes frame = ip_frame(17, 64, udp);
        // Injects the frame into the chip as if it arrived over the air.
        EXPECT_TRUE(nwp_air_receive(frame.data(), frame.size()));
    }

    // World side: every frame the chip puts on the air.
    void hear(const std::vector<std::uint8_t>& f) {
        // Only frames large enough for Ethernet (14) plus IPv6 (40) headers and carrying EtherType
        // 0x86DD are examined.
        if (f.size() < 14 + 40 || f[12] != 0x86 || f[13] != 0xDD) return;
        if (!chip_known_) {
            // The chip's link-local address is its MAC's EUI-64 under fe80::/64.
            std::memcpy(chip_mac_, &f[6], 6);
            // Modified EUI-64: flip the 0x02 bit of the first MAC byte and insert FF FE in the
            // middle. For example MAC 02:11:22:33:44:55 gives fe80::11:22ff:fe33:4455.
            std::uint8_t eui[8] = {
                static_cast<std::uint8_t>(f[6] ^ 0x02), f[7], f[8], 0xFF, 0xFE, f[9], f[10], f[11]};
            std::memset(chip_address_, 0, 16);
            chip_address_[0] = 0xFE;
            chip_address_[1] = 0x80;
            std::memcpy(chip_address_ + 8, eui, 8);
            chip_known_ = true;
        }
        // Offset 20 is the IPv6 next-header byte, 38 the destination address, and 54 the start of
        // the upper-layer payload.
        const std::uint8_t next = f[14 + 6];
        const std::size_t at = 14 + 40;
        if (std::memcmp(&f[14 + 24], address_, 16) == 0 && next == 17 && f.size() >= at + 8) {
            const std::uint16_t port = static_cast<std::uint16_t>(f[at + 2] << 8 | f[at + 3]);
            const std::size_t length = static_cast<std::size_t>(f[at + 4] << 8 | f[at + 5]);
            // Keeps only datagrams to our port whose UDP length fits inside the frame, stripping
            // the 8-byte UDP header; anything else to our address is dropped.
            if (port == kPort && length >= 8 && at + length <= f.size())
                inbox_.emplace_back(f.begin() + static_cast<long>(at + 8),
                                    f.begin() + static_cast<long>(at + length));
            return;
        }
        // A neighbour solicitation for our address: answer so the chip can reach us.
        if (next == 58 && f.size() >= at + 24 && f[at] == 135 && std::memcmp(&f[at + 8], address_, 16) == 0) {
            // The solicitation's source address becomes the chip address, so the advertisement
            // goes back to it.
            std::memcpy(chip_address_, &f[14 + 8], 16);
            MatterBytes na(32, 0);
            // Type 136 is a neighbour advertisement; it must carry our address as target and a
            // target link-layer option with our MAC, one 8-byte unit long.
            na[0] = 136;
            na[4] = 0x60;  // solicited, override
            std::memcpy(&na[8], address_, 16);
            na[24] = 2;  // target link-layer address
            na[25] = 1;
            std::memcpy(&na[26], mac_, 6);
            const std::uint16_t sum = checksum(address_, chip_address_, 58, na);
            na[2] = static_cast<std::uint8_t>(sum >> 8);
            na[3] = static_cast<std::uint8_t>(sum);
            // Hop limit 255 as neighbour discovery requires.
            const MatterBytes frame = ip_frame(58, 255, na);
            nwp_air_receive(frame.data(), frame.size());
        }
    }

    // Locally administered MAC; the constructor overwrites only the last byte with the station.
    std::uint8_t mac_[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::uint8_t address_[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};

    std::mt19937_64 rng_;
    bool chip_known_ = false;
    std::uint8_t chip_mac_[6] = {};
    std::uint8_t chip_address_[16] = {};
    std::deque<MatterBytes> inbox_;
    // (session id, message counter) pairs already received, used by receive to spot duplicates.
    std::set<std::pair<std::uint16_t, std::uint32_t>> seen_;
    std::uint64_t ephemeral_ = 0;
    // One counter for every message we send, secured or not.
    std::uint32_t counter_ = 0x100;
    // Incremented before each handshake or invoke, so the first exchange used is 0x7001.
    std::uint16_t exchange_ = 0x7000;
    std::uint16_t device_session_id_ = 0;
    std::optional<MatterSecureSession> secure_;
    MatterBytes case_keys_, challenge_;
    bool device_verified_ = false;
};
