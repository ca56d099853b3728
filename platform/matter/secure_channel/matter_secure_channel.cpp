// Session parameters and the StatusReports PASE and CASE answer with.
#include "matter/matter_secure_channel.h"

#include <cstring>

#include "matter/matter_crypto.h"

namespace {

// Context tag numbers of the session-parameter members; write and read share them, so changing a
// number here changes the encoding on both sides.
enum SessionParameterTag : std::uint8_t {
    SessionParameterTagIdleInterval = 1,
    SessionParameterTagActiveInterval = 2,
    SessionParameterTagActiveThreshold = 3,
    SessionParameterTagDataModelRevision = 4,
    SessionParameterTagInteractionModelRevision = 5,
    SessionParameterTagSpecificationVersion = 6,
    SessionParameterTagMaxPathsPerInvoke = 7,
};

// Writes the low `width` bytes of `value`, least significant first, and drops any higher bytes;
// for example 500 with width 2 gives 0xF4, 0x01.
void put_le(std::uint8_t* out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; i++) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Encodes only the members whose has_ flag is set, in ascending tag order, inside one structure
// under `tag`; with no flags set it still writes an empty structure. Only end_container's result
// is returned, and the put calls' results are not checked.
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
    // Every member and has_ flag is reset first, so a member that is absent, or that fails to
    // decode, reads as not present.
    p = {};
    // The reader must already be on the structure itself; callers move onto it with next() before
    // calling.
    if (reader.type() != MatterTlvTypeStructure) return MatterErrorWrongTlvType;
    MatterError error = reader.enter_container();
    // The loop stops as soon as next() or a get returns anything other than Ok. Reaching the end
    // of the structure gives MatterErrorEndOfTlv, which is the only normal way out.
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        // Members whose tag is not a context tag are skipped without error.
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
    // A decoding failure, such as a member of the wrong TLV type, is returned here without leaving
    // the container. Only a clean end of the structure exits it, so the caller can then continue
    // in the outer container.
    if (error != MatterErrorEndOfTlv) return error;
    return reader.exit_container();
}

// Only the three MRP timing members override kMatterMrpDefaults. The revisions, the specification
// version and the path limit have no effect here, and an empty set returns the defaults unchanged.
MatterMrpParameters matter_session_parameters_mrp(const MatterSessionParameters& p) {
    MatterMrpParameters mrp = kMatterMrpDefaults;
    if (p.has_idle_interval) mrp.idle_interval_ms = p.idle_interval_ms;
    if (p.has_active_interval) mrp.active_interval_ms = p.active_interval_ms;
    if (p.has_active_threshold) mrp.active_threshold_ms = p.active_threshold_ms;
    return mrp;
}

void MatterSecureChannelOutput::clear() {
    has_message = false;
    opcode = 0;
    length = 0;
    established = false;
    failed = false;
    local_session_id = 0;
    // The session member is wiped with matter_wipe, so nothing from an earlier result's session
    // survives in a reused output.
    matter_wipe(&session, sizeof session);
}

namespace {

// Encodes a secure-channel StatusReport into out.payload. has_message is true only when the
// encoding succeeds, but opcode and length are set either way, so callers must check has_message
// before sending.
void output_status(MatterSecureChannelOutput& out, MatterGeneralStatus general_code,
                   MatterSecureChannelStatus protocol_code, std::span<const std::uint8_t> data) {
    const MatterStatusReport report{general_code, MatterProtocolIdSecureChannel, protocol_code, data};
    std::size_t size = 0;
    out.has_message =
        matter_status_report_encode(report, {out.payload, sizeof out.payload}, size) == MatterErrorOk;
    out.opcode = MatterSecureChannelOpcodeStatusReport;
    out.length = size;
}

}  // namespace

void matter_secure_channel_output_status(MatterSecureChannelOutput& out, MatterGeneralStatus general_code,
                                         MatterSecureChannelStatus protocol_code) {
    output_status(out, general_code, protocol_code, {});
}

// The Busy report carries the minimum wait as two little-endian bytes of protocol data; for
// example 1000 ms becomes 0xE8, 0x03.
void matter_secure_channel_output_busy(MatterSecureChannelOutput& out, std::uint16_t minimum_wait_ms) {
    std::uint8_t wait[2];
    put_le(wait, minimum_wait_ms, 2);
    output_status(out, MatterGeneralStatusBusy, MatterSecureChannelStatusBusy, wait);
}
