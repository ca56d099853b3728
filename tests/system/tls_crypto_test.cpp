// The TLS crypto service in the whole firmware: certificates and signatures from the key
// store over the TlsCrypto channel, driven by the host library's client in virtual time.
#include <gtest/gtest.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/sha256.h>

#include "device_services.h"
#include "host_tls.h"
#include "nwp/nwp_crypto_world.h"

namespace {

using namespace zoz::host;

// The device records are stored under 0x11 and the intermediate ones under 0x10;
// HostTlsKey::Device fetches the 0x11 certificate in the first test.
constexpr std::uint32_t kDeviceKeyId = 0x11;
constexpr std::uint32_t kIntermediateKeyId = 0x10;

// Deterministic content: byte i is seed + 7·i modulo 256, so bytes_of(3, 3) gives 3, 10, 17, and
// different seeds keep records apart.
std::vector<std::uint8_t> bytes_of(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; i++) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// ECDSA P-256 / SHA-256 verification with mbedTLS on the host side.
bool signature_verifies(const std::vector<std::uint8_t>& public_key, std::span<const std::uint8_t> message,
                        const std::vector<std::uint8_t>& signature) {
    // Hashes the message with SHA-256 (last argument 0 selects SHA-256 rather than SHA-224), then
    // checks the DER-encoded signature against the public key read as a binary P-256 point; any
    // failing step makes the result false.
    std::uint8_t hash[32];
    mbedtls_sha256_ret(message.data(), message.size(), hash, 0);
    mbedtls_ecdsa_context ecdsa;
    mbedtls_ecdsa_init(&ecdsa);
    bool ok =
        mbedtls_ecp_group_load(&ecdsa.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
        mbedtls_ecp_point_read_binary(&ecdsa.grp, &ecdsa.Q, public_key.data(), public_key.size()) == 0 &&
        mbedtls_ecdsa_read_signature(&ecdsa, hash, sizeof hash, signature.data(), signature.size()) == 0;
    // The context is freed whichever step of the && chain stopped it.
    mbedtls_ecdsa_free(&ecdsa);
    return ok;
}

// Fixture driving the TLS channel through the host library's client; `raw` keeps every answer
// frame of every `ask`, in arrival order, for tests that inspect bytes the client does not expose.
class TlsCryptoSystem : public ::testing::Test {
   protected:
    // Opens only the TLS channel and stores the given records before boot.
    void start(std::vector<StoredRecord> records) { device.start({kHostTlsChannelId}, std::move(records)); }

    // Sends the requests at once and returns the answers in the order they came.
    std::vector<HostTlsAnswer> ask(const std::vector<std::vector<std::uint8_t>>& requests) {
        // Frames from earlier asks are skipped by starting after those already received.
        const std::size_t before = device.received[kHostTlsChannelId].size();
        // All requests go out before any wait, so the firmware sees them queued together.
        for (const auto& request : requests) device.send(kHostTlsChannelId, request);
        device.await(kHostTlsChannelId, before + requests.size());
        std::vector<HostTlsAnswer> answers;
        // Each new frame is fed to the client and must yield one answer event; a frame that does
        // not fails the test and adds no answer, so the returned list can be shorter than the
        // requests.
        for (std::size_t i = before; i < device.received[kHostTlsChannelId].size(); i++) {
            raw.push_back(device.received[kHostTlsChannelId][i]);
            client.feed(device.received[kHostTlsChannelId][i]);
            auto event = client.poll_event();
            EXPECT_TRUE(event && std::holds_alternative<HostTlsAnswer>(*event));
            if (event && std::holds_alternative<HostTlsAnswer>(*event))
                answers.push_back(std::get<HostTlsAnswer>(*event));
        }
        return answers;
    }
    // Returns a default answer when nothing decoded, leaving the failure to the expectation inside
    // `ask`.
    HostTlsAnswer ask_one(std::vector<std::uint8_t> request) {
        const auto answers = ask({std::move(request)});
        return answers.empty() ? HostTlsAnswer{} : answers.front();
    }

    DeviceServicesChip device;
    HostTlsClient client;
    std::vector<std::vector<std::uint8_t>> raw;
};

TEST_F(TlsCryptoSystem, GetCertificateAnswersTheStoredRecordOfTheKeyId) {
    const auto device_cert = bytes_of(612, 3);
    start({{VornHalCryptoKeyTypeCrtDerEcdsa256, kDeviceKeyId, device_cert},
           {VornHalCryptoKeyTypeCrtDerEcdsa256, kIntermediateKeyId, bytes_of(300, 9)}});
    // First request of this client, so its id is 1.
    const HostTlsAnswer answer = ask_one(client.request_certificate(HostTlsKey::Device));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.id, 1);
    EXPECT_EQ(answer.bytes, device_cert);
    // The intermediate certificate is 300 bytes from seed 9, distinct from the device one.
    EXPECT_EQ(ask_one(client.request_certificate(HostTlsKey::Intermediate)).bytes, bytes_of(300, 9));
    EXPECT_TRUE(device.log_has("TlsCrypto", "GetCertificate OK"));
}

TEST_F(TlsCryptoSystem, SignaturesVerifyWithThePublicKeyWrappedOrNot) {
    // Going by the log checks below, the fourth field marks the device key wrapped and the
    // intermediate key not, so only the second signature takes the unwrapped-key path.
    start({{VornHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, {}, true},
           {VornHalCryptoKeyTypeEcdsaPriv256, kIntermediateKeyId, {}, false}});
    const auto message = bytes_of(800, 1);
    const HostTlsAnswer device_sig = ask_one(client.request_sign(HostTlsKey::Device, message));
    ASSERT_EQ(device_sig.status, 0);
    // The public key the device recorded at start verifies the signature made inside the chip.
    EXPECT_TRUE(signature_verifies(device.public_keys[kDeviceKeyId], message, device_sig.bytes));
    EXPECT_FALSE(device.log_has("TlsCrypto", "Using unwrapped private key"));
    // A changed message does not verify.
    auto changed = message;
    // Flipping the low bit of the last byte must break verification.
    changed[799] ^= 1;
    EXPECT_FALSE(signature_verifies(device.public_keys[kDeviceKeyId], changed, device_sig.bytes));

    // An empty message is signed too and verifies against the hash of zero bytes.
    const HostTlsAnswer plain_sig = ask_one(client.request_sign(HostTlsKey::Intermediate, {}));
    ASSERT_EQ(plain_sig.status, 0);
    EXPECT_TRUE(signature_verifies(device.public_keys[kIntermediateKeyId], {}, plain_sig.bytes));
    EXPECT_TRUE(device.log_has("TlsCrypto", "Using unwrapped private key"));
}

// A request that must fail: `length` overwrites the little-endian length field at offset 808 after
// the request is built.
struct FailureCase {
    const char* name;
    HostTlsRequestType type;
    std::uint8_t key_id;
    std::uint32_t length;
};

// Prints the case by its name.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class TlsCryptoFailureSystem : public TlsCryptoSystem, public ::testing::WithParamInterface<FailureCase> {};

// Every failure answers ErrorInternal with the request's id and carries none of the
// previous answer's bytes.
TEST_P(TlsCryptoFailureSystem, AnswersInternalErrorWithTheIdAndNoStaleBytes) {
    const FailureCase& c = GetParam();
    // The intermediate certificate is 900 bytes, past the 800 that CertificateOver800Bytes names,
    // and the 700-byte device certificate is answered first so any of its bytes left in the
    // failure answer would show.
    start({{VornHalCryptoKeyTypeCrtDerEcdsa256, kDeviceKeyId, bytes_of(700, 5)},
           {VornHalCryptoKeyTypeCrtDerEcdsa256, kIntermediateKeyId, bytes_of(900, 5)},
           {VornHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, {}, true}});
    ASSERT_EQ(ask_one(client.request_certificate(HostTlsKey::Device)).status, 0);

    auto request = host_tls_request(c.type, 0xBEEF, c.key_id, bytes_of(10, 1));
    // Writes the length low byte first: 0x10005 becomes 05 00 01 00 at offsets 808 to 811.
    for (int i = 0; i < 4; i++) request[808 + i] = static_cast<std::uint8_t>(c.length >> (8 * i));
    device.send(kHostTlsChannelId, request);
    // Two answers in all: the certificate above and this failure.
    device.await(kHostTlsChannelId, 2);
    const auto& reply = device.received[kHostTlsChannelId][1];
    ASSERT_EQ(reply.size(), kHostTlsResponseSize);
    // Byte 0 echoes the request type, byte 1 is status 2, and bytes 2-3 hold the id low byte
    // first; 0xBEEF is 48879, the number in the logged error.
    EXPECT_EQ(reply[0], static_cast<std::uint8_t>(c.type));
    EXPECT_EQ(reply[1], 2);
    EXPECT_EQ(reply[2] | reply[3] << 8, 0xBEEF);
    // Every byte after the four-byte header must be zero, so nothing of the certificate answered
    // before survives.
    for (std::size_t i = 4; i < reply.size(); i++) ASSERT_EQ(reply[i], 0) << "byte " << i;
    EXPECT_TRUE(device.chip.log_has("(48879) failed with error: 2"));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TlsCryptoFailureSystem,
    ::testing::Values(FailureCase{"SignWithAbsentKey", HostTlsRequestType::SignMessage, 0, 10},
                      FailureCase{"SignWithKeyId2", HostTlsRequestType::SignMessage, 2, 10},
                      FailureCase{"SignWithKeyId255", HostTlsRequestType::SignMessage, 255, 10},
                      FailureCase{"CertificateOfKeyId2", HostTlsRequestType::GetCertificate, 2, 0},
                      FailureCase{"CertificateOfKeyId255", HostTlsRequestType::GetCertificate, 255, 0},
                      FailureCase{"SignLength801", HostTlsRequestType::SignMessage, 1, 801},
                      FailureCase{"SignLengthBeyond16Bits", HostTlsRequestType::SignMessage, 1, 0x10005},
                      FailureCase{"CertificateOver800Bytes", HostTlsRequestType::GetCertificate, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Four requests are queued at once; the fourth asks to sign with the intermediate key, which has
// no private record here, and fails with status 2 without disturbing the others.
TEST_F(TlsCryptoSystem, RequestsSentTogetherAreAnsweredInOrderEachWithItsOwnContent) {
    const auto cert = bytes_of(500, 2);
    start({{VornHalCryptoKeyTypeCrtDerEcdsa256, kDeviceKeyId, cert},
           {VornHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, {}, true}});
    const auto first = bytes_of(64, 1);
    const auto second = bytes_of(700, 2);
    const auto answers =
        ask({client.request_sign(HostTlsKey::Device, first), client.request_certificate(HostTlsKey::Device),
             client.request_sign(HostTlsKey::Device, second),
             client.request_sign(HostTlsKey::Intermediate, first)});
    ASSERT_EQ(answers.size(), 4u);
    // Ids count up from 1 in sending order, so the answers came back in request order.
    for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(answers[i].id, i + 1);
    EXPECT_TRUE(signature_verifies(device.public_keys[kDeviceKeyId], first, answers[0].bytes));
    EXPECT_EQ(answers[1].bytes, cert);
    EXPECT_TRUE(signature_verifies(device.public_keys[kDeviceKeyId], second, answers[2].bytes));
    EXPECT_EQ(answers[3].status, 2);
    // A signature answer carries nothing after its signature but zeros.
    const auto& sig = raw[2];
    const std::size_t length = sig[84];
    for (std::size_t i = 4 + length; i < 84; i++) EXPECT_EQ(sig[i], 0);
}

TEST_F(TlsCryptoSystem, AnAcceleratorFailureAnswersInternalError) {
    start({{VornHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, {}, true}});
    // The accelerator model fails exactly one operation, set in engine context before the request;
    // the second identical request then succeeds, so the failure leaves no lasting state.
    engine_post([] { nwp_crypto_world_fail(1); });
    const HostTlsAnswer answer = ask_one(client.request_sign(HostTlsKey::Device, bytes_of(32, 1)));
    EXPECT_EQ(answer.status, 2);
    EXPECT_TRUE(answer.bytes.empty());
    EXPECT_EQ(ask_one(client.request_sign(HostTlsKey::Device, bytes_of(32, 1))).status, 0);
}

// Each parameter is a whole request size other than 812, the size of a full request.
class TlsCryptoWrongSizeSystem : public TlsCryptoSystem, public ::testing::WithParamInterface<std::size_t> {};

// The host is this device's own microcontroller: a request of another size is a broken invariant.
TEST_P(TlsCryptoWrongSizeSystem, StopsTheChip) {
    start({});
    // Content is all zeros; only the size varies between cases.
    device.send(kHostTlsChannelId, std::vector<std::uint8_t>(GetParam()));
    EXPECT_EQ(device.chip.run_for(sim_s(1)), EngineRunResult::Halted);
}

// 811 and 813 sit one byte either side of a full 812-byte request; 1019 is as long as a frame
// holds, per the broken-request cases below.
INSTANTIATE_TEST_SUITE_P(Sizes, TlsCryptoWrongSizeSystem, ::testing::Values(1, 100, 811, 813, 1019));

TEST_F(TlsCryptoSystem, ARequestTypeOutsideTheTableStopsTheChip) {
    start({});
    auto request = host_tls_request(HostTlsRequestType::GetCertificate, 1, 1);
    // Type 2 is one past the table, whose types are GetCertificate 0 and SignMessage 1.
    request[0] = 2;
    device.send(kHostTlsChannelId, request);
    EXPECT_EQ(device.chip.run_for(sim_s(1)), EngineRunResult::Halted);
}

// Each kind of request cut short, grown past its size, or with a type past the table: the host is
// this device's own microcontroller, so each is a broken invariant that stops the chip before any answer.
struct BrokenRequest {
    // `type` replaces byte 0 and `size` truncates or pads the request.
    const char* name;
    std::uint8_t type;
    std::size_t size;
};

void PrintTo(const BrokenRequest& c, std::ostream* out) {
    *out << c.name;
}

class TlsCryptoBrokenRequestSystem : public TlsCryptoSystem,
                                     public ::testing::WithParamInterface<BrokenRequest> {};

// A full sign request with an 800-byte message is built, then its type replaced and its size
// changed, with 0xA5 filling any grown tail.
TEST_P(TlsCryptoBrokenRequestSystem, StopsTheChipWithoutAnswering) {
    const BrokenRequest& c = GetParam();
    start({{VornHalCryptoKeyTypeCrtDerEcdsa256, kDeviceKeyId, bytes_of(300, 5)},
           {VornHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, {}, true}});
    auto request = host_tls_request(HostTlsRequestType::SignMessage, 9, 1, bytes_of(800, 3));
    request[0] = c.type;
    request.resize(c.size, 0xA5);
    device.send(kHostTlsChannelId, request);
    EXPECT_EQ(device.chip.run_for(sim_s(1)), EngineRunResult::Halted);
    // The halt comes from a failed vorn_check, and the host has received nothing on the channel.
    EXPECT_EQ(engine_halt_message(), std::string("vorn_check failed"));
    EXPECT_TRUE(device.received[kHostTlsChannelId].empty());
}

// The case names give the layout: an 8-byte header, the message up to offset 808, the length in
// 808 to 811, and 812 bytes in all.
INSTANTIATE_TEST_SUITE_P(Requests, TlsCryptoBrokenRequestSystem,
                         ::testing::Values(BrokenRequest{"SignCutToItsHeader", 1, 8},
                                           BrokenRequest{"SignWithoutItsLength", 1, 808},
                                           BrokenRequest{"SignOneByteShort", 1, 811},
                                           BrokenRequest{"SignOneByteLong", 1, 813},
                                           BrokenRequest{"SignAsLongAsAFrameHolds", 1, 1019},
                                           BrokenRequest{"CertificateCutToItsType", 0, 1},
                                           BrokenRequest{"CertificateOneByteShort", 0, 811},
                                           BrokenRequest{"CertificateOneByteLong", 0, 813},
                                           BrokenRequest{"TypeMax", 2, 812},
                                           BrokenRequest{"Type255", 255, 812}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
