// The "crypto_test" shell command: a nested shell of self-tests against fixed vectors
// (AES, ECDSA, HMAC, SHA on the crypto engine, with plain and wrapped keys; ECDSA and a
// CSR through mbedTLS's PSA interface; the enclave keys' AES results). Each test prints
// its intermediate values, a coloured line per case and "SUCCESS" or "FAIL".
#pragma once

struct PipeSide;
struct VornString;

void crypto_test_command(PipeSide* pipe, VornString* args, void* context);
