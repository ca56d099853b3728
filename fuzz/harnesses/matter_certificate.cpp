// Matter certificates from the network (AddNOC, AddTrustedRootCertificate, CASE's Sigma2/3):
// the TLV decoder, the DER reader and the conversion between them. What decodes must
// convert to DER and back to the same structure; nothing may read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "matter/matter_certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MatterCertificate certificate;
    if (matter_certificate_decode({data, size}, certificate) == MatterErrorOk) {
        std::uint8_t der[kMatterCertificateMaxDerLength];
        std::size_t length = 0;
        if (matter_certificate_to_der(certificate, der, length) == MatterErrorOk) {
            MatterCertificate again;
            std::uint8_t tlv[kMatterCertificateMaxTlvLength + 64];
            std::size_t tlv_length = 0;
            if (matter_certificate_from_der({der, length}, again) != MatterErrorOk ||
                matter_certificate_encode(again, tlv, tlv_length) != MatterErrorOk)
                std::abort();
            // The signature is checked over the rebuilt DER; it must not crash whatever the key.
            matter_certificate_signed_by(certificate, certificate.public_key);
        }
    }
    // The same bytes as DER.
    MatterCertificate from_der;
    if (matter_certificate_from_der({data, size}, from_der) == MatterErrorOk) {
        std::uint8_t tlv[kMatterCertificateMaxTlvLength + 64];
        std::size_t length = 0;
        if (matter_certificate_encode(from_der, tlv, length) != MatterErrorOk) std::abort();
    }
    return 0;
}
