// The two operations done in software with mbedTLS: deriving an ECDSA public key and
// building a certificate signing request. Their random numbers come from the chip's
// generator.
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/log.h"
#include "vorn_hal_crypto.h"
#include "vorn_hal_crypto_i.h"

namespace {

constexpr const char* kTag = kVornHalCryptoTag;
// Largest request passed to the chip generator in one call.
constexpr std::size_t kRandomBufMax = 1024;
// Scratch space for the DER encoding; the result must also fit a key object's 996-byte data array,
// which is checked after writing.
constexpr std::size_t kCsrBufferSize = 2048;

// Random callback in the form mbedTLS expects, with the context unused. It fills the request in
// chunks: 2500 bytes become 1024, 1024 and 452. A chip failure returns -1, which fails the mbedTLS
// operation that asked for the bytes.
int random_for_library(void*, unsigned char* out, std::size_t size) {
    while (size > 0) {
        const std::size_t chunk = size < kRandomBufMax ? size : kRandomBufMax;
        if (vorn_hal_crypto_gen_random_buf(out, chunk) != VornHalCryptoStatusOk) return -1;
        out += chunk;
        size -= chunk;
    }
    return 0;
}

// An ECC key pair loaded from an unwrapped private key; released on every path.
class EccKeyPair {
   public:
    // Init in the constructor and free in the destructor tie the key pair to its scope, so every
    // early return in the two operations releases the group and the scalar.
    EccKeyPair() { mbedtls_ecp_keypair_init(&pair_); }
    ~EccKeyPair() { mbedtls_ecp_keypair_free(&pair_); }
    EccKeyPair(const EccKeyPair&) = delete;
    EccKeyPair& operator=(const EccKeyPair&) = delete;

    // Logs each step as the crypto library reports it.
    bool load(const VornHalCryptoKey* private_key) {
        // The two callers admit only ECDSA private types, so anything that is not P-256 here is
        // P-224.
        const mbedtls_ecp_group_id group =
            vorn_hal_crypto_is_p256(private_key->type) ? MBEDTLS_ECP_DP_SECP256R1 : MBEDTLS_ECP_DP_SECP224R1;
        int ret = mbedtls_ecp_group_load(&pair_.grp, group);
        if (ret != 0) {
            VORN_LOG_E(kTag, "PSA crypto library initialization failed with error: %ld", static_cast<long>(ret));
            return false;
        }
        VORN_LOG_D(kTag, "PSA crypto library initialization Success");
        // The key bytes are read as a big-endian scalar d and checked to lie in the curve's valid
        // range, then Q = d·G is computed; mbedTLS uses the random callback to blind that
        // multiplication.
        ret = mbedtls_mpi_read_binary(&pair_.d, private_key->data, private_key->length);
        if (ret == 0) ret = mbedtls_ecp_check_privkey(&pair_.grp, &pair_.d);
        if (ret == 0) ret = mbedtls_ecp_mul(&pair_.grp, &pair_.Q, &pair_.d, &pair_.grp.G, random_for_library, nullptr);
        if (ret != 0) {
            VORN_LOG_E(kTag, "Import Key failed with error: status %ld", static_cast<long>(ret));
            return false;
        }
        VORN_LOG_D(kTag, "Import Key success");
        return true;
    }

    mbedtls_ecp_keypair pair_;
};

}  // namespace

// Returns the public point in a new key object of the matching public type; the caller owns
// *public_out, which is left untouched on failure. Wrapped keys are refused because their data is
// not the raw scalar.
VornHalCryptoStatus vorn_hal_crypto_gen_asymmetric_pub_key(const VornHalCryptoKey* private_key,
                                                           VornHalCryptoKey** public_out) {
    vorn_check(private_key != nullptr && public_out != nullptr);
    if (!vorn_hal_crypto_is_ecdsa_private(private_key->type) || vorn_hal_crypto_key_is_wrapped(private_key) ||
        private_key->length != vorn_hal_crypto_key_required_length(private_key->type))
        return VornHalCryptoStatusInvalidParameter;
    const bool p256 = vorn_hal_crypto_is_p256(private_key->type);
    VornHalCryptoStatus result = VornHalCryptoStatusOk;
    {
        EccKeyPair pair;
        if (!pair.load(private_key)) return VornHalCryptoStatusDriverError;
        VornHalCryptoKey* pub = vorn_hal_crypto_key_alloc(p256 ? VornHalCryptoKeyTypeEcdsaPub256
                                                               : VornHalCryptoKeyTypeEcdsaPub224);
        std::size_t length = 0;
        // The uncompressed form is 0x04 followed by X and Y: 1 + 2·32 = 65 bytes for P-256 and 1 +
        // 2·28 = 57 for P-224, so any other length counts as failure.
        const int ret = mbedtls_ecp_point_write_binary(&pair.pair_.grp, &pair.pair_.Q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                                       &length, pub->data, sizeof pub->data);
        if (ret != 0 || length != (p256 ? 65u : 57u)) {
            VORN_LOG_E(kTag, "Exporting a Public Key from Private key Failed with error: %ld", static_cast<long>(ret));
            vorn_hal_crypto_key_free(pub);
            result = VornHalCryptoStatusDriverError;
        } else {
            VORN_LOG_D(kTag, "Export Public Key from Private Key Success");
            pub->length = static_cast<std::uint16_t>(length);
            *public_out = pub;
        }
    }
    VORN_LOG_D(kTag, "Destroy Key Success");
    return result;
}

// Builds a SHA-256-signed DER CSR for a raw 32-byte P-256 private key and returns it in a new CSR
// key object that the caller owns.
VornHalCryptoStatus vorn_hal_crypto_gen_csr_der_ecdsa256(const VornHalCryptoKey* private_key,
                                                         const char* subject_name, VornHalCryptoKey** csr_out) {
    vorn_check(private_key != nullptr && subject_name != nullptr && csr_out != nullptr);
    if (private_key->type != VornHalCryptoKeyTypeEcdsaPriv256 || vorn_hal_crypto_key_is_wrapped(private_key) ||
        private_key->length != 32)
        return VornHalCryptoStatusInvalidParameter;
    EccKeyPair pair;
    if (!pair.load(private_key)) return VornHalCryptoStatusDriverError;

    mbedtls_x509write_csr writer;
    mbedtls_x509write_csr_init(&writer);
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(1, kCsrBufferSize));
    VornHalCryptoStatus result = VornHalCryptoStatusDriverError;
    int ret = mbedtls_x509write_csr_set_subject_name(&writer, subject_name);
    if (ret != 0) {
        VORN_LOG_E(kTag, "Failed to set subject name for CSR: %d", ret);
    } else {
        VORN_LOG_D(kTag, "Subject name set for CSR: %s", subject_name);
        mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
        // The CSR writer takes its key through a PK context, so Q, d and the group are all copied
        // into one.
        ret = mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
        if (ret == 0) ret = mbedtls_ecp_copy(&mbedtls_pk_ec(pk)->Q, &pair.pair_.Q);
        if (ret == 0) ret = mbedtls_mpi_copy(&mbedtls_pk_ec(pk)->d, &pair.pair_.d);
        if (ret == 0) ret = mbedtls_ecp_group_copy(&mbedtls_pk_ec(pk)->grp, &pair.pair_.grp);
        if (ret != 0) {
            VORN_LOG_E(kTag, "Failed to setup key context for CSR: %d", ret);
        } else {
            VORN_LOG_D(kTag, "Key context setup for CSR");
            mbedtls_x509write_csr_set_key(&writer, &pk);
            // The DER is written backwards from the end of the buffer, and the call returns its
            // length or a negative error. A 300-byte CSR fills buffer[1748..2047], so the copy
            // starts at kCsrBufferSize - ret. A length over 996 cannot fit a key object and is
            // refused.
            ret = mbedtls_x509write_csr_der(&writer, buffer, kCsrBufferSize, random_for_library, nullptr);
            if (ret <= 0 || ret > kVornHalCryptoKeyMaxLength) {
                VORN_LOG_E(kTag, "Failed to generate CSR DER: %d", ret);
            } else {
                VORN_LOG_D(kTag, "CSR DER generated successfully");
                VornHalCryptoKey* csr = vorn_hal_crypto_key_alloc(VornHalCryptoKeyTypeCsrDerEcdsa256);
                std::memcpy(csr->data, buffer + kCsrBufferSize - ret, static_cast<std::size_t>(ret));
                csr->length = static_cast<std::uint16_t>(ret);
                *csr_out = csr;
                result = VornHalCryptoStatusOk;
            }
        }
    }
    // Runs on every path once the pair has loaded; the scratch buffer is zeroed before it is
    // released.
    vorn_hal_crypto_clear(buffer, kCsrBufferSize);
    std::free(buffer);
    mbedtls_pk_free(&pk);
    mbedtls_x509write_csr_free(&writer);
    return result;
}
