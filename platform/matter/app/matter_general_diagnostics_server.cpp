/*
 * Serves General Diagnostics from a provider and a clock. read encodes the provider's network
 * interfaces, the reboot count, the uptime since m_boot_ms, and test event triggers as disabled.
 * invoke refuses every test event trigger and answers TimeSnapshot with the milliseconds since
 * m_boot_ms. emit_boot_reason encodes the provider's boot reason as a one-field structure and logs
 * it as a critical event on endpoint 0.
 */
#include "matter/matter_general_diagnostics_server.h"

#include <cstring>

#include "matter/matter_data_model_ids.h"

namespace {

namespace ids = MatterIdsGeneralDiagnostics;

MatterTlvTag ctx(std::uint8_t n) {
    return matter_tlv_context(n);
}

}  // namespace

MatterImStatus MatterGeneralDiagnosticsServer::read(const MatterAttributeReadContext& context,
                                                    MatterTlvWriter& w, MatterTlvTag tag) {
    switch (context.path.attribute) {
        case ids::kAttributeNetworkInterfaces: {
            (void)w.start_array(tag);
            MatterNetworkInterface nif = {};
            // Indexes 0, 1, … are requested until the provider returns false. nif is reset between
            // calls, so no field carries over from the previous interface.
            for (std::size_t i = 0; m_provider.network_interface(i, nif); i++, nif = {}) {
                (void)w.start_structure(matter_tlv_anonymous());
                (void)w.put_string(ctx(0), {nif.name, strnlen(nif.name, sizeof nif.name)});
                (void)w.put_boolean(ctx(1), nif.is_operational);
                (void)w.put_null(ctx(2));
                (void)w.put_null(ctx(3));
                (void)w.put_bytes(ctx(4),
                                  {nif.hardware_address,
                                   nif.hardware_address_length > 8 ? 8u : nif.hardware_address_length});
                (void)w.start_array(ctx(5));
                (void)w.end_container();
                (void)w.start_array(ctx(6));
                // The count is capped both by the provider's value and by the array size, and each
                // address is 16 bytes.
                for (std::uint8_t a = 0; a < nif.ipv6_count && a < kMatterNetworkInterfaceMaxAddresses; a++)
                    (void)w.put_bytes(matter_tlv_anonymous(), {nif.ipv6[a], 16});
                (void)w.end_container();
                (void)w.put_unsigned(ctx(7), nif.type);
                (void)w.end_container();
            }
            (void)w.end_container();
            return MatterImStatusSuccess;
        }
        case ids::kAttributeRebootCount: {
            std::uint32_t count = 0;
            // A provider error, or a count above 0xFFFF, gives Failure and writes nothing.
            if (m_provider.reboot_count(count) != MatterErrorOk || count > 0xFFFF)
                return MatterImStatusFailure;
            (void)w.put_unsigned(tag, count);
            return MatterImStatusSuccess;
        }
        case ids::kAttributeUpTime:
            (void)w.put_unsigned(tag, (m_clock.now_ms() - m_boot_ms) / 1000);
            return MatterImStatusSuccess;
        case ids::kAttributeTestEventTriggersEnabled:
            (void)w.put_boolean(tag, false);
            return MatterImStatusSuccess;
        default:
            return MatterImStatusUnsupportedAttribute;
    }
}

MatterImStatus MatterGeneralDiagnosticsServer::invoke(const MatterCommandContext& context, MatterTlvReader&) {
    switch (context.command) {
        case ids::kCommandTestEventTrigger:
            // No enable key is provisioned: no key the peer can send matches.
            return MatterImStatusConstraintError;
        case ids::kCommandTimeSnapshot: {
            MatterTlvWriter* w = context.responder.start_response(ids::kCommandTimeSnapshotResponse);
            if (w == nullptr) return MatterImStatusResourceExhausted;
            (void)w->put_unsigned(ctx(0), m_clock.now_ms() - m_boot_ms);
            (void)w->put_null(ctx(1));  // the node keeps no real time
            return MatterImStatusSuccess;
        }
        default:
            return MatterImStatusUnsupportedCommand;
    }
}

MatterError MatterGeneralDiagnosticsServer::emit_boot_reason(MatterEventLog& log) {
    std::uint8_t reason = 0;
    MatterError error = m_provider.boot_reason(reason);
    if (error != MatterErrorOk) return error;
    // If the encoding does not fit these 8 bytes, finalize's error is returned and nothing is
    // logged.
    std::uint8_t fields[8];
    MatterTlvWriter w(fields);
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(matter_tlv_context(0), reason);
    (void)w.end_container();
    error = w.finalize();
    // Logged on endpoint 0 with fabric index 0 at critical priority.
    return error == MatterErrorOk ? log.emit(0, ids::kCluster, ids::kEventBootReason,
                                             MatterEventPriorityCritical, 0, w.written())
                                  : error;
}
