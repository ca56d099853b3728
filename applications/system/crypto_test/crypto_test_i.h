// Shared by the crypto self-tests: the printing functions and the sub-commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_hal_crypto.h"

// ANSI colour escapes for the test output; each coloured message ends with CRYPTO_TEST_RESET so
// that later text prints uncoloured.
#define CRYPTO_TEST_RED "\x1b[31m"
#define CRYPTO_TEST_GREEN "\x1b[32m"
#define CRYPTO_TEST_YELLOW "\x1b[33m"
#define CRYPTO_TEST_RESET "\x1b[0m"

// Only pointers to these types are passed, so forward declarations are enough here.
struct PipeSide;
struct VornString;

// The buffer and key printers write the tag first and end the output with a CRLF line end.
void crypto_common_print_buffer_char(const char* tag, const std::uint8_t* buffer, std::size_t length);
void crypto_common_print_buffer_hex(const char* tag, const std::uint8_t* buffer, std::size_t length);
void crypto_common_print_key(const char* tag, const VornHalCryptoKey* key);
void crypto_common_print_failed(const char* step, VornHalCryptoStatus status);
void crypto_common_print_verdict(bool passed);

// The wrapping check before the wrapped-key cases.
enum class CryptoTestWrapping { Supported, Unsupported, Failed };
// Prints its own yellow or red notice for the two results other than Supported.
CryptoTestWrapping crypto_test_check_wrapping();

// Every sub-command has the shell callback signature, and crypto_test_command registers each one
// in its own nested shell.
void crypto_aes_command(PipeSide* pipe, VornString* args, void* context);
void crypto_ecdsa_command(PipeSide* pipe, VornString* args, void* context);
void crypto_hmac_command(PipeSide* pipe, VornString* args, void* context);
void crypto_sha_command(PipeSide* pipe, VornString* args, void* context);
void crypto_mbedtls_edsa_command(PipeSide* pipe, VornString* args, void* context);
void crypto_csr_command(PipeSide* pipe, VornString* args, void* context);
void crypto_aes_enclave_command(PipeSide* pipe, VornString* args, void* context);
