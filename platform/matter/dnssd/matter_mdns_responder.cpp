/*
 * Keeps a small fixed table of record owners (the host's AAAA addresses in slot 0, one
 * commissionable service in slot 1 and operational services in the slots after it) and answers
 * multicast DNS queries for them. Each owner moves from probing through announcing to live, one
 * step per call to tick, which also sends the probe and announcement packets; the setters only
 * change the table and reset that phase. on_message turns a query into a set of RecordRef bits,
 * drops what the querier lists as known, adds the SRV, TXT and address records that go with the
 * answers, and writes one reply into the shared m_packet buffer. A response is checked against our
 * unique names instead, and a clash renames the owner and probes again. Full names are never
 * stored: they are rebuilt from the owner's fields each time a record is written or compared.
 */
#include "matter/matter_mdns_responder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Every answer, announcement and goodbye carries these flags; probes go out with flags 0.
constexpr std::uint16_t kResponseFlags = kMatterDnsFlagResponse | kMatterDnsFlagAuthoritative;
// Byte limits for the DN and PI values; set_commissionable rejects longer strings with
// MatterErrorInvalidArgument before building anything.
constexpr std::size_t kDeviceNameMax = 32;
constexpr std::size_t kPairingInstructionMax = 128;
// Questions and known answers looked at in one query; a sound one has far fewer.
constexpr std::size_t kQuestionsMax = 16;
// Known answers are read only from the answer section, so records in later sections never suppress
// anything.
constexpr std::size_t kKnownAnswersMax = 32;

// Parses dotted text such as "local" into a separate name and appends its labels; false if either
// the parse or the append fails.
bool append_text(MatterDnsName& name, std::string_view dotted) {
    MatterDnsName suffix;
    return MatterDnsName::from_text(dotted, suffix) && name.append(suffix);
}

// Writes value as exactly 16 uppercase hex digits plus a NUL, so out needs 17 bytes:
// 0x0102030405060708 gives "0102030405060708". Every instance label is built with it.
void hex16(std::uint64_t value, char* out) {
    std::snprintf(out, 17, "%016llX", static_cast<unsigned long long>(value));
}

// Reads eight bytes as a big-endian integer, so {01,02,...,08} becomes 0x0102030405060708.
// to_bytes is the inverse, which lets resolve_conflict add one to an id held as bytes.
std::uint64_t from_bytes(std::span<const std::uint8_t, 8> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes) value = value << 8 | b;
    return value;
}

void to_bytes(std::uint64_t value, std::array<std::uint8_t, 8>& out) {
    for (std::size_t i = 0; i < 8; i++) out[7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// TXT data: each "key=value" one length-prefixed string.
class TxtBuilder {
   public:
    // Writes straight into the caller's buffer, so out must outlive the builder.
    explicit TxtBuilder(std::span<std::uint8_t> out) : m_out(out) {}
    // Appends one length byte and then key=value, so add("D", 3840) writes 6 followed by "D=3840".
    // An entry over 255 bytes, or one that would overrun the buffer, is left out and clears ok().
    // Later, smaller entries may still go in, so callers check ok() once at the end.
    void add(const char* key, const char* value) {
        std::size_t length = std::strlen(key) + 1 + std::strlen(value);
        if (length > 255 || m_length + 1 + length > m_out.size()) {
            m_ok = false;
            return;
        }
        m_out[m_length++] = static_cast<std::uint8_t>(length);
        // The bound leaves room for the whole text and its NUL, so snprintf returns length and
        // m_length moves to just past the value.
        m_length += static_cast<std::size_t>(
            std::snprintf(reinterpret_cast<char*>(m_out.data() + m_length), length + 1, "%s=%s", key, value));
    }
    // Numbers go in as decimal text; 24 bytes hold any 64-bit value with its NUL.
    void add(const char* key, std::uint64_t value) {
        char text[24];
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
        add(key, text);
    }
    // Each MRP interval appears only when nonzero, so an all-zero MatterDnssdMrp adds nothing.
    void add_mrp(const MatterDnssdMrp& mrp) {
        if (mrp.idle_ms != 0) add("SII", mrp.idle_ms);
        if (mrp.active_ms != 0) add("SAI", mrp.active_ms);
        if (mrp.active_threshold_ms != 0) add("SAT", mrp.active_threshold_ms);
    }
    bool ok() const { return m_ok; }
    std::uint16_t length() const { return static_cast<std::uint16_t>(m_length); }

   private:
    std::span<std::uint8_t> m_out;
    std::size_t m_length = 0;
    bool m_ok = true;
};

}  // namespace

// The host slot keeps the 8-byte id for conflict renaming and shows it as 16 hex digits, which
// with ".local" form the host name. A second call replaces the id and restarts probing.
void MatterMdnsResponder::set_host(std::span<const std::uint8_t, 8> host_id) {
    Owner& h = host();
    h.kind = KindHost;
    std::copy(host_id.begin(), host_id.end(), h.id.begin());
    hex16(from_bytes(host_id), h.instance);
    start_probing(h);
}

// Keeps at most kMatterMdnsAddressesMax addresses and drops the rest. Returns false and changes
// nothing when the kept list equals the current one in count, order and bytes.
bool MatterMdnsResponder::set_addresses(std::span<const MatterMdnsAddress> addresses) {
    std::size_t count = std::min(addresses.size(), kMatterMdnsAddressesMax);
    if (count == m_address_count && std::equal(addresses.begin(), addresses.begin() + count, m_addresses))
        return false;
    std::copy(addresses.begin(), addresses.begin() + count, m_addresses);
    m_address_count = count;
    // Announced again with the cache-flush bit, so queriers drop the addresses that went.
    Owner& h = host();
    // A host still probing or off keeps its phase: probing goes on to announce whatever list is
    // current then, and an off host sends nothing. Zeroing step and wait restarts the full series
    // of announcements on the next tick.
    if (h.phase == PhaseLive || h.phase == PhaseAnnouncing) {
        h.phase = PhaseAnnouncing;
        h.step = 0;
        h.wait = 0;
    }
    return true;
}

// Puts an owner back at its first probe, which the next tick sends. Used for new names, for
// renames after a conflict and by restart.
void MatterMdnsResponder::start_probing(Owner& owner) {
    owner.phase = PhaseProbing;
    owner.step = 0;
    owner.wait = 0;
}

void MatterMdnsResponder::restart() {
    for (Owner& owner : m_owners)
        if (owner.phase != PhaseOff) start_probing(owner);
}

// The checks at the top reject, before anything changes, a discriminator that needs more than 12
// bits, a zero commissioning mode and over-long strings. The service is then built in a scratch
// Owner and copied into slot 1 only after its TXT data fits.
MatterError MatterMdnsResponder::set_commissionable(const MatterMdnsCommissionable& params,
                                                    MatterMdnsSink& sink) {
    if (params.long_discriminator > 0xFFF || params.commissioning_mode == 0 ||
        (params.device_name != nullptr && std::strlen(params.device_name) > kDeviceNameMax) ||
        (params.pairing_instruction != nullptr &&
         std::strlen(params.pairing_instruction) > kPairingInstructionMax))
        return MatterErrorInvalidArgument;
    Owner& owner = m_owners[1];
    // A different instance id is a different name, so the old one says goodbye and its slot is
    // cleared first.
    if (owner.phase != PhaseOff && owner.id != params.instance) withdraw_commissionable(sink);
    Owner next = {};
    next.kind = KindCommissionable;
    next.id = params.instance;
    next.port = params.port;
    hex16(from_bytes(params.instance), next.instance);
    // Each call fills the next subtype label, cut to kSubtypeLabelMax by snprintf; a format
    // without %u, such as "_CM", ignores value.
    auto subtype = [&](const char* format, unsigned value) {
        std::snprintf(next.subtypes[next.subtype_count++], kSubtypeLabelMax, format, value);
    };
    subtype("_L%u", params.long_discriminator);
    // _S is the top four of the 12 discriminator bits: 3840 >> 8 gives _S15.
    subtype("_S%u", params.long_discriminator >> 8);
    subtype("_V%u", params.vendor_id);
    if (params.device_type != 0) subtype("_T%u", static_cast<unsigned>(params.device_type));
    subtype("_CM", 0);
    TxtBuilder txt(next.txt);
    txt.add("D", params.long_discriminator);
    char vp[16];
    // VP is vendor and product in decimal joined by '+': 0xFFF1 and 0x8001 give "65521+32769".
    std::snprintf(vp, sizeof vp, "%u+%u", params.vendor_id, params.product_id);
    txt.add("VP", vp);
    txt.add("CM", params.commissioning_mode);
    if (params.device_type != 0) txt.add("DT", params.device_type);
    if (params.device_name != nullptr) txt.add("DN", params.device_name);
    txt.add_mrp(params.mrp);
    if (params.pairing_hint != 0) txt.add("PH", params.pairing_hint);
    if (params.pairing_instruction != nullptr) txt.add("PI", params.pairing_instruction);
    // Any entry TxtBuilder had to drop fails the whole call.
    if (!txt.ok()) return MatterErrorInvalidArgument;
    next.txt_length = txt.length();
    // The same instance with new data is announced again; a new one is probed first.
    bool same = owner.phase != PhaseOff;
    // next starts with step and wait at zero, so copying the old phase keeps an owner that is
    // still probing in probing, restarted at its first probe. A live or announcing owner is set
    // below for a fresh round of announcements.
    next.phase = same ? owner.phase : PhaseOff;
    owner = next;
    if (same && owner.phase != PhaseProbing) {
        owner.phase = PhaseAnnouncing;
        owner.step = 0;
        owner.wait = 0;
    } else if (!same) {
        start_probing(owner);
    }
    return MatterErrorOk;
}

// True from set_commissionable until the withdrawal, including while the name is still being
// probed.
bool MatterMdnsResponder::has_commissionable() const {
    return m_owners[1].phase != PhaseOff;
}

// The goodbye goes first, while the slot still holds the records to name, and then the slot is
// emptied; with nothing set this does nothing.
void MatterMdnsResponder::withdraw_commissionable(MatterMdnsSink& sink) {
    if (m_owners[1].phase == PhaseOff) return;
    send_goodbye(1, sink);
    m_owners[1] = {};
}

// Searches only slots 2 and up that are in use; returns nullptr when no service has that fabric
// and node.
MatterMdnsResponder::Owner* MatterMdnsResponder::find_operational(std::uint64_t fabric, std::uint64_t node) {
    for (std::size_t i = 2; i < kOwners; i++)
        if (m_owners[i].phase != PhaseOff && m_owners[i].fabric == fabric && m_owners[i].node == node)
            return &m_owners[i];
    return nullptr;
}

// An existing service for the same fabric and node is updated in place. Otherwise the first free
// slot from 2 up is taken; with none free, nothing changes and MatterErrorNoMemory is returned.
MatterError MatterMdnsResponder::add_operational(std::uint64_t compressed_fabric_id, std::uint64_t node_id,
                                                 const MatterDnssdMrp& mrp, std::uint16_t port) {
    Owner* owner = find_operational(compressed_fabric_id, node_id);
    if (owner == nullptr) {
        for (std::size_t i = 2; i < kOwners && owner == nullptr; i++)
            if (m_owners[i].phase == PhaseOff) owner = &m_owners[i];
        if (owner == nullptr) return MatterErrorNoMemory;
    }
    Owner next = {};
    next.kind = KindOperational;
    next.fabric = compressed_fabric_id;
    next.node = node_id;
    next.port = port;
    // The instance label is fabric hex, '-', node hex, 33 characters in all: hex16's NUL after the
    // fabric is overwritten by '-', and the node's hex16 supplies the final NUL.
    hex16(compressed_fabric_id, next.instance);
    next.instance[16] = '-';
    hex16(node_id, next.instance + 17);
    // The single subtype is "_I" plus the fabric in hex, shared by every node of that fabric.
    next.subtypes[0][0] = '_';
    next.subtypes[0][1] = 'I';
    hex16(compressed_fabric_id, next.subtypes[0] + 2);
    next.subtype_count = 1;
    TxtBuilder txt(next.txt);
    // Operational TXT holds only the MRP intervals; with all three zero it is empty.
    txt.add_mrp(mrp);
    next.txt_length = txt.length();
    bool known = owner->phase != PhaseOff;
    // The same service again changes nothing on the air.
    if (known && owner->port == next.port && owner->txt_length == next.txt_length &&
        std::equal(next.txt, next.txt + next.txt_length, owner->txt))
        return MatterErrorOk;
    // The old phase is saved before *owner is overwritten. An owner that was announcing or live
    // announces its new port or TXT from the first announcement again; one still probing, or a new
    // one, starts probing afresh.
    Phase phase = owner->phase;
    *owner = next;
    if (known && phase != PhaseProbing) {
        owner->phase = PhaseAnnouncing;
    } else {
        start_probing(*owner);
    }
    return MatterErrorOk;
}

// Returns false when no such service exists. Otherwise it sends the goodbye, if the service was
// ever announced, and frees the slot.
bool MatterMdnsResponder::withdraw_operational(std::uint64_t compressed_fabric_id, std::uint64_t node_id,
                                               MatterMdnsSink& sink) {
    Owner* owner = find_operational(compressed_fabric_id, node_id);
    if (owner == nullptr) return false;
    send_goodbye(static_cast<std::size_t>(owner - m_owners), sink);
    *owner = {};
    return true;
}

void MatterMdnsResponder::withdraw_all(MatterMdnsSink& sink) {
    // Walking down from the last slot clears each owner right after its goodbye. The
    // lowest-numbered service of a kind then finds no other of its kind left and also withdraws
    // its type from the _services list. The host's addresses go last.
    for (std::size_t i = kOwners; i-- > 0;) {
        if (m_owners[i].phase != PhaseOff) send_goodbye(i, sink);
        m_owners[i] = {};
    }
}

std::size_t MatterMdnsResponder::record_count(const Owner& owner) const {
    // The host has one AAAA record per address. A service has the fixed records numbered below
    // WhatSubtype, then one PTR per subtype label.
    return owner.kind == KindHost ? m_address_count : WhatSubtype + owner.subtype_count;
}

// True when no lower slot from 1 up holds an answering owner of the same kind. Only this first
// owner gives the _services._dns-sd PTR, so two operational services list _matter._tcp once.
bool MatterMdnsResponder::first_of_kind(std::size_t index) const {
    for (std::size_t i = 1; i < index; i++)
        if (m_owners[i].kind == m_owners[index].kind && answering(m_owners[i])) return false;
    return true;
}

bool MatterMdnsResponder::type_name(Kind kind, MatterDnsName& out) const {
    // Commissionable services live under _matterc._udp; every other kind gets _matter._tcp, the
    // type operational owners use.
    return MatterDnsName::from_text(kind == KindCommissionable ? "_matterc._udp.local" : "_matter._tcp.local",
                                    out);
}

bool MatterMdnsResponder::instance_name(const Owner& owner, MatterDnsName& out) const {
    MatterDnsName type;
    out = {};
    return type_name(owner.kind, type) && out.append_label(owner.instance) && out.append(type);
}

// Builds, for example, "_L3840._sub._matterc._udp.local" from the subtype label, "_sub" and the
// service type.
bool MatterMdnsResponder::subtype_name(const Owner& owner, std::size_t subtype, MatterDnsName& out) const {
    MatterDnsName type;
    out = {};
    return type_name(owner.kind, type) && out.append_label(owner.subtypes[subtype]) &&
           out.append_label("_sub") && out.append(type);
}

bool MatterMdnsResponder::host_dns_name(MatterDnsName& out) const {
    out = {};
    return out.append_label(host().instance) && append_text(out, "local");
}

bool MatterMdnsResponder::record_name(RecordRef ref, MatterDnsName& out) const {
    const Owner& owner = m_owners[ref.owner];
    // Every host record carries the host name; for services the name depends on which fixed record
    // or subtype ref.what picks.
    if (owner.kind == KindHost) return host_dns_name(out);
    switch (ref.what) {
        case WhatPtr:
            return type_name(owner.kind, out);
        case WhatEnumPtr:
            return MatterDnsName::from_text("_services._dns-sd._udp.local", out);
        case WhatSrv:
        case WhatTxt:
            return instance_name(owner, out);
        default:
            return subtype_name(owner, ref.what - WhatSubtype, out);
    }
}

// Everything a service has besides SRV and TXT is a PTR, including the list-of-types record and
// every subtype.
std::uint16_t MatterMdnsResponder::record_type(RecordRef ref) const {
    if (m_owners[ref.owner].kind == KindHost) return kMatterDnsTypeAaaa;
    if (ref.what == WhatSrv) return kMatterDnsTypeSrv;
    if (ref.what == WhatTxt) return kMatterDnsTypeTxt;
    return kMatterDnsTypePtr;
}

// Returns false when a name cannot be built or the writer has no room; callers use that to stop a
// packet or to skip the record.
bool MatterMdnsResponder::write_record(MatterDnsWriter& writer, MatterDnsSection section, RecordRef ref,
                                       std::uint32_t ttl, bool cache_flush) const {
    const Owner& owner = m_owners[ref.owner];
    MatterDnsName name;
    MatterDnsName target;
    if (!record_name(ref, name)) return false;
    // Shared records (the pointers) never carry the cache-flush bit.
    const std::uint16_t unique = kMatterDnsClassIn | (cache_flush ? kMatterDnsClassTopBit : 0);
    // For the host, ref.what is an index into m_addresses.
    if (owner.kind == KindHost) return writer.aaaa(section, name, unique, ttl, m_addresses[ref.what]);
    switch (ref.what) {
        case WhatSrv:
            return host_dns_name(target) && writer.srv(section, name, unique, ttl, owner.port, target);
        case WhatTxt:
            return writer.txt(section, name, unique, ttl, {owner.txt, owner.txt_length});
        case WhatEnumPtr:
            // The list-of-types PTR points at the service type; the type PTR and the subtype PTRs
            // point at the instance.
            return type_name(owner.kind, target) && writer.ptr(section, name, kMatterDnsClassIn, ttl, target);
        default:
            return instance_name(owner, target) && writer.ptr(section, name, kMatterDnsClassIn, ttl, target);
    }
}

// Compares a received record's rdata with what write_record would send for ref, so a matching
// record from another sender counts as ours. Target names are read through the reader, so
// compressed names compare correctly.
bool MatterMdnsResponder::same_rdata(const MatterDnsReader& reader, const MatterDnsRecord& record,
                                     RecordRef ref) const {
    const Owner& owner = m_owners[ref.owner];
    std::span<const std::uint8_t> rdata = reader.rdata(record);
    if (owner.kind == KindHost)
        return rdata.size() == 16 && std::equal(rdata.begin(), rdata.end(), m_addresses[ref.what].begin());
    MatterDnsName ours;
    MatterDnsName theirs;
    switch (ref.what) {
        case WhatTxt:
            return rdata.size() == owner.txt_length && std::equal(rdata.begin(), rdata.end(), owner.txt);
        case WhatSrv:
            // SRV rdata is priority, weight and port (two bytes each), then the target. Only the
            // port and the target are compared, so a different priority or weight still matches.
            return rdata.size() > 6 && (rdata[4] << 8 | rdata[5]) == owner.port && host_dns_name(ours) &&
                   reader.name_at(record.rdata_offset + 6, theirs) && ours == theirs;
        case WhatEnumPtr:
            return type_name(owner.kind, ours) && reader.name_at(record.rdata_offset, theirs) &&
                   ours == theirs;
        default:
            return instance_name(owner, ours) && reader.name_at(record.rdata_offset, theirs) &&
                   ours == theirs;
    }
}

// Marks every record whose name and type match the question; type ANY matches all types, and a
// class other than IN or ANY gets nothing.
void MatterMdnsResponder::collect_questions(const MatterDnsQuestion& question, RecordSet& answers) const {
    if (question.klass != kMatterDnsClassIn && question.klass != kMatterDnsClassAny) return;
    MatterDnsName name;
    for (std::size_t i = 0; i < kOwners; i++) {
        const Owner& owner = m_owners[i];
        if (!answering(owner)) continue;
        for (std::size_t what = 0; what < record_count(owner); what++) {
            RecordRef ref{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(what)};
            // Only one owner per kind supplies the list-of-types PTR, so a reply never holds
            // duplicates.
            if (owner.kind != KindHost && what == WhatEnumPtr && !first_of_kind(i)) continue;
            std::uint16_t type = record_type(ref);
            if (question.type != type && question.type != kMatterDnsTypeAny) continue;
            if (record_name(ref, name) && name == question.name) answers.set(ref);
        }
    }
}

// Chooses what a querier needs next: a PTR brings its instance's SRV and TXT, and a PTR or SRV
// brings the host addresses. AAAA, TXT and list-of-types answers bring nothing, and records
// already answered or known are not repeated.
void MatterMdnsResponder::add_additionals(RecordRef answer, const RecordSet& answers, const RecordSet& known,
                                          RecordSet& additionals) const {
    const Owner& owner = m_owners[answer.owner];
    if (owner.kind == KindHost || answer.what == WhatEnumPtr || answer.what == WhatTxt) return;
    auto add = [&](RecordRef ref) {
        if (!answers.test(ref) && !known.test(ref)) additionals.set(ref);
    };
    if (answer.what != WhatSrv) {
        add({answer.owner, WhatSrv});
        add({answer.owner, WhatTxt});
    }
    if (answering(host()))
        for (std::size_t a = 0; a < m_address_count; a++) add({0, static_cast<std::uint8_t>(a)});
}

// Handles one received datagram. A message with a nonzero opcode is ignored. A header or question
// that cannot be read counts as malformed and gets no reply.
void MatterMdnsResponder::on_message(std::span<const std::uint8_t> message, const MatterMdnsSource& from,
                                     MatterMdnsSink& sink) {
    MatterDnsReader reader(message);
    MatterDnsHeader header;
    if (!reader.header(header)) {
        m_stats.malformed++;
        return;
    }
    if ((header.flags & kMatterDnsOpcodeMask) != 0) return;
    if ((header.flags & kMatterDnsFlagResponse) != 0) {
        check_conflicts(reader, header);
        return;
    }
    m_stats.queries++;
    // A query from any port other than the mDNS port comes from a plain DNS resolver and is
    // handled as legacy.
    const bool legacy = from.port != kMatterMdnsPort;
    // A reply goes unicast only if every question set the QU bit; a query with no questions leaves
    // this true.
    bool all_unicast = true;
    RecordSet answer_set;
    MatterDnsQuestion question;
    std::size_t questions = std::min<std::size_t>(header.questions, kQuestionsMax);
    // Every question is read so the reader reaches the answer section, but only the first
    // kQuestionsMax are matched. A bad question even past that limit drops the whole message.
    for (std::size_t q = 0; q < header.questions; q++) {
        if (!reader.question(question)) {
            m_stats.malformed++;
            return;
        }
        if (q >= questions) continue;
        all_unicast = all_unicast && question.unicast_response;
        collect_questions(question, answer_set);
    }
    // Known answers: what the querier already holds with at least half our lifetime left.
    RecordSet known;
    MatterDnsRecord record;
    // A record that cannot be read ends the known-answer list without counting as malformed. Only
    // records about to be answered can be marked known.
    for (std::size_t k = 0; k < std::min<std::size_t>(header.answers, kKnownAnswersMax); k++) {
        if (!reader.record(record)) break;
        if (record.ttl < kMatterMdnsTtl / 2) continue;
        for (std::size_t i = 0; i < kOwners; i++) {
            if (!answering(m_owners[i])) continue;
            for (std::size_t what = 0; what < record_count(m_owners[i]); what++) {
                RecordRef ref{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(what)};
                MatterDnsName name;
                if (answer_set.test(ref) && record.type == record_type(ref) && record_name(ref, name) &&
                    name == record.name && same_rdata(reader, record, ref))
                    known.set(ref);
            }
        }
    }

    // Known answers are removed before additionals are chosen, and each counts as suppressed.
    RecordSet additionals;
    bool any = false;
    for (std::size_t i = 0; i < kOwners; i++) {
        for (std::size_t what = 0; what < kWhatMax; what++) {
            RecordRef ref{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(what)};
            if (!answer_set.test(ref)) continue;
            if (known.test(ref)) {
                answer_set.clear(ref);
                m_stats.suppressed++;
                continue;
            }
            any = true;
        }
    }
    // Nothing was left to answer after suppression, so no packet is sent.
    if (!any) return;
    for (std::size_t i = 0; i < kOwners; i++)
        for (std::size_t what = 0; what < kWhatMax; what++) {
            RecordRef ref{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(what)};
            if (answer_set.test(ref)) add_additionals(ref, answer_set, known, additionals);
        }

    // A legacy querier gets its id and questions back, short lifetimes and no cache flush.
    const std::uint32_t ttl = legacy ? kMatterMdnsLegacyTtl : kMatterMdnsTtl;
    // A legacy reply echoes the query id; multicast-style replies use id 0.
    MatterDnsWriter writer(m_packet, legacy ? header.id : 0, kResponseFlags);
    if (legacy) {
        // The first reader has moved past the questions, so a second one parses them again to copy
        // the first kQuestionsMax into the reply. Its header result goes unchecked because the
        // first pass already read the same bytes.
        MatterDnsReader again(message);
        MatterDnsHeader skip;
        again.header(skip);
        for (std::size_t q = 0; q < questions && again.question(question); q++)
            writer.question(MatterDnsSectionQuestion, question.name, question.type,
                            static_cast<std::uint16_t>(question.klass));
    }
    // Answers are written before additionals, each in slot order and then record order. A record
    // that does not fit is left out and the ones after it are still tried.
    for (std::size_t pass = 0; pass < 2; pass++) {
        const RecordSet& set = pass == 0 ? answer_set : additionals;
        for (std::size_t i = 0; i < kOwners; i++)
            for (std::size_t what = 0; what < kWhatMax; what++) {
                RecordRef ref{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(what)};
                if (set.test(ref))
                    write_record(writer, pass == 0 ? MatterDnsSectionAnswer : MatterDnsSectionAdditional, ref,
                                 ttl, !legacy && record_type(ref) != kMatterDnsTypePtr);
            }
    }
    // Not one answer fit, so nothing is sent.
    if (writer.count(MatterDnsSectionAnswer) == 0) return;
    MatterMdnsDestination to{};
    // Multicast only for a non-legacy query that reached the group and had at least one question
    // without QU; otherwise the reply goes straight back to the sender's address and port.
    to.multicast = !legacy && !all_unicast && from.to_multicast;
    to.address = from.address;
    to.port = from.port;
    sink.send({m_packet, writer.finish()}, to);
    m_stats.answered++;
}

// Looks in a received response for records that claim our unique names with other data. Questions
// are skipped first; then the answer, authority and additional sections are read as one list until
// a record fails to parse. Owners still probing are checked too, so a clash found while probing
// renames the owner before the name is claimed.
void MatterMdnsResponder::check_conflicts(MatterDnsReader& reader, const MatterDnsHeader& header) {
    MatterDnsQuestion question;
    for (std::size_t q = 0; q < header.questions; q++)
        if (!reader.question(question)) return;
    MatterDnsRecord record;
    std::size_t records = static_cast<std::size_t>(header.answers) + header.authorities + header.additionals;
    for (std::size_t r = 0; r < records && reader.record(record); r++) {
        for (std::size_t i = 0; i < kOwners; i++) {
            const Owner& owner = m_owners[i];
            if (owner.phase == PhaseOff) continue;
            // Only unique names can conflict: the host's and each instance's.
            MatterDnsName ours;
            bool named = owner.kind == KindHost ? host_dns_name(ours) : instance_name(owner, ours);
            if (!named || !(ours == record.name)) continue;
            bool same = false;
            if (owner.kind == KindHost) {
                // The host name clashes only through an AAAA record, and one equal to any of our
                // addresses is no clash.
                if (record.type != kMatterDnsTypeAaaa) continue;
                for (std::size_t a = 0; a < m_address_count && !same; a++)
                    same = same_rdata(reader, record,
                                      {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(a)});
            } else {
                if (record.type != kMatterDnsTypeSrv && record.type != kMatterDnsTypeTxt) continue;
                same = same_rdata(
                    reader, record,
                    {static_cast<std::uint8_t>(i),
                     static_cast<std::uint8_t>(record.type == kMatterDnsTypeSrv ? WhatSrv : WhatTxt)});
            }
            // A record under our name with our data, such as our own probe echoed back, is no
            // clash.
            if (!same) resolve_conflict(i);
        }
    }
}

// Counts every clash, even one that changes nothing. The host's or the commissionable service's id
// goes up by one as a 64-bit big-endian number, so A1..A8 becomes A1..A9, and the new name is
// probed from the start.
void MatterMdnsResponder::resolve_conflict(std::size_t index) {
    m_stats.conflicts++;
    Owner& owner = m_owners[index];
    // An operational name is fixed by the fabric: another node with it is that fabric's
    // problem, not one a new name would mend.
    if (owner.kind == KindOperational) return;
    // 0xFFFFFFFFFFFFFFFF wraps to 0.
    std::uint64_t next = from_bytes(owner.id) + 1;
    to_bytes(next, owner.id);
    hex16(next, owner.instance);
    start_probing(owner);
    // Every service names the host in its SRV record.
    if (owner.kind == KindHost)
        for (std::size_t i = 1; i < kOwners; i++)
            if (answering(m_owners[i])) {
                m_owners[i].phase = PhaseAnnouncing;
                m_owners[i].step = 0;
                m_owners[i].wait = 0;
            }
}

void MatterMdnsResponder::send_probe(MatterMdnsSink& sink) {
    // One question per name being probed (unicast answers wanted on the first), and the
    // records we mean to claim it with in the authority section.
    MatterDnsWriter writer(m_packet, 0, 0);
    MatterDnsName name;
    for (const Owner& owner : m_owners) {
        if (owner.phase != PhaseProbing || owner.step >= kProbes) continue;
        if (!(owner.kind == KindHost ? host_dns_name(name) : instance_name(owner, name))) continue;
        writer.question(MatterDnsSectionQuestion, name, kMatterDnsTypeAny,
                        kMatterDnsClassIn | (owner.step == 0 ? kMatterDnsClassTopBit : 0));
    }
    // Authority records are written in a second pass because every question must come before them
    // in the packet. A record that does not fit is dropped, while the questions still go out.
    for (std::size_t i = 0; i < kOwners; i++) {
        const Owner& owner = m_owners[i];
        if (owner.phase != PhaseProbing || owner.step >= kProbes) continue;
        if (owner.kind == KindHost) {
            for (std::size_t a = 0; a < m_address_count; a++)
                write_record(writer, MatterDnsSectionAuthority, {0, static_cast<std::uint8_t>(a)},
                             kMatterMdnsTtl, false);
        } else {
            write_record(writer, MatterDnsSectionAuthority, {static_cast<std::uint8_t>(i), WhatSrv},
                         kMatterMdnsTtl, false);
            write_record(writer, MatterDnsSectionAuthority, {static_cast<std::uint8_t>(i), WhatTxt},
                         kMatterMdnsTtl, false);
        }
    }
    // No probing owner's name could be written, so there is nothing to send.
    if (writer.count(MatterDnsSectionQuestion) == 0) return;
    MatterMdnsDestination to{};
    to.multicast = true;
    sink.send({m_packet, writer.finish()}, to);
}

// Sends every record of the listed owners as answers with the given ttl, where ttl 0 means
// goodbye. owner_at and what_at persist across packets, so when one packet fills, the next
// restarts at the record that did not fit.
void MatterMdnsResponder::send_owner_records(std::span<const std::size_t> owners, std::uint32_t ttl,
                                             MatterMdnsSink& sink) {
    // As many packets as the records need; a record never splits.
    std::size_t owner_at = 0;
    std::size_t what_at = 0;
    while (owner_at < owners.size()) {
        MatterDnsWriter writer(m_packet, 0, kResponseFlags);
        bool progress = false;
        while (owner_at < owners.size()) {
            std::size_t i = owners[owner_at];
            const Owner& owner = m_owners[i];
            if (what_at >= record_count(owner)) {
                owner_at++;
                what_at = 0;
                continue;
            }
            RecordRef ref{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(what_at)};
            // The list of service types names a type only while one service of it is left.
            bool skip = owner.kind != KindHost && what_at == WhatEnumPtr && ttl == 0
                            ? [&] {
                                  for (std::size_t j = 1; j < kOwners; j++)
                                      if (j != i && m_owners[j].kind == owner.kind && m_owners[j].phase != PhaseOff)
                                          return true;
                                  return false;
                              }()
                            : owner.kind != KindHost && what_at == WhatEnumPtr && ttl != 0 && !first_of_kind(i);
            if (!skip) {
                // A failed write means this packet is full: it is sent, and the same record is
                // tried again in a fresh one.
                if (!write_record(writer, MatterDnsSectionAnswer, ref, ttl,
                                  record_type(ref) != kMatterDnsTypePtr))
                    break;
                progress = true;
            }
            what_at++;
        }
        if (!progress) {
            // A single record larger than a packet: left out rather than looping.
            what_at++;
            continue;
        }
        MatterMdnsDestination to{};
        to.multicast = true;
        sink.send({m_packet, writer.finish()}, to);
    }
}

void MatterMdnsResponder::send_goodbye(std::size_t index, MatterMdnsSink& sink) {
    // Records never announced were never cached: nothing to take back.
    if (!answering(m_owners[index])) return;
    const std::size_t owners[] = {index};
    send_owner_records(owners, 0, sink);
}

// Moves every owner one step and sends what that step needs. Returns true while any owner is still
// probing or announcing, and false once all are live or off. All probing owners share one probe
// packet per tick.
bool MatterMdnsResponder::tick(MatterMdnsSink& sink) {
    bool probe = false;
    for (Owner& owner : m_owners)
        if (owner.phase == PhaseProbing && owner.step < kProbes) probe = true;
    if (probe) send_probe(sink);
    std::size_t due[kOwners];
    std::size_t due_count = 0;
    bool more = false;
    for (std::size_t i = 0; i < kOwners; i++) {
        Owner& owner = m_owners[i];
        switch (owner.phase) {
            case PhaseProbing:
                // The tick after the last probe passes without a conflict: the name is ours.
                if (owner.step < kProbes) {
                    owner.step++;
                } else {
                    owner.phase = PhaseAnnouncing;
                    owner.step = 0;
                    owner.wait = 0;
                }
                more = true;
                if (owner.phase != PhaseAnnouncing) break;
                [[fallthrough]];
            case PhaseAnnouncing:
                if (owner.wait > 0) {
                    owner.wait--;
                } else {
                    // The owner is due: it sends this announcement and then waits kAnnounceTicks -
                    // 1 quiet ticks before the next. After kAnnouncements it is live.
                    due[due_count++] = i;
                    owner.step++;
                    owner.wait = kAnnounceTicks - 1;
                    if (owner.step >= kAnnouncements) owner.phase = PhaseLive;
                }
                more = more || owner.phase == PhaseAnnouncing;
                break;
            default:
                break;
        }
    }
    // Services announce with the host's addresses, so a querier can reach them at once.
    if (due_count > 0 && due_count < kOwners && due[0] != 0 && answering(host())) {
        // due holds slots in rising order, so the host can only be in it as due[0]. It is put at
        // the front so its addresses come before the services in the first packet; due_count <
        // kOwners keeps the shift inside the array.
        std::copy_backward(due, due + due_count, due + due_count + 1);
        due[0] = 0;
        due_count++;
    }
    if (due_count > 0) send_owner_records({due, due_count}, kMatterMdnsTtl, sink);
    return more;
}

// Writes "<host hex>.local" and returns snprintf's count, which is the full length even when out
// was too small, or 0 on an encoding failure.
std::size_t MatterMdnsResponder::host_name(char* out, std::size_t size) const {
    int n = std::snprintf(out, size, "%s.local", host().instance);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// Does the same for the commissionable instance name, read from slot 1 whether or not a service is
// set.
std::size_t MatterMdnsResponder::commissionable_instance(char* out, std::size_t size) const {
    int n = std::snprintf(out, size, "%s._matterc._udp.local", m_owners[1].instance);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}
