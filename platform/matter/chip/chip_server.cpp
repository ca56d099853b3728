// chip::Server over the stack's pieces: the transport on port 5540, the message layer, PASE
// while a window is open, CASE for the fabrics, the interaction model with the cluster servers
// the application binds, commissioning, and what the platform must hear of it (device events,
// fabric delegates, DNS-SD).
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>

#include "chip/configuration_manager.h"
#include "chip/diagnostic_data_provider.h"
#include "chip/ember.h"
#include "chip/platform_manager.h"
#include "chip/providers.h"
#include "chip/server.h"
#include "chip/system_layer.h"
#include "chip_server_node.h"
#include "matter/matter_data_model.h"
#include "matter/matter_drbg.h"
#include "matter/matter_identify_server.h"
#include "matter/matter_on_off_server.h"

namespace chip {

namespace {

// The device type the commissionable service announces: the light of endpoint 1.
constexpr std::uint32_t kDeviceTypeOnOffLight = 0x0100;
// What we announce in PASE and CASE: the reliable-messaging defaults for a node on Wi-Fi.
constexpr std::uint32_t kIdleIntervalMs = 500;
constexpr std::uint32_t kActiveIntervalMs = 300;
constexpr std::uint16_t kActiveThresholdMs = 4000;
constexpr std::uint16_t kInteractionModelRevision = 11;
// Chosen as the Matter limit for a basic window.
constexpr std::uint16_t kMaxWindowSeconds = 900;

// The subject the fail-safe is armed with after PASE. Only auth_mode is set.
MatterImSubject pase_subject() {
    MatterImSubject subject;
    subject.auth_mode = MatterAuthModePase;
    return subject;
}

}  // namespace

// ---- adapters ----

std::uint64_t SystemLayerTimers::now_ms() {
    return System::Clock::GetMonotonicMilliseconds64();
}

// Linear search for the slot holding this callback and context. find(nullptr, nullptr) yields the
// first free slot.
SystemLayerTimers::Slot* SystemLayerTimers::find(MatterTimerCallback callback, void* context) {
    for (Slot& slot : m_slots)
        if (slot.callback == callback && slot.context == context) return &slot;
    return nullptr;
}

// Restarting a timer reuses its slot, so each callback/context pair holds at most one slot. With
// no match and no free slot, it returns MatterErrorNoMemory.
MatterError SystemLayerTimers::start_timer(std::uint32_t delay_ms, MatterTimerCallback callback,
                                           void* context) {
    Slot* slot = find(callback, context);
    if (slot == nullptr) slot = find(nullptr, nullptr);
    if (slot == nullptr) return MatterErrorNoMemory;
    *slot = {callback, context};
    // The slot's address is the context the system layer hands back to fire, so slots must stay in
    // place while a timer runs.
    const MatterError error = DeviceLayer::SystemLayer().StartTimer(delay_ms, &SystemLayerTimers::fire, slot);
    // A failed start frees the slot again.
    if (error != MatterErrorOk) *slot = {};
    return error;
}

void SystemLayerTimers::cancel_timer(MatterTimerCallback callback, void* context) {
    Slot* slot = find(callback, context);
    if (slot == nullptr) return;
    // Cancelling an unknown pair does nothing. Otherwise the system timer is stopped and the slot
    // freed.
    DeviceLayer::SystemLayer().CancelTimer(&SystemLayerTimers::fire, slot);
    *slot = {};
}

void SystemLayerTimers::fire(System::Layer*, void* opaque) {
    auto* slot = static_cast<Slot*>(opaque);
    const Slot due = *slot;
    *slot = {};  // free before the call: the callback may start the same timer again
    // A slot already freed by cancel_timer has a null callback and is skipped.
    if (due.callback != nullptr) due.callback(due.context);
}

// Fills the whole span from the stack's DRBG and returns its error unchanged.
MatterError DrbgRandom::fill(std::span<std::uint8_t> bytes) {
    return Crypto::DRBG_get_bytes(bytes.data(), bytes.size());
}

MatterError DelegateStorage::read(const char* key, std::span<std::uint8_t> out, std::size_t& size) {
    if (m_delegate == nullptr) return MatterErrorIncorrectState;
    // The delegate takes a 16-bit size, so larger buffers are offered as 65535 bytes. For example,
    // a 70000-byte span reads at most 65535 bytes.
    std::uint16_t length = static_cast<std::uint16_t>(out.size() > 0xFFFF ? 0xFFFF : out.size());
    const MatterError error = m_delegate->SyncGetKeyValue(key, out.data(), length);
    // size reports what the delegate read, even when it returns an error.
    size = length;
    return error;
}

MatterError DelegateStorage::write(const char* key, std::span<const std::uint8_t> value) {
    if (m_delegate == nullptr) return MatterErrorIncorrectState;
    // Values over 65535 bytes are refused rather than truncated.
    if (value.size() > 0xFFFF) return MatterErrorInvalidArgument;
    return m_delegate->SyncSetKeyValue(key, value.data(), static_cast<std::uint16_t>(value.size()));
}

MatterError DelegateStorage::remove(const char* key) {
    if (m_delegate == nullptr) return MatterErrorIncorrectState;
    const MatterError error = m_delegate->SyncDeleteKeyValue(key);
    // Removing a key that is not there counts as success.
    return error == MatterErrorPersistedStorageValueNotFound ? MatterErrorOk : error;
}

MatterError ProviderInformation::get_text(MatterBasicInformationText field, std::span<char> out,
                                          std::size_t& length) {
    DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
    // Every text is read into this 65-byte local first. The last byte is forced to NUL after the
    // getter, so at most 64 characters can reach out.
    char text[65] = {};
    MatterError error = MatterErrorOk;
    // Software version and unique id come from the configuration manager, so only those two are
    // served without an instance info provider.
    if (info == nullptr && field != MatterBasicInformationTextSoftwareVersion &&
        field != MatterBasicInformationTextUniqueId)
        return MatterErrorIncorrectState;
    switch (field) {
        case MatterBasicInformationTextVendorName:
            error = info->GetVendorName(text, sizeof text);
            break;
        case MatterBasicInformationTextProductName:
            error = info->GetProductName(text, sizeof text);
            break;
        case MatterBasicInformationTextHardwareVersion:
            error = info->GetHardwareVersionString(text, sizeof text);
            break;
        case MatterBasicInformationTextSoftwareVersion:
            error = DeviceLayer::ConfigurationMgr().GetSoftwareVersionString(text, sizeof text);
            break;
        case MatterBasicInformationTextManufacturingDate: {
            std::uint16_t year = 0;
            std::uint8_t month = 0, day = 0;
            error = info->GetManufacturingDate(year, month, day);
            if (error == MatterErrorOk) {
                // YYYYMMDD, digit by digit: no formatted printing in the stack.
                const unsigned parts[3] = {year, month, day};
                const unsigned widths[3] = {4, 2, 2};
                // Each part is written right to left into its fixed width, zero-padded, keeping
                // only its low digits. Month 3 gives "03", and a year of 12345 gives "2345".
                std::size_t at = 0;
                for (int p = 0; p < 3; p++) {
                    unsigned v = parts[p];
                    for (unsigned w = widths[p]; w > 0; w--) {
                        text[at + w - 1] = static_cast<char>('0' + v % 10);
                        v /= 10;
                    }
                    // After the three parts, at is 8, and the zero-initialised array leaves text
                    // NUL-terminated there, so strlen gives 8.
                    at += widths[p];
                }
            }
            break;
        }
        case MatterBasicInformationTextPartNumber:
            error = info->GetPartNumber(text, sizeof text);
            break;
        case MatterBasicInformationTextProductUrl:
            error = info->GetProductURL(text, sizeof text);
            break;
        case MatterBasicInformationTextProductLabel:
            error = info->GetProductLabel(text, sizeof text);
            break;
        case MatterBasicInformationTextSerialNumber:
            error = info->GetSerialNumber(text, sizeof text);
            break;
        case MatterBasicInformationTextUniqueId:
            error = DeviceLayer::ConfigurationMgr().GetUniqueId(text, sizeof text);
            break;
    }
    if (error != MatterErrorOk) return error;
    text[sizeof text - 1] = '\0';
    length = std::strlen(text);
    // If out is too small, nothing is copied. No NUL is written in either case; length carries the
    // size.
    if (length > out.size()) return MatterErrorBufferTooSmall;
    std::memcpy(out.data(), text, length);
    return MatterErrorOk;
}

MatterError ProviderInformation::get_number(MatterBasicInformationNumber field, std::uint32_t& value) {
    DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
    std::uint16_t number = 0;
    MatterError error = MatterErrorOk;
    // Software version is answered before the provider check, from the configuration manager.
    if (field == MatterBasicInformationNumberSoftwareVersion)
        return DeviceLayer::ConfigurationMgr().GetSoftwareVersion(value);
    if (info == nullptr) return MatterErrorIncorrectState;
    switch (field) {
        case MatterBasicInformationNumberVendorId:
            error = info->GetVendorId(number);
            break;
        case MatterBasicInformationNumberProductId:
            error = info->GetProductId(number);
            break;
        case MatterBasicInformationNumberHardwareVersion:
            error = info->GetHardwareVersion(number);
            break;
        case MatterBasicInformationNumberSoftwareVersion:
            break;
    }
    // The 16-bit number is widened and written even on error, holding 0 or whatever the getter
    // left in it.
    value = number;
    return error;
}

MatterError ProviderInformation::reboot_count(std::uint32_t& count) {
    std::uint16_t reboots = 0;
    // The 16-bit reboot count is widened to 32 bits.
    const MatterError error = DeviceLayer::GetDiagnosticDataProvider().GetRebootCount(reboots);
    count = reboots;
    return error;
}

MatterError ProviderInformation::boot_reason(std::uint8_t& reason) {
    return DeviceLayer::GetDiagnosticDataProvider().GetBootReason(reason);
}

bool ProviderInformation::network_interface(std::size_t i, MatterNetworkInterface& out) {
    DeviceLayer::DiagnosticDataProvider& diagnostics = DeviceLayer::GetDiagnosticDataProvider();
    DeviceLayer::NetworkInterface* list = nullptr;
    // The list is fetched anew on every call and walked i links. An index past the end returns
    // false.
    if (diagnostics.GetNetworkInterfaces(&list) != MatterErrorOk) return false;
    const DeviceLayer::NetworkInterface* nif = list;
    for (std::size_t at = 0; nif != nullptr && at < i; at++) nif = nif->Next;
    if (nif != nullptr) {
        // The name copy leaves out's last byte untouched. The MAC length and IPv6 count are
        // clamped to out's arrays.
        std::memcpy(out.name, nif->Name, std::min(sizeof out.name - 1, sizeof nif->Name));
        out.is_operational = nif->isOperational;
        out.hardware_address_length =
            static_cast<std::uint8_t>(std::min(nif->MacAddressLength, sizeof out.hardware_address));
        std::memcpy(out.hardware_address, nif->MacAddress, out.hardware_address_length);
        out.type = static_cast<std::uint8_t>(nif->type);
        out.ipv6_count =
            static_cast<std::uint8_t>(std::min(nif->Ipv6AddressCount, kMatterNetworkInterfaceMaxAddresses));
        std::memcpy(out.ipv6, nif->Ipv6Addresses, out.ipv6_count * sizeof out.ipv6[0]);
    }
    // The list is released whether or not index i existed.
    diagnostics.ReleaseNetworkInterfaces(list);
    return nif != nullptr;
}

namespace {
// After a getter, length is the size span holds. span wraps the caller's own buffer, so the
// provider writes straight into it.
MatterError copy_out(MatterError error, const MutableByteSpan& span, std::size_t& length) {
    length = span.size();
    return error;
}
}  // namespace

MatterError ProviderAttestation::certification_declaration(std::span<std::uint8_t> out, std::size_t& length) {
    auto* provider = Credentials::GetDeviceAttestationCredentialsProvider();
    // Each attestation getter returns MatterErrorIncorrectState while no credentials provider is
    // registered.
    if (provider == nullptr) return MatterErrorIncorrectState;
    MutableByteSpan span(out.data(), out.size());
    return copy_out(provider->GetCertificationDeclaration(span), span, length);
}

MatterError ProviderAttestation::device_attestation_certificate(std::span<std::uint8_t> out,
                                                                std::size_t& length) {
    auto* provider = Credentials::GetDeviceAttestationCredentialsProvider();
    if (provider == nullptr) return MatterErrorIncorrectState;
    MutableByteSpan span(out.data(), out.size());
    return copy_out(provider->GetDeviceAttestationCert(span), span, length);
}

MatterError ProviderAttestation::product_attestation_intermediate(std::span<std::uint8_t> out,
                                                                  std::size_t& length) {
    auto* provider = Credentials::GetDeviceAttestationCredentialsProvider();
    if (provider == nullptr) return MatterErrorIncorrectState;
    MutableByteSpan span(out.data(), out.size());
    return copy_out(provider->GetProductAttestationIntermediateCert(span), span, length);
}

MatterError ProviderAttestation::sign_with_device_attestation_key(
    std::span<const std::uint8_t> message, std::uint8_t signature[kMatterP256SignatureLength]) {
    auto* provider = Credentials::GetDeviceAttestationCredentialsProvider();
    if (provider == nullptr) return MatterErrorIncorrectState;
    MutableByteSpan span(signature, kMatterP256SignatureLength);
    const MatterError error = provider->SignWithDeviceAttestationKey(message, span);
    // A signature of any length other than kMatterP256SignatureLength is reported as
    // MatterErrorInternal.
    if (error == MatterErrorOk && span.size() != kMatterP256SignatureLength) return MatterErrorInternal;
    return error;
}

// ---- the node ----

ServerNode& ServerNode::instance() {
    // Function-local static: one node, built on first use and shared by Server, the window manager
    // and every ServerInit call.
    static ServerNode node;
    return node;
}

// Storage gets its delegate before the fabric table loads from it. The exchange layer is
// initialised before the secure channel that is built on it. The UDP port opens only after every
// cluster init callback has run.
MatterError ServerNode::init(Server& server, const ServerInitParams& params) {
    m_server = &server;
    m_port = params.operationalServicePort;
    storage.set_delegate(params.persistentStorageDelegate);

    // These are the session parameters announced in PASE and CASE. Each has_ flag marks its value
    // as present.
    local_parameters.has_idle_interval = true;
    local_parameters.idle_interval_ms = kIdleIntervalMs;
    local_parameters.has_active_interval = true;
    local_parameters.active_interval_ms = kActiveIntervalMs;
    local_parameters.has_active_threshold = true;
    local_parameters.active_threshold_ms = kActiveThresholdMs;
    local_parameters.has_data_model_revision = true;
    local_parameters.data_model_revision = kMatterDataModelRevision;
    local_parameters.has_interaction_model_revision = true;
    local_parameters.interaction_model_revision = kInteractionModelRevision;
    local_parameters.has_specification_version = true;
    local_parameters.specification_version = kMatterSpecificationVersion;
    local_parameters.has_max_paths_per_invoke = true;
    local_parameters.max_paths_per_invoke = kMatterMaxPathsPerInvoke;

    // The first failing step returns its error. Steps already done are not undone.
    MatterError error = fabrics.init(storage);
    if (error != MatterErrorOk) return error;
    access.init(&storage);
    groups.init(&storage);
    if (const std::uint8_t pending = fabrics.pending_addition(); pending != 0) {
        // The power went while a commissioner's fabric waited for CommissioningComplete: it
        // never was. Its grants go before the fabric itself.
        access.remove_fabric(pending);
        groups.remove_fabric(pending);
        // A failing discard stops init before any transport is set up.
        if ((error = fabrics.discard_pending()) != MatterErrorOk) return error;
    }
    store.init(&storage, random);
    if ((error = exchanges.init(udp, timers, random)) != MatterErrorOk) return error;
    if ((error = secure_channel.init(exchanges, pase, &case_responder, this)) != MatterErrorOk) return error;
    if ((error = im.init(store, access, timers, im_exchange)) != MatterErrorOk) return error;
    if ((error = im_exchange.init(exchanges, im)) != MatterErrorOk) return error;
    if ((error = store.add_listener(&forwarder)) != MatterErrorOk) return error;
    commissioning.set_listener(this);

    // The application binds the cluster servers, instance by instance.
    for (std::size_t e = 0; e < kMatterEndpointCount; e++) {
        const MatterEndpointMetadata& endpoint = kMatterEndpoints[e];
        for (std::uint8_t c = 0; c < endpoint.cluster_count; c++)
            emberAfClusterInitCallback(endpoint.id, endpoint.clusters[c]->id);
    }

    // Opens the operational port with udp_notify as the hook for arriving datagrams.
    if ((error = udp.open(m_port, &ServerNode::udp_notify, this)) != MatterErrorOk) return error;
    // on_device_event is registered with argument 0 and looks the node up through instance().
    if ((error = DeviceLayer::PlatformMgr().AddEventHandler(&ServerNode::on_device_event, 0)) !=
        MatterErrorOk)
        return error;
    // The server advertises itself unless the application brought its own advertiser.
    if (server.GetDnssdAdvertiser() == nullptr) {
        dnssd.init(timers, random);
        server.SetDnssdAdvertiser(&dnssd);
    }
    // Announces the fabrics already stored. With none stored, an empty list is sent.
    advertise_operational();
    return MatterErrorOk;
}

// Maps a cluster id to its server and registers it for this endpoint; unknown ids are ignored.
// Identify registers nothing here and binds every Identify object on its first call only. On/Off
// initialises its single instance once but is registered on each endpoint that asks.
void ServerNode::bind_cluster(std::uint16_t endpoint, std::uint32_t cluster) {
    MatterClusterServer* server = nullptr;
    switch (cluster) {
        case 0x0003:  // Identify: every Identify object the application made, once
            if (!m_identify_bound) (void)Identify::bind_all(store, timers, im);
            m_identify_bound = true;
            return;
        case 0x0004:
            server = &groups_server;
            break;
        case 0x0006:
            if (!m_onoff_bound) OnOffServer::Instance().init(store, timers);
            m_onoff_bound = true;
            server = &OnOffServer::Instance();
            break;
        case 0x001D:
            server = &descriptor;
            break;
        case 0x001F:
            server = &access_server;
            break;
        case 0x0028:
            server = &basic;
            break;
        case 0x0030:
            server = &general_commissioning;
            break;
        case 0x0033:
            server = &general_diagnostics;
            break;
        case 0x003C:
            server = &administrator_commissioning;
            break;
        case 0x003E:
            server = &operational_credentials;
            break;
        case 0x003F:
            server = &group_keys;
            break;
        default:
            return;
    }
    (void)im.register_server(endpoint, cluster, server);
}

// lwIP's thread: only ask the Matter thread to look, once per batch.
void ServerNode::udp_notify(void* context) {
    auto* node = static_cast<ServerNode*>(context);
    // exchange hands back the old flag, so notifications while a poll is queued schedule nothing
    // more.
    if (node->m_poll_posted.exchange(true)) return;
    if (DeviceLayer::PlatformMgr().ScheduleWork(&ServerNode::udp_poll,
                                                reinterpret_cast<std::intptr_t>(node)) != MatterErrorOk)
        node->m_poll_posted.store(false);  // the next datagram asks again; the peer retransmits
}

void ServerNode::udp_poll(std::intptr_t arg) {
    auto* node = reinterpret_cast<ServerNode*>(arg);
    // Clearing the flag before polling lets a datagram that lands during the poll queue a new
    // poll.
    node->m_poll_posted.store(false);
    node->udp.poll(&ServerNode::udp_deliver, node);
}

void ServerNode::udp_deliver(const MatterPeerAddress& from, std::span<std::uint8_t> datagram, void* context) {
    // Each datagram goes to the exchange layer from the queued poll.
    static_cast<ServerNode*>(context)->exchanges.on_datagram(from, datagram);
}

// detail is used only by the two event types that have a field for it. Other event types ignore
// it.
void ServerNode::post(std::uint16_t type, std::uint8_t detail) {
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = type;
    if (type == DeviceLayer::DeviceEventType::kSecureSessionEstablished)
        event.SecureSessionEstablished.SessionType = detail;
    if (type == DeviceLayer::DeviceEventType::kCommissioningComplete)
        event.CommissioningComplete.FabricIndex = detail;
    DeviceLayer::PlatformMgr().PostEventOrDie(&event);
}

void ServerNode::on_device_event(const DeviceLayer::ChipDeviceEvent* event, std::intptr_t) {
    if (event->Type != DeviceLayer::DeviceEventType::kDnssdRestartNeeded) return;
    ServerNode& node = instance();
    // A node not yet initialised has no server, so nothing restarts.
    MatterDnssdAdvertiser* dnssd = node.m_server != nullptr ? node.m_server->GetDnssdAdvertiser() : nullptr;
    if (dnssd != nullptr) dnssd->restart();
}

// ---- the commissioning window ----

MatterError ServerNode::open_basic(std::uint16_t timeout_s) {
    // The timeout must be 1 to 900 seconds.
    if (timeout_s == 0 || timeout_s > kMaxWindowSeconds) return MatterErrorInvalidArgument;
    DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::GetCommissionableDataProvider();
    if (provider == nullptr) return MatterErrorIncorrectState;
    MatterPaseSetup setup;
    std::uint16_t discriminator = 0;
    MatterError error = provider->GetSetupDiscriminator(discriminator);
    if (error == MatterErrorOk) error = provider->GetSpake2pIterationCount(setup.iterations);
    MutableByteSpan salt(setup.salt, sizeof setup.salt);
    if (error == MatterErrorOk) error = provider->GetSpake2pSalt(salt);
    MutableByteSpan verifier(setup.verifier, sizeof setup.verifier);
    std::size_t verifier_length = 0;
    if (error == MatterErrorOk) error = provider->GetSpake2pVerifier(verifier, verifier_length);
    // The verifier must be exactly kMatterSpake2pVerifierLength bytes. Any other size fails with
    // MatterErrorInvalidArgument.
    if (error == MatterErrorOk && verifier_length != kMatterSpake2pVerifierLength)
        error = MatterErrorInvalidArgument;
    // salt_length takes salt's size as it stands after the getter.
    setup.salt_length = salt.size();
    if (error == MatterErrorOk)
        error = open_window(setup, timeout_s, MatterWindowStatusBasicOpen, discriminator);
    // The stack copy of the setup is wiped on every path. The window keeps its own copy in
    // m_window_setup.
    mbedtls_platform_zeroize(&setup, sizeof setup);
    return error;
}

MatterError ServerNode::open_enhanced(const MatterEnhancedWindowRequest& request) {
    // A salt longer than kMatterPaseSaltMaxLength, or a verifier of the wrong size, is refused
    // before anything is copied.
    if (request.verifier.size() != kMatterSpake2pVerifierLength ||
        request.salt.size() > kMatterPaseSaltMaxLength)
        return MatterErrorInvalidArgument;
    MatterPaseSetup setup;
    std::memcpy(setup.verifier, request.verifier.data(), request.verifier.size());
    std::memcpy(setup.salt, request.salt.data(), request.salt.size());
    setup.salt_length = request.salt.size();
    setup.iterations = request.iterations;
    const MatterError error =
        open_window(setup, request.timeout_s, MatterWindowStatusEnhancedOpen, request.discriminator);
    // Set after open_window, because open_window clears the admin fields. An unknown fabric leaves
    // the vendor 0.
    if (error == MatterErrorOk) {
        m_admin_fabric = request.fabric_index;
        const MatterFabricInfo* fabric = fabrics.find(request.fabric_index);
        m_admin_vendor = fabric != nullptr ? fabric->vendor_id : 0;
    }
    mbedtls_platform_zeroize(&setup, sizeof setup);
    return error;
}

MatterError ServerNode::open_window(const MatterPaseSetup& setup, std::uint16_t timeout_s,
                                    MatterWindowStatus kind, std::uint16_t discriminator) {
    // Only one window can be open at a time, and none while a fail-safe is armed.
    if (window_open() || commissioning.armed()) return MatterErrorIncorrectState;
    const MatterError error = pase.open(setup, local_parameters);
    if (error != MatterErrorOk) return error;
    // The setup is kept so PASE can reopen after a commissioner's fail-safe runs out while the
    // window lasts.
    m_window_setup = setup;
    m_window = kind;
    m_pase_established = false;
    m_window_discriminator = discriminator;
    m_admin_fabric = 0;
    m_admin_vendor = 0;
    // Deadline on the monotonic clock. For example, 900 s gives now + 900000 ms.
    m_window_deadline_ms = timers.now_ms() + std::uint64_t{timeout_s} * 1000;
    (void)timers.start_timer(static_cast<std::uint32_t>(timeout_s) * 1000, &ServerNode::window_timer, this);
    advertise_commissionable();
    return MatterErrorOk;
}

void ServerNode::close_window() {
    // Does nothing when no window is open, so repeated calls change nothing.
    if (!window_open()) return;
    timers.cancel_timer(&ServerNode::window_timer, this);
    pase.close();
    // The stored verifier and salt are wiped. An armed fail-safe is left running.
    mbedtls_platform_zeroize(&m_window_setup, sizeof m_window_setup);
    m_window = MatterWindowStatusNotOpen;
    m_pase_established = false;
    m_admin_fabric = 0;
    m_admin_vendor = 0;
    MatterDnssdAdvertiser* dnssd = m_server->GetDnssdAdvertiser();
    if (dnssd != nullptr) dnssd->stop_commissionable();
}

void ServerNode::window_timer(void* context) {
    auto* node = static_cast<ServerNode*>(context);
    // A commissioner already at work keeps its fail-safe; the window just stops advertising.
    node->close_window();
}

void ServerNode::advertise_commissionable() {
    MatterDnssdAdvertiser* dnssd = m_server->GetDnssdAdvertiser();
    if (dnssd == nullptr) return;
    MatterDnssdCommissionable service{};
    service.discriminator = m_window_discriminator;
    if (auto* info = DeviceLayer::GetDeviceInstanceInfoProvider(); info != nullptr) {
        (void)info->GetVendorId(service.vendor_id);
        (void)info->GetProductId(service.product_id);
    }
    service.device_type = kDeviceTypeOnOffLight;
    // 2 marks an enhanced window and 1 a basic one.
    service.commissioning_mode = m_window == MatterWindowStatusEnhancedOpen ? 2 : 1;
    service.sleepy_idle_interval_ms = kIdleIntervalMs;
    service.sleepy_active_interval_ms = kActiveIntervalMs;
    service.active_threshold_ms = kActiveThresholdMs;
    service.port = m_port;
    dnssd->advertise_commissionable(service);
}

void ServerNode::advertise_operational() {
    MatterDnssdAdvertiser* dnssd = m_server->GetDnssdAdvertiser();
    if (dnssd == nullptr) return;
    MatterDnssdOperational services[kMatterMaxFabrics] = {};
    std::size_t count = 0;
    // fabrics.at(i) returns null past the last fabric, which ends the loop.
    for (std::size_t i = 0; const MatterFabricInfo* fabric = fabrics.at(i); i++) {
        std::uint64_t cfid = 0;
        // Folds the compressed fabric id big-endian: the first byte ends up most significant, and
        // any bytes beyond eight shift out.
        for (std::uint8_t byte : fabric->compressed_fabric_id) cfid = (cfid << 8) | byte;
        services[count++] = {cfid, fabric->node_id, m_port};
    }
    dnssd->advertise_operational({services, count});
}

// ---- what the handshakes and commissioning report ----

void ServerNode::on_secure_session_established(MatterSessionRef, MatterSecureSessionType type) {
    if (type == MatterSecureSessionTypePase) {
        // One commissioner at a time: the window stops taking PASE while this one works
        // under the fail-safe PASE arms.
        m_pase_established = true;
        // Closing PASE right after the first session means a second commissioner cannot start one
        // while this one holds the fail-safe.
        pase.close();
        MatterDnssdAdvertiser* dnssd = m_server->GetDnssdAdvertiser();
        if (dnssd != nullptr) dnssd->stop_commissionable();
        (void)commissioning.arm(pase_subject(), kMatterFailSafeExpiryS);
        post(DeviceLayer::DeviceEventType::kSecureSessionEstablished, DeviceLayer::kSessionTypePase);
    } else {
        post(DeviceLayer::DeviceEventType::kSecureSessionEstablished, DeviceLayer::kSessionTypeCase);
    }
}

void ServerNode::on_fail_safe_expired() {
    // Clears the fabric index that on_fabric_added tied to PASE traffic.
    im_exchange.set_pase_fabric_index(0);
    // The window's commissioner gave up: take the next one while the window lasts.
    if (window_open() && m_pase_established) {
        m_pase_established = false;
        // Reopens PASE with the setup stored at open_window. Advertising resumes only if PASE
        // reopened.
        if (pase.open(m_window_setup, local_parameters) == MatterErrorOk) advertise_commissionable();
    }
    post(DeviceLayer::DeviceEventType::kFailSafeTimerExpired, 0);
}

void ServerNode::on_commissioning_complete(std::uint8_t fabric_index) {
    // Order: drop the PASE fabric link, close the window, republish the fabrics, tell the fabric
    // delegates, then post the device event.
    im_exchange.set_pase_fabric_index(0);
    close_window();
    advertise_operational();
    m_server->GetFabricTable().NotifyCommitted(fabric_index);
    post(DeviceLayer::DeviceEventType::kCommissioningComplete, fabric_index);
}

void ServerNode::on_fabric_added(std::uint8_t fabric_index) {
    // PASE traffic stays tied to the new fabric until commissioning completes or the fail-safe
    // expires.
    im_exchange.set_pase_fabric_index(fabric_index);
    // The commissioner finds the node on its new fabric by this name before CommissioningComplete,
    // to reach it over CASE.
    advertise_operational();
}

void ServerNode::on_fabric_removed(std::uint8_t fabric_index) {
    // Drops the fabric's groups, republishes the remaining fabrics, then tells the delegates.
    groups.remove_fabric(fabric_index);
    advertise_operational();
    m_server->GetFabricTable().NotifyRemoved(fabric_index);
}

void ServerNode::factory_reset() {
    close_window();
    if (commissioning.armed()) commissioning.expire();
    // Always removes the first fabric until none remain. A failed remove breaks out, because at(0)
    // would otherwise keep returning the same fabric.
    while (const MatterFabricInfo* fabric = fabrics.at(0)) {
        const std::uint8_t index = fabric->fabric_index;
        if (fabrics.remove(index) != MatterErrorOk) break;
        access.remove_fabric(index);
        on_fabric_removed(index);
    }
    // The configuration manager's reset runs only after the fabrics are gone.
    DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
}

// ---- chip::Server and its parts ----

Server& Server::GetInstance() {
    static Server server;
    return server;
}

CHIP_ERROR Server::Init(const ServerInitParams& params) {
    // Init requires a storage delegate. Everything else is built by the node.
    if (params.persistentStorageDelegate == nullptr) return MatterErrorInvalidArgument;
    return ServerNode::instance().init(*this, params);
}

void Server::Shutdown() {
    ServerNode& node = ServerNode::instance();
    node.close_window();
    // Shutdown closes the window and the port.
    node.udp.close();
}

PersistentStorageDelegate& Server::GetPersistentStorage() {
    // One key-value delegate for the process, returned on every call.
    static KvsPersistentStorageDelegate storage;
    return storage;
}

void Server::ScheduleFactoryReset() {
    (void)DeviceLayer::PlatformMgr().ScheduleWork(
        [](std::intptr_t) { ServerNode::instance().factory_reset(); });
}

CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
    persistentStorageDelegate = &Server::GetInstance().GetPersistentStorage();
    return MatterErrorOk;
}

CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(System::Clock::Seconds16 timeout,
                                                                    CommissioningWindowAdvertisement) {
    // The advertisement choice is not used. The window's own setup decides what is advertised.
    return ServerNode::instance().open_basic(timeout.count());
}

void CommissioningWindowManager::CloseCommissioningWindow() {
    ServerNode::instance().close_window();
}

bool CommissioningWindowManager::IsCommissioningWindowOpen() const {
    return ServerNode::instance().window_open();
}

CHIP_ERROR FabricTable::AddFabricDelegate(Delegate* delegate) {
    // Adding a delegate already in the list does nothing. New delegates go at the head, so
    // notifications reach the newest first.
    for (Delegate* d = mDelegates; d != nullptr; d = d->mNext)
        if (d == delegate) return MatterErrorOk;
    delegate->mNext = mDelegates;
    mDelegates = delegate;
    return MatterErrorOk;
}

void FabricTable::RemoveFabricDelegate(Delegate* delegate) {
    // Walks the links by address, so the head and inner nodes unlink the same way. A delegate not
    // in the list is ignored.
    for (Delegate** d = &mDelegates; *d != nullptr; d = &(*d)->mNext) {
        if (*d == delegate) {
            *d = delegate->mNext;
            delegate->mNext = nullptr;
            return;
        }
    }
}

std::uint8_t FabricTable::FabricCount() const {
    return ServerNode::instance().fabric_count();
}

void FabricTable::NotifyRemoved(FabricIndex index) {
    for (Delegate* d = mDelegates; d != nullptr;) {
        Delegate* next = d->mNext;  // a delegate may remove itself
        d->OnFabricRemoved(*this, index);
        d = next;
    }
}

void FabricTable::NotifyCommitted(FabricIndex index) {
    for (Delegate* d = mDelegates; d != nullptr;) {
        // next is captured before the call, as in NotifyRemoved.
        Delegate* next = d->mNext;
        d->OnFabricCommitted(*this, index);
        d = next;
    }
}

// ---- the cluster servers the application's init callbacks bind ----

namespace app::Clusters {
namespace AccessControl {
// Each ServerInit here forwards its endpoint with its cluster id to bind_cluster.
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x001F);
}
}  // namespace AccessControl
namespace AdministratorCommissioning {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x003C);
}
}  // namespace AdministratorCommissioning
namespace BasicInformation {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x0028);
}
}  // namespace BasicInformation
namespace Descriptor {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x001D);
}
}  // namespace Descriptor
namespace GeneralCommissioning {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x0030);
}
}  // namespace GeneralCommissioning
namespace GeneralDiagnostics {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x0033);
}
}  // namespace GeneralDiagnostics
namespace GroupKeyManagement {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x003F);
}
}  // namespace GroupKeyManagement
namespace Groups {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x0004);
}
}  // namespace Groups
namespace Identify {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x0003);
}
}  // namespace Identify
namespace OnOff {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x0006);
}
}  // namespace OnOff
namespace OperationalCredentials {
void ServerInit(EndpointId endpoint) {
    ServerNode::instance().bind_cluster(endpoint, 0x003E);
}
}  // namespace OperationalCredentials
}  // namespace app::Clusters

}  // namespace chip
