/*
 * Answers the stack's diagnostics queries. Boot reason, reboot count and operational hours come
 * from the configuration manager, heap and up-time queries report unsupported, and fault lists and
 * thread metrics come back empty. Network interfaces are copied from lwIP's list under the core
 * lock into a chain of calloc'd entries, which the caller returns to ReleaseNetworkInterfaces to
 * be freed.
 */
#include "DiagnosticDataProviderImpl.h"

#include <cstdlib>
#include <cstring>

#include "chip/configuration_manager.h"
#include "core/check.h"
#include "core/log.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "network/network.h"

namespace chip::DeviceLayer {

namespace {

constexpr const char* kTag = "Matter";
constexpr std::uint32_t kMaxRebootCount = 0xFFFF;

// The firmware's interfaces by their names; the USB interface carries Ethernet frames.
struct InterfaceKind {
    NetworkNetif netif;
    InterfaceTypeEnum type;
};
constexpr InterfaceKind kInterfaceKinds[] = {
    {NetworkNetifWifi, InterfaceTypeEnum::kWiFi},
    {NetworkNetifUsb, InterfaceTypeEnum::kEthernet},
};

// Only the two letters of the lwIP name are compared; an unknown name leaves type untouched and
// returns false.
bool interface_type(const netif& nif, InterfaceTypeEnum& type) {
    for (const InterfaceKind& kind : kInterfaceKinds) {
        if (nif.name[0] == netif_names[kind.netif][0] && nif.name[1] == netif_names[kind.netif][1]) {
            type = kind.type;
            return true;
        }
    }
    return false;
}

// Relies on a zeroed entry: Ipv6AddressCount starts at 0, and the MAC length stays 0 when the
// address is skipped.
void describe(const netif& nif, NetworkInterface& out) {
    out.Name[0] = nif.name[0];
    out.Name[1] = nif.name[1];
    // The interface's number after its two letters, as lwIP names interfaces.
    std::size_t at = 2;
    char digits[4];
    std::size_t count = 0;
    std::uint8_t number = nif.num;
    // Digits come out least significant first and are copied back reversed; the do-while writes
    // one 0 for number 0. Name wl with number 12 gives digits 2, 1 and the name wl12.
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number = static_cast<std::uint8_t>(number / 10);
    } while (number != 0);
    while (count > 0) out.Name[at++] = digits[--count];
    out.Name[at] = '\0';
    out.isOperational = netif_is_up(&nif);
    if (nif.hwaddr_len == 0 || nif.hwaddr_len > kMaxHardwareAddressLength) {
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to get network hardware address");
    } else {
        std::memcpy(out.MacAddress, nif.hwaddr, nif.hwaddr_len);
        out.MacAddressLength = nif.hwaddr_len;
    }
    if (!interface_type(nif, out.type)) {
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to get interface type");
        out.type = InterfaceTypeEnum::kUnspecified;
    }
    // Ends when lwIP's slots or the entry's room run out; invalid slots are skipped, so kept
    // addresses are packed from index 0.
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES && out.Ipv6AddressCount < kMaxIPv6AddressCount; i++) {
        if (!ip6_addr_isvalid(netif_ip6_addr_state(&nif, i))) continue;
        std::memcpy(out.Ipv6Addresses[out.Ipv6AddressCount++], netif_ip6_addr(&nif, i)->addr,
                    kIPv6AddressLength);
    }
}

}  // namespace

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapFree(std::uint64_t&) {
    return MatterErrorUnsupportedFeature;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapUsed(std::uint64_t&) {
    return MatterErrorUnsupportedFeature;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapHighWatermark(std::uint64_t&) {
    return MatterErrorUnsupportedFeature;
}

CHIP_ERROR DiagnosticDataProviderImpl::ResetWatermarks() {
    return MatterErrorUnsupportedFeature;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetThreadMetrics(ThreadMetrics** out) {
    *out = nullptr;
    return MatterErrorOk;
}

// GetThreadMetrics never allocates, so there is nothing to free.
void DiagnosticDataProviderImpl::ReleaseThreadMetrics(ThreadMetrics*) {}

CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(std::uint16_t& count) {
    std::uint32_t reboots = 0;
    const CHIP_ERROR error = ConfigurationMgr().GetRebootCount(reboots);
    if (error != MatterErrorOk) return error;
    // Above 65535 the count is refused rather than cut to 16 bits.
    if (reboots > kMaxRebootCount) return MatterErrorInvalidIndex;
    count = static_cast<std::uint16_t>(reboots);
    return MatterErrorOk;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(std::uint64_t&) {
    return MatterErrorUnsupportedCapability;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(std::uint32_t& hours) {
    return ConfigurationMgr().GetTotalOperationalHours(hours);
}

CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(std::uint8_t& reason) {
    std::uint32_t value = 0;
    const CHIP_ERROR error = ConfigurationMgr().GetBootReason(value);
    // reason is written only on success, as the low byte of the value.
    if (error == MatterErrorOk) reason = static_cast<std::uint8_t>(value);
    return error;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveHardwareFaults(FaultList& faults) {
    faults.count = 0;
    return MatterErrorOk;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveRadioFaults(FaultList& faults) {
    faults.count = 0;
    return MatterErrorOk;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveNetworkFaults(FaultList& faults) {
    faults.count = 0;
    return MatterErrorOk;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** out) {
    NetworkInterface* head = nullptr;
    // tail points at the last entry's Next field (at first at head), so entries keep lwIP's order
    // without walking the chain.
    NetworkInterface** tail = &head;
    LOCK_TCPIP_CORE();
    netif* nif = nullptr;
    NETIF_FOREACH(nif) {
        auto* entry = static_cast<NetworkInterface*>(std::calloc(1, sizeof(NetworkInterface)));
        vorn_check(entry != nullptr);
        describe(*nif, *entry);
        *tail = entry;
        tail = &entry->Next;
    }
    UNLOCK_TCPIP_CORE();
    *out = head;
    return MatterErrorOk;
}

void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* interfaces) {
    while (interfaces != nullptr) {
        // Next is read before its node is freed.
        NetworkInterface* next = interfaces->Next;
        std::free(interfaces);
        interfaces = next;
    }
}

// Made on first call and shared by every caller.
DiagnosticDataProvider& GetDiagnosticDataProviderImpl() {
    static DiagnosticDataProviderImpl provider;
    return provider;
}

}  // namespace chip::DeviceLayer
