// The Matter service: the device as a Matter node with one on/off switch (endpoint 1),
// mirrored to the host over the Matter channel in 538-byte frames.
#pragma once

#include <cstddef>
#include <cstdint>

// The service sends BackendReady, SwitchState, PairingCodes, CommissionStatus and
// FabricCountUpdate. Its handler accepts Initialization, SwitchState, SwitchStartupMode, Reset and
// Commission, and crashes on any other type.
enum MatterIntercomFrameType : std::uint8_t {
    MatterIntercomFrameTypeInitialization = 0,
    MatterIntercomFrameTypeBackendReady = 1,
    MatterIntercomFrameTypeSwitchState = 2,
    MatterIntercomFrameTypeSwitchStartupMode = 3,
    MatterIntercomFrameTypeReset = 4,
    MatterIntercomFrameTypeCommission = 5,
    MatterIntercomFrameTypePairingCodes = 6,
    MatterIntercomFrameTypeCommissionStatus = 7,
    MatterIntercomFrameTypeFabricCountUpdate = 8,
    MatterIntercomFrameTypeMax = 9,
};

// The service never sends Unknown. When the host sends a state, any value other than On sets the
// switch off.
enum MatterSwitchState : std::uint8_t {
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
    MatterSwitchStateMax = 3,
};

// Values below Last are stored as the StartUpOnOff attribute; Last or anything above sets that
// attribute to null.
enum MatterSwitchStartupMode : std::uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
    MatterSwitchStartupModeMAX = 4,
};

// Started follows a PASE session, Complete the end of commissioning and Failed an expired
// fail-safe; the service never sends NeverStarted.
enum MatterCommissioningStatus : std::uint8_t {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
    MatterCommissioningStatusMAX = 4,
};

#pragma pack(push, 1)
struct MatterCertificateDeclaration {
    std::uint8_t data[512];
    std::uint16_t length;
};

// hardware_version_str need not end in NUL. The padding byte puts cd at frame offset 24.
struct MatterIntercomInitializationFrame {
    std::uint8_t hardware_version_num;
    char hardware_version_str[20];
    std::uint8_t padding;
    MatterCertificateDeclaration cd;
};

struct MatterIntercomSwitchStateFrame {
    std::uint8_t state;
};

struct MatterIntercomStartupModeFrame {
    std::uint8_t mode;
};

// success is 1 only when both codes were made, and a failed code is all zero bytes. manual_code
// holds 21 digits, 5 hyphens and a NUL.
struct MatterIntercomPairingCodesFrame {
    std::uint8_t success;
    char qr_code[256];
    char manual_code[27];
};

struct MatterIntercomCommissionStatusFrame {
    std::uint8_t status;
};

struct MatterIntercomFabricCountUpdateFrame {
    std::uint8_t fabric_count;
};

struct MatterIntercomFrame {
    std::uint8_t type;
    std::uint8_t padding;
    union {
        MatterIntercomInitializationFrame initialization;
        MatterIntercomSwitchStateFrame switch_state;
        MatterIntercomStartupModeFrame startup;
        MatterIntercomPairingCodesFrame codes;
        MatterIntercomCommissionStatusFrame commission_status;
        MatterIntercomFabricCountUpdateFrame fabric_count;
    };
};
#pragma pack(pop)

// Initialization is the largest member: 1 + 20 + 1 + 512 + 2 = 536. Adding type and padding gives
// 538.
static_assert(sizeof(MatterIntercomFrame) == 538, "the channel carries 538-byte frames");
static_assert(offsetof(MatterIntercomFrame, initialization.cd.data) == 24);
static_assert(offsetof(MatterIntercomFrame, initialization.cd.length) == 536);
// 2 header bytes, 1 for success and 256 for qr_code make 259.
static_assert(offsetof(MatterIntercomFrame, codes.manual_code) == 259);

// Inserts a hyphen after groups of 4 and 3 characters in turn: 11 digits become 4-3-4,
// 21 digits 4-3-4-3-4-3. `size` is the buffer's (at least 27); an empty text stays empty.
void matter_hyphenate_manual_code(char* buffer, std::size_t size);

// Service thread "MatterSrv".
std::int32_t matter_srv(void* context);
