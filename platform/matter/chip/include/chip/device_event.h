// Device events: what the platform manager's queue carries. Types with the top bit set are
// public and reach the application's handlers; the others are the platform's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip::DeviceLayer {

namespace DeviceEventType {
enum : std::uint16_t {
    kNoOp = 1,
    kCallWorkFunct = 2,
    kChipLambdaEvent = 3,

    kRange_Public = 0x8000,
    // Connectivity events: numbers chosen inside the public range.
    kWiFiConnectivityChange = 0x8001,
    kInternetConnectivityChange = 0x8003,
    kInterfaceIpAddressChanged = 0x8006,
    kCommissioningComplete = 0x800F,
    kFailSafeTimerExpired = 0x8010,
    kDnssdRestartNeeded = 0x8013,
    kSecureSessionEstablished = 0x8018,
};
inline constexpr bool IsPublic(std::uint16_t type) { return (type & kRange_Public) != 0; }
}  // namespace DeviceEventType

enum ConnectivityChange : std::uint8_t {
    kConnectivity_NoChange = 0,
    kConnectivity_Established = 1,
    kConnectivity_Lost = 2,
};

enum class IPAddressChangeType : std::uint8_t {
    kIPv4_Assigned = 0,
    kIPv6_Assigned = 1,
    kIPv4_Lost = 2,
    kIPv6_Lost = 3,
};

using AsyncWorkFunct = void (*)(std::intptr_t arg);
using LambdaProxyFunct = void (*)(const void* context);

// Captured state of a lambda event: up to 24 bytes.
inline constexpr std::size_t kLambdaEventStorageSize = 24;

struct ChipDeviceEvent {
    std::uint16_t Type;
    union {
        struct {
            AsyncWorkFunct WorkFunct;
            std::intptr_t Arg;
        } CallWorkFunct;
        struct {
            LambdaProxyFunct LambdaProxy;
            alignas(void*) std::uint8_t LambdaBody[kLambdaEventStorageSize];
        } LambdaEvent;
        struct {
            ConnectivityChange Result;
        } WiFiConnectivityChange;
        struct {
            ConnectivityChange IPv4;
            ConnectivityChange IPv6;
        } InternetConnectivityChange;
        struct {
            IPAddressChangeType Type;
        } InterfaceIpAddressChanged;
        struct {
            std::uint8_t SessionType;  // 1 PASE, 2 CASE
        } SecureSessionEstablished;
        struct {
            std::uint8_t FabricIndex;
        } CommissioningComplete;
    };
};
static_assert(sizeof(ChipDeviceEvent) == 40, "the queue holds 40-byte events");

// kSecureSessionEstablished's session types.
inline constexpr std::uint8_t kSessionTypePase = 1;
inline constexpr std::uint8_t kSessionTypeCase = 2;

}  // namespace chip::DeviceLayer
