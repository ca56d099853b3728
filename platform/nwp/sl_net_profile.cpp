// The network manager's profile and credential store. It lives beside the SDK on the
// application core, so it keeps its contents across NWP reboots.
#include <algorithm>
#include <array>
#include <cstring>

#include "nwp/nwp_boot.h"
#include "sl_net.h"

namespace {

// One credential slot. `set` tells an unused slot apart from a stored empty credential, which has
// length 0.
struct SlNetCredential {
    bool set = false;
    sl_net_credential_type_t type{};
    std::array<std::uint8_t, SL_NET_CREDENTIAL_MAX_LENGTH> data{};
    std::uint32_t length = 0;
};

// profile_set runs parallel to profiles: entry i is true once profile i has been stored.
struct SlNetStore {
    std::array<bool, SL_NET_PROFILE_COUNT> profile_set{};
    std::array<sl_net_wifi_client_profile_t, SL_NET_PROFILE_COUNT> profiles{};
    std::array<SlNetCredential, SL_NET_CREDENTIAL_COUNT> credentials{};
};

// The single file-scope store. No call in this file checks boot, so it can be filled before the
// NWP is up.
SlNetStore g_store;

bool sl_net_is_client(sl_net_interface_t interface) {
    return interface == SL_NET_WIFI_CLIENT_INTERFACE;
}

}  // namespace

// Checks run in the order interface, pointer, id. A valid id overwrites any profile already stored
// there.
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               const sl_net_wifi_client_profile_t* profile) {
    if (!sl_net_is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    if (!profile) return SL_STATUS_NULL_POINTER;
    if (id >= SL_NET_PROFILE_COUNT) return SL_STATUS_INVALID_PARAMETER;
    g_store.profiles[id] = *profile;
    g_store.profile_set[id] = true;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_wifi_client_profile_t* profile) {
    if (!sl_net_is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    if (!profile) return SL_STATUS_NULL_POINTER;
    if (id >= SL_NET_PROFILE_COUNT) return SL_STATUS_INVALID_PARAMETER;
    // An id that was never set returns SL_STATUS_NOT_FOUND and leaves `*profile` untouched.
    if (!g_store.profile_set[id]) return SL_STATUS_NOT_FOUND;
    *profile = g_store.profiles[id];
    return SL_STATUS_OK;
}

sl_status_t sl_net_set_credential(sl_wifi_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length) {
    // A null pointer is accepted when the length is 0; that stores an empty credential of the
    // given type.
    if (!credential && credential_length) return SL_STATUS_NULL_POINTER;
    if (id >= SL_NET_CREDENTIAL_COUNT || credential_length > SL_NET_CREDENTIAL_MAX_LENGTH)
        return SL_STATUS_INVALID_PARAMETER;
    SlNetCredential& slot = g_store.credentials[id];
    // The slot is cleared before the copy, so no bytes of a longer earlier credential remain. For
    // example, storing 20 bytes and then 8 leaves bytes 8 to 19 zero.
    slot = {};
    slot.set = true;
    slot.type = type;
    slot.length = credential_length;
    if (credential_length) std::memcpy(slot.data.data(), credential, credential_length);
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_credential(sl_wifi_credential_id_t id, sl_net_credential_type_t* type,
                                  void* credential, uint32_t* length) {
    // The buffer must be non-null even when the stored credential is empty.
    if (!type || !credential || !length) return SL_STATUS_NULL_POINTER;
    if (id >= SL_NET_CREDENTIAL_COUNT) return SL_STATUS_INVALID_PARAMETER;
    const SlNetCredential& slot = g_store.credentials[id];
    if (!slot.set) return SL_STATUS_NOT_FOUND;
    // `*length` is the buffer's capacity on entry and the stored length on return. With a capacity
    // of 16 and 20 bytes stored, the call returns SL_STATUS_INVALID_PARAMETER and writes nothing.
    if (*length < slot.length) return SL_STATUS_INVALID_PARAMETER;
    *type = slot.type;
    std::memcpy(credential, slot.data.data(), slot.length);
    *length = slot.length;
    return SL_STATUS_OK;
}
