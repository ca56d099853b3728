// The multicast DNS responder's records and protocol, without any network: it owns the
// host's address records and the Matter services (the commissionable one while a window is
// open, an operational one per fabric), takes queries and responses in, and writes the
// packets to send out through a sink. Probing and announcing advance by tick(), which the
// owner calls every kMatterMdnsTickMs while it returns true. One thread owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_dns_message.h"
#include "matter/matter_error.h"

inline constexpr std::uint16_t kMatterMdnsPort = 5353;
// ff02::fb
inline constexpr std::array<std::uint8_t, 16> kMatterMdnsGroup = {0xFF, 0x02, 0, 0, 0, 0, 0, 0,
                                                                  0,    0,    0, 0, 0, 0, 0, 0xFB};
inline constexpr std::uint32_t kMatterMdnsTtl = 120;
// Answers to legacy (non-5353) queriers carry at most this, as they keep no cache rules.
inline constexpr std::uint32_t kMatterMdnsLegacyTtl = 10;
// Kept within IPv6's minimum MTU, so no packet is ever fragmented.
inline constexpr std::size_t kMatterMdnsPacketMax = 1232;
inline constexpr std::uint32_t kMatterMdnsTickMs = 250;
inline constexpr std::size_t kMatterDnssdMaxOperational = 5;
inline constexpr std::size_t kMatterMdnsAddressesMax = 6;
inline constexpr std::uint16_t kMatterDnssdDefaultPort = 5540;

// Session parameters a node advertises; 0 leaves a value out.
struct MatterDnssdMrp {
    std::uint32_t idle_ms;
    std::uint32_t active_ms;
    std::uint16_t active_threshold_ms;
};

struct MatterMdnsCommissionable {
    std::uint16_t long_discriminator;  // 12 bits
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    std::uint32_t device_type;        // 0: none
    const char* device_name;          // nullptr: none; at most 32 bytes
    std::uint8_t commissioning_mode;  // 1 basic, 2 enhanced
    std::uint32_t pairing_hint;       // 0: none
    const char* pairing_instruction;  // nullptr: none; at most 128 bytes
    MatterDnssdMrp mrp;
    std::uint16_t port = kMatterDnssdDefaultPort;
    std::array<std::uint8_t, 8> instance;  // random: the instance name is its 16 hex digits
};

using MatterMdnsAddress = std::array<std::uint8_t, 16>;

struct MatterMdnsDestination {
    bool multicast;  // to ff02::fb port 5353; else to address/port
    MatterMdnsAddress address;
    std::uint16_t port;
};

class MatterMdnsSink {
   public:
    virtual void send(std::span<const std::uint8_t> packet, const MatterMdnsDestination& to) = 0;

   protected:
    ~MatterMdnsSink() = default;
};

struct MatterMdnsStats {
    std::uint32_t queries;
    std::uint32_t answered;
    std::uint32_t suppressed;  // answers left out as the querier knew them
    std::uint32_t malformed;
    std::uint32_t conflicts;
};

// Where a message came from and how it reached us.
struct MatterMdnsSource {
    MatterMdnsAddress address;
    std::uint16_t port;
    bool to_multicast;  // sent to the group, not to one of our addresses
};

class MatterMdnsResponder {
   public:
    // The host name is the id's 16 upper-case hex digits in "local". Probes it again.
    void set_host(std::span<const std::uint8_t, 8> host_id);
    // The host's addresses; returns whether they changed (then they are announced again).
    bool set_addresses(std::span<const MatterMdnsAddress> addresses);

    // Probes, then announces. Called again, it replaces the service (goodbyes for what goes
    // are the caller's: withdraw first when the instance changes).
    MatterError set_commissionable(const MatterMdnsCommissionable& params, MatterMdnsSink& sink);
    void withdraw_commissionable(MatterMdnsSink& sink);
    bool has_commissionable() const;
    MatterError add_operational(std::uint64_t compressed_fabric_id, std::uint64_t node_id,
                                const MatterDnssdMrp& mrp, std::uint16_t port);
    // Returns false when no such service is advertised.
    bool withdraw_operational(std::uint64_t compressed_fabric_id, std::uint64_t node_id,
                              MatterMdnsSink& sink);
    // Goodbyes for everything; the responder is empty afterwards.
    void withdraw_all(MatterMdnsSink& sink);
    // Probes and announces everything again.
    void restart();

    // One message from the network.
    void on_message(std::span<const std::uint8_t> message, const MatterMdnsSource& from,
                    MatterMdnsSink& sink);
    // Advances probing and announcing; returns whether more ticks are needed.
    bool tick(MatterMdnsSink& sink);

    const MatterMdnsStats& stats() const { return m_stats; }
    // "<16 hex>.local" and "<instance>._matterc._udp.local" as text, for logs and tests.
    std::size_t host_name(char* out, std::size_t size) const;
    std::size_t commissionable_instance(char* out, std::size_t size) const;

   private:
    static constexpr std::size_t kSubtypesMax = 5;
    static constexpr std::size_t kSubtypeLabelMax = 20;
    static constexpr std::size_t kInstanceLabelMax = 34;
    static constexpr std::size_t kTxtMax = 320;
    static constexpr std::size_t kOwners =
        2 + kMatterDnssdMaxOperational;  // host, commissionable, operational...
    static constexpr std::uint8_t kProbes = 3;
    static constexpr std::uint8_t kAnnouncements = 2;
    static constexpr std::uint8_t kAnnounceTicks = 1000 / kMatterMdnsTickMs;

    enum Phase : std::uint8_t { PhaseOff, PhaseProbing, PhaseAnnouncing, PhaseLive };
    enum Kind : std::uint8_t { KindHost, KindCommissionable, KindOperational };
    // A record of an owner: these, then one per subtype or (the host) per address.
    enum What : std::uint8_t { WhatPtr, WhatEnumPtr, WhatSrv, WhatTxt, WhatSubtype, WhatAddress = 0 };
    static constexpr std::size_t kWhatMax = 16;

    struct Owner {
        Phase phase;
        std::uint8_t step;
        std::uint8_t wait;
        Kind kind;
        char instance[kInstanceLabelMax];
        char subtypes[kSubtypesMax][kSubtypeLabelMax];
        std::uint8_t subtype_count;
        std::uint16_t port;
        std::uint16_t txt_length;
        std::uint8_t txt[kTxtMax];
        std::uint64_t fabric;  // operational: compressed fabric id
        std::uint64_t node;
        std::array<std::uint8_t, 8> id;  // commissionable instance / host id
    };

    struct RecordRef {
        std::uint8_t owner;
        std::uint8_t what;
    };

    class RecordSet {
       public:
        void set(RecordRef r) { m_bits[index(r) / 8] |= static_cast<std::uint8_t>(1u << index(r) % 8); }
        void clear(RecordRef r) { m_bits[index(r) / 8] &= static_cast<std::uint8_t>(~(1u << index(r) % 8)); }
        bool test(RecordRef r) const { return (m_bits[index(r) / 8] >> index(r) % 8) & 1u; }

       private:
        static std::size_t index(RecordRef r) { return r.owner * kWhatMax + r.what; }
        std::uint8_t m_bits[(kOwners * kWhatMax + 7) / 8] = {};
    };

    Owner& host() { return m_owners[0]; }
    const Owner& host() const { return m_owners[0]; }
    Owner* find_operational(std::uint64_t fabric, std::uint64_t node);
    std::size_t record_count(const Owner& owner) const;
    bool answering(const Owner& owner) const {
        return owner.phase == PhaseAnnouncing || owner.phase == PhaseLive;
    }
    bool first_of_kind(std::size_t index) const;

    bool type_name(Kind kind, MatterDnsName& out) const;
    bool instance_name(const Owner& owner, MatterDnsName& out) const;
    bool subtype_name(const Owner& owner, std::size_t subtype, MatterDnsName& out) const;
    bool host_dns_name(MatterDnsName& out) const;
    bool record_name(RecordRef ref, MatterDnsName& out) const;
    std::uint16_t record_type(RecordRef ref) const;
    bool write_record(MatterDnsWriter& writer, MatterDnsSection section, RecordRef ref, std::uint32_t ttl,
                      bool cache_flush) const;
    bool same_rdata(const MatterDnsReader& reader, const MatterDnsRecord& record, RecordRef ref) const;

    void start_probing(Owner& owner);
    void collect_questions(const MatterDnsQuestion& question, RecordSet& answers) const;
    void add_additionals(RecordRef answer, const RecordSet& answers, const RecordSet& known,
                         RecordSet& additionals) const;
    void check_conflicts(MatterDnsReader& reader, const MatterDnsHeader& header);
    void resolve_conflict(std::size_t index);
    void send_owner_records(std::span<const std::size_t> owners, std::uint32_t ttl, MatterMdnsSink& sink);
    void send_probe(MatterMdnsSink& sink);
    void send_goodbye(std::size_t index, MatterMdnsSink& sink);

    Owner m_owners[kOwners] = {};
    MatterMdnsAddress m_addresses[kMatterMdnsAddressesMax] = {};
    std::size_t m_address_count = 0;
    MatterMdnsStats m_stats = {};
    std::uint8_t m_packet[kMatterMdnsPacketMax] = {};
};
