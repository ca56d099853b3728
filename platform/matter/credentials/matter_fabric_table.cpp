// The fabric table and its records: "g/fidx" lists the fabrics, and per fabric "f/<index>/c"
// holds its certificates, "f/<index>/m" its metadata and IPK epoch key, "f/<index>/o" its
// operational key pair. "g/fpa" names a fabric added but not yet committed; it is written
// before anything of that fabric and removed after everything, so a power cut in between
// leaves a fabric the next start-up knows to discard.
#include "matter/matter_fabric_table.h"

#include <cstdio>
#include <cstring>

#include "matter/matter_crypto.h"
#include "matter/matter_tlv.h"

namespace {

// Storage key of the index record, which holds the next index to hand out and the fabric indices
// in ascending order.
constexpr char kIndexKey[] = "g/fidx";
// Storage key of the one-byte pending-fabric marker; m_pending mirrors it in memory.
constexpr char kPendingKey[] = "g/fpa";

enum IndexTag : std::uint8_t { IndexTagNextIndex = 1, IndexTagFabrics = 2 };
enum CertificatesTag : std::uint8_t {
    CertificatesTagRoot = 1,
    CertificatesTagIntermediate = 2,
    CertificatesTagNode = 3
};
enum MetadataTag : std::uint8_t { MetadataTagVendorId = 1, MetadataTagLabel = 2, MetadataTagIpkEpochKey = 3 };

// Builds a record key with the index in lowercase hex: index 10 and kind 'c' give "f/a/c".
struct FabricKey {
    FabricKey(std::uint8_t index, char kind) { std::snprintf(text, sizeof text, "f/%x/%c", index, kind); }
    char text[12];
};

// Room for the certificates record: three certificates and their TLV heads.
constexpr std::size_t kCertificatesRecordMax = 3 * (kMatterCertificateMaxTlvLength + 4) + 2;
constexpr std::size_t kMetadataRecordMax = 64;

// Copies from into a buffer of capacity bytes and sets length. Input that is too large fails
// without touching to or length. Empty input sets length to 0, which is how an absent intermediate
// certificate is kept.
bool copy_into(std::span<const std::uint8_t> from, std::uint8_t* to, std::uint16_t& length,
               std::size_t capacity) {
    if (from.size() > capacity) return false;
    if (!from.empty()) std::memcpy(to, from.data(), from.size());
    length = static_cast<std::uint16_t>(from.size());
    return true;
}

}  // namespace

// Wipes every slot and the update snapshot, key pairs included, before the memory is released.
MatterFabricTable::~MatterFabricTable() {
    for (Slot& s : m_slots) clear(s);
    clear(m_previous);
}

// Empties a slot. Resetting info sets fabric_index to 0, and that value is what marks the slot
// free for slot(), count() and at().
void MatterFabricTable::clear(Slot& s) {
    matter_wipe(&s.info, sizeof s.info);
    s.info = {};
    matter_wipe(s.ipk_epoch_key, sizeof s.ipk_epoch_key);
    // An invalid key pair signs nothing; replace the old one.
    std::uint8_t nothing[kMatterP256SerializedKeypairLength] = {};
    s.operational_key.deserialize(nothing);
}

// Copies a whole slot, passing the key pair through a serialized buffer that is wiped afterwards.
// Info and the epoch key are copied even when the key copy fails; the false result then tells the
// caller.
bool MatterFabricTable::copy(const Slot& from, Slot& to) {
    std::uint8_t key[kMatterP256SerializedKeypairLength];
    const bool ok = from.operational_key.serialize(key) && to.operational_key.deserialize(key);
    matter_wipe(key, sizeof key);
    to.info = from.info;
    std::memcpy(to.ipk_epoch_key, from.ipk_epoch_key, sizeof to.ipk_epoch_key);
    return ok;
}

// Index 0 never matches, since every free slot carries 0.
MatterFabricTable::Slot* MatterFabricTable::slot(std::uint8_t fabric_index) {
    if (fabric_index == 0) return nullptr;
    for (Slot& s : m_slots)
        if (s.info.fabric_index == fabric_index) return &s;
    return nullptr;
}

const MatterFabricTable::Slot* MatterFabricTable::slot(std::uint8_t fabric_index) const {
    return const_cast<MatterFabricTable*>(this)->slot(fabric_index);
}

// Fills a slot's derived fields from its certificates and epoch key. It verifies the chain with 0
// as the time, then takes the fabric id and node id from the chain and the root public key from
// the root certificate. Finally it computes the compressed fabric id and the operational IPK, so
// ipk_epoch_key must be set before the call.
MatterError MatterFabricTable::derive(Slot& s) {
    MatterChainInfo chain;
    MatterError error = matter_certificate_chain_verify(
        s.info.root_certificate(), s.info.intermediate_certificate(), s.info.node_certificate(), 0, chain);
    if (error != MatterErrorOk) return error;
    MatterCertificate root;
    error = matter_certificate_decode(s.info.root_certificate(), root);
    if (error != MatterErrorOk) return error;
    s.info.fabric_id = chain.fabric_id;
    s.info.node_id = chain.node_id;
    std::memcpy(s.info.root_public_key, root.public_key, kMatterP256PublicKeyLength);
    if (!matter_compressed_fabric_id(root.public_key, chain.fabric_id, s.info.compressed_fabric_id) ||
        !matter_ipk_operational_key(s.ipk_epoch_key, s.info.compressed_fabric_id, s.info.ipk_operational_key))
        return MatterErrorInternal;
    return MatterErrorOk;
}

// Loads the table from storage. A missing index record means an empty table, while a damaged one
// returns MatterErrorIntegrityCheckFailed with every slot empty. Fabrics that fail to load are
// dropped and their records removed, and the index is then rewritten without them.
MatterError MatterFabricTable::init(MatterPersistentStorage& storage) {
    m_storage = &storage;
    for (Slot& s : m_slots) clear(s);
    clear(m_previous);
    m_next_index = kMatterMinFabricIndex;

    std::uint8_t pending = 0;
    std::size_t size = 0;
    // The pending marker is only remembered here, not acted on. A marker that reads back with the
    // wrong size counts as none.
    m_pending = storage.read(kPendingKey, {&pending, 1}, size) == MatterErrorOk && size == 1 ? pending : 0;

    std::uint8_t record[2 + 2 + kMatterMaxFabrics * 2 + 4];
    MatterError error = storage.read(kIndexKey, record, size);
    if (error == MatterErrorPersistedStorageValueNotFound) return MatterErrorOk;
    if (error != MatterErrorOk) return error;

    std::uint8_t indices[kMatterMaxFabrics] = {};
    std::size_t count = 0;
    MatterTlvReader reader({record, size});
    error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = reader.enter_container();
    if (error == MatterErrorOk)
        error = reader.next(MatterTlvTypeUnsignedInteger, matter_tlv_context(IndexTagNextIndex));
    if (error == MatterErrorOk) error = reader.get(m_next_index);
    if (error == MatterErrorOk) error = reader.next(MatterTlvTypeArray, matter_tlv_context(IndexTagFabrics));
    if (error == MatterErrorOk) error = reader.enter_container();
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        // More entries than there are slots means the record is damaged.
        if (count == kMatterMaxFabrics) {
            error = MatterErrorInvalidTlvElement;
            break;
        }
        error = reader.get(indices[count++]);
    }
    // Any stop other than a clean end of the array, or a next index outside the valid range,
    // rejects the whole record.
    if (error != MatterErrorEndOfTlv || m_next_index < kMatterMinFabricIndex ||
        m_next_index > kMatterMaxFabricIndex) {
        // The list itself is damaged: nothing can be trusted to belong to a fabric.
        m_next_index = kMatterMinFabricIndex;
        return MatterErrorIntegrityCheckFailed;
    }

    bool dropped = false;
    std::size_t used = 0;
    // Loaded fabrics are packed into the front slots. used advances only on success, so a failed
    // slot is cleared and reused by the next entry. s is still empty during the duplicate check,
    // so slot() finds only an earlier fabric with the same index, and the repeat is dropped.
    for (std::size_t i = 0; i < count; i++) {
        Slot& s = m_slots[used];
        if (indices[i] < kMatterMinFabricIndex || indices[i] > kMatterMaxFabricIndex ||
            slot(indices[i]) != nullptr || load(indices[i], s) != MatterErrorOk) {
            clear(s);
            for (char kind : {'c', 'm', 'o'}) storage.remove(FabricKey(indices[i], kind).text);
            dropped = true;
            continue;
        }
        used++;
    }
    // Rewriting the index makes the drop permanent, so the next start-up does not retry the same
    // entries.
    return dropped ? store_index() : MatterErrorOk;
}

// Reads the three records of one fabric into s. A missing record returns the storage error, and
// bad content returns MatterErrorIntegrityCheckFailed. Once all three are read, the chain is
// derived again and the node certificate's key must match the stored key pair; on failure the
// caller clears the slot.
MatterError MatterFabricTable::load(std::uint8_t fabric_index, Slot& s) {
    std::uint8_t record[kCertificatesRecordMax];
    std::size_t size = 0;
    MatterError error = m_storage->read(FabricKey(fabric_index, 'c').text, record, size);
    if (error != MatterErrorOk) return error;
    MatterTlvReader reader({record, size});
    error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = reader.enter_container();
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        std::span<const std::uint8_t> bytes;
        error = reader.get(bytes);
        if (error != MatterErrorOk) break;
        bool ok = false;
        // Certificate tags other than root, intermediate and node leave ok false and fail the
        // record.
        switch (reader.tag().number) {
            case CertificatesTagRoot:
                ok = copy_into(bytes, s.info.rcac, s.info.rcac_length, sizeof s.info.rcac);
                break;
            case CertificatesTagIntermediate:
                ok = copy_into(bytes, s.info.icac, s.info.icac_length, sizeof s.info.icac);
                break;
            case CertificatesTagNode:
                ok = copy_into(bytes, s.info.noc, s.info.noc_length, sizeof s.info.noc);
                break;
            default:
                break;
        }
        if (!ok) error = MatterErrorInvalidTlvElement;
    }
    // A read error inside the loop also ends up here and is reported as damage.
    if (error != MatterErrorEndOfTlv) return MatterErrorIntegrityCheckFailed;

    std::uint8_t metadata[kMetadataRecordMax];
    error = m_storage->read(FabricKey(fabric_index, 'm').text, metadata, size);
    if (error != MatterErrorOk) return error;
    reader.init({metadata, size});
    bool has_ipk = false;
    error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous());
    if (error == MatterErrorOk) error = reader.enter_container();
    // Unlike the certificate record, unknown metadata tags are skipped. The epoch key must still
    // be present with exactly kMatterIpkLength bytes.
    while (error == MatterErrorOk && (error = reader.next()) == MatterErrorOk) {
        std::string_view label;
        std::span<const std::uint8_t> ipk;
        switch (reader.tag().number) {
            case MetadataTagVendorId:
                error = reader.get(s.info.vendor_id);
                break;
            case MetadataTagLabel:
                error = reader.get(label);
                if (error == MatterErrorOk && label.size() > kMatterFabricLabelMaxLength)
                    error = MatterErrorInvalidStringLength;
                if (error == MatterErrorOk) {
                    std::memcpy(s.info.label, label.data(), label.size());
                    s.info.label_length = static_cast<std::uint8_t>(label.size());
                }
                break;
            case MetadataTagIpkEpochKey:
                error = reader.get(ipk);
                has_ipk = error == MatterErrorOk && ipk.size() == kMatterIpkLength;
                if (has_ipk) std::memcpy(s.ipk_epoch_key, ipk.data(), kMatterIpkLength);
                break;
            default:
                break;
        }
    }
    // The buffer held the epoch key, so it is wiped before leaving.
    matter_wipe(metadata, sizeof metadata);
    if (error != MatterErrorEndOfTlv || !has_ipk) return MatterErrorIntegrityCheckFailed;

    std::uint8_t key[kMatterP256SerializedKeypairLength];
    error = m_storage->read(FabricKey(fabric_index, 'o').text, key, size);
    // The stored key must fill the buffer exactly and deserialize. A read error is passed on, and
    // anything else counts as damage.
    const bool key_ok = error == MatterErrorOk && size == sizeof key && s.operational_key.deserialize(key);
    matter_wipe(key, sizeof key);
    if (!key_ok) return error != MatterErrorOk ? error : MatterErrorIntegrityCheckFailed;

    s.info.fabric_index = fabric_index;
    error = derive(s);
    if (error != MatterErrorOk) return error;
    MatterCertificate noc;
    // Rejects a key pair that does not belong to the stored node certificate.
    if (matter_certificate_decode(s.info.node_certificate(), noc) != MatterErrorOk ||
        std::memcmp(noc.public_key, s.operational_key.public_key(), kMatterP256PublicKeyLength) != 0)
        return MatterErrorIntegrityCheckFailed;
    return MatterErrorOk;
}

// Writes the certificate, metadata and key records in that order. A failure stops the sequence, so
// earlier records may already have been written. The intermediate certificate is written only if
// present, which matches load accepting its absence.
MatterError MatterFabricTable::store(const Slot& s) {
    std::uint8_t record[kCertificatesRecordMax];
    MatterTlvWriter writer(record);
    writer.start_structure(matter_tlv_anonymous());
    writer.put_bytes(matter_tlv_context(CertificatesTagRoot), s.info.root_certificate());
    if (s.info.icac_length > 0)
        writer.put_bytes(matter_tlv_context(CertificatesTagIntermediate), s.info.intermediate_certificate());
    writer.put_bytes(matter_tlv_context(CertificatesTagNode), s.info.node_certificate());
    writer.end_container();
    MatterError error = writer.finalize();
    if (error == MatterErrorOk)
        error = m_storage->write(FabricKey(s.info.fabric_index, 'c').text, writer.written());
    if (error != MatterErrorOk) return error;

    std::uint8_t metadata[kMetadataRecordMax];
    writer.init(metadata);
    writer.start_structure(matter_tlv_anonymous());
    writer.put_unsigned(matter_tlv_context(MetadataTagVendorId), s.info.vendor_id);
    // An empty label is written as well; load accepts a zero-length label.
    writer.put_string(matter_tlv_context(MetadataTagLabel), s.info.fabric_label());
    writer.put_bytes(matter_tlv_context(MetadataTagIpkEpochKey), s.ipk_epoch_key);
    writer.end_container();
    error = writer.finalize();
    if (error == MatterErrorOk)
        error = m_storage->write(FabricKey(s.info.fabric_index, 'm').text, writer.written());
    matter_wipe(metadata, sizeof metadata);
    if (error != MatterErrorOk) return error;

    // The serialized private key is wiped whether or not the write succeeded.
    std::uint8_t key[kMatterP256SerializedKeypairLength];
    error = s.operational_key.serialize(key) ? m_storage->write(FabricKey(s.info.fabric_index, 'o').text, key)
                                             : MatterErrorInternal;
    matter_wipe(key, sizeof key);
    return error;
}

// Writes the next index and the current fabric indices. at() yields them in ascending order
// regardless of which slots hold them.
MatterError MatterFabricTable::store_index() {
    std::uint8_t record[2 + 2 + kMatterMaxFabrics * 2 + 4];
    MatterTlvWriter writer(record);
    writer.start_structure(matter_tlv_anonymous());
    writer.put_unsigned(matter_tlv_context(IndexTagNextIndex), m_next_index);
    writer.start_array(matter_tlv_context(IndexTagFabrics));
    for (std::size_t i = 0; const MatterFabricInfo* info = at(i); i++)
        writer.put_unsigned(matter_tlv_anonymous(), info->fabric_index);
    writer.end_container();
    writer.end_container();
    MatterError error = writer.finalize();
    return error == MatterErrorOk ? m_storage->write(kIndexKey, writer.written()) : error;
}

// Adds a fabric from a verified chain and a key pair matching the node certificate. The fabric is
// written to storage at once but stays pending until commit_add or discard_pending. On success
// fabric_index gets the new index; otherwise it stays 0.
MatterError MatterFabricTable::add(const MatterFabricAddition& addition,
                                   const MatterP256Keypair& operational_key, std::uint32_t now,
                                   std::uint8_t& fabric_index) {
    fabric_index = 0;
    if (m_storage == nullptr || !operational_key.valid()) return MatterErrorIncorrectState;
    if (addition.ipk_epoch_key.size() != kMatterIpkLength) return MatterErrorInvalidArgument;
    MatterChainInfo chain;
    MatterError error =
        matter_certificate_chain_verify(addition.rcac, addition.icac, addition.noc, now, chain);
    if (error != MatterErrorOk) return error;
    MatterCertificate noc, root;
    if (matter_certificate_decode(addition.noc, noc) != MatterErrorOk ||
        matter_certificate_decode(addition.rcac, root) != MatterErrorOk)
        return MatterErrorCertNotTrusted;
    if (std::memcmp(noc.public_key, operational_key.public_key(), kMatterP256PublicKeyLength) != 0)
        return MatterErrorInvalidPublicKey;
    // Only a match on both fabric id and root key counts as an existing fabric; the same fabric id
    // under a different root key is accepted as a new fabric.
    for (std::size_t i = 0; const MatterFabricInfo* info = at(i); i++) {
        if (info->fabric_id == chain.fabric_id &&
            std::memcmp(info->root_public_key, root.public_key, kMatterP256PublicKeyLength) == 0)
            return MatterErrorFabricExists;
    }
    // slot(0) is always null, so s stays null unless some slot is free. When several are free, the
    // last one is taken.
    Slot* s = slot(0);
    for (Slot& candidate : m_slots)
        if (candidate.info.fabric_index == 0) s = &candidate;
    if (s == nullptr) return MatterErrorNoMemory;

    // The next unused index, wrapping after the last.
    std::uint8_t index = m_next_index;
    while (slot(index) != nullptr) index = index == kMatterMaxFabricIndex ? kMatterMinFabricIndex : index + 1;

    clear(*s);
    std::uint8_t serialized[kMatterP256SerializedKeypairLength];
    bool ok = copy_into(addition.rcac, s->info.rcac, s->info.rcac_length, sizeof s->info.rcac) &&
              copy_into(addition.icac, s->info.icac, s->info.icac_length, sizeof s->info.icac) &&
              copy_into(addition.noc, s->info.noc, s->info.noc_length, sizeof s->info.noc) &&
              operational_key.serialize(serialized) && s->operational_key.deserialize(serialized);
    matter_wipe(serialized, sizeof serialized);
    if (!ok) {
        clear(*s);
        // Oversize certificates and key copy failures are both reported as
        // MatterErrorBufferTooSmall.
        return MatterErrorBufferTooSmall;
    }
    std::memcpy(s->ipk_epoch_key, addition.ipk_epoch_key.data(), kMatterIpkLength);
    s->info.vendor_id = addition.vendor_id;
    s->info.fabric_index = index;
    error = derive(*s);
    // m_next_index moves past the new index before store_index runs, so the persisted value is
    // already advanced. It is restored on failure.
    const std::uint8_t previous_next = m_next_index;
    m_next_index = index == kMatterMaxFabricIndex ? kMatterMinFabricIndex : index + 1;
    // The marker is written first, then the records, then the index, so an interruption at any
    // point leaves the marker naming this index.
    if (error == MatterErrorOk) error = m_storage->write(kPendingKey, {&index, 1});
    if (error == MatterErrorOk) m_pending = index;
    if (error == MatterErrorOk) error = store(*s);
    if (error == MatterErrorOk) error = store_index();
    // Rolls back: removes whatever records were written, frees the slot, restores the next index
    // and drops the marker if it was written.
    if (error != MatterErrorOk) {
        for (char kind : {'c', 'm', 'o'}) m_storage->remove(FabricKey(index, kind).text);
        clear(*s);
        m_next_index = previous_next;
        if (m_pending == index) (void)forget_pending();
        return error;
    }
    fabric_index = index;
    return MatterErrorOk;
}

// Committing only removes the marker; the fabric's records are already in place.
MatterError MatterFabricTable::commit_add() {
    return m_pending != 0 ? forget_pending() : MatterErrorOk;
}

// Undoes an uncommitted add. If the fabric is loaded, remove() takes out its records, its index
// entry and the marker.
MatterError MatterFabricTable::discard_pending() {
    const std::uint8_t index = m_pending;
    if (index == 0) return MatterErrorOk;
    if (slot(index) != nullptr) return remove(index);
    // Cut before the list named it: only its records may be there.
    for (char kind : {'c', 'm', 'o'}) (void)m_storage->remove(FabricKey(index, kind).text);
    return forget_pending();
}

// A marker that is already gone counts as success. m_pending is kept when the removal fails, so
// the fabric stays pending.
MatterError MatterFabricTable::forget_pending() {
    const MatterError error = m_storage->remove(kPendingKey);
    if (error == MatterErrorOk || error == MatterErrorPersistedStorageValueNotFound) m_pending = 0;
    return error == MatterErrorPersistedStorageValueNotFound ? MatterErrorOk : error;
}

// Replaces a fabric's intermediate and node certificates and its key pair while keeping its root,
// and requires the same fabric id. The old slot is held in m_previous until commit_update or
// revert_update, and no new update starts while updating() reports a nonzero index.
MatterError MatterFabricTable::update(std::uint8_t fabric_index, std::span<const std::uint8_t> icac,
                                      std::span<const std::uint8_t> noc,
                                      const MatterP256Keypair& operational_key, std::uint32_t now) {
    Slot* s = slot(fabric_index);
    if (s == nullptr) return MatterErrorInvalidFabricIndex;
    if (m_storage == nullptr || !operational_key.valid() || updating() != 0) return MatterErrorIncorrectState;
    MatterChainInfo chain;
    MatterError error = matter_certificate_chain_verify(s->info.root_certificate(), icac, noc, now, chain);
    if (error != MatterErrorOk) return error;
    if (chain.fabric_id != s->info.fabric_id) return MatterErrorCertNotTrusted;
    MatterCertificate certificate;
    if (matter_certificate_decode(noc, certificate) != MatterErrorOk) return MatterErrorCertNotTrusted;
    if (std::memcmp(certificate.public_key, operational_key.public_key(), kMatterP256PublicKeyLength) != 0)
        return MatterErrorInvalidPublicKey;

    // The snapshot is taken before any field of s changes, so revert_update can restore it.
    if (!copy(*s, m_previous)) {
        clear(m_previous);
        return MatterErrorInternal;
    }
    std::uint8_t serialized[kMatterP256SerializedKeypairLength];
    bool ok = copy_into(icac, s->info.icac, s->info.icac_length, sizeof s->info.icac) &&
              copy_into(noc, s->info.noc, s->info.noc_length, sizeof s->info.noc) &&
              operational_key.serialize(serialized) && s->operational_key.deserialize(serialized);
    matter_wipe(serialized, sizeof serialized);
    // The new chain is derived and stored at once. Any failure restores the snapshot both in
    // memory and in storage.
    error = ok ? derive(*s) : MatterErrorBufferTooSmall;
    if (error == MatterErrorOk) error = store(*s);
    if (error != MatterErrorOk) {
        (void)revert_update();
        return error;
    }
    return MatterErrorOk;
}

// Accepting the update just drops the snapshot, wiping its key pair.
void MatterFabricTable::commit_update() {
    clear(m_previous);
}

// Restores the snapshot over the fabric it came from and writes it back. If that fabric is no
// longer loaded, the snapshot is only dropped.
MatterError MatterFabricTable::revert_update() {
    Slot* s = slot(updating());
    if (s == nullptr) {
        clear(m_previous);
        return MatterErrorOk;
    }
    const bool ok = copy(m_previous, *s);
    clear(m_previous);
    return ok ? store(*s) : MatterErrorInternal;
}

// The slot is freed before store_index, so the rewritten index no longer lists it. All three
// records are removed even after a failure, but the first error is the one returned. The marker is
// dropped only if every earlier step succeeded.
MatterError MatterFabricTable::remove(std::uint8_t fabric_index) {
    Slot* s = slot(fabric_index);
    if (s == nullptr) return MatterErrorInvalidFabricIndex;
    // An open update on this fabric is discarded along with it.
    if (updating() == fabric_index) clear(m_previous);
    clear(*s);
    MatterError error = store_index();
    for (char kind : {'c', 'm', 'o'}) {
        const MatterError removed = m_storage->remove(FabricKey(fabric_index, kind).text);
        if (error == MatterErrorOk) error = removed;
    }
    if (error == MatterErrorOk && fabric_index == m_pending) error = forget_pending();
    return error;
}

// Sets and persists a fabric label. A non-empty label must differ from every other fabric's label,
// while empty labels may repeat. store rewrites all three records of the fabric, not just the
// metadata.
MatterError MatterFabricTable::set_label(std::uint8_t fabric_index, std::string_view label) {
    Slot* s = slot(fabric_index);
    if (s == nullptr) return MatterErrorInvalidFabricIndex;
    if (label.size() > kMatterFabricLabelMaxLength) return MatterErrorInvalidStringLength;
    for (std::size_t i = 0; const MatterFabricInfo* info = at(i); i++) {
        if (info->fabric_index != fabric_index && !label.empty() && info->fabric_label() == label)
            return MatterErrorDuplicateKeyId;
    }
    std::memcpy(s->info.label, label.data(), label.size());
    s->info.label_length = static_cast<std::uint8_t>(label.size());
    return store(*s);
}

std::size_t MatterFabricTable::count() const {
    std::size_t n = 0;
    for (const Slot& s : m_slots)
        if (s.info.fabric_index != 0) n++;
    return n;
}

const MatterFabricInfo* MatterFabricTable::find(std::uint8_t fabric_index) const {
    const Slot* s = slot(fabric_index);
    return s != nullptr ? &s->info : nullptr;
}

// Returns the i-th fabric by repeatedly picking the smallest index above the one picked before.
// Slots holding 5, 2 and 9 give 2 for i = 0, 5 for i = 1, 9 for i = 2 and null for i = 3. Each
// call scans all slots i + 1 times.
const MatterFabricInfo* MatterFabricTable::at(std::size_t i) const {
    // In index order, whatever slots the fabrics occupy.
    const MatterFabricInfo* result = nullptr;
    std::uint8_t after = 0;
    for (std::size_t n = 0; n <= i; n++) {
        result = nullptr;
        for (const Slot& s : m_slots) {
            // Free slots carry 0, which is never above after, so they are skipped.
            if (s.info.fabric_index > after &&
                (result == nullptr || s.info.fabric_index < result->fabric_index))
                result = &s.info;
        }
        if (result == nullptr) return nullptr;
        after = result->fabric_index;
    }
    return result;
}

// Finds the fabric a CASE destination id was computed for, by recomputing the id with each
// fabric's operational IPK, root key, fabric id and node id plus the given random. It returns the
// first match, or null on wrong input sizes or no match.
const MatterFabricInfo* MatterFabricTable::find_by_destination_id(
    std::span<const std::uint8_t> destination_id, std::span<const std::uint8_t> initiator_random) const {
    if (destination_id.size() != kMatterDestinationIdLength ||
        initiator_random.size() != kMatterCaseRandomLength)
        return nullptr;
    for (const Slot& s : m_slots) {
        if (s.info.fabric_index == 0) continue;
        std::uint8_t candidate[kMatterDestinationIdLength];
        if (matter_case_destination_id(s.info.ipk_operational_key, initiator_random.data(),
                                       s.info.root_public_key, s.info.fabric_id, s.info.node_id, candidate) &&
            matter_equal_secret(candidate, destination_id.data(), kMatterDestinationIdLength))
            return &s.info;
    }
    return nullptr;
}

// Signs with the fabric's operational key. It returns false for an unknown or zero index, or when
// signing fails.
bool MatterFabricTable::sign(std::uint8_t fabric_index, std::span<const std::uint8_t> message,
                             std::uint8_t signature[kMatterP256SignatureLength]) const {
    const Slot* s = slot(fabric_index);
    return s != nullptr && s->operational_key.sign(message.data(), message.size(), signature);
}
