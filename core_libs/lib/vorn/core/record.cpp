/*
 * Keeps a process-wide map from a name text to an entry holding the published pointer, a created
 * flag, a holder count and an event flag. Create and open both find or add the entry under one
 * registry mutex, so whichever comes first makes it. Create sets the exists bit, and open waits on
 * that bit outside the lock, so any number of openers block until the single create.
 * vorn_record_init must run first, because every other call halts while the registry is null.
 */
#include "core/record.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "core/check.h"
#include "core/event_flag.h"
#include "core/mutex.h"

namespace {

// Set once the record exists; never cleared, so later openers pass at once.
constexpr std::uint32_t kVornRecordFlagExists = 1u << 0;

struct VornRecordData {
    VornEventFlag* flags;
    void* data;
    std::uint32_t holders_count;
    bool created;
};

// Keys are the callers' name texts, compared by content.
struct VornRecordNameHash {
    // Folds in each byte up to the terminator with xor then multiply, so equal texts hash equal
    // whatever their address.
    std::size_t operator()(const char* name) const {
        std::size_t hash = 2166136261u;
        for (; *name; name++) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
        return hash;
    }
};

struct VornRecordNameEqual {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

struct VornRecord {
    VornMutex* mutex;
    std::unordered_map<const char*, VornRecordData, VornRecordNameHash, VornRecordNameEqual> records;
};

// Set by vorn_record_init. Every other call halts while it is null.
VornRecord* vorn_record = nullptr;

void registry_lock() {
    vorn_check(vorn_mutex_acquire(vorn_record->mutex, VornWaitForever) == VornStatusOk);
}
void registry_unlock() {
    vorn_check(vorn_mutex_release(vorn_record->mutex) == VornStatusOk);
}

// Under the registry lock.
VornRecordData& registry_find_or_add(const char* name) {
    auto found = vorn_record->records.find(name);
    if (found != vorn_record->records.end()) return found->second;
    // operator[] value-initializes the new entry, so data is null, holders_count is 0 and created
    // is false until create runs.
    VornRecordData& entry = vorn_record->records[name];
    entry.flags = vorn_event_flag_alloc();
    return entry;
}

}  // namespace

void vorn_record_init(void) {
    vorn_check(vorn_record == nullptr);
    vorn_record = new VornRecord{};
    vorn_record->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
}

void vorn_record_create(const char* name, void* data) {
    vorn_check(vorn_record);
    vorn_check(name);
    registry_lock();
    VornRecordData& entry = registry_find_or_add(name);
    // A name is created once, also when it publishes null.
    vorn_check(!entry.created);
    entry.created = true;
    entry.data = data;
    vorn_event_flag_set(entry.flags, kVornRecordFlagExists);
    registry_unlock();
}

void* vorn_record_open(const char* name) {
    vorn_check(vorn_record);
    vorn_check(name);
    registry_lock();
    VornRecordData& entry = registry_find_or_add(name);
    entry.holders_count++;
    // Copied before unlocking so the wait runs without the registry lock, which lets create take
    // that lock and set the bit.
    VornEventFlag* flags = entry.flags;
    registry_unlock();
    const std::uint32_t result =
        vorn_event_flag_wait(flags, kVornRecordFlagExists, VornFlagNoClear, VornWaitForever);
    vorn_check(result == kVornRecordFlagExists);
    // entry still refers to the map element after the unlock, because unordered_map keeps element
    // references valid when it rehashes.
    return entry.data;
}

void vorn_record_close(const char* name) {
    vorn_check(vorn_record);
    vorn_check(name);
    registry_lock();
    auto found = vorn_record->records.find(name);
    vorn_check(found != vorn_record->records.end());
    found->second.holders_count--;
    registry_unlock();
}
