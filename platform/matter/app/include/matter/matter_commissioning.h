// Commissioning's shared state: the fail-safe (armed by ArmFailSafe, or by the platform when
// PASE succeeds) and what is pending under it: the trusted root, the operational key pair of
// the last CSR, the fabric AddNOC added or UpdateNOC changed. CommissioningComplete commits;
// expiry rolls back (an added fabric and its ACL entries go, an updated one gets its previous
// credentials back, the breadcrumb returns to 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter/matter_access_control.h"
#include "matter/matter_attribute_store.h"
#include "matter/matter_certificate.h"
#include "matter/matter_fabric_table.h"
#include "matter/matter_p256.h"
#include "matter/matter_system.h"

// Chosen as the Matter defaults: a commissioner arms 60 s at a time, 900 s at most in all.
inline constexpr std::uint16_t kMatterFailSafeExpiryS = 60;
inline constexpr std::uint16_t kMatterMaxCumulativeFailSafeS = 900;

class MatterCommissioningListener {
   public:
    virtual void on_fail_safe_expired() = 0;
    virtual void on_commissioning_complete(std::uint8_t fabric_index) = 0;
    // AddNOC added a fabric under the fail-safe: a PASE commissioner now acts for it.
    virtual void on_fabric_added(std::uint8_t fabric_index) = 0;
    virtual void on_fabric_removed(std::uint8_t fabric_index) = 0;

   protected:
    ~MatterCommissioningListener() = default;
};

class MatterCommissioning {
   public:
    MatterCommissioning(MatterFabricTable& fabrics, MatterAccessControl& access, MatterAttributeStore& store,
                        MatterTimerService& timers)
        : m_fabrics(fabrics), m_access(access), m_store(store), m_timers(timers) {}
    ~MatterCommissioning();
    MatterCommissioning(const MatterCommissioning&) = delete;
    MatterCommissioning& operator=(const MatterCommissioning&) = delete;

    void set_listener(MatterCommissioningListener* listener) { m_listener = listener; }

    bool armed() const { return m_armed; }
    // Arms or extends for `seconds` on behalf of `subject`; false when another administrator
    // holds it. The whole fail-safe never outlasts kMatterMaxCumulativeFailSafeS.
    bool arm(const MatterImSubject& subject, std::uint16_t seconds);
    bool armed_by(const MatterImSubject& subject) const;
    // A PASE session was established: its commissioner holds the fail-safe for
    // kMatterFailSafeExpiryS from now, so that its first commands need no ArmFailSafe. False
    // when another administrator holds it.
    bool arm_for_pase();
    // Ends it now as if it had expired.
    void expire();
    // CommissioningComplete: keeps what was added and disarms.
    void commit();

    MatterP256Keypair& pending_key() { return m_key; }
    bool has_pending_key() const { return m_has_key; }
    // Whether the last CSR asked for a key for UpdateNOC (else for AddNOC).
    bool pending_key_for_update() const { return m_key_for_update; }
    void set_pending_key_ready(bool for_update) {
        m_has_key = true;
        m_key_for_update = for_update;
    }
    bool has_pending_root() const { return m_root_length != 0; }
    std::span<const std::uint8_t> pending_root() const { return {m_root, m_root_length}; }
    bool set_pending_root(std::span<const std::uint8_t> rcac);
    std::uint8_t added_fabric() const { return m_added_fabric; }
    void set_added_fabric(std::uint8_t fabric_index);
    // The fabric UpdateNOC changed under this fail-safe (the fabric table keeps what it replaced).
    std::uint8_t updated_fabric() const { return m_updated_fabric; }
    void set_updated_fabric(std::uint8_t fabric_index) { m_updated_fabric = fabric_index; }
    // AddNOC or UpdateNOC already took effect: neither may follow under the same fail-safe.
    bool credentials_changed() const { return m_added_fabric != 0 || m_updated_fabric != 0; }

    MatterFabricTable& fabrics() { return m_fabrics; }
    MatterAccessControl& access() { return m_access; }
    MatterCommissioningListener* listener() const { return m_listener; }

   private:
    static void timer(void* context);
    void clear_pending();

    MatterFabricTable& m_fabrics;
    MatterAccessControl& m_access;
    MatterAttributeStore& m_store;
    MatterTimerService& m_timers;
    MatterCommissioningListener* m_listener = nullptr;
    bool m_armed = false;
    MatterAuthMode m_armed_auth = MatterAuthModeNone;
    std::uint8_t m_armed_fabric = 0;
    std::uint64_t m_first_armed_ms = 0;
    MatterP256Keypair m_key;
    bool m_has_key = false;
    bool m_key_for_update = false;
    std::uint8_t m_root[kMatterCertificateMaxTlvLength] = {};
    std::uint16_t m_root_length = 0;
    std::uint8_t m_added_fabric = 0;
    std::uint8_t m_updated_fabric = 0;
};
