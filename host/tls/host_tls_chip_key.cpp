/*
 * Lets OpenSSL sign with a key that lives on the chip. A small provider, registered as a built-in
 * in a private library context, offers EC key management and ECDSA signing for keys that hold only
 * a group name, the 65-byte public point and a pointer to a HostTlsChipSigner. HostTlsChipKeys
 * creates that context and loads the default provider beside this one. key() reads the point out
 * of the chip's certificate and imports it, with the signer pointer, into this provider.
 * Digest-sign calls gather the whole message in a SignContext and hand it to the signer at the
 * final step. The signer's failures come back as OpenSSL errors that openssl_error() turns into
 * one line.
 */
#include "host_tls_chip_key.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <stdexcept>

namespace zoz::host {
namespace {

// Fetches that name nothing in particular get the default provider's algorithms; only the chip key's
// creation asks for this provider by name.
constexpr const char* kProviderName = "zoz-chip-key";
// Set on the algorithms below and passed when key() fetches EC key management, tying that fetch to
// this provider.
constexpr const char* kProviderProperty = "provider=zoz-chip-key";
constexpr const char* kDefaultPreference = "?provider=default";
constexpr const char* kGroup = "prime256v1";
// Uncompressed SEC1 form is a 1-byte prefix plus 32-byte x and y: 1 + 32 + 32 = 65. A 33-byte
// compressed point is refused.
constexpr std::size_t kPublicKeySize = 65;  // an uncompressed P-256 point
// Hands the signer to the key object at import; a name no other provider uses.
constexpr const char* kSignerParam = "zoz-chip-signer";

// Key object behind an EVP_PKEY from this provider. key_import fills group and public_key. signer
// is borrowed, never owned, so it must outlive every key that points to it.
struct ChipKey {
    std::string group;
    std::vector<std::uint8_t> public_key;
    const HostTlsChipSigner* signer = nullptr;
};

// Per-operation state. The key is borrowed, and message collects every byte passed to digest-sign,
// so the chip gets the whole message and not a digest.
struct SignContext {
    ChipKey* key = nullptr;
    std::vector<std::uint8_t> message;
};

// Keys ---------------------------------------------------------------------------------------------------

void* key_new(void*) {
    return new ChipKey;
}
void key_free(void* key) {
    delete static_cast<ChipKey*>(key);
}

// Each selected part must be present. A selection of nothing returns 1.
int key_has(const void* data, int selection) {
    const auto* key = static_cast<const ChipKey*>(data);
    if (key == nullptr) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) && key->group.empty()) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) && key->public_key.empty()) return 0;
    // The private half is on the chip; a key bound to a signer can use it.
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) && key->signer == nullptr) return 0;
    return 1;
}

int key_import(void* data, int selection, const OSSL_PARAM params[]) {
    auto* key = static_cast<ChipKey*>(data);
    // A keypair import, as key() does with EVP_PKEY_KEYPAIR, carries the private-key bit. It is
    // accepted only when the signer parameter comes with it. A public-only import needs no signer.
    if (key == nullptr || (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY)) {
        // A private key cannot be imported here, with one exception: the binding to the chip's signer.
        const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, kSignerParam);
        if (key == nullptr || p == nullptr) return 0;
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME)) {
        const char* name = nullptr;
        if (!OSSL_PARAM_get_utf8_string_ptr(p, &name)) return 0;
        // Both spellings of the curve, in any letter case, are stored as kGroup, so key_match sees
        // them as equal.
        if (strcasecmp(name, kGroup) != 0 && strcasecmp(name, "P-256") != 0) return 0;
        key->group = kGroup;
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PUB_KEY)) {
        const void* bytes = nullptr;
        std::size_t size = 0;
        // Only an exactly 65-byte point is taken. Its bytes are copied into the key, not kept by
        // pointer.
        if (!OSSL_PARAM_get_octet_string_ptr(p, &bytes, &size) || size != kPublicKeySize) return 0;
        const auto* b = static_cast<const std::uint8_t*>(bytes);
        key->public_key.assign(b, b + size);
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, kSignerParam)) {
        const void* signer = nullptr;
        std::size_t size = 0;
        // An octet_ptr parameter carries a pointer value, not bytes. The value read back is the
        // HostTlsChipSigner address that key() placed there.
        if (!OSSL_PARAM_get_octet_ptr(p, &signer, &size) || signer == nullptr) return 0;
        key->signer = static_cast<const HostTlsChipSigner*>(signer);
    }
    return 1;
}

const OSSL_PARAM* key_import_types(int) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
        OSSL_PARAM_octet_ptr(kSignerParam, nullptr, 0),
        OSSL_PARAM_END,
    };
    return types;
}

// The public half goes wherever it is asked for; the private half is never here to give.
int key_export(void* data, int selection, OSSL_CALLBACK* callback, void* argument) {
    auto* key = static_cast<ChipKey*>(data);
    // Any selection with the private-key bit fails, since there are no private bytes to hand out.
    if (key == nullptr || (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY)) return 0;
    OSSL_PARAM params[3];
    std::size_t n = 0;
    if (selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS)
        params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, key->group.data(), 0);
    if (selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY)
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, key->public_key.data(),
                                                        key->public_key.size());
    params[n] = OSSL_PARAM_construct_end();
    return callback(params, argument);
}

const OSSL_PARAM* key_export_types(int selection) {
    static const OSSL_PARAM none[] = {OSSL_PARAM_END};
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
        OSSL_PARAM_END,
    };
    return (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) ? none : types;
}

int key_get_params(void* data, OSSL_PARAM params[]) {
    auto* key = static_cast<ChipKey*>(data);
    OSSL_PARAM* p = nullptr;
    // Each value is written only when the caller asked for it. A failed write, such as one into a
    // too-small buffer, fails the whole call.
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) && !OSSL_PARAM_set_int(p, 256)) return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) && !OSSL_PARAM_set_int(p, 128))
        return 0;
    // Callers size signature buffers from this: 72 bytes.
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) &&
        !OSSL_PARAM_set_int(p, static_cast<int>(kHostTlsChipSignatureMax)))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME)) &&
        !OSSL_PARAM_set_utf8_string(p, key->group.c_str()))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) &&
        !OSSL_PARAM_set_utf8_string(p, "SHA256"))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT)) &&
        !OSSL_PARAM_set_utf8_string(p, "uncompressed"))
        return 0;
    // The raw and the encoded public key are the same 65-byte uncompressed point.
    for (const char* name : {OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY}) {
        if ((p = OSSL_PARAM_locate(params, name)) &&
            !OSSL_PARAM_set_octet_string(p, key->public_key.data(), key->public_key.size()))
            return 0;
    }
    return 1;
}

const OSSL_PARAM* key_gettable_params(void*) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, nullptr, 0),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
        OSSL_PARAM_END,
    };
    return types;
}

int key_match(const void* a, const void* b, int selection) {
    const auto* x = static_cast<const ChipKey*>(a);
    const auto* y = static_cast<const ChipKey*>(b);
    if (x == nullptr || y == nullptr) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) && x->group != y->group) return 0;
    // Without a private half to compare, a key pair matches on its public half.
    if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) && x->public_key != y->public_key) return 0;
    return 1;
}

const char* key_operation_name(int operation) {
    // Tells OpenSSL to fetch ECDSA when signing with this key. Other operations get no name.
    return operation == OSSL_OP_SIGNATURE ? "ECDSA" : nullptr;
}

// Signing --------------------------------------------------------------------------------------------------

void* sign_new(void*, const char*) {
    return new SignContext;
}
void sign_free(void* context) {
    delete static_cast<SignContext*>(context);
}
void* sign_dup(void* context) {
    // The copy shares the borrowed key pointer and gets its own copy of the gathered message.
    return new SignContext(*static_cast<SignContext*>(context));
}

// The chip signs with SHA-256 and nothing else.
int sign_init(void* data, const char* digest, void* key_data, const OSSL_PARAM[]) {
    auto* context = static_cast<SignContext*>(data);
    // A null digest is taken as the chip's own SHA-256. Any other name fails the init.
    if (digest != nullptr && strcasecmp(digest, "SHA256") != 0 && strcasecmp(digest, "SHA2-256") != 0 &&
        strcasecmp(digest, "SHA-256") != 0)
        return 0;
    auto* key = static_cast<ChipKey*>(key_data);
    // A null key keeps the one from an earlier init, so a context can be reused. A context that
    // never had a key, or whose key has no signer, fails here.
    if (key != nullptr) context->key = key;
    if (context->key == nullptr || context->key->signer == nullptr) return 0;
    // Each init starts a new message.
    context->message.clear();
    return 1;
}

int sign_update(void* data, const unsigned char* bytes, std::size_t size) {
    auto* context = static_cast<SignContext*>(data);
    context->message.insert(context->message.end(), bytes, bytes + size);
    return 1;
}

int sign_with_chip(SignContext& context, unsigned char* signature, std::size_t* length,
                   std::size_t capacity) {
    // A null buffer is OpenSSL's size query: the answer is 72 bytes, and the chip is not asked.
    if (signature == nullptr) {
        *length = kHostTlsChipSignatureMax;
        return 1;
    }
    std::vector<std::uint8_t> made;
    std::string error;
    // The reason is queued as an ERR_LIB_USER error, which openssl_error() prefers over the errors
    // OpenSSL queues after it.
    if (!(*context.key->signer)(context.message, made, error)) {
        ERR_raise_data(ERR_LIB_USER, ERR_R_OPERATION_FAIL, "%s", error.c_str());
        return 0;
    }
    // capacity is the caller's buffer. A 71-byte signature for a 70-byte buffer fails here, and
    // nothing is copied.
    if (made.size() > capacity) {
        ERR_raise_data(ERR_LIB_USER, ERR_R_OPERATION_FAIL, "the chip's signature has %zu bytes, room for %zu",
                       made.size(), capacity);
        return 0;
    }
    std::copy(made.begin(), made.end(), signature);
    *length = made.size();
    return 1;
}

int sign_final(void* data, unsigned char* signature, std::size_t* length, std::size_t capacity) {
    return sign_with_chip(*static_cast<SignContext*>(data), signature, length, capacity);
}

int sign_once(void* data, unsigned char* signature, std::size_t* length, std::size_t capacity,
              const unsigned char* bytes, std::size_t size) {
    auto* context = static_cast<SignContext*>(data);
    // A one-shot sign replaces anything gathered by earlier updates. During the size query the
    // message is left untouched.
    if (signature != nullptr) context->message.assign(bytes, bytes + size);
    return sign_with_chip(*context, signature, length, capacity);
}

// The provider ---------------------------------------------------------------------------------------------

using Function = void (*)();

// OSSL_DISPATCH stores every function as void(*)(). The entry's id tells OpenSSL which real
// signature to cast back to.
template <typename F>
Function fn(F* f) {
    return reinterpret_cast<Function>(f);
}

const OSSL_DISPATCH kKeyFunctions[] = {
    {OSSL_FUNC_KEYMGMT_NEW, fn(key_new)},
    {OSSL_FUNC_KEYMGMT_FREE, fn(key_free)},
    {OSSL_FUNC_KEYMGMT_HAS, fn(key_has)},
    {OSSL_FUNC_KEYMGMT_IMPORT, fn(key_import)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, fn(key_import_types)},
    {OSSL_FUNC_KEYMGMT_EXPORT, fn(key_export)},
    {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, fn(key_export_types)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, fn(key_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, fn(key_gettable_params)},
    {OSSL_FUNC_KEYMGMT_MATCH, fn(key_match)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, fn(key_operation_name)},
    {0, nullptr},
};

const OSSL_DISPATCH kSignFunctions[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, fn(sign_new)},
    {OSSL_FUNC_SIGNATURE_FREECTX, fn(sign_free)},
    {OSSL_FUNC_SIGNATURE_DUPCTX, fn(sign_dup)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, fn(sign_init)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, fn(sign_update)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, fn(sign_final)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN, fn(sign_once)},
    {0, nullptr},
};

// The key type's names are EC, id-ecPublicKey and its OID. Only fetches that carry
// kProviderProperty require this provider.
const OSSL_ALGORITHM kKeys[] = {
    {"EC:id-ecPublicKey:1.2.840.10045.2.1", kProviderProperty, kKeyFunctions, "a key held by the chip"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kSignatures[] = {
    {"ECDSA", kProviderProperty, kSignFunctions, "ECDSA P-256 / SHA-256 made by the chip"},
    {nullptr, nullptr, nullptr, nullptr},
};

// no_cache 0 lets OpenSSL cache these fixed tables. Operations other than key management and
// signing get null.
const OSSL_ALGORITHM* provider_query(void*, int operation, int* no_cache) {
    *no_cache = 0;
    switch (operation) {
        case OSSL_OP_KEYMGMT:
            return kKeys;
        case OSSL_OP_SIGNATURE:
            return kSignatures;
        default:
            return nullptr;
    }
}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, fn(provider_query)},
    {0, nullptr},
};

// The provider keeps no state of its own: the core handle serves as its context, and the operation
// query is its only function.
int provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                  void** context) {
    *out = kProviderFunctions;
    *context = const_cast<OSSL_CORE_HANDLE*>(handle);
    return 1;
}

}  // namespace

HostTlsChipKeys::HostTlsChipKeys() {
    libctx_ = OSSL_LIB_CTX_new();
    // Order matters: the built-in must be registered before it can be loaded by name, and the
    // default preference is set once both providers are in. On any failure the error queue is read
    // first, then whatever was created is released.
    if (libctx_ == nullptr || !OSSL_PROVIDER_add_builtin(libctx_, kProviderName, provider_init) ||
        (default_ = OSSL_PROVIDER_load(libctx_, "default")) == nullptr ||
        (chip_ = OSSL_PROVIDER_load(libctx_, kProviderName)) == nullptr ||
        !EVP_set_default_properties(libctx_, kDefaultPreference)) {
        const std::string why = openssl_error();
        release();
        throw std::runtime_error("OpenSSL could not load the chip-key provider: " + why);
    }
}

HostTlsChipKeys::~HostTlsChipKeys() {
    release();
}

// Providers are unloaded before the library context that holds them is freed. Nulling the pointers
// leaves the object empty.
void HostTlsChipKeys::release() {
    if (chip_ != nullptr) OSSL_PROVIDER_unload(chip_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(libctx_);
    chip_ = default_ = nullptr;
    libctx_ = nullptr;
}

X509* HostTlsChipKeys::certificate(std::span<const std::uint8_t> der, std::string& error) const {
    // Creating the certificate in libctx_ makes OpenSSL decode its public key with this context's
    // providers.
    X509* certificate = X509_new_ex(libctx_, nullptr);
    const unsigned char* p = der.data();
    // Parsing must end exactly at the buffer's end. A 500-byte buffer holding a 480-byte
    // certificate and 20 trailing bytes is refused.
    if (certificate == nullptr || d2i_X509(&certificate, &p, static_cast<long>(der.size())) == nullptr ||
        p != der.data() + der.size()) {
        X509_free(certificate);
        error = "the chip's certificate is not DER X.509 (" + openssl_error() + ")";
        return nullptr;
    }
    return certificate;
}

EVP_PKEY* HostTlsChipKeys::key(X509* certificate, const HostTlsChipSigner* signer, std::string& error) const {
    // Borrowed from the certificate; not freed here.
    EVP_PKEY* pub = X509_get0_pubkey(certificate);
    char group[64] = "";
    // Room for 66 bytes; anything but exactly 65 is refused by the check below.
    std::uint8_t point[kPublicKeySize + 1];
    std::size_t point_size = 0;
    if (pub == nullptr || !EVP_PKEY_is_a(pub, "EC") ||
        !EVP_PKEY_get_utf8_string_param(pub, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) ||
        strcasecmp(group, kGroup) != 0 ||
        !EVP_PKEY_get_octet_string_param(pub, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                         &point_size) ||
        point_size != kPublicKeySize) {
        error = "the chip's certificate is not for an ECDSA P-256 key (the chip signs with nothing else)";
        // Clears errors left by the failed checks, so they do not show up in a later
        // openssl_error().
        ERR_clear_error();
        return nullptr;
    }
    // A writable copy, since the OSSL_PARAM string constructor takes a non-const char pointer.
    char group_name[] = "prime256v1";
    const void* signer_pointer = signer;
    // The signer parameter's data is the address of signer_pointer. key_import reads the pointer
    // value out of it, so the signer object itself is never copied.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, point_size),
        OSSL_PARAM_construct_octet_ptr(kSignerParam, const_cast<void**>(&signer_pointer), sizeof signer),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    // The property makes this import go to key_import above, not to the default provider's EC
    // keys.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(libctx_, "EC", kProviderProperty);
    // EVP_PKEY_KEYPAIR includes the private-key selection, which key_import accepts only because
    // the signer parameter is present.
    if (context == nullptr || EVP_PKEY_fromdata_init(context) <= 0 ||
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, const_cast<OSSL_PARAM*>(params)) <= 0) {
        error = "OpenSSL refused the chip's key (" + openssl_error() + ")";
        key = nullptr;
    }
    EVP_PKEY_CTX_free(context);
    return key;
}

std::string HostTlsChipKeys::openssl_error() {
    std::string text;
    bool chip = false;
    const char* data = nullptr;
    int flags = 0;
    // The last error says what failed, unless the chip's signer said why first.
    while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        // Errors come out oldest first. Each replaces text with its own line and extra data until
        // an ERR_LIB_USER entry appears. From then on text is only that entry's data, and later
        // entries are drained unread. Queue [A, chip "timeout", B] gives "timeout"; [A, B] gives
        // B's line.
        if (chip) continue;
        chip = ERR_GET_LIB(code) == ERR_LIB_USER;
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        text = chip ? std::string() : line;
        if ((flags & ERR_TXT_STRING) && data != nullptr && *data != '\0')
            text += (text.empty() ? "" : ": ") + std::string(data);
    }
    return text;
}

}  // namespace zoz::host
