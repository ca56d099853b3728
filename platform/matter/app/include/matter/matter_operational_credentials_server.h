// The Operational Credentials cluster: device attestation (signed through the attestation
// provider, which the firmware backs with the chip's signing path), the CSR for a new
// operational key, the trusted root and NOC that make a fabric, fabric labels and removal,
// and the NOCs, Fabrics and TrustedRootCertificates attributes, all on the fabric table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_cluster_server.h"
#include "matter/matter_command_fields.h"
#include "matter/matter_commissioning.h"

class MatterAttestationProvider {
   public:
    // Each copies its bytes into `out` and gives the length.
    virtual MatterError certification_declaration(std::span<std::uint8_t> out, std::size_t& length) = 0;
    virtual MatterError device_attestation_certificate(std::span<std::uint8_t> out, std::size_t& length) = 0;
    virtual MatterError product_attestation_intermediate(std::span<std::uint8_t> out,
                                                         std::size_t& length) = 0;
    // ECDSA P-256 over SHA-256(message) with the device attestation key, raw r || s.
    virtual MatterError sign_with_device_attestation_key(
        std::span<const std::uint8_t> message, std::uint8_t signature[kMatterP256SignatureLength]) = 0;

   protected:
    ~MatterAttestationProvider() = default;
};

// The attestation challenge of the session a command came on (from its key schedule).
class MatterAttestationChallengeSource {
   public:
    virtual bool attestation_challenge(MatterSessionRef session, std::uint8_t challenge[16]) = 0;

   protected:
    ~MatterAttestationChallengeSource() = default;
};

enum MatterNocStatus : std::uint8_t {
    MatterNocStatusOk = 0,
    MatterNocStatusInvalidPublicKey = 1,
    MatterNocStatusInvalidNodeOpId = 2,
    MatterNocStatusInvalidNoc = 3,
    MatterNocStatusMissingCsr = 4,
    MatterNocStatusTableFull = 5,
    MatterNocStatusInvalidAdminSubject = 6,
    MatterNocStatusFabricConflict = 9,
    MatterNocStatusLabelConflict = 10,
    MatterNocStatusInvalidFabricIndex = 11,
};

inline constexpr std::size_t kMatterAttestationNonceLength = 32;
inline constexpr std::size_t kMatterAttestationElementsMaxLength = 900;

class MatterOperationalCredentialsServer final : public MatterClusterServer {
   public:
    MatterOperationalCredentialsServer(MatterCommissioning& commissioning,
                                       MatterAttestationProvider& attestation,
                                       MatterAttestationChallengeSource& challenges)
        : m_commissioning(commissioning), m_attestation(attestation), m_challenges(challenges) {}

    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
    MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) override;

   private:
    MatterImStatus attestation_request(const MatterCommandContext& context,
                                       std::span<const std::uint8_t> nonce);
    MatterImStatus certificate_chain_request(const MatterCommandContext& context, std::uint64_t type);
    MatterImStatus csr_request(const MatterCommandContext& context, std::span<const std::uint8_t> nonce,
                               bool for_update);
    MatterImStatus add_noc(const MatterCommandContext& context, MatterTlvReader& fields);
    MatterImStatus update_noc(const MatterCommandContext& context, const MatterCommandFields& fields);
    MatterImStatus noc_response(const MatterCommandContext& context, MatterNocStatus status,
                                std::uint8_t fabric_index);
    // Signs elements || attestation challenge and answers {0 elements, 1 signature}.
    MatterImStatus signed_response(const MatterCommandContext& context, std::uint32_t response,
                                   std::span<const std::uint8_t> elements);

    MatterCommissioning& m_commissioning;
    MatterAttestationProvider& m_attestation;
    MatterAttestationChallengeSource& m_challenges;
    std::uint8_t m_scratch[kMatterAttestationElementsMaxLength + 16] = {};
};
