/*
 * Holds the fail-safe state of commissioning: who armed it, when it was first armed, and the
 * pending key, root certificate and added or updated fabric index. arm starts or extends a
 * one-shot timer on the injected clock. When that timer fires, expire undoes a pending fabric
 * addition or update and notifies the listener. commit keeps those changes and cancels the timer.
 * Both paths end in clear_pending and reset the stored Breadcrumb to 0, which returns the object
 * to its unarmed state.
 */
#include "matter/matter_commissioning.h"

#include <cstring>

#include "matter/matter_data_model_ids.h"

namespace {

const MatterAttributePath kBreadcrumb = {0, MatterIdsGeneralCommissioning::kCluster,
                                         MatterIdsGeneralCommissioning::kAttributeBreadcrumb};

}  // namespace

// The timer's context is this object, so the timer is cancelled here and its callback cannot reach
// a destroyed instance.
MatterCommissioning::~MatterCommissioning() {
    m_timers.cancel_timer(&MatterCommissioning::timer, this);
}

// A PASE arm matches on auth mode alone; a CASE arm must also come from the same fabric index.
bool MatterCommissioning::armed_by(const MatterImSubject& subject) const {
    return m_armed && subject.auth_mode == m_armed_auth &&
           (subject.auth_mode == MatterAuthModePase || subject.fabric_index == m_armed_fabric);
}

bool MatterCommissioning::arm(const MatterImSubject& subject, std::uint16_t seconds) {
    // A fail-safe held by anyone else is refused, and the current deadline is left untouched.
    if (m_armed && !armed_by(subject)) {
        // After AddNOC the commissioner may come back over CASE on the new fabric.
        const bool same_commissioner = subject.auth_mode == MatterAuthModeCase && m_added_fabric != 0 &&
                                       subject.fabric_index == m_added_fabric;
        if (!same_commissioner) return false;
    }
    const std::uint64_t now = m_timers.now_ms();
    // Only the first arm sets the owner and the start of the cumulative window; re-arms by the
    // owner keep both.
    if (!m_armed) {
        m_first_armed_ms = now;
        m_armed_auth = subject.auth_mode;
        m_armed_fabric = subject.fabric_index;
    }
    m_armed = true;
    // Worked example: first armed at 0 ms, then re-armed at 50000 ms for 60 s, gives a deadline of
    // 110000 ms. That deadline is used unless it passes kMatterMaxCumulativeFailSafeS * 1000 ms
    // after the first arming.
    const std::uint64_t limit = m_first_armed_ms + kMatterMaxCumulativeFailSafeS * 1000ull;
    std::uint64_t deadline = now + seconds * 1000ull;
    if (deadline > limit) deadline = limit;
    (void)m_timers.start_timer(static_cast<std::uint32_t>(deadline > now ? deadline - now : 0),
                               &MatterCommissioning::timer, this);
    return true;
}

bool MatterCommissioning::arm_for_pase() {
    // Only the auth mode is set, since armed_by ignores the fabric index for PASE subjects.
    MatterImSubject commissioner;
    commissioner.auth_mode = MatterAuthModePase;
    return arm(commissioner, kMatterFailSafeExpiryS);
}

// Static entry point for the timer; context is the pointer that was passed to start_timer and
// cancel_timer.
void MatterCommissioning::timer(void* context) {
    static_cast<MatterCommissioning*>(context)->expire();
}

void MatterCommissioning::expire() {
    // Once committed or expired, there is nothing to undo, so a late or repeated call does
    // nothing.
    if (!m_armed) return;
    // Cancelled so that a pending timer cannot fire again after a direct call.
    m_timers.cancel_timer(&MatterCommissioning::timer, this);
    // Captured before clear_pending zeroes it, so the listener is still told which fabric was
    // removed.
    const std::uint8_t added = m_added_fabric;
    if (added != 0) {
        // The ACL first: the fabric's removal ends its pending mark, which a restart relies on.
        m_access.remove_fabric(added);
        (void)m_fabrics.remove(added);
    }
    // A pending credential update is rolled back to the fabric's previous state.
    if (m_updated_fabric != 0) (void)m_fabrics.revert_update();
    clear_pending();
    (void)m_store.set_unsigned(kBreadcrumb, 0);
    // The listener hears of the removal first, then the expiry.
    if (m_listener != nullptr) {
        if (added != 0) m_listener->on_fabric_removed(added);
        m_listener->on_fail_safe_expired();
    }
}

void MatterCommissioning::commit() {
    // Read before clear_pending so the completion callback gets the added index; it is 0 when
    // nothing was added.
    const std::uint8_t added = m_added_fabric;
    m_timers.cancel_timer(&MatterCommissioning::timer, this);
    // The timer was cancelled first, so expire cannot run later and roll this addition back.
    if (added != 0) (void)m_fabrics.commit_add();
    if (m_updated_fabric != 0) m_fabrics.commit_update();
    clear_pending();
    (void)m_store.set_unsigned(kBreadcrumb, 0);
    if (m_listener != nullptr) m_listener->on_commissioning_complete(added);
}

// Returns every pending field to the unarmed state. The fabric table is not touched here, so
// callers commit or revert it first.
void MatterCommissioning::clear_pending() {
    m_armed = false;
    m_armed_auth = MatterAuthModeNone;
    m_armed_fabric = 0;
    m_has_key = false;
    m_key_for_update = false;
    // An invalid key pair signs nothing: the old one is gone.
    const std::uint8_t nothing[kMatterP256SerializedKeypairLength] = {};
    (void)m_key.deserialize(nothing);
    // The root bytes are zeroed as well as the length reset, so no earlier certificate stays in
    // the buffer.
    std::memset(m_root, 0, sizeof m_root);
    m_root_length = 0;
    m_added_fabric = 0;
    m_updated_fabric = 0;
}

bool MatterCommissioning::set_pending_root(std::span<const std::uint8_t> rcac) {
    // An empty or oversized root is refused, and the previous pending root stays as it was.
    if (rcac.empty() || rcac.size() > sizeof m_root) return false;
    std::memcpy(m_root, rcac.data(), rcac.size());
    m_root_length = static_cast<std::uint16_t>(rcac.size());
    return true;
}

void MatterCommissioning::set_added_fabric(std::uint8_t fabric_index) {
    // The listener hears of the fabric as soon as it is added, before any commit; an expiry later
    // reports its removal.
    m_added_fabric = fabric_index;
    if (m_listener != nullptr) m_listener->on_fabric_added(fabric_index);
}
