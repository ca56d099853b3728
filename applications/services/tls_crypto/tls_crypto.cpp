// The TLS crypto thread: every key read, signature and reply happens here; the intercom
// receive callback only queues the request.
#include "tls_crypto.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "intercom.h"
#include "vorn_hal_crypto.h"
#include "vorn_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "TlsCrypto";
constexpr const char* kWifiRecordName = "wifi";
// Bit raised by the receive callback to wake this loop's thread.
constexpr std::uint32_t kTlsCryptoEventRequest = 1;
// Chosen: requests that arrive while one is being served wait here in order; a host that
// sends more than this without reading answers waits in the receive callback.
constexpr std::uint32_t kTlsCryptoRequestQueueLength = 4;

}  // namespace

// request and response live here rather than on the stack; only this service's thread uses them,
// one request at a time.
struct TlsCrypto {
    VornEventLoop* event_loop;
    IntercomChannel* intercom_ch;
    VornMessageQueue* requests;
    TlsCryptoRequest request;    // the one being served
    TlsCryptoResponse response;  // rebuilt from zero for every request
};

namespace {

typedef TlsCryptoStatus (*TlsCryptoRequestHandler)(const TlsCryptoRequest* request,
                                                   TlsCryptoResponse* response);
// Indexed by request type, so the entries must follow the type's order; handle_request checks the
// type before indexing.
constexpr TlsCryptoRequestHandler tls_crypto_request_handlers[TlsCryptoRequestTypeMax] = {
    tls_crypto_get_certificate_request_handler,
    tls_crypto_sign_message_request_handler,
};

// Runs on the intercom receive thread: a frame of any other size stops the chip, and a full queue
// blocks this thread until a request is taken.
void tls_crypto_intercom_rx_callback(const std::uint8_t* data, std::size_t size, void* context) {
    auto* instance = static_cast<TlsCrypto*>(context);
    vorn_check(size == sizeof(TlsCryptoRequest));
    vorn_check(vorn_message_queue_put(instance->requests, data, VornWaitForever) == VornStatusOk);
    // Set after the put, so the woken thread always finds the request already queued.
    vorn_event_loop_set_custom_event(instance->event_loop, kTlsCryptoEventRequest);
}

void tls_crypto_handle_request(TlsCrypto* instance) {
    const TlsCryptoRequest* request = &instance->request;
    TlsCryptoResponse* response = &instance->response;
    // An out-of-range type stops the chip rather than indexing past the table.
    vorn_check(request->type < TlsCryptoRequestTypeMax);
    // No byte of an earlier answer may travel in this one.
    std::memset(response, 0, sizeof(*response));
    // type and id are copied back so the host can match each answer to its request.
    response->type = request->type;
    response->id = request->id;
    // The handler fills only its own union member; on error the rest stays zero from the memset.
    response->status = tls_crypto_request_handlers[request->type](request, response);
    tls_crypto_log_response_status(response);
    const std::size_t sent =
        intercom_tx(instance->intercom_ch, response, sizeof(*response), kIntercomWaitForever);
    // Waits without limit for the link; a short send stops the chip.
    vorn_check(sent == sizeof(*response));
}

void tls_crypto_custom_event_callback(std::uint32_t events, void* context) {
    auto* instance = static_cast<TlsCrypto*>(context);
    if (!(events & kTlsCryptoEventRequest)) return;
    // Several puts may be folded into a single event, so the loop drains every queued request,
    // stopping as soon as the queue is empty.
    while (vorn_message_queue_get(instance->requests, &instance->request, 0) == VornStatusOk) {
        tls_crypto_handle_request(instance);
    }
}

TlsCrypto* tls_crypto_alloc(void) {
    auto* instance = static_cast<TlsCrypto*>(std::calloc(1, sizeof(TlsCrypto)));
    instance->event_loop = vorn_event_loop_alloc();
    vorn_event_loop_set_custom_event_callback(instance->event_loop, tls_crypto_custom_event_callback,
                                              instance);
    instance->requests = vorn_message_queue_alloc(kTlsCryptoRequestQueueLength, sizeof(TlsCryptoRequest));
    // Keys and signatures live on the network processor: the channel opens once the Wi-Fi
    // service has it up, so no request meets a processor that cannot answer yet.
    vorn_record_open(kWifiRecordName);
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    // Opened last, after the queue and event callback exist, so the first frame finds both ready.
    instance->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto,
                                                  tls_crypto_intercom_rx_callback, instance);
    return instance;
}

bool tls_crypto_key_id_is_valid(const TlsCryptoRequest* request) {
    // Any id from 0 up to TlsCryptoKeyIdMax minus one is accepted; the store slot is that id plus
    // kTlsCryptoKeyStoreIdOffset.
    if (request->key_id < TlsCryptoKeyIdMax) return true;
    VORN_LOG_E(kTag, "Key id %u is not a TLS key", request->key_id);
    return false;
}

}  // namespace

TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response) {
    if (!tls_crypto_key_id_is_valid(request)) return TlsCryptoStatusErrorInternal;
    VornHalCryptoKey* key = nullptr;
    if (vorn_hal_crypto_storage_read(&key, VornHalCryptoPartitionMain, VornHalCryptoKeyTypeCrtDerEcdsa256,
                                     request->key_id + kTlsCryptoKeyStoreIdOffset) != VornHalCryptoStatusOk) {
        return TlsCryptoStatusErrorInternal;
    }
    TlsCryptoStatus status = TlsCryptoStatusOk;
    auto& certificate = response->get_certificate.certificate;
    // Checked before the copy; a certificate that is too long leaves the response's certificate
    // zeroed and the key is still freed.
    if (key->length > sizeof(certificate.bytes)) {
        VORN_LOG_E(kTag, "Certificate of %u bytes does not fit the response", key->length);
        status = TlsCryptoStatusErrorInternal;
    } else {
        std::memcpy(certificate.bytes, key->data, key->length);
        certificate.length = key->length;
    }
    vorn_hal_crypto_key_free(key);
    return status;
}

TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request,
                                                        TlsCryptoResponse* response) {
    // The key id is checked before the message, so a bad id is reported first.
    if (!tls_crypto_key_id_is_valid(request)) return TlsCryptoStatusErrorInternal;
    // The whole length is checked, not only its low 16 bits: a longer message would be
    // read beyond the request.
    if (request->message.length > sizeof(request->message.bytes)) {
        VORN_LOG_E(kTag, "Message of %lu bytes does not fit the request",
                   static_cast<unsigned long>(request->message.length));
        return TlsCryptoStatusErrorInternal;
    }
    VornHalCryptoKey* key = nullptr;
    if (vorn_hal_crypto_storage_read(&key, VornHalCryptoPartitionMain, VornHalCryptoKeyTypeEcdsaPriv256,
                                     request->key_id + kTlsCryptoKeyStoreIdOffset) != VornHalCryptoStatusOk) {
        return TlsCryptoStatusErrorInternal;
    }
    // An unwrapped private key is still used for signing; it is only logged.
    if (!vorn_hal_crypto_key_is_wrapped(key)) VORN_LOG_W(kTag, "Using unwrapped private key");

    auto& signature = response->sign_message.signature;
    // In: the buffer's capacity; out: the length the signer wrote.
    std::size_t signature_length = sizeof(signature.bytes);
    // Starts as an error, so any failed step below leaves the reply marked failed.
    TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
    VornHalCryptoEcdsaSign* sign = nullptr;
    if (vorn_hal_crypto_ecdsa_sign_init(&sign, VornHalCryptoShaModeSha256, key) == VornHalCryptoStatusOk) {
        if (vorn_hal_crypto_ecdsa_sign(sign, request->message.bytes, request->message.length, signature.bytes,
                                       &signature_length) == VornHalCryptoStatusOk) {
            signature.length = static_cast<std::uint32_t>(signature_length);
            status = TlsCryptoStatusOk;
        }
        vorn_hal_crypto_ecdsa_sign_deinit(sign);
    }
    // Freed whether signing worked or not.
    vorn_hal_crypto_key_free(key);
    return status;
}

std::int32_t tls_crypto_srv(void*) {
    TlsCrypto* instance = tls_crypto_alloc();
    vorn_event_loop_run(instance->event_loop);
    // The event loop is not expected to return; if it does, the chip stops.
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}
