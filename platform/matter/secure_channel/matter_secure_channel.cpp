// StatusReport and session-parameter encodings shared by PASE and CASE.
#include "matter/matter_secure_channel.h"

#include <cstring>

namespace {

enum SessionParameterTag : std::uint8_t {
    SessionParameterTagIdleInterval = 1,
    SessionParameterTagActiveInterval = 2,
    SessionParameterTagActiveThreshold = 3,
    SessionParameterTagDataModelRevision = 4,
    SessionParameterTagInteractionModelRevision = 5,
    SessionParameterTagSpecificationVersion = 6,
    SessionParameterTagMaxPathsPerInvoke = 7,
};

void put_le(std::uint8_t* out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; i++) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get_le(const std::uint8_t* in, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; i++) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

std::size_t matter_status_report_encode(const MatterStatusReport& report, std::span<std::uint8_t> out) {
    const std::size_t length = report.has_minimum_wait ? 10 : 8;
    if (out.size() < length) return 0;
    put_le(&out[0], report.general_code, 2);
    put_le(&out[2], report.protocol_id, 4);
    put_le(&out[6], report.protocol_code, 2);
    if (report.has_minimum_wait) put_le(&out[8], report.minimum_wait_ms, 2);
    return length;
}

MatterError matter_status_report_decode(std::span<const std::uint8_t> payload, MatterStatusReport& report) {
    if (payload.size() < 8) return MatterErrorInvalidMessageLength;
    report = {};
    report.general_code = static_cast<std::uint16_t>(get_le(&payload[0], 2));
    report.protocol_id = static_cast<std::uint32_t>(get_le(&payload[2], 4));
    report.protocol_code = static_cast<std::uint16_t>(get_le(&payload[6], 2));
    if (report.protocol_id == kMatterProtocolSecureChannel &&
        report.protocol_code == MatterSecureChannelStatusBusy && payload.size() >= 10) {
        report.has_minimum_wait = true;
        report.minimum_wait_ms = static_cast<std::uint16_t>(get_le(&payload[8], 2));
    }
    return MatterErrorOk;
}

MatterError matter_session_parameters_write(MatterTlvWriter& writer, MatterTlvTag tag,
                                            const MatterSessionParameters& p) {
    writer.start_structure(tag);
    if (p.has_idle_interval)
        writer.put_unsigned(matter_tlv_context(SessionParameterTagIdleInterval), p.idle_interval_ms);
    if (p.has_active_interval)
        writer.put_unsigned(matter_tlv_context(SessionParameterTagActiveInterval), p.active_interval_ms);
    if (p.has_active_threshold)
        writer.put_unsigned(matter_tlv_context(SessionParameterTagActiveThreshold), p.active_threshold_ms);
    if (p.has_data_model_revision)
        writer.put_unsigned(matter_tlv_context(SessionParameterTagDataModelRevision), p.data_model_revision);
    if (p.has_interaction_model_revision)
        writer.put_unsigned(matter_tlv_context(SessionParameterTagInteractionModelRevision),
                            p.interaction_model_revision);
    if (p.has_specification_version)
        writer.put_unsigned(matter_tlv_context(SessionParameterTagSpecificationVersion),
                            p.specification_version);
    if (p.has_max_paths_per_invoke)
        writer.put_unsigned(matter_tlv_context(SessionParameterTagMaxPathsPerInvoke), p.max_paths_per_invoke);
    return writer.end_container();
}

MatterError matter_session_parameters_read(MatterTlvReader& reader, MatterSessionParameters& p) {
    p = {};
    if (reader.type() != MatterTlvTypeStructure) return MatterErrorWrongTlvType;
    MatterError error = reader.enter_container();
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        if (reader.tag().form != MatterTlvTagFormContext) continue;
        switch (reader.tag().number) {
            case SessionParameterTagIdleInterval:
                error = reader.get(p.idle_interval_ms);
                p.has_idle_interval = error == MatterErrorOk;
                break;
            case SessionParameterTagActiveInterval:
                error = reader.get(p.active_interval_ms);
                p.has_active_interval = error == MatterErrorOk;
                break;
            case SessionParameterTagActiveThreshold:
                error = reader.get(p.active_threshold_ms);
                p.has_active_threshold = error == MatterErrorOk;
                break;
            case SessionParameterTagDataModelRevision:
                error = reader.get(p.data_model_revision);
                p.has_data_model_revision = error == MatterErrorOk;
                break;
            case SessionParameterTagInteractionModelRevision:
                error = reader.get(p.interaction_model_revision);
                p.has_interaction_model_revision = error == MatterErrorOk;
                break;
            case SessionParameterTagSpecificationVersion:
                error = reader.get(p.specification_version);
                p.has_specification_version = error == MatterErrorOk;
                break;
            case SessionParameterTagMaxPathsPerInvoke:
                error = reader.get(p.max_paths_per_invoke);
                p.has_max_paths_per_invoke = error == MatterErrorOk;
                break;
            default:
                break;  // later revisions' members (transports, TCP size) are not ours to use
        }
    }
    if (error != MatterErrorEndOfTlv) return error;
    return reader.exit_container();
}

void MatterSecureChannelOutput::clear() {
    has_message = false;
    opcode = 0;
    length = 0;
    established = false;
    failed = false;
    keys = {};
}

void matter_secure_channel_output_status(MatterSecureChannelOutput& out, const MatterStatusReport& report) {
    out.has_message = true;
    out.opcode = MatterSecureChannelOpcodeStatusReport;
    out.length = matter_status_report_encode(report, {out.payload, sizeof out.payload});
}
