// What the secure-channel handshakes (PASE, CASE) share: the protocol's opcodes, the session
// parameters both sides announce, and the sans-IO output of one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"
#include "matter/matter_message_header.h"
#include "matter/matter_secure_session.h"
#include "matter/matter_status_report.h"
#include "matter/matter_tlv.h"

// Session parameters as a handshake carries them (tags 1-7 of the parameter structure);
// the ones not announced keep has_* false.
struct MatterSessionParameters {
    bool has_idle_interval = false;
    std::uint32_t idle_interval_ms = 0;  // SESSION_IDLE_INTERVAL
    bool has_active_interval = false;
    std::uint32_t active_interval_ms = 0;  // SESSION_ACTIVE_INTERVAL
    bool has_active_threshold = false;
    std::uint16_t active_threshold_ms = 0;  // SESSION_ACTIVE_THRESHOLD
    bool has_data_model_revision = false;
    std::uint16_t data_model_revision = 0;
    bool has_interaction_model_revision = false;
    std::uint16_t interaction_model_revision = 0;
    bool has_specification_version = false;
    std::uint32_t specification_version = 0;
    bool has_max_paths_per_invoke = false;
    std::uint16_t max_paths_per_invoke = 0;
};

MatterError matter_session_parameters_write(MatterTlvWriter& writer, MatterTlvTag tag,
                                            const MatterSessionParameters& parameters);
// Reads the structure the reader is on; unknown members are skipped.
MatterError matter_session_parameters_read(MatterTlvReader& reader, MatterSessionParameters& parameters);
// The peer's reliable-messaging timing: what it announced, the defaults for the rest.
MatterMrpParameters matter_session_parameters_mrp(const MatterSessionParameters& parameters);

// Room for the longest handshake message we send (Sigma2 with a NOC and an ICAC of
// at most 400 bytes each); chosen to stay below the message layer's 1232-byte datagram.
inline constexpr std::size_t kMatterSecureChannelMaxMessage = 1100;

// One step of a handshake: at most one message to send, and whether the handshake has
// ended (with keys, or failed).
struct MatterSecureChannelOutput {
    bool has_message = false;
    std::uint8_t opcode = 0;
    std::uint8_t payload[kMatterSecureChannelMaxMessage] = {};
    std::size_t length = 0;

    bool established = false;            // `session` describes a new session (its keys are secrets)
    bool failed = false;                 // the attempt ended without a session
    std::uint16_t local_session_id = 0;  // the new session's, when established
    MatterSecureSessionParams session = {};

    std::span<const std::uint8_t> message() const { return {payload, length}; }
    void clear();
};

// Puts a secure-channel StatusReport in `out` as the message to send.
void matter_secure_channel_output_status(MatterSecureChannelOutput& out, MatterGeneralStatus general_code,
                                         MatterSecureChannelStatus protocol_code);
// Busy, with the time the initiator should wait before it tries again.
void matter_secure_channel_output_busy(MatterSecureChannelOutput& out, std::uint16_t minimum_wait_ms);
