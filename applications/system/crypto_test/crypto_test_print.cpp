/*
 * Console helpers shared by the sub-commands: buffer and key dumps, a red failure line, the final
 * verdict and the probe that classifies key-wrapping support; all of them write to stdout with
 * CRLF line ends.
 */
#include <cstdio>

#include "crypto_test_i.h"

void crypto_common_print_buffer_char(const char* tag, const std::uint8_t* buffer, std::size_t length) {
    printf("%s", tag);
    for (std::size_t i = 0; i < length; i++) {
        // Zero bytes are shown as [00] so they stay visible in otherwise textual output.
        if (buffer[i] == 0) {
            printf("[00]");
        } else {
            printf("%c", buffer[i]);
        }
    }
    printf("\r\n");
}

void crypto_common_print_buffer_hex(const char* tag, const std::uint8_t* buffer, std::size_t length) {
    printf("%s", tag);
    // No separators are printed: bytes 0x0A, 0xFF come out as "0AFF".
    for (std::size_t i = 0; i < length; i++) printf("%02X", buffer[i]);
    printf("\r\n");
}

// A plain key's bytes are never shown; a wrapped key is useless off this chip.
void crypto_common_print_key(const char* tag, const VornHalCryptoKey* key) {
    printf("%s%s ", tag, vorn_hal_crypto_get_key_type_name(key->type));
    // The type name and the wrapped bytes share one line.
    if (vorn_hal_crypto_key_is_wrapped(key)) {
        crypto_common_print_buffer_hex("wrapped ", key->data, key->length);
    } else {
        printf("\r\n");
    }
}

void crypto_common_print_failed(const char* step, VornHalCryptoStatus status) {
    // The status is cast to unsigned to match %u.
    printf(CRYPTO_TEST_RED "%s operation failed (status = %u)" CRYPTO_TEST_RESET "\r\n", step,
           static_cast<unsigned>(status));
}

void crypto_common_print_verdict(bool passed) {
    printf(passed ? "SUCCESS\r\n" : "FAIL\r\n");
}

CryptoTestWrapping crypto_test_check_wrapping() {
    // Only Ok counts as supported; Unavailable means the feature is missing, and any other status
    // means the check itself failed.
    switch (vorn_hal_crypto_is_key_wrapping_supported()) {
        case VornHalCryptoStatusOk:
            return CryptoTestWrapping::Supported;
        case VornHalCryptoStatusUnavailable:
            printf(CRYPTO_TEST_YELLOW "Key wrapping is unsupported\r\n" CRYPTO_TEST_RESET);
            return CryptoTestWrapping::Unsupported;
        default:
            printf(CRYPTO_TEST_RED "Key wrapping check failed\r\n" CRYPTO_TEST_RESET);
            return CryptoTestWrapping::Failed;
    }
}
