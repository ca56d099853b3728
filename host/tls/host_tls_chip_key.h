// The chip's TLS key as an OpenSSL 3 key: an EVP_PKEY that holds only the public half (taken from the chip's
// certificate) and whose signing is forwarded, message and all, to a signer that asks the chip. The chip
// hashes what it signs (SHA-256) itself, so the key takes whole messages through digest-sign and never a
// digest; the private key never exists on this side.
//
// Everything lives in a library context of its own, so the rest of the process never picks this key's
// implementations by accident; build TLS contexts with SSL_CTX_new_ex(libctx(), ...).
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zoz::host {

// Signs `message` on the chip: ECDSA P-256 over its SHA-256, DER. False with a reason in `error` on failure.
using HostTlsChipSigner = std::function<bool(std::span<const std::uint8_t> message,
                                             std::vector<std::uint8_t>& signature, std::string& error)>;

// The largest DER ECDSA P-256 signature.
inline constexpr std::size_t kHostTlsChipSignatureMax = 72;

class HostTlsChipKeys {
   public:
    // Loads the default provider and the chip-key provider into a new library context.
    // Throws std::runtime_error when OpenSSL refuses.
    HostTlsChipKeys();
    ~HostTlsChipKeys();
    HostTlsChipKeys(const HostTlsChipKeys&) = delete;
    HostTlsChipKeys& operator=(const HostTlsChipKeys&) = delete;

    OSSL_LIB_CTX* libctx() const { return libctx_; }

    // The certificate (DER) parsed in this context, or null with a reason.
    X509* certificate(std::span<const std::uint8_t> der, std::string& error) const;
    // The key whose public half is `certificate`'s (a P-256 key, else null with a reason); signing with it
    // calls `signer`, which must outlive the key. The caller frees it with EVP_PKEY_free.
    EVP_PKEY* key(X509* certificate, const HostTlsChipSigner* signer, std::string& error) const;

    // What OpenSSL's queued errors in this thread say failed, as one line (the chip's reason when a signing
    // failed, else the last error; empty if none); clears the queue.
    static std::string openssl_error();

   private:
    void release();

    OSSL_LIB_CTX* libctx_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    OSSL_PROVIDER* chip_ = nullptr;
};

}  // namespace zoz::host
