/*
 * Serves General Commissioning. read returns fixed fail-safe timing, the stored regulatory config,
 * the location capability, and true for concurrent connections. invoke first gathers up to three
 * context-tagged fields, then handles ArmFailSafe, SetRegulatoryConfig and CommissioningComplete.
 * These work through the fail-safe state in m_commissioning, the location in m_basic_information
 * and the breadcrumb in m_store. Malformed input yields an Interaction Model status, while
 * commissioning outcomes go back in the command's response through respond.
 */
#include "matter/matter_general_commissioning_server.h"

#include "matter/matter_data_model_ids.h"

namespace {

namespace ids = MatterIdsGeneralCommissioning;

// Breadcrumb attribute on endpoint 0, written by ArmFailSafe and SetRegulatoryConfig.
const MatterAttributePath kBreadcrumb = {0, ids::kCluster, ids::kAttributeBreadcrumb};

}  // namespace

MatterImStatus MatterGeneralCommissioningServer::read(const MatterAttributeReadContext& context,
                                                      MatterTlvWriter& w, MatterTlvTag tag) {
    switch (context.path.attribute) {
        case ids::kAttributeBasicCommissioningInfo:
            (void)w.start_structure(tag);
            (void)w.put_unsigned(matter_tlv_context(0), kMatterFailSafeExpiryS);
            (void)w.put_unsigned(matter_tlv_context(1), kMatterMaxCumulativeFailSafeS);
            (void)w.end_container();
            return MatterImStatusSuccess;
        case ids::kAttributeRegulatoryConfig:
            (void)w.put_unsigned(tag, m_regulatory_config);
            return MatterImStatusSuccess;
        case ids::kAttributeLocationCapability:
            (void)w.put_unsigned(tag, kMatterRegulatoryIndoorOutdoor);
            return MatterImStatusSuccess;
        case ids::kAttributeSupportsConcurrentConnection:
            (void)w.put_boolean(tag, true);
            return MatterImStatusSuccess;
        default:
            return MatterImStatusUnsupportedAttribute;
    }
}

MatterImStatus MatterGeneralCommissioningServer::respond(const MatterCommandContext& context,
                                                         std::uint32_t response,
                                                         MatterCommissioningError error) {
    // A null writer means no response could be started, which is reported as ResourceExhausted.
    // Otherwise the response holds the error code (tag 0) and an empty string (tag 1).
    MatterTlvWriter* w = context.responder.start_response(response);
    if (w == nullptr) return MatterImStatusResourceExhausted;
    (void)w->put_unsigned(matter_tlv_context(0), error);
    (void)w->put_string(matter_tlv_context(1), "");
    return MatterImStatusSuccess;
}

MatterImStatus MatterGeneralCommissioningServer::invoke(const MatterCommandContext& context,
                                                        MatterTlvReader& fields) {
    // Every command has a structure of context-tagged fields.
    std::uint64_t numbers[3] = {};
    bool present[3] = {};
    std::string_view country;
    if (fields.type() != MatterTlvTypeStructure || fields.enter_container() != MatterErrorOk)
        return MatterImStatusInvalidCommand;
    MatterError error = MatterErrorOk;
    // The loop stops at the first error from next or get. Only reaching the container's end
    // (EndOfTlv) counts as well-formed; a field of the wrong type makes the command invalid.
    while (error == MatterErrorOk && (error = fields.next()) == MatterErrorOk) {
        const MatterTlvTag tag = fields.tag();
        if (tag.form != MatterTlvTagFormContext || tag.number > 2) continue;
        // Only SetRegulatoryConfig has a string, its country code at tag 1. Every other field is
        // read as an unsigned number.
        if (context.command == ids::kCommandSetRegulatoryConfig && tag.number == 1) {
            error = fields.get(country);
        } else {
            error = fields.get(numbers[tag.number]);
        }
        present[tag.number] = error == MatterErrorOk;
    }
    if (error != MatterErrorEndOfTlv) return MatterImStatusInvalidCommand;

    switch (context.command) {
        case ids::kCommandArmFailSafe: {
            // Expiry seconds (tag 0) and breadcrumb (tag 1) are both required, and the expiry must
            // fit in 16 bits.
            if (!present[0] || !present[1] || numbers[0] > 0xFFFF) return MatterImStatusInvalidCommand;
            if (numbers[0] == 0) {
                // Disarming is arming for no time: it ends as an expiry would.
                if (m_commissioning.armed() && !m_commissioning.armed_by(context.subject))
                    return respond(context, ids::kCommandArmFailSafeResponse,
                                   MatterCommissioningErrorBusyWithOtherAdmin);
                m_commissioning.expire();
                return respond(context, ids::kCommandArmFailSafeResponse, MatterCommissioningErrorOk);
            }
            // Arming fails when another administrator holds the fail-safe. In that case the
            // breadcrumb is left untouched.
            if (!m_commissioning.arm(context.subject, static_cast<std::uint16_t>(numbers[0])))
                return respond(context, ids::kCommandArmFailSafeResponse,
                               MatterCommissioningErrorBusyWithOtherAdmin);
            (void)m_store.set_unsigned(kBreadcrumb, numbers[1]);
            return respond(context, ids::kCommandArmFailSafeResponse, MatterCommissioningErrorOk);
        }
        case ids::kCommandSetRegulatoryConfig: {
            // Config (tag 0), country (tag 1) and breadcrumb (tag 2) are all required. The config
            // may go no higher than the indoor-outdoor value.
            if (!present[0] || !present[1] || !present[2]) return MatterImStatusInvalidCommand;
            if (numbers[0] > kMatterRegulatoryIndoorOutdoor) return MatterImStatusConstraintError;
            if (!m_basic_information.set_location(country)) return MatterImStatusConstraintError;
            // The config and breadcrumb change only after set_location has accepted the country.
            m_regulatory_config = static_cast<std::uint8_t>(numbers[0]);
            (void)m_store.set_unsigned(kBreadcrumb, numbers[2]);
            return respond(context, ids::kCommandSetRegulatoryConfigResponse, MatterCommissioningErrorOk);
        }
        case ids::kCommandCommissioningComplete: {
            // Without an armed fail-safe there is nothing to complete.
            if (!m_commissioning.armed())
                return respond(context, ids::kCommandCommissioningCompleteResponse,
                               MatterCommissioningErrorNoFailSafe);
            // Only an administrator over CASE completes commissioning: the new fabric's after
            // AddNOC, else that of the fabric which armed the fail-safe (e.g. for UpdateNOC).
            if (context.subject.auth_mode != MatterAuthModeCase ||
                (m_commissioning.added_fabric() != 0
                     ? context.subject.fabric_index != m_commissioning.added_fabric()
                     : !m_commissioning.armed_by(context.subject)))
                return respond(context, ids::kCommandCommissioningCompleteResponse,
                               MatterCommissioningErrorInvalidAuthentication);
            // Made permanent only after the subject checks above have passed.
            m_commissioning.commit();
            return respond(context, ids::kCommandCommissioningCompleteResponse, MatterCommissioningErrorOk);
        }
        default:
            return MatterImStatusUnsupportedCommand;
    }
}
