// The TLS crypto service: the host asks, on the TlsCrypto channel, for a certificate
// from the key store or for an ECDSA P-256 / SHA-256 signature made with a stored
// private key. The keys never leave this chip.
#pragma once

#include <cstdint>

#include "tls_crypto_common.h"

// Service thread "TlsCryptoSrv".
std::int32_t tls_crypto_srv(void* context);

// The two request handlers, indexed by request type. On the service thread.
TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response);
TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request,
                                                        TlsCryptoResponse* response);
