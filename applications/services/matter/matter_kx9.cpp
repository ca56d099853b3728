// The Matter service: starts the stack on "MatterSrv", waits for the host's Initialization
// frame, starts the server and runs the Matter event loop for good. Host frames that change
// Matter state become work on the Matter thread; the switch goes back to the host through
// the attribute-change callback.
#include <cstring>

#include "ZykProviders.h"
#include "chip/onboarding_codes.h"
#include "chip/platform_manager.h"
#include "chip/server.h"
#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "intercom.h"
#include "matter.h"
#include "matter/matter_attribute_change_callback.h"
#include "matter/matter_identify_server.h"
#include "matter/matter_on_off_server.h"
#include "status_lights/status_lights.h"

namespace {

constexpr const char* kTag = "MatterSrv";
// How long matter_start waits, after opening the channel, for the host's Initialization frame
// before failing with MatterErrorTimeout.
constexpr std::uint32_t kInitializationTimeoutMs = 5000;
// 900 seconds: a 15-minute basic commissioning window.
constexpr std::uint16_t kCommissioningWindowSeconds = 900;
constexpr chip::EndpointId kSwitchEndpoint = 1;
// The Matter On/Off cluster and its OnOff attribute; only changes to this attribute are reported
// to the host.
constexpr std::uint32_t kOnOffCluster = 0x0006;
constexpr std::uint32_t kOnOffAttribute = 0x0000;
constexpr Color kIdentifyColor{0, 170, 255, 255};  // blue, green, red, alpha

// When a fabric is removed, it restarts DNS-SD advertising and sends the host the new fabric
// count, reaching the service through matter_global_srv.
class ZykFabricTableDelegate final : public chip::FabricTable::Delegate {
   public:
    void OnFabricRemoved(const chip::FabricTable& table, chip::FabricIndex index) override;
};

void matter_start_blinking(Identify* identify);
void matter_stop_blinking(Identify* identify);

// Single instance, made in matter_srv and never freed. Callbacks that get no context (identify,
// fabric removal, attribute change) reach it through matter_global_srv.
struct MatterSrv {
    IntercomChannel* m_intercom_ch = nullptr;
    StatusLights* m_status_lights = nullptr;
    // Starts empty. The Initialization handler releases it on the intercom receive thread, and
    // matter_start acquires it.
    VornSemaphore* m_initialization_received = nullptr;
    chip::CommonCaseDeviceServerInitParams m_server_init_params;
    ZykFabricTableDelegate m_fabric_delegate;
    // Identify on endpoint 1 drives the status lights through the two blink functions.
    Identify m_identify{kSwitchEndpoint,
                        matter_start_blinking,
                        matter_stop_blinking,
                        chip::app::Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator,
                        nullptr,
                        chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
                        chip::app::Clusters::Identify::EffectVariantEnum::kDefault};
    bool m_initialized = false;  // an Initialization frame was applied this boot
    // Start-up has reached its report to the host: before that the host hears nothing, and the
    // switch's state at start (after StartUpOnOff) goes out once, in the report.
    bool m_reporting = false;
};

// Set before matter_start, so callbacks fired during start-up find the instance; the attribute
// callback also checks it for null.
MatterSrv* matter_global_srv = nullptr;

void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame& frame) {
    // Waits without limit for the intercom; anything short of the full 538 bytes stops the
    // firmware.
    vorn_check(intercom_tx(srv->m_intercom_ch, &frame, sizeof frame, kIntercomWaitForever) == sizeof frame);
}

void matter_send_state_update(MatterSrv* srv, bool on) {
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeSwitchState;
    frame.switch_state.state = on ? MatterSwitchStateOn : MatterSwitchStateOff;
    matter_send_frame(srv, frame);
}

void matter_send_fabric_count_update(MatterSrv* srv) {
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeFabricCountUpdate;
    frame.fabric_count.fabric_count = chip::Server::GetInstance().GetFabricTable().FabricCount();
    matter_send_frame(srv, frame);
}

void matter_send_commission_status(MatterSrv* srv, MatterCommissioningStatus status) {
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeCommissionStatus;
    frame.commission_status.status = status;
    matter_send_frame(srv, frame);
}

// If the OnOff server cannot read the value, nothing is sent.
void matter_send_current_state(MatterSrv* srv) {
    bool on = false;
    if (OnOffServer::Instance().getOnOffValue(kSwitchEndpoint, &on) == MatterImStatusSuccess)
        matter_send_state_update(srv, on);
}

// Posts a DNS-SD restart to the Matter event loop so that advertising follows the changed fabric
// set.
void matter_restart_dnssd() {
    chip::DeviceLayer::ChipDeviceEvent event{};
    event.Type = chip::DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
    chip::DeviceLayer::PlatformMgr().PostEventOrDie(&event);
}

void ZykFabricTableDelegate::OnFabricRemoved(const chip::FabricTable&, chip::FabricIndex) {
    matter_restart_dnssd();
    matter_send_fabric_count_update(matter_global_srv);
}

void matter_start_blinking(Identify* identify) {
    vorn_check(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetBlink, kIdentifyColor);
}

void matter_stop_blinking(Identify* identify) {
    vorn_check(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff, kIdentifyColor);
}

// Registered in matter_start with srv as context. Only PASE sessions count as commissioning
// starting; other session types are ignored. Completion also restarts advertising and sends the
// fabric count.
void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, std::intptr_t context) {
    namespace Type = chip::DeviceLayer::DeviceEventType;
    auto* srv = reinterpret_cast<MatterSrv*>(context);
    switch (event->Type) {
        case Type::kSecureSessionEstablished:
            if (event->SecureSessionEstablished.SessionType != chip::DeviceLayer::kSessionTypePase) return;
            vorn_log_print_format(VornLogLevelDebug, kTag, "PASE established");
            matter_send_commission_status(srv, MatterCommissioningStatusStarted);
            return;
        case Type::kFailSafeTimerExpired:
            vorn_log_print_format(VornLogLevelDebug, kTag, "Fail-safe expired");
            matter_send_commission_status(srv, MatterCommissioningStatusFailed);
            return;
        case Type::kCommissioningComplete:
            vorn_log_print_format(VornLogLevelDebug, kTag, "Commissioning complete");
            matter_restart_dnssd();
            matter_send_commission_status(srv, MatterCommissioningStatusComplete);
            matter_send_fabric_count_update(srv);
            return;
        default:
            return;
    }
}

// ---- host frames: on the intercom's receive thread ----

void matter_set_switch(std::intptr_t state) {
    (void)OnOffServer::Instance().setOnOffValue(kSwitchEndpoint, state == MatterSwitchStateOn ? 1 : 0, false);
}

// Runs on the Matter thread, with mode passed as the work item's argument. For example, 2 becomes
// Toggle and 3 becomes null.
void matter_set_startup_mode(std::intptr_t mode) {
    namespace OnOff = chip::app::Clusters::OnOff;
    if (mode < MatterSwitchStartupModeLast)
        (void)OnOff::Attributes::StartUpOnOff::Set(kSwitchEndpoint,
                                                   static_cast<OnOff::StartUpOnOffEnum>(mode));
    else
        (void)OnOff::Attributes::StartUpOnOff::SetNull(kSwitchEndpoint);
}

void matter_open_window(std::intptr_t) {
    // Refused when already commissioned or open: the host still gets its codes.
    (void)chip::Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        chip::System::Clock::Seconds16(kCommissioningWindowSeconds),
        chip::CommissioningWindowAdvertisement::kAllSupported);
}

// Runs directly on the receive thread rather than as Matter work. At this point matter_start holds
// the stack lock and waits on the semaphore, and the event loop that would run scheduled work only
// starts after matter_start returns.
void matter_handle_initialization(MatterSrv* srv, const MatterIntercomFrame& frame) {
    if (srv->m_initialized) {
        // The declaration is one-shot; the first one stays in force.
        vorn_log_print_format(VornLogLevelWarn, kTag, "Initialization frame ignored: already initialised");
        return;
    }
    const MatterIntercomInitializationFrame& init = frame.initialization;
    // The host is built with this firmware, so a longer declaration is a broken host.
    if (init.cd.length > sizeof init.cd.data) vorn_crash("Certification declaration longer than its field");
    chip::Credentials::ZYK::GetDeviceAttestationCredentialsProvider().SetCertificationDeclaration(
        init.cd.data, init.cd.length);
    // One byte longer than the field and zeroed, so a 20-character version without a NUL still
    // ends at text[20].
    char text[sizeof init.hardware_version_str + 1] = {};
    std::memcpy(text, init.hardware_version_str, sizeof init.hardware_version_str);
    chip::DeviceLayer::ZYK::GetDeviceInstanceInfoProvider().SetHardwareVersion(init.hardware_version_num,
                                                                               text);
    // Marked before the release, so any later Initialization frame is refused.
    srv->m_initialized = true;
    (void)vorn_semaphore_release(srv->m_initialization_received);
}

// Opening the window is queued for the Matter thread, while the pairing codes are computed and
// sent here under the stack lock. The host gets codes whether or not the window opens.
void matter_handle_commission(MatterSrv* srv) {
    (void)chip::DeviceLayer::PlatformMgr().ScheduleWork(&matter_open_window, 0);
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypePairingCodes;
    chip::DeviceLayer::PlatformMgr().LockChipStack();
    chip::MutableCharSpan qr(frame.codes.qr_code);
    const bool qr_ok = chip::GetQRCode(qr, chip::RendezvousInformationFlag::kOnNetwork) == CHIP_NO_ERROR;
    chip::MutableCharSpan manual(frame.codes.manual_code);
    const bool manual_ok =
        chip::GetManualPairingCode(manual, chip::RendezvousInformationFlag::kOnNetwork) == CHIP_NO_ERROR;
    // A failed code is zeroed whole so no partial text reaches the host. A zeroed manual code has
    // length 0, which hyphenation leaves untouched.
    if (!qr_ok) std::memset(frame.codes.qr_code, 0, sizeof frame.codes.qr_code);
    if (!manual_ok) std::memset(frame.codes.manual_code, 0, sizeof frame.codes.manual_code);
    frame.codes.success = qr_ok && manual_ok;
    matter_hyphenate_manual_code(frame.codes.manual_code, sizeof frame.codes.manual_code);
    matter_send_frame(srv, frame);
    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
}

void matter_handle_frame(const std::uint8_t* data, std::size_t size, void* context) {
    // Only whole 538-byte frames are accepted. The copy detaches the frame from rx_frame, which
    // the receive thread reuses once this callback returns.
    vorn_check(data != nullptr && size == sizeof(MatterIntercomFrame) && context != nullptr);
    auto* srv = static_cast<MatterSrv*>(context);
    MatterIntercomFrame frame;
    std::memcpy(&frame, data, sizeof frame);
    switch (frame.type) {
        case MatterIntercomFrameTypeInitialization:
            vorn_log_print_format(VornLogLevelDebug, kTag, "Initialization frame");
            matter_handle_initialization(srv, frame);
            return;
        case MatterIntercomFrameTypeSwitchState:
            vorn_log_print_format(VornLogLevelDebug, kTag, "SwitchState frame");
            (void)chip::DeviceLayer::PlatformMgr().ScheduleWork(&matter_set_switch, frame.switch_state.state);
            return;
        case MatterIntercomFrameTypeSwitchStartupMode:
            vorn_log_print_format(VornLogLevelDebug, kTag, "SwitchStartupMode frame");
            (void)chip::DeviceLayer::PlatformMgr().ScheduleWork(&matter_set_startup_mode, frame.startup.mode);
            return;
        case MatterIntercomFrameTypeReset:
            vorn_log_print_format(VornLogLevelDebug, kTag, "Reset frame");
            chip::Server::GetInstance().ScheduleFactoryReset();
            return;
        case MatterIntercomFrameTypeCommission:
            vorn_log_print_format(VornLogLevelDebug, kTag, "Commission frame");
            matter_handle_commission(srv);
            return;
        default:
            // BackendReady, PairingCodes, CommissionStatus, FabricCountUpdate and values 9 and up
            // land here.
            vorn_crash("Wrong frame type, even though protocol version had been verified by Intercom");
    }
}

// First memory and stack init. Then, under the stack lock: open the channel, wait for
// Initialization, install the ZYK providers, init the server, attach storage, the event handler
// and the fabric delegate, and report to the host. Every failure after the lock is taken unlocks
// before returning.
CHIP_ERROR matter_start(MatterSrv* srv) {
    CHIP_ERROR error = chip::Platform::MemoryInit();
    if (error == CHIP_NO_ERROR) error = chip::DeviceLayer::PlatformMgr().InitChipStack();
    if (error != CHIP_NO_ERROR) return error;

    chip::DeviceLayer::PlatformMgr().LockChipStack();
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    // Once the channel is open, host frames can arrive, handled on the receive thread.
    srv->m_intercom_ch = intercom_channel_open(intercom, IntercomChannelIdMatter, &matter_handle_frame, srv);
    if (vorn_semaphore_acquire(srv->m_initialization_received, kInitializationTimeoutMs) != VornStatusOk) {
        chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        return MatterErrorTimeout;
    }
    // Installed only after the Initialization frame has put the certification declaration and
    // hardware version into these providers.
    chip::DeviceLayer::SetDeviceInfoProvider(&chip::DeviceLayer::ZYK::GetDeviceInfoProvider());
    chip::DeviceLayer::SetDeviceInstanceInfoProvider(
        &chip::DeviceLayer::ZYK::GetDeviceInstanceInfoProvider());
    chip::DeviceLayer::SetCommissionableDataProvider(
        &chip::DeviceLayer::ZYK::GetCommissionableDataProvider());
    chip::Credentials::SetDeviceAttestationCredentialsProvider(
        &chip::Credentials::ZYK::GetDeviceAttestationCredentialsProvider());
    error = srv->m_server_init_params.InitializeStaticResourcesBeforeServerInit();
    if (error == CHIP_NO_ERROR) error = chip::Server::GetInstance().Init(srv->m_server_init_params);
    if (error != CHIP_NO_ERROR) {
        chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        return error;
    }
    // The storage delegate is the server's persistent storage, so this must follow Server::Init.
    chip::DeviceLayer::ZYK::GetDeviceInfoProvider().SetStorageDelegate(
        &chip::Server::GetInstance().GetPersistentStorage());
    error = chip::DeviceLayer::PlatformMgr().AddEventHandler(&matter_device_event,
                                                             reinterpret_cast<std::intptr_t>(srv));
    if (error == CHIP_NO_ERROR)
        error = chip::Server::GetInstance().GetFabricTable().AddFabricDelegate(&srv->m_fabric_delegate);
    if (error != CHIP_NO_ERROR) {
        chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        return error;
    }
    // From here the attribute callback forwards switch changes. The event loop has not run yet, so
    // the report just below is the first switch state the host sees.
    srv->m_reporting = true;
    matter_send_current_state(srv);
    matter_send_fabric_count_update(srv);
    // BackendReady goes last, after the switch state and fabric count, and marks the end of
    // start-up.
    MatterIntercomFrame ready{};
    ready.type = MatterIntercomFrameTypeBackendReady;
    matter_send_frame(srv, ready);
    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    return CHIP_NO_ERROR;
}

}  // namespace

// On the Matter thread after every attribute change.
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& path, std::uint8_t,
                                       std::uint16_t size, std::uint8_t* value) {
    MatterSrv* srv = matter_global_srv;
    // Drops changes until start-up has opened the channel and begun reporting.
    if (srv == nullptr || srv->m_intercom_ch == nullptr || !srv->m_reporting) return;
    // Only the OnOff attribute with a non-empty value is reported; any nonzero first byte counts
    // as on.
    if (path.mClusterId != kOnOffCluster || path.mAttributeId != kOnOffAttribute || size == 0) return;
    matter_send_state_update(srv, value[0] != 0);
}

void matter_hyphenate_manual_code(char* buffer, std::size_t size) {
    // The size of manual_code is the minimum, since a 21-digit code grows to 26 characters plus
    // its NUL.
    vorn_check(buffer != nullptr && size >= sizeof(MatterIntercomPairingCodesFrame{}.manual_code));
    std::size_t length = strnlen(buffer, size);
    vorn_check(length == 0 || length == 11 || length == 21);
    static constexpr std::size_t kGroups[] = {4, 3};
    std::size_t at = 0;
    // Worked example with 11 digits. Group 0 adds 4: at=4 < 11, so a hyphen goes at 4, at=5,
    // length 12. Group 1 adds 3: at=8 < 12, a hyphen goes at 8, at=9, length 13. Group 2 adds 4:
    // at=13, so it stops, giving 1234-567-8901. Length 0 stops at once.
    for (std::size_t group = 0;; group++) {
        at += kGroups[group % 2];
        if (at >= length) break;
        // Shifts the tail, its NUL included, one place right to open a gap at `at`.
        std::memmove(buffer + at + 1, buffer + at, length - at + 1);
        buffer[at] = '-';
        at++;
        length++;
    }
}

std::int32_t matter_srv(void*) {
    auto* srv = new MatterSrv;
    srv->m_status_lights = static_cast<StatusLights*>(vorn_record_open(kStatusLightsRecordName));
    // Maximum count 1, initial count 0: the first acquire blocks until a release.
    srv->m_initialization_received = vorn_semaphore_alloc(1, 0);
    matter_global_srv = srv;

    const CHIP_ERROR error = matter_start(srv);
    if (error != CHIP_NO_ERROR) {
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to start: 0x%lx",
                              static_cast<unsigned long>(error));
        // On failure the thread suspends itself instead of running the event loop.
        vorn_thread_suspend(vorn_thread_get_current());
        return -1;
    }
    // Runs the Matter event loop on this thread for good; work scheduled from host frames and
    // device events runs here.
    chip::DeviceLayer::PlatformMgr().RunEventLoop();
    return 0;
}
