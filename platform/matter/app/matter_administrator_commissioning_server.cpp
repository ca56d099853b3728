/*
 * Serves the administrator commissioning cluster over the shared commissioning window (m_window)
 * and fail-safe (m_commissioning). Reads report the window status, plus the admin fabric index and
 * vendor id, which are null while the index is 0. Revoke closes an open window and expires the
 * fail-safe. Open parses five required fields, refuses with Busy while a window is open or a
 * fail-safe is armed, checks each value against the limits above, and passes the request to
 * open_enhanced.
 */
#include "matter/matter_administrator_commissioning_server.h"

#include "matter/matter_data_model_ids.h"

namespace {

namespace ids = MatterIdsAdministratorCommissioning;

// The limits of an enhanced window's parameters.
constexpr std::uint16_t kMinTimeoutS = 180, kMaxTimeoutS = 900;
// The PAKE verifier must be exactly this many bytes; any other length is a PAKE parameter error.
constexpr std::size_t kVerifierLength = 97;
// The discriminator is at most 0x0FFF, so it fits in 12 bits.
constexpr std::uint16_t kMaxDiscriminator = 0x0FFF;
// Iteration count and salt length limits are inclusive; a value outside them is reported as a PAKE
// parameter error, not as an invalid command.
constexpr std::uint32_t kMinIterations = 1000, kMaxIterations = 100000;
constexpr std::size_t kMinSalt = 16, kMaxSalt = 32;

// Records the cluster-specific status on the responder and returns the generic Failure, so the
// reply carries both.
MatterImStatus cluster_status(const MatterCommandContext& context, MatterAdminCommissioningStatus status) {
    context.responder.set_cluster_status(status);
    return MatterImStatusFailure;
}

}  // namespace

MatterImStatus MatterAdministratorCommissioningServer::read(const MatterAttributeReadContext& context,
                                                            MatterTlvWriter& w, MatterTlvTag tag) {
    switch (context.path.attribute) {
        case ids::kAttributeWindowStatus:
            (void)w.put_unsigned(tag, m_window.window_status());
            return MatterImStatusSuccess;
        case ids::kAttributeAdminFabricIndex:
            // Fabric index 0 reads as null, and the vendor id below is gated on the same index, so
            // the two are null together.
            m_window.admin_fabric_index() == 0 ? (void)w.put_null(tag)
                                               : (void)w.put_unsigned(tag, m_window.admin_fabric_index());
            return MatterImStatusSuccess;
        case ids::kAttributeAdminVendorId:
            m_window.admin_fabric_index() == 0 ? (void)w.put_null(tag)
                                               : (void)w.put_unsigned(tag, m_window.admin_vendor_id());
            return MatterImStatusSuccess;
        default:
            return MatterImStatusUnsupportedAttribute;
    }
}

MatterImStatus MatterAdministratorCommissioningServer::invoke(const MatterCommandContext& context,
                                                              MatterTlvReader& fields) {
    // Revoke with no open window fails with WindowNotOpen; otherwise it closes the window and then
    // expires the fail-safe.
    if (context.command == ids::kCommandRevokeCommissioning) {
        if (m_window.window_status() == MatterWindowStatusNotOpen)
            return cluster_status(context, MatterAdminCommissioningStatusWindowNotOpen);
        m_window.close();
        // A commissioner in the middle of it loses its fail-safe too.
        m_commissioning.expire();
        return MatterImStatusSuccess;
    }
    if (context.command != ids::kCommandOpenCommissioningWindow) return MatterImStatusUnsupportedCommand;

    MatterEnhancedWindowRequest request = {};
    // Indexed by context tag 0 to 4; slots 1 and 4 of numbers stay unused because the verifier and
    // salt are read into request.
    std::uint64_t numbers[5] = {};
    bool present[5] = {};
    if (fields.type() != MatterTlvTypeStructure || fields.enter_container() != MatterErrorOk)
        return MatterImStatusInvalidCommand;
    MatterError error = MatterErrorOk;
    // The loop stops at the first read error; reaching the end of the structure with next
    // returning EndOfTlv is the only clean exit.
    while (error == MatterErrorOk && (error = fields.next()) == MatterErrorOk) {
        // Non-context tags and tags above 4 are skipped, so extra fields do not fail the command.
        if (fields.tag().form != MatterTlvTagFormContext || fields.tag().number > 4) continue;
        const std::uint32_t t = fields.tag().number;
        if (t == 1) {
            error = fields.get(request.verifier);
        } else if (t == 4) {
            error = fields.get(request.salt);
        } else {
            error = fields.get(numbers[t]);
        }
        present[t] = error == MatterErrorOk;
    }
    // All five tags must be present and parsing must have ended at EndOfTlv; anything else is
    // InvalidCommand, even while the window is busy.
    if (error != MatterErrorEndOfTlv || !present[0] || !present[1] || !present[2] || !present[3] ||
        !present[4])
        return MatterImStatusInvalidCommand;
    // Busy is checked only after a well-formed parse and before the value checks, so a busy device
    // answers Busy even when the values are out of range.
    if (m_window.window_status() != MatterWindowStatusNotOpen || m_commissioning.armed())
        return cluster_status(context, MatterAdminCommissioningStatusBusy);
    // Example: a timeout of 120 is below 180, and a discriminator of 0x1000 is above 0x0FFF;
    // either one gives InvalidCommand.
    if (numbers[0] < kMinTimeoutS || numbers[0] > kMaxTimeoutS || numbers[2] > kMaxDiscriminator)
        return MatterImStatusInvalidCommand;
    if (request.verifier.size() != kVerifierLength || numbers[3] < kMinIterations ||
        numbers[3] > kMaxIterations || request.salt.size() < kMinSalt || request.salt.size() > kMaxSalt)
        return cluster_status(context, MatterAdminCommissioningStatusPakeParameterError);
    // These narrowing casts cannot lose bits: the checks above cap the values at 900, 0x0FFF and
    // 100000.
    request.timeout_s = static_cast<std::uint16_t>(numbers[0]);
    request.discriminator = static_cast<std::uint16_t>(numbers[2]);
    request.iterations = static_cast<std::uint32_t>(numbers[3]);
    // The caller's fabric index is handed to the window, and the admin fabric attributes are read
    // back from it.
    request.fabric_index = context.subject.fabric_index;
    if (m_window.open_enhanced(request) != MatterErrorOk)
        return cluster_status(context, MatterAdminCommissioningStatusPakeParameterError);
    return MatterImStatusSuccess;
}
