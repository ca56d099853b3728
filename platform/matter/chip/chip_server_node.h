// The server's insides: every object of the node's stack, wired together on the Matter
// thread. Private to the chip layer; the firmware sees chip::Server only.
#pragma once

#include <atomic>
#include <cstdint>

#include "chip/device_event.h"
#include "chip_dnssd.h"
#include "chip/server.h"
#include "matter/matter_access_control.h"
#include "matter/matter_access_control_server.h"
#include "matter/matter_administrator_commissioning_server.h"
#include "matter/matter_attribute_change_callback.h"
#include "matter/matter_attribute_store.h"
#include "matter/matter_basic_information_server.h"
#include "matter/matter_case.h"
#include "matter/matter_commissioning.h"
#include "matter/matter_descriptor_server.h"
#include "matter/matter_dnssd_advertiser.h"
#include "matter/matter_exchange.h"
#include "matter/matter_fabric_table.h"
#include "matter/matter_general_commissioning_server.h"
#include "matter/matter_general_diagnostics_server.h"
#include "matter/matter_group_data.h"
#include "matter/matter_groups_server.h"
#include "matter/matter_im_exchange_server.h"
#include "matter/matter_interaction_model.h"
#include "matter/matter_operational_credentials_server.h"
#include "matter/matter_pase.h"
#include "matter/matter_secure_channel_server.h"
#include "matter/matter_udp.h"

namespace chip {

// Stack timers on the system layer: the stack names a timer by (callback, context) with a
// one-argument callback, the system layer by (callback, context) with two; a slot per armed
// timer bridges them. As many slots as the system layer has timer nodes.
class SystemLayerTimers final : public MatterTimerService {
   public:
    // Reads the system layer's clock in milliseconds; the stack uses it as its time base for
    // timers and deadlines.
    std::uint64_t now_ms() override;
    // Records the (callback, context) pair in a free slot and arms a system-layer timer with that
    // slot as its context, so the two-argument fire can recover the stack's one-argument callback.
    MatterError start_timer(std::uint32_t delay_ms, MatterTimerCallback callback, void* context) override;
    // The system layer knows the timer only by fire and the slot's address, so the pair must first
    // be mapped back to its slot through find.
    void cancel_timer(MatterTimerCallback callback, void* context) override;

   private:
    struct Slot {
        MatterTimerCallback callback;
        void* context;
    };
    static constexpr std::size_t kSlots = 32;
    // Matches the system layer's two-argument callback; its second argument is the Slot armed in
    // start_timer.
    static void fire(System::Layer* layer, void* slot);
    Slot* find(MatterTimerCallback callback, void* context);
    // Value-initialised, so every slot starts with a null callback and a null context.
    Slot m_slots[kSlots] = {};
};

class DrbgRandom final : public MatterRandomSource {
   public:
    MatterError fill(std::span<std::uint8_t> bytes) override;
};

// The stack's text-keyed storage over the server's persistent-storage delegate.
class DelegateStorage final : public MatterPersistentStorage {
   public:
    // Until this is called m_delegate is null, so the server's delegate has to be set before the
    // stack reads, writes or removes a key.
    void set_delegate(PersistentStorageDelegate* delegate) { m_delegate = delegate; }
    // On return size holds the length of the value that was read, which may be less than
    // out.size().
    MatterError read(const char* key, std::span<std::uint8_t> out, std::size_t& size) override;
    MatterError write(const char* key, std::span<const std::uint8_t> value) override;
    MatterError remove(const char* key) override;

   private:
    PersistentStorageDelegate* m_delegate = nullptr;
};

// Basic Information and General Diagnostics from the installed providers.
class ProviderInformation final : public MatterBasicInformationProvider, public MatterDiagnosticsProvider {
   public:
    MatterError get_text(MatterBasicInformationText field, std::span<char> out, std::size_t& length) override;
    MatterError get_number(MatterBasicInformationNumber field, std::uint32_t& value) override;
    MatterError reboot_count(std::uint32_t& count) override;
    MatterError boot_reason(std::uint8_t& reason) override;
    // Takes an index rather than returning a list, so a caller asks for i = 0, 1, 2 and so on; the
    // bool says whether an interface exists at index i.
    bool network_interface(std::size_t i, MatterNetworkInterface& out) override;
};

class ProviderAttestation final : public MatterAttestationProvider {
   public:
    MatterError certification_declaration(std::span<std::uint8_t> out, std::size_t& length) override;
    MatterError device_attestation_certificate(std::span<std::uint8_t> out, std::size_t& length) override;
    MatterError product_attestation_intermediate(std::span<std::uint8_t> out, std::size_t& length) override;
    // The caller supplies the output array, which must hold kMatterP256SignatureLength bytes.
    MatterError sign_with_device_attestation_key(std::span<const std::uint8_t> message,
                                                 std::uint8_t signature[kMatterP256SignatureLength]) override;
};

class ServerNode final : public MatterSecureChannelListener,
                         public MatterCommissioningListener,
                         public MatterCommissioningWindow {
   public:
    // The constructor is private, so this is the only way to obtain the node, and there is exactly
    // one per program.
    static ServerNode& instance();

    MatterError init(Server& server, const ServerInitParams& params);

    // The commissioning window.
    MatterError open_basic(std::uint16_t timeout_s);
    void close_window();
    // Any status other than MatterWindowStatusNotOpen counts as open, so this holds for both basic
    // and enhanced windows.
    bool window_open() const { return m_window != MatterWindowStatusNotOpen; }

    void factory_reset();
    // Narrows the table's count to the same uint8_t width that FabricIndex uses.
    std::uint8_t fabric_count() const { return static_cast<std::uint8_t>(fabrics.count()); }

    // MatterSecureChannelListener
    void on_secure_session_established(MatterSessionRef session, MatterSecureSessionType type) override;
    // MatterCommissioningListener
    void on_fail_safe_expired() override;
    void on_commissioning_complete(std::uint8_t fabric_index) override;
    void on_fabric_added(std::uint8_t fabric_index) override;
    void on_fabric_removed(std::uint8_t fabric_index) override;
    // MatterCommissioningWindow
    MatterWindowStatus window_status() const override { return m_window; }
    // Stays 0 until a window records the fabric that opened it; administrator_commissioning reads
    // it through this interface.
    std::uint8_t admin_fabric_index() const override { return m_admin_fabric; }
    std::uint16_t admin_vendor_id() const override { return m_admin_vendor; }
    MatterError open_enhanced(const MatterEnhancedWindowRequest& request) override;
    // Sends the cluster's close through the same close_window that the firmware calls, so both
    // callers take a single path.
    void close() override { close_window(); }

    // What the cluster init callbacks bind.
    void bind_cluster(std::uint16_t endpoint, std::uint32_t cluster);

    // Members are constructed in the order they are declared, and the later ones take references
    // to earlier ones: case_responder needs fabrics and local_parameters, and commissioning needs
    // timers. Moving a member above something it depends on would hand it a reference to an object
    // that has not been built yet.
    SystemLayerTimers timers;
    DrbgRandom random;
    DelegateStorage storage;
    ProviderInformation information;
    ProviderAttestation attestation;
    MatterUdpTransport udp;
    NodeDnssd dnssd;
    MatterExchangeManager exchanges;
    MatterFabricTable fabrics;
    MatterAccessControl access;
    MatterGroupData groups;
    MatterAttributeStore store;
    MatterPaseResponder pase;
    MatterSessionParameters local_parameters;
    MatterCaseResponder case_responder{fabrics, local_parameters};
    MatterSecureChannelServer secure_channel;
    MatterInteractionModel im;
    MatterImExchangeServer im_exchange;
    MatterCommissioning commissioning{fabrics, access, store, timers};
    MatterAttributeChangeForwarder forwarder{store};
    MatterDescriptorServer descriptor;
    MatterAccessControlServer access_server{access};
    MatterBasicInformationServer basic{information};
    MatterGeneralCommissioningServer general_commissioning{commissioning, store, basic};
    MatterGeneralDiagnosticsServer general_diagnostics{information, timers};
    // Receives the node itself as its MatterCommissioningWindow, so the cluster's reads and opens
    // are answered by the overrides above.
    MatterAdministratorCommissioningServer administrator_commissioning{*this, commissioning};
    MatterOperationalCredentialsServer operational_credentials{commissioning, attestation, im_exchange};
    MatterGroupKeyManagementServer group_keys{groups};
    MatterGroupsServer groups_server{groups, store};

   private:
    ServerNode() = default;

    static void udp_notify(void* context);
    static void udp_poll(std::intptr_t arg);
    static void udp_deliver(const MatterPeerAddress& from, std::span<std::uint8_t> datagram, void* context);
    // Static, with a single void* argument, so it matches the stack's one-argument timer callback
    // and can be armed through timers.
    static void window_timer(void* context);
    static void on_device_event(const DeviceLayer::ChipDeviceEvent* event, std::intptr_t arg);
    // kind is stored as the new window status, so one routine can serve windows of either kind.
    MatterError open_window(const MatterPaseSetup& setup, std::uint16_t timeout_s, MatterWindowStatus kind,
                            std::uint16_t discriminator);
    void advertise_commissionable();
    void advertise_operational();
    void post(std::uint16_t type, std::uint8_t detail);

    Server* m_server = nullptr;
    // 5540 is Matter's standard UDP port for operational and commissioning traffic.
    std::uint16_t m_port = 5540;
    // Declared as a std::atomic, so reads and writes of the flag from different threads do not
    // race.
    std::atomic<bool> m_poll_posted{false};
    MatterWindowStatus m_window = MatterWindowStatusNotOpen;
    bool m_pase_established = false;  // the window's commissioner is at work under its fail-safe
    std::uint64_t m_window_deadline_ms = 0;
    std::uint16_t m_window_discriminator = 0;
    std::uint8_t m_admin_fabric = 0;
    std::uint16_t m_admin_vendor = 0;
    // Keeps a copy of the PASE setup for as long as the window is open.
    MatterPaseSetup m_window_setup;
    bool m_onoff_bound = false;
    bool m_identify_bound = false;
};

}  // namespace chip
