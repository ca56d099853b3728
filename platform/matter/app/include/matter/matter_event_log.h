// The node's event log: the events its cluster servers emit (Basic Information's StartUp,
// General Diagnostics' BootReason, Access Control's entry changes), each with a number that
// only grows, also across restarts, a priority and the time since boot. The interaction model
// reads them for event paths and tells subscribers of new ones. Runs on the Matter thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_persistent_storage.h"
#include "matter/matter_system.h"

// Chosen: room for the few events of a boot and a while of ACL changes; the oldest go first.
inline constexpr std::size_t kMatterEventLogCapacity = 16;
// Chosen: the largest event this node emits (an ACL change with its admin's ids) fits.
inline constexpr std::size_t kMatterEventDataMaxLength = 40;
// Event numbers are reserved in storage this many at a time, so that a restart continues
// above every number handed out before it without a write per event (chosen).
inline constexpr std::uint64_t kMatterEventNumberEpoch = 0x10000;

enum MatterEventPriority : std::uint8_t {
    MatterEventPriorityDebug = 0,
    MatterEventPriorityInfo = 1,
    MatterEventPriorityCritical = 2,
};

struct MatterEventRecord {
    std::uint64_t number;
    std::uint64_t system_ms;  // time since boot
    std::uint16_t endpoint;
    std::uint32_t cluster;
    std::uint32_t event;
    MatterEventPriority priority;
    std::uint8_t fabric_index;  // fabric-sensitive events: only that fabric sees them; 0: everyone
    std::uint8_t length;
    std::uint8_t data[kMatterEventDataMaxLength];  // the event's fields: one anonymous TLV structure

    std::span<const std::uint8_t> fields() const { return {data, length}; }
};

class MatterEventListener {
   public:
    virtual void on_event(const MatterEventRecord& record) = 0;

   protected:
    ~MatterEventListener() = default;
};

class MatterEventLog {
   public:
    // `storage` keeps the event number's reserve across restarts (null: numbers start at 1
    // each boot, for tests).
    MatterError init(MatterPersistentStorage* storage, MatterTimerService& clock);
    void set_listener(MatterEventListener* listener) { m_listener = listener; }

    // Logs an event whose fields are `fields` (an encoded anonymous structure). Refuses
    // fields larger than kMatterEventDataMaxLength and a number it could not reserve.
    MatterError emit(std::uint16_t endpoint, std::uint32_t cluster, std::uint32_t event,
                     MatterEventPriority priority, std::uint8_t fabric_index,
                     std::span<const std::uint8_t> fields, std::uint64_t* number = nullptr);

    // The oldest logged event numbered `from` or above; null when none.
    const MatterEventRecord* next(std::uint64_t from) const;
    // The number the next event will have.
    std::uint64_t next_number() const { return m_next_number; }

   private:
    MatterError reserve_numbers();

    MatterPersistentStorage* m_storage = nullptr;
    MatterTimerService* m_clock = nullptr;
    MatterEventListener* m_listener = nullptr;
    std::uint64_t m_next_number = 1;
    std::uint64_t m_reserved_until = 0;  // numbers below this are ours to hand out
    MatterEventRecord m_records[kMatterEventLogCapacity] = {};
    std::size_t m_count = 0;
    std::size_t m_oldest = 0;
};
