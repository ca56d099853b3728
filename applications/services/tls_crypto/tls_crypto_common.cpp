/*
 * Turns TlsCrypto request type bytes into printable names and logs each response's outcome: a
 * debug line on success, or an error line with the request id and status code.
 */
#include "tls_crypto_common.h"

#include "core/log.h"

namespace {

constexpr const char* kTag = "TlsCrypto";
constexpr const char* request_type_names[TlsCryptoRequestTypeMax] = {"GetCertificate", "SignMessage"};

}  // namespace

const char* tls_crypto_request_type_name(std::uint8_t type) {
    // A type byte of 2 or more, for example from a malformed frame, gets "Unknown" instead of an
    // index past the two-entry table.
    return type < TlsCryptoRequestTypeMax ? request_type_names[type] : "Unknown";
}

void tls_crypto_log_response_status(const TlsCryptoResponse* response) {
    if (response->status == TlsCryptoStatusOk) {
        VORN_LOG_D(kTag, "%s OK", tls_crypto_request_type_name(response->type));
    } else {
        VORN_LOG_E(kTag, "%s (%hu) failed with error: %d", tls_crypto_request_type_name(response->type),
                   response->id, response->status);
    }
}
