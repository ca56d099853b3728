// The parts of the device layer the stack owns itself: the platform manager's once-only
// start and post-or-die, the provider registry, the server's storage delegate.
#include <cstdio>

#include "chip/diagnostic_data_provider.h"
#include "chip/platform_manager.h"
#include "chip/providers.h"
#include "chip/storage.h"

namespace chip {

CHIP_ERROR Platform::MemoryInit() {
    return MatterErrorOk;
}

namespace DeviceLayer {

// Once _InitChipStack has succeeded, later calls return MatterErrorOk at once. A failure leaves
// mInitialized false, so the caller may try again.
CHIP_ERROR PlatformManager::InitChipStack() {
    if (mInitialized) return MatterErrorOk;
    const CHIP_ERROR error = _InitChipStack();
    if (error == MatterErrorOk) mInitialized = true;
    return error;
}

void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) {
    const CHIP_ERROR error = PostEvent(event);
    if (error == MatterErrorOk) return;
    // snprintf cuts the text to fit the 64-byte buffer before it is handed to chipDie.
    char message[64];
    std::snprintf(message, sizeof message, "Failed to post event %d: %lx", static_cast<int>(event->Type),
                  static_cast<unsigned long>(error));
    chipDie(message);
}

namespace {
// The registry slots hold plain pointers and stay null until the matching Set call, so each getter
// returns null until then.
CommissionableDataProvider* sCommissionableData = nullptr;
DeviceInstanceInfoProvider* sInstanceInfo = nullptr;
DeviceInfoProvider* sDeviceInfo = nullptr;
}  // namespace

namespace {
// The stored count, or 0 when the endpoint has none.
CHIP_ERROR stored_label_count(CHIP_ERROR error) {
    return error == MatterErrorPersistedStorageValueNotFound ? MatterErrorOk : error;
}
}  // namespace

// Writes the new labels at indices 0..n-1, deletes leftover indices from n up to the old count,
// and stores the length last. For example, with old 5 and new 2: set 0 and 1, delete 2, 3 and 4,
// then store length 2. The first error stops the sequence and leaves the stored length unchanged.
CHIP_ERROR DeviceInfoProvider::SetUserLabelList(EndpointId endpoint, std::span<const LabelType> labels) {
    std::size_t old_count = 0;
    CHIP_ERROR error = stored_label_count(GetUserLabelLength(endpoint, old_count));
    for (std::size_t i = 0; error == MatterErrorOk && i < labels.size(); i++)
        error = SetUserLabelAt(endpoint, i, labels[i]);
    for (std::size_t i = labels.size(); error == MatterErrorOk && i < old_count; i++)
        error = DeleteUserLabelAt(endpoint, i);
    return error == MatterErrorOk ? SetUserLabelLength(endpoint, labels.size()) : error;
}

CHIP_ERROR DeviceInfoProvider::ClearUserLabelList(EndpointId endpoint) {
    // An empty list deletes every stored label and sets the length to 0.
    return SetUserLabelList(endpoint, {});
}

CHIP_ERROR DeviceInfoProvider::AppendUserLabel(EndpointId endpoint, const LabelType& label) {
    std::size_t count = 0;
    CHIP_ERROR error = stored_label_count(GetUserLabelLength(endpoint, count));
    // The new label goes at index count, the first free one. The length grows only after the label
    // is written.
    if (error == MatterErrorOk) error = SetUserLabelAt(endpoint, count, label);
    return error == MatterErrorOk ? SetUserLabelLength(endpoint, count + 1) : error;
}

void SetCommissionableDataProvider(CommissionableDataProvider* provider) {
    sCommissionableData = provider;
}
CommissionableDataProvider* GetCommissionableDataProvider() {
    return sCommissionableData;
}
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) {
    sInstanceInfo = provider;
}
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    return sInstanceInfo;
}
void SetDeviceInfoProvider(DeviceInfoProvider* provider) {
    sDeviceInfo = provider;
}
DeviceInfoProvider* GetDeviceInfoProvider() {
    return sDeviceInfo;
}

namespace {
DiagnosticDataProvider* sDiagnostics = nullptr;
}
DiagnosticDataProvider& GetDiagnosticDataProvider() {
    // Falls back to the platform's implementation while no provider is set.
    return sDiagnostics != nullptr ? *sDiagnostics : GetDiagnosticDataProviderImpl();
}
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider) {
    sDiagnostics = provider;
}

}  // namespace DeviceLayer

namespace Credentials {
namespace {
DeviceAttestationCredentialsProvider* sAttestation = nullptr;
}
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
    sAttestation = provider;
}
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() {
    return sAttestation;
}
}  // namespace Credentials

CHIP_ERROR KvsPersistentStorageDelegate::SyncGetKeyValue(const char* key, void* buffer, std::uint16_t& size) {
    // On entry, size is the buffer capacity. On return it is the number of bytes read, starting at
    // offset 0, even when an error is returned.
    std::size_t read = 0;
    const CHIP_ERROR error =
        DeviceLayer::PersistedStorage::KeyValueStoreMgr()._Get(key, buffer, size, &read, 0);
    size = static_cast<std::uint16_t>(read);
    return error;
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncSetKeyValue(const char* key, const void* value,
                                                         std::uint16_t size) {
    return DeviceLayer::PersistedStorage::KeyValueStoreMgr()._Put(key, value, size);
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncDeleteKeyValue(const char* key) {
    return DeviceLayer::PersistedStorage::KeyValueStoreMgr()._Delete(key);
}

}  // namespace chip
