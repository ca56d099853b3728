// TlsCrypto requests from the host, as the service's handlers take them from its queue:
// the input is one request, cut or padded with zeros to its 812 bytes (a request of
// another size, or of a type outside the table, stops the chip by design before any
// handler runs). The key store holds the device key's certificate and private key and an
// intermediate certificate too long for an answer; every answer must be one of those or
// an error, and no key object may outlive its request (the fuzz chip weighs the heap).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/record.h"
#include "engine/engine.h"
#include "fuzz_chip.h"
#include "nvm/nvm.h"
#include "nwp/nwp_sdk_gate.h"
#include "tls_crypto/tls_crypto.h"
#include "vorn_hal_crypto.h"
#include "vorn_hal_crypto_storage.h"

namespace {

constexpr std::uint32_t kDeviceId = kTlsCryptoKeyStoreIdOffset + 1;
constexpr std::uint32_t kIntermediateId = kTlsCryptoKeyStoreIdOffset;
constexpr std::size_t kDeviceCertificateSize = 600;
constexpr std::size_t kIntermediateCertificateSize = 900;

void store(VornHalCryptoKey* key, std::uint32_t id) {
    if (key == nullptr || vorn_hal_crypto_storage_write_ex(key, VornHalCryptoPartitionMain, id, nullptr) !=
                              VornHalCryptoStatusOk)
        std::abort();
    vorn_hal_crypto_key_free(key);
}

void store_certificate(std::uint32_t id, std::size_t size) {
    std::uint8_t bytes[kIntermediateCertificateSize];
    for (std::size_t i = 0; i < size; i++) bytes[i] = static_cast<std::uint8_t>(i * 7 + id);
    VornHalCryptoKey* key = nullptr;
    if (vorn_hal_crypto_key_init_raw(&key, VornHalCryptoKeyTypeCrtDerEcdsa256, bytes, size) !=
        VornHalCryptoStatusOk)
        std::abort();
    store(key, id);
}

void setup() {
    // The network processor is taken as booted (its flash and crypto answer), the NVM store as started.
    {
        EngineHostScope host;
        nwp_sdk_world_set_up(true);
    }
    vorn_record_create("wifi", nullptr);
    nvm_on_system_start();
    vorn_hal_crypto_storage_lock();
    store_certificate(kDeviceId, kDeviceCertificateSize);
    store_certificate(kIntermediateId, kIntermediateCertificateSize);
    VornHalCryptoKey* key = nullptr;
    if (vorn_hal_crypto_gen_random_key(&key, VornHalCryptoKeyTypeEcdsaPriv256) != VornHalCryptoStatusOk)
        std::abort();
    store(key, kDeviceId);
    vorn_hal_crypto_storage_unlock();
}

void run(const std::uint8_t* data, std::size_t size) {
    auto* request = static_cast<TlsCryptoRequest*>(std::calloc(1, sizeof(TlsCryptoRequest)));
    auto* response = static_cast<TlsCryptoResponse*>(std::calloc(1, sizeof(TlsCryptoResponse)));
    std::memcpy(request, data, std::min(size, sizeof(TlsCryptoRequest)));
    if (request->type < TlsCryptoRequestTypeMax) {
        const bool sign = request->type == TlsCryptoRequestTypeSignMessage;
        response->type = request->type;
        response->id = request->id;
        response->status = sign ? tls_crypto_sign_message_request_handler(request, response)
                                : tls_crypto_get_certificate_request_handler(request, response);
        tls_crypto_log_response_status(response);
        if (response->status != TlsCryptoStatusOk && response->status != TlsCryptoStatusErrorInternal)
            std::abort();
        // Only the device key answers: the intermediate certificate does not fit, other ids are not TLS keys.
        if (response->status == TlsCryptoStatusOk) {
            if (request->key_id != TlsCryptoKeyIdDevice) std::abort();
            if (sign && (request->message.length > kTlsCryptoMessageCapacity ||
                         response->sign_message.signature.length == 0 ||
                         response->sign_message.signature.length > kTlsCryptoSignatureCapacity))
                std::abort();
            if (!sign && response->get_certificate.certificate.length != kDeviceCertificateSize) std::abort();
        } else if (request->key_id == TlsCryptoKeyIdDevice &&
                   (!sign || request->message.length <= kTlsCryptoMessageCapacity)) {
            std::abort();  // the device key answers every request that fits
        }
    }
    std::free(response);
    std::free(request);
}

// One object for the whole run: the fuzz chip sets a harness up once, by its address.
constexpr FuzzChipHarness kHarness{setup, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_chip_run(kHarness, data, size);
    return 0;
}
