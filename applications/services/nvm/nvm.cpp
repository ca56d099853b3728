/*
 * Wraps nvm3's default instance behind the handle published as the "nvm" record. Each call passes
 * through store(), which only rejects a null handle and returns nvm3's default handle. nvm3's lock
 * hooks use the mutex in the single global instance, so that mutex must exist before any nvm3
 * operation runs. The _ex variants map nvm3's not-found code to Absent and every other failure to
 * Error; the bool forms turn both into false.
 */
#include "nvm.h"

#include "core/check.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/record.h"
#include "nvm3.h"
#include "nwp_flash.h"
#include "sl_si91x_flash.h"

namespace {

constexpr const char* kTag = "Nvm";
constexpr const char* kWifiRecord = "wifi";

}  // namespace

struct Nvm {
    // Allocated once by nvm_on_system_start; the lock hooks wait on it without a timeout.
    VornMutex* lock;
};

namespace {

// The one instance: nvm3's lock hooks reach it without an argument.
Nvm g_nvm{};

// The handle is only checked for null; every instance reaches the same nvm3 default handle.
nvm3_Handle_t* store(Nvm* nvm) {
    vorn_check(nvm != nullptr);
    return nvm3_defaultHandle;
}

}  // namespace

void nvm3_lockBegin(void) {
    vorn_check(g_nvm.lock != nullptr);
    vorn_check(vorn_mutex_acquire(g_nvm.lock, VornWaitForever) == VornStatusOk);
}

void nvm3_lockEnd(void) {
    vorn_check(g_nvm.lock != nullptr);
    vorn_check(vorn_mutex_release(g_nvm.lock) == VornStatusOk);
}

bool nvm_exists(Nvm* nvm, std::uint32_t key, std::size_t* len) {
    return nvm_exists_ex(nvm, key, len) == NvmReadResultOk;
}

NvmReadResult nvm_exists_ex(Nvm* nvm, std::uint32_t key, std::size_t* len) {
    std::uint32_t type = 0;
    std::size_t size = 0;
    // The object type is fetched and ignored. `len` is written only on success, so it keeps its
    // old value on Absent or Error.
    switch (nvm3_getObjectInfo(store(nvm), key, &type, &size)) {
        case ECODE_NVM3_OK:
            if (len != nullptr) *len = size;
            return NvmReadResultOk;
        case ECODE_NVM3_ERR_KEY_NOT_FOUND:
            return NvmReadResultAbsent;
        default:
            return NvmReadResultError;
    }
}

bool nvm_read(Nvm* nvm, std::uint32_t key, void* data, std::size_t length) {
    vorn_check(data != nullptr);
    return nvm3_readData(store(nvm), key, data, length) == ECODE_NVM3_OK;
}

bool nvm_read_partial(Nvm* nvm, std::uint32_t key, void* data, std::size_t offset, std::size_t length) {
    vorn_check(data != nullptr);
    return nvm3_readPartialData(store(nvm), key, data, offset, length) == ECODE_NVM3_OK;
}

bool nvm_write(Nvm* nvm, std::uint32_t key, const void* data, std::size_t length) {
    vorn_check(data != nullptr);
    return nvm3_writeData(store(nvm), key, data, length) == ECODE_NVM3_OK;
}

bool nvm_read_counter(Nvm* nvm, std::uint32_t key, std::uint32_t* value_out) {
    return nvm_read_counter_ex(nvm, key, value_out) == NvmReadResultOk;
}

NvmReadResult nvm_read_counter_ex(Nvm* nvm, std::uint32_t key, std::uint32_t* value_out) {
    vorn_check(value_out != nullptr);
    switch (nvm3_readCounter(store(nvm), key, value_out)) {
        case ECODE_NVM3_OK:
            return NvmReadResultOk;
        case ECODE_NVM3_ERR_KEY_NOT_FOUND:
            return NvmReadResultAbsent;
        default:
            return NvmReadResultError;
    }
}

bool nvm_write_counter(Nvm* nvm, std::uint32_t key, std::uint32_t value) {
    return nvm3_writeCounter(store(nvm), key, value) == ECODE_NVM3_OK;
}

bool nvm_increment_counter(Nvm* nvm, std::uint32_t key, std::uint32_t* new_value_out) {
    return nvm3_incrementCounter(store(nvm), key, new_value_out) == ECODE_NVM3_OK;
}

bool nvm_delete(Nvm* nvm, std::uint32_t key) {
    return nvm3_deleteObject(store(nvm), key) == ECODE_NVM3_OK;
}

bool nvm_erase_all(Nvm* nvm) {
    return nvm3_eraseAll(store(nvm)) == ECODE_NVM3_OK;
}

bool nvm_purge_all(Nvm* nvm) {
    // Called only for its null check.
    store(nvm);
    // The raw erase goes around nvm3, so holding nvm3's lock keeps nvm3 operations on other
    // threads out until it ends.
    nvm3_lockBegin();
    const bool erased =
        sl_si91x_command_to_write_common_flash(kNwpFlashNvm3Base, nullptr, kNwpFlashNvm3Size, 1) == SL_STATUS_OK;
    nvm3_lockEnd();
    // nvm3's view of the pages went with them: open it afresh.
    const bool opened = nvm3_initDefault() == ECODE_NVM3_OK;
    if (!erased) VORN_LOG_E(kTag, "Purge failed: the nvm3 area could not be erased");
    return erased && opened;
}

void nvm_on_system_start(void) {
    // The store lives in the network processor's flash, which answers once it has booted.
    vorn_record_open(kWifiRecord);
    // The hook runs only once; a second call stops the chip.
    vorn_check(g_nvm.lock == nullptr);
    g_nvm.lock = vorn_mutex_alloc(VornMutexTypeNormal);
    const Ecode_t opened = nvm3_initDefault();
    // Logged before the check, so the error code is in the log before the halt.
    if (opened != ECODE_NVM3_OK) VORN_LOG_E(kTag, "Failed to open the nvm3 store: 0x%08lx", static_cast<unsigned long>(opened));
    vorn_check(opened == ECODE_NVM3_OK);
    // Published only after the store is open, so openers never get an unopened store.
    vorn_record_create(kNvmRecord, &g_nvm);
    vorn_record_close(kWifiRecord);
    VORN_LOG_I(kTag, "Init OK");
}
