// The fabrics this node belongs to: for each, its root, intermediate and node certificates,
// the identity protection key, the operational key pair, label and admin vendor, with what
// derives from them (ids, compressed fabric id, operational IPK). Persisted through
// MatterPersistentStorage; everything is loaded at init and written on every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "matter/matter_certificate.h"
#include "matter/matter_fabric_keys.h"
#include "matter/matter_persistent_storage.h"

// Chosen: the minimum a node must support.
inline constexpr std::size_t kMatterMaxFabrics = 5;
inline constexpr std::size_t kMatterFabricLabelMaxLength = 32;
inline constexpr std::uint8_t kMatterMinFabricIndex = 1;
inline constexpr std::uint8_t kMatterMaxFabricIndex = 254;

struct MatterFabricInfo {
    std::uint8_t fabric_index = 0;  // 0: free slot
    std::uint64_t fabric_id = 0;
    std::uint64_t node_id = 0;
    std::uint16_t vendor_id = 0;
    char label[kMatterFabricLabelMaxLength] = {};
    std::uint8_t label_length = 0;
    std::uint8_t root_public_key[kMatterP256PublicKeyLength] = {};
    std::uint8_t compressed_fabric_id[kMatterCompressedFabricIdLength] = {};
    std::uint8_t ipk_operational_key[kMatterIpkLength] = {};  // secret
    std::uint8_t rcac[kMatterCertificateMaxTlvLength] = {};
    std::uint16_t rcac_length = 0;
    std::uint8_t icac[kMatterCertificateMaxTlvLength] = {};
    std::uint16_t icac_length = 0;  // 0: none
    std::uint8_t noc[kMatterCertificateMaxTlvLength] = {};
    std::uint16_t noc_length = 0;

    std::span<const std::uint8_t> root_certificate() const { return {rcac, rcac_length}; }
    std::span<const std::uint8_t> intermediate_certificate() const { return {icac, icac_length}; }
    std::span<const std::uint8_t> node_certificate() const { return {noc, noc_length}; }
    std::string_view fabric_label() const { return {label, label_length}; }
};

// What AddNOC brings.
struct MatterFabricAddition {
    std::span<const std::uint8_t> rcac;
    std::span<const std::uint8_t> icac;  // empty: none (a zero-length ICAC counts as none)
    std::span<const std::uint8_t> noc;
    std::span<const std::uint8_t> ipk_epoch_key;
    std::uint16_t vendor_id = 0;
};

class MatterFabricTable {
   public:
    MatterFabricTable() = default;
    ~MatterFabricTable();
    MatterFabricTable(const MatterFabricTable&) = delete;
    MatterFabricTable& operator=(const MatterFabricTable&) = delete;

    // Loads the stored fabrics; a damaged fabric record is dropped and removed.
    MatterError init(MatterPersistentStorage& storage);

    // Validates the chain at `now` (seconds since 2000, 0 when unknown), checks that the
    // node certificate carries `operational_key`'s public key and that no fabric has the
    // same root and fabric id, then stores the fabric under a new index.
    // Errors: MatterErrorCertNotTrusted (chain), MatterErrorWrongNodeId (node id),
    // MatterErrorInvalidPublicKey, MatterErrorFabricExists, MatterErrorNoMemory (table full),
    // MatterErrorInvalidArgument (IPK size), storage errors.
    MatterError add(const MatterFabricAddition& addition, const MatterP256Keypair& operational_key,
                    std::uint32_t now, std::uint8_t& fabric_index);
    MatterError remove(std::uint8_t fabric_index);
    // A fabric add() stored stays pending until commit_add() (CommissioningComplete); removing
    // it ends that too. After a restart, pending_addition() names a fabric whose commissioning
    // never completed (0: none): whoever holds its other records (access control, groups)
    // drops them first, then discard_pending() removes the fabric and the mark, in that order,
    // so a cut during the clean-up leaves it to the next start-up.
    MatterError commit_add();
    std::uint8_t pending_addition() const { return m_pending; }
    MatterError discard_pending();
    // UpdateNOC: gives a fabric a new node certificate, intermediate (empty: none) and
    // operational key, after add()'s checks against the fabric's own root; the fabric id
    // must stay, the node id may change. The fabric's previous credentials are kept until
    // commit_update() or revert_update() (a fail-safe that ran out). One update at a time.
    // Errors: as add() (a different fabric id is MatterErrorCertNotTrusted),
    // MatterErrorInvalidFabricIndex, MatterErrorIncorrectState (an update already pending).
    MatterError update(std::uint8_t fabric_index, std::span<const std::uint8_t> icac,
                       std::span<const std::uint8_t> noc, const MatterP256Keypair& operational_key,
                       std::uint32_t now);
    void commit_update();
    MatterError revert_update();
    // The fabric whose update is pending, 0 when none.
    std::uint8_t updating() const { return m_previous.info.fabric_index; }
    // MatterErrorDuplicateKeyId when another fabric has this label.
    MatterError set_label(std::uint8_t fabric_index, std::string_view label);

    std::size_t count() const;
    const MatterFabricInfo* find(std::uint8_t fabric_index) const;
    // The i-th fabric in index order, null past the end.
    const MatterFabricInfo* at(std::size_t i) const;
    // The fabric and own node a CASE Sigma1's destination id names, null when none.
    const MatterFabricInfo* find_by_destination_id(std::span<const std::uint8_t> destination_id,
                                                   std::span<const std::uint8_t> initiator_random) const;

    // Signs with a fabric's operational key (CASE's Sigma2).
    bool sign(std::uint8_t fabric_index, std::span<const std::uint8_t> message,
              std::uint8_t signature[kMatterP256SignatureLength]) const;

   private:
    struct Slot {
        MatterFabricInfo info;
        std::uint8_t ipk_epoch_key[kMatterIpkLength] = {};
        MatterP256Keypair operational_key;
    };

    Slot* slot(std::uint8_t fabric_index);
    const Slot* slot(std::uint8_t fabric_index) const;
    MatterError derive(Slot& slot);
    MatterError store(const Slot& slot);
    MatterError store_index();
    MatterError load(std::uint8_t fabric_index, Slot& slot);
    void clear(Slot& slot);
    static bool copy(const Slot& from, Slot& to);
    MatterError forget_pending();

    MatterPersistentStorage* m_storage = nullptr;
    Slot m_slots[kMatterMaxFabrics];
    Slot m_previous;  // the updating fabric as it was before (fabric_index 0: no update)
    std::uint8_t m_next_index = kMatterMinFabricIndex;
    std::uint8_t m_pending = 0;  // the fabric added but not committed, 0 when none
};
