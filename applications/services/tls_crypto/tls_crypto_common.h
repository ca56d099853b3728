// The TlsCrypto channel's messages (little-endian, fixed size) and their status codes.
#pragma once

#include <cstddef>
#include <cstdint>

// Values index the two request handlers and the name table; Max is only the count of types, not a
// request.
enum TlsCryptoRequestType : std::uint8_t {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
    TlsCryptoRequestTypeMax = 2,
};

enum TlsCryptoStatus : std::uint8_t {
    TlsCryptoStatusOk = 0,
    TlsCryptoStatusErrorTimeout = 1,
    TlsCryptoStatusErrorInternal = 2,
    TlsCryptoStatusMax = 3,
};

enum TlsCryptoKeyId : std::uint8_t {
    TlsCryptoKeyIdIntermediate = 0,
    TlsCryptoKeyIdDevice = 1,
    TlsCryptoKeyIdMax = 2,
};

// Key id k lives in the key store under id k + 16.
constexpr std::uint32_t kTlsCryptoKeyStoreIdOffset = 0x10;
// These capacities fix the message layout; changing one changes the sizes and offsets that the
// static_asserts below pin.
constexpr std::size_t kTlsCryptoMessageCapacity = 800;
constexpr std::size_t kTlsCryptoCertificateCapacity = 800;
constexpr std::size_t kTlsCryptoSignatureCapacity = 80;

// Layout: type, reserved byte and 16-bit id (4 bytes), key id and three reserved bytes (4), then
// 800 message bytes and a 4-byte length: 4 + 4 + 800 + 4 = 812, with message at offset 8.
struct TlsCryptoRequest {
    TlsCryptoRequestType type;
    std::uint8_t reserved0;
    std::uint16_t id;
    TlsCryptoKeyId key_id;
    std::uint8_t reserved1[3];
    struct {
        std::uint8_t bytes[kTlsCryptoMessageCapacity];
        std::uint32_t length;
    } message;
};
static_assert(sizeof(TlsCryptoRequest) == 812);
static_assert(offsetof(TlsCryptoRequest, message) == 8);

struct TlsCryptoResponseGetCertificate {
    struct {
        std::uint8_t bytes[kTlsCryptoCertificateCapacity];
        std::uint32_t length;
    } certificate;
};

struct TlsCryptoResponseSignMessage {
    struct {
        std::uint8_t bytes[kTlsCryptoSignatureCapacity];
        std::uint32_t length;
    } signature;
};

// Four header bytes, then a union as large as its biggest member, the certificate: 4 + 800 + 4 =
// 808. A signature's length sits after its 80 bytes, at 4 + 80 = 84.
struct TlsCryptoResponse {
    TlsCryptoRequestType type;
    TlsCryptoStatus status;
    std::uint16_t id;
    union {
        TlsCryptoResponseGetCertificate get_certificate;
        TlsCryptoResponseSignMessage sign_message;
    };
};
static_assert(sizeof(TlsCryptoResponse) == 808);
static_assert(offsetof(TlsCryptoResponse, sign_message.signature.length) == 84);

// "GetCertificate", "SignMessage"; "Unknown" beyond the table.
const char* tls_crypto_request_type_name(std::uint8_t type);
void tls_crypto_log_response_status(const TlsCryptoResponse* response);
