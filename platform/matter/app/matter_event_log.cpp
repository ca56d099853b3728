/*
 * Keeps emitted events in a fixed-capacity ring with ever-growing numbers. It persists a reserve
 * ceiling under one storage key, so numbers handed out after a restart start above any handed out
 * before. init must run first: it resumes from the stored ceiling and stores a new one. emit
 * refreshes the reserve when it runs out, overwrites the oldest slot once full, and notifies the
 * listener. next scans the ring from oldest to newest.
 */
#include "matter/matter_event_log.h"

#include <cstring>

namespace {

// Storage key of the 8-byte little-endian reserve ceiling.
constexpr char kNumberKey[] = "ev/n";

}  // namespace

MatterError MatterEventLog::init(MatterPersistentStorage* storage, MatterTimerService& clock) {
    m_storage = storage;
    m_clock = &clock;
    m_count = m_oldest = 0;
    m_next_number = 1;
    m_reserved_until = 0;
    if (storage == nullptr) {
        // Without storage the ceiling is the maximum value, so emit never calls reserve_numbers,
        // which writes through m_storage.
        m_reserved_until = UINT64_MAX;
        return MatterErrorOk;
    }
    std::uint8_t bytes[8] = {};
    std::size_t size = 0;
    const MatterError error = storage->read(kNumberKey, bytes, size);
    if (error == MatterErrorOk && size == sizeof bytes) {
        // Everything below the stored reserve may have been handed out before the restart.
        for (std::size_t i = sizeof bytes; i-- > 0;) m_next_number = m_next_number << 8 | bytes[i];
        // A stored zero restarts numbering at 1, because 0 is never handed out.
        if (m_next_number == 0) m_next_number = 1;
    } else if (error != MatterErrorPersistedStorageValueNotFound && error != MatterErrorOk) {
        return error;
    }
    return reserve_numbers();
}

MatterError MatterEventLog::reserve_numbers() {
    // Every number below m_reserved_until is below the stored ceiling, so resuming at the ceiling
    // after a restart skips at most one epoch.
    const std::uint64_t until = m_next_number + kMatterEventNumberEpoch;
    std::uint8_t bytes[8];
    for (std::size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<std::uint8_t>(until >> (8 * i));
    const MatterError error = m_storage->write(kNumberKey, bytes);
    // The ceiling in memory rises only after the write succeeds. A failed write therefore leaves
    // emit refusing to hand out numbers.
    if (error == MatterErrorOk) m_reserved_until = until;
    return error;
}

MatterError MatterEventLog::emit(std::uint16_t endpoint, std::uint32_t cluster, std::uint32_t event,
                                 MatterEventPriority priority, std::uint8_t fabric_index,
                                 std::span<const std::uint8_t> fields, std::uint64_t* number) {
    if (m_clock == nullptr) return MatterErrorIncorrectState;
    if (fields.size() > kMatterEventDataMaxLength) return MatterErrorBufferTooSmall;
    // Reserves lazily: only when the next number reaches the stored ceiling.
    if (m_next_number >= m_reserved_until) {
        const MatterError error = reserve_numbers();
        if (error != MatterErrorOk) return error;
    }
    // Full: the oldest event makes room.
    MatterEventRecord& r = m_records[(m_oldest + m_count) % kMatterEventLogCapacity];
    if (m_count == kMatterEventLogCapacity) {
        m_oldest = (m_oldest + 1) % kMatterEventLogCapacity;
    } else {
        m_count++;
    }
    // The slot is zeroed first so no bytes of an overwritten record remain past the new length.
    r = {};
    r.number = m_next_number++;
    r.system_ms = m_clock->now_ms();
    r.endpoint = endpoint;
    r.cluster = cluster;
    r.event = event;
    r.priority = priority;
    r.fabric_index = fabric_index;
    r.length = static_cast<std::uint8_t>(fields.size());
    if (!fields.empty()) std::memcpy(r.data, fields.data(), fields.size());
    if (number != nullptr) *number = r.number;
    // The listener sees the record only once it is complete and numbered.
    if (m_listener != nullptr) m_listener->on_event(r);
    return MatterErrorOk;
}

// Returns the first record numbered at or above from, which is the lowest such number. It returns
// null when the log is empty or every number is smaller.
const MatterEventRecord* MatterEventLog::next(std::uint64_t from) const {
    // Records are in number order from the oldest.
    for (std::size_t i = 0; i < m_count; i++) {
        const MatterEventRecord& r = m_records[(m_oldest + i) % kMatterEventLogCapacity];
        if (r.number >= from) return &r;
    }
    return nullptr;
}
