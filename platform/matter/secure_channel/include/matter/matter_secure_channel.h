// What the secure-channel handshakes (PASE, CASE) share: the protocol's opcodes and status
// codes, the session parameters both sides announce, the keys a handshake hands to the
// session layer, and the sans-IO output of one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_error.h"
#include "matter/matter_tlv.h"

inline constexpr std::uint16_t kMatterProtocolSecureChannel = 0x0000;

enum MatterSecureChannelOpcode : std::uint8_t {
    MatterSecureChannelOpcodeMsgCounterSyncReq = 0x00,
    MatterSecureChannelOpcodeMsgCounterSyncRsp = 0x01,
    MatterSecureChannelOpcodeStandaloneAck = 0x10,
    MatterSecureChannelOpcodePbkdfParamRequest = 0x20,
    MatterSecureChannelOpcodePbkdfParamResponse = 0x21,
    MatterSecureChannelOpcodePake1 = 0x22,
    MatterSecureChannelOpcodePake2 = 0x23,
    MatterSecureChannelOpcodePake3 = 0x24,
    MatterSecureChannelOpcodeSigma1 = 0x30,
    MatterSecureChannelOpcodeSigma2 = 0x31,
    MatterSecureChannelOpcodeSigma3 = 0x32,
    MatterSecureChannelOpcodeSigma2Resume = 0x33,
    MatterSecureChannelOpcodeStatusReport = 0x40,
};

// The general codes a StatusReport starts with.
enum MatterGeneralStatus : std::uint16_t {
    MatterGeneralStatusSuccess = 0,
    MatterGeneralStatusFailure = 1,
    MatterGeneralStatusBadPrecondition = 2,
    MatterGeneralStatusOutOfRange = 3,
    MatterGeneralStatusBadRequest = 4,
    MatterGeneralStatusUnsupported = 5,
    MatterGeneralStatusUnexpected = 6,
    MatterGeneralStatusResourceExhausted = 7,
    MatterGeneralStatusBusy = 8,
    MatterGeneralStatusTimeout = 9,
    MatterGeneralStatusContinue = 10,
    MatterGeneralStatusAborted = 11,
    MatterGeneralStatusInvalidArgument = 12,
    MatterGeneralStatusNotFound = 13,
    MatterGeneralStatusAlreadyExists = 14,
    MatterGeneralStatusPermissionDenied = 15,
    MatterGeneralStatusDataLoss = 16,
};

// The secure channel's own codes in a StatusReport.
enum MatterSecureChannelStatus : std::uint16_t {
    MatterSecureChannelStatusSessionEstablishmentSuccess = 0,
    MatterSecureChannelStatusNoSharedTrustRoots = 1,
    MatterSecureChannelStatusInvalidParameter = 2,
    MatterSecureChannelStatusCloseSession = 3,
    MatterSecureChannelStatusBusy = 4,
    MatterSecureChannelStatusSessionNotFound = 5,
};

struct MatterStatusReport {
    std::uint16_t general_code = MatterGeneralStatusSuccess;
    std::uint32_t protocol_id = kMatterProtocolSecureChannel;  // vendor id << 16 | protocol
    std::uint16_t protocol_code = 0;
    // Busy carries the minimum time to wait before trying again, in milliseconds.
    bool has_minimum_wait = false;
    std::uint16_t minimum_wait_ms = 0;
};

inline constexpr std::size_t kMatterStatusReportMaxLength = 10;

// The encoded length, 0 when `out` is too small.
std::size_t matter_status_report_encode(const MatterStatusReport& report, std::span<std::uint8_t> out);
// Reads the fixed fields and, for the secure channel's Busy, the wait.
MatterError matter_status_report_decode(std::span<const std::uint8_t> payload, MatterStatusReport& report);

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

inline constexpr std::size_t kMatterSessionKeyLength = 16;

enum MatterSecureSessionType : std::uint8_t {
    MatterSecureSessionTypePase = 1,
    MatterSecureSessionTypeCase = 2,
};

// What a finished handshake hands to the session layer. The keys are secrets: the holder
// wipes them when the session ends.
struct MatterSecureSessionKeys {
    MatterSecureSessionType type = MatterSecureSessionTypePase;
    std::uint8_t i2r_key[kMatterSessionKeyLength] = {};  // initiator to responder: what we decrypt
    std::uint8_t r2i_key[kMatterSessionKeyLength] = {};  // responder to initiator: what we encrypt
    std::uint8_t attestation_challenge[kMatterSessionKeyLength] = {};
    std::uint16_t local_session_id = 0;
    std::uint16_t peer_session_id = 0;
    std::uint64_t peer_node_id = 0;   // 0 for PASE
    std::uint64_t local_node_id = 0;  // 0 for PASE
    std::uint8_t fabric_index = 0;    // 0 for PASE
    std::uint32_t peer_cats[3] = {};  // CASE Authenticated Tags of the peer's certificate, 0 = none
    MatterSessionParameters peer_parameters;
};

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

    bool established = false;  // `keys` hold a new session
    bool failed = false;       // the attempt ended without a session
    MatterSecureSessionKeys keys;

    std::span<const std::uint8_t> message() const { return {payload, length}; }
    void clear();
};

// Puts a StatusReport in `out` as the message to send.
void matter_secure_channel_output_status(MatterSecureChannelOutput& out, const MatterStatusReport& report);
