// The Matter event loop on the "MatterSrv" thread: events drained under the stack lock,
// which the loop gives up only while it sleeps on the queue.
#include "PlatformManagerImpl.h"

#include <cstdlib>
#include <cstring>

#include "KeyValueStoreManagerImpl.h"
#include "chip/storage.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "matter/matter_drbg.h"

namespace chip::DeviceLayer {

namespace {
// Tag passed to every log line from this file.
constexpr const char* kTag = "Matter";
constexpr std::uint32_t kEventQueueLength = 64;
// One hour: 3600 × 1000 = 3,600,000 ms between operational-hours updates.
constexpr std::uint32_t kOperationalHoursPeriodMs = 3600u * 1000u;
// 2000-01-01 00:00:00 UTC in microseconds since the Unix epoch: the Matter epoch.
constexpr std::uint64_t kMatterEpochUs = 946684800000000ull;
}  // namespace

// The single instance; PlatformMgr hands out a reference to it rather than a copy.
PlatformManagerImpl PlatformManagerImpl::sInstance;

PlatformManager& PlatformMgr() {
    return PlatformManagerImpl::sInstance;
}

// Order matters: the key-value store and the clock come first, then loop state, then the managers,
// and the hourly timer last, once the system layer exists. The calling thread is recorded as the
// loop thread, so RunEventLoop is expected to run on it.
CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
    CHIP_ERROR error = PersistedStorage::KeyValueStoreManagerImpl::sInstance.Init();
    if (error != MatterErrorOk) return error;
    if ((error = System::Clock::SetClock_RealTime(kMatterEpochUs)) != MatterErrorOk) return error;

    mNextTimerBaseTime = vorn_get_tick();
    mNextTimerDurationTicks = 0;
    mChipTimerActive = false;
    mEventLoopTask = vorn_thread_get_current_id();
    // Lock and queue are allocated only once; a second init keeps them and empties the queue, so
    // handles held elsewhere stay valid.
    if (mChipStackLock == nullptr) mChipStackLock = vorn_mutex_alloc(VornMutexTypeNormal);
    if (mDeferredLock == nullptr) mDeferredLock = vorn_mutex_alloc(VornMutexTypeNormal);
    if (mChipEventQueue == nullptr)
        mChipEventQueue = vorn_message_queue_alloc(kEventQueueLength, sizeof(ChipDeviceEvent));
    else
        (void)vorn_message_queue_reset(mChipEventQueue);
    mShouldRunEventLoop.store(false);

    std::uint32_t seed = 0;
    // Seeds rand from the DRBG; if entropy fails, init stops here and no later manager is
    // initialised.
    error = Crypto::DRBG_get_bytes(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed);
    if (error != MatterErrorOk) {
        vorn_log_print_format(VornLogLevelError, kTag, "Entropy initialization failed: %lx",
                              static_cast<unsigned long>(error));
        return error;
    }
    std::srand(seed);
    if ((error = System::SystemLayerImpl().Init()) != MatterErrorOk) {
        vorn_log_print_format(VornLogLevelError, kTag, "SystemLayer initialization failed: %lx",
                              static_cast<unsigned long>(error));
        return error;
    }
    if ((error = ConfigurationMgr().Init()) != MatterErrorOk) {
        vorn_log_print_format(VornLogLevelError, kTag, "Configuration Manager initialization failed: %lx",
                              static_cast<unsigned long>(error));
        return error;
    }
    if ((error = ConnectivityMgr().Init()) != MatterErrorOk) {
        vorn_log_print_format(VornLogLevelError, kTag, "Connectivity Manager initialization failed: %lx",
                              static_cast<unsigned long>(error));
        return error;
    }
    // The system layer's timer list is stack state, so arming the first hourly tick is done under
    // the stack lock.
    LockChipStack();
    error = System::SystemLayerImpl().StartTimer(kOperationalHoursPeriodMs, &UpdateOperationalHours, nullptr);
    UnlockChipStack();
    return error;
}

// Adds one to the stored total each hour, for example 41 becomes 42. It rearms even when the read
// fails, so a single bad read skips one hour instead of stopping the count.
void PlatformManagerImpl::UpdateOperationalHours(System::Layer* layer, void*) {
    std::uint32_t hours = 0;
    if (ConfigurationMgr().GetTotalOperationalHours(hours) == MatterErrorOk)
        (void)ConfigurationMgr().StoreTotalOperationalHours(hours + 1);
    else
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to get total operational hours of the Node");
    (void)layer->StartTimer(kOperationalHoursPeriodMs, &UpdateOperationalHours, nullptr);
}

void PlatformManagerImpl::LockChipStack() {
    vorn_check(vorn_mutex_acquire(mChipStackLock, VornWaitForever) == VornStatusOk);
}

void PlatformManagerImpl::UnlockChipStack() {
    vorn_check(vorn_mutex_release(mChipStackLock) == VornStatusOk);
}

// Before init sets the loop thread or the lock, this reports true, so lock assertions pass during
// start-up.
bool PlatformManagerImpl::IsChipStackLockedByCurrentThread() const {
    return mEventLoopTask == nullptr || mChipStackLock == nullptr ||
           vorn_mutex_get_owner(mChipStackLock) == vorn_thread_get_current_id();
}

// The loop thread, or any thread holding the stack lock, would stall the loop if it waited for
// queue space, because the loop needs that thread or that lock to drain the queue.
bool PlatformManagerImpl::CallerHoldsUpTheLoop() const {
    const VornThreadId self = vorn_thread_get_current_id();
    return self == mEventLoopTask || vorn_mutex_get_owner(mChipStackLock) == self;
}

CHIP_ERROR PlatformManagerImpl::PostEvent(const ChipDeviceEvent* event) {
    if (mChipEventQueue == nullptr) return MatterErrorInternal;
    // Waiting would not help these callers (the loop waits for them), and failing would stop
    // the firmware through the stack's post-or-die.
    if (CallerHoldsUpTheLoop()) return PostEventOrRetry(event);
    // Other threads may wait with timeout 1 for room. On failure the OS status is mapped to a CHIP
    // error and passed back.
    const VornStatus status = vorn_message_queue_put(mChipEventQueue, event, 1);
    if (status == VornStatusOk) return MatterErrorOk;
    vorn_log_print_format(VornLogLevelError, kTag, "Failed to post event to CHIP Platform event queue");
    return matter_error_from_os_status(status);
}

CHIP_ERROR PlatformManagerImpl::PostEventOrRetry(const ChipDeviceEvent* event) {
    if (mChipEventQueue == nullptr) return MatterErrorInternal;
    // Straight into the queue unless events kept earlier must go first.
    if (mDeferredCount.load() == 0 && vorn_message_queue_put(mChipEventQueue, event, 0) == VornStatusOk)
        return MatterErrorOk;
    vorn_check(vorn_mutex_acquire(mDeferredLock, VornWaitForever) == VornStatusOk);
    CHIP_ERROR error = MatterErrorOk;
    // The loop may have made room in the meantime.
    const bool posted =
        mDeferredHead == nullptr && vorn_message_queue_put(mChipEventQueue, event, 0) == VornStatusOk;
    // With 64 events already kept, the new one is refused with NoMemory rather than growing
    // without bound.
    if (!posted && mDeferredCount.load() >= kMaxDeferredEvents) {
        vorn_log_print_format(VornLogLevelError, kTag,
                              "Event 0x%x dropped: the CHIP Platform event queue stays full",
                              static_cast<unsigned>(event->Type));
        error = MatterErrorNoMemory;
    } else if (!posted) {
        auto* kept = static_cast<DeferredEvent*>(std::malloc(sizeof(DeferredEvent)));
        // An allocation failure is handed to vorn_check rather than returned, so the event is
        // never lost silently.
        vorn_check(kept != nullptr);
        kept->next = nullptr;
        std::memcpy(&kept->event, event, sizeof kept->event);
        // Appended at the tail so PostDeferredEvents, which works from the head, posts the oldest
        // event first.
        if (mDeferredTail != nullptr)
            mDeferredTail->next = kept;
        else
            mDeferredHead = kept;
        mDeferredTail = kept;
        // Once per full spell: a line per event would keep the loop busy logging.
        if (mDeferredCount.fetch_add(1) == 0)
            vorn_log_print_format(
                VornLogLevelWarn, kTag,
                "CHIP Platform event queue full: event 0x%x and later ones posted once the loop "
                "drained it",
                static_cast<unsigned>(event->Type));
    }
    vorn_check(vorn_mutex_release(mDeferredLock) == VornStatusOk);
    return error;
}

void PlatformManagerImpl::PostDeferredEvents() {
    // Unlocked early exit: the loop calls this after every drain, and usually nothing is kept.
    if (mDeferredCount.load() == 0) return;
    vorn_check(vorn_mutex_acquire(mDeferredLock, VornWaitForever) == VornStatusOk);
    bool posted_any = false;
    // Stops at the first failed put and leaves the rest in order for the next pass. Each node is
    // freed before the count drops, so PostEventOrRetry never sees a count of zero while nodes
    // remain.
    while (mDeferredHead != nullptr &&
           vorn_message_queue_put(mChipEventQueue, &mDeferredHead->event, 0) == VornStatusOk) {
        DeferredEvent* posted = mDeferredHead;
        mDeferredHead = posted->next;
        if (mDeferredHead == nullptr) mDeferredTail = nullptr;
        std::free(posted);
        mDeferredCount.fetch_sub(1);
        posted_any = true;
    }
    // Logs only when this pass emptied a list that had entries.
    if (mDeferredHead == nullptr && posted_any)
        vorn_log_print_format(VornLogLevelInfo, kTag,
                              "All kept events posted to the CHIP Platform event queue");
    vorn_check(vorn_mutex_release(mDeferredLock) == VornStatusOk);
}

// The work function runs later on the loop thread, under the stack lock, through DispatchEvent.
CHIP_ERROR PlatformManagerImpl::ScheduleWork(AsyncWorkFunct work, std::intptr_t arg) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kCallWorkFunct;
    event.CallWorkFunct.WorkFunct = work;
    event.CallWorkFunct.Arg = arg;
    const CHIP_ERROR error = PostEvent(&event);
    if (error != MatterErrorOk)
        vorn_log_print_format(VornLogLevelError, kTag, "Failed to schedule work: %lx",
                              static_cast<unsigned long>(error));
    return error;
}

CHIP_ERROR PlatformManagerImpl::AddEventHandler(EventHandlerFunct handler, std::intptr_t arg) {
    // A repeated handler and arg pair is accepted without a second record, so each pair runs at
    // most once per event.
    for (AppEventHandler* h = mAppEventHandlerList; h != nullptr; h = h->Next)
        if (h->Handler == handler && h->Arg == arg) return MatterErrorOk;
    auto* record = static_cast<AppEventHandler*>(std::calloc(1, sizeof(AppEventHandler)));
    if (record == nullptr) return MatterErrorNoMemory;
    *record = {mAppEventHandlerList, handler, arg};
    mAppEventHandlerList = record;
    return MatterErrorOk;
}

void PlatformManagerImpl::RemoveEventHandler(EventHandlerFunct handler, std::intptr_t arg) {
    // Walks through the link pointers so the head needs no special case, and every matching record
    // is removed. A pair that is not present is a no-op.
    for (AppEventHandler** h = &mAppEventHandlerList; *h != nullptr;) {
        if ((*h)->Handler == handler && (*h)->Arg == arg) {
            AppEventHandler* gone = *h;
            *h = gone->Next;
            std::free(gone);
        } else {
            h = &(*h)->Next;
        }
    }
}

// Only one wake-up is kept; each call replaces the previous deadline.
CHIP_ERROR PlatformManagerImpl::StartChipTimer(std::uint32_t delay_ms) {
    mChipTimerActive = true;
    mNextTimerBaseTime = vorn_get_tick();
    // Converted to ticks in 64 bits before dividing: 1500 ms at 32768 Hz gives 1500 × 32768 / 1000
    // = 49152 ticks, and the product cannot overflow 32 bits first.
    mNextTimerDurationTicks =
        static_cast<std::uint32_t>(std::uint64_t{delay_ms} * vorn_kernel_get_tick_frequency() / 1000);
    // A sleeping loop must recompute its wait.
    if (vorn_thread_get_current_id() != mEventLoopTask) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kNoOp;
        return PostEvent(&event);
    }
    return MatterErrorOk;
}

void PlatformManagerImpl::RunEventLoop() {
    // The stack lock is held for the whole loop and released only around the queue wait.
    LockChipStack();
    bool expected = false;
    // Only one caller can switch the flag from false to true; a second concurrent run logs and
    // returns.
    if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
        vorn_log_print_format(VornLogLevelError, kTag,
                              "Error trying to run the event loop while it is already running");
        UnlockChipStack();
        return;
    }
    // Posts events kept before the loop started.
    PostDeferredEvents();
    while (mShouldRunEventLoop.load()) {
        std::uint32_t wait = VornWaitForever;
        if (mChipTimerActive) {
            // Unsigned subtraction survives tick wrap: a base of 0xFFFFFFF0 and a now of 0x10 give
            // an elapsed value of 0x20.
            const std::uint32_t elapsed = vorn_get_tick() - mNextTimerBaseTime;
            if (elapsed >= mNextTimerDurationTicks) {
                // Cleared before the handler runs, because HandlePlatformTimer may call
                // StartChipTimer to rearm.
                mChipTimerActive = false;
                const CHIP_ERROR error = System::SystemLayerImpl().HandlePlatformTimer();
                if (error != MatterErrorOk)
                    vorn_log_print_format(VornLogLevelError, kTag, "Error handling CHIP timers: %lx",
                                          static_cast<unsigned long>(error));
                // A wait of zero only polls, so the new timer state is checked again without
                // sleeping.
                wait = 0;
            } else {
                wait = mNextTimerDurationTicks - elapsed;
            }
        }
        ChipDeviceEvent event;
        UnlockChipStack();
        VornStatus status = vorn_message_queue_get(mChipEventQueue, &event, wait);
        LockChipStack();
        // Drains everything already queued without waiting again, then moves kept events in while
        // the queue has the most room.
        while (status == VornStatusOk) {
            DispatchEvent(event);
            status = vorn_message_queue_get(mChipEventQueue, &event, 0);
        }
        PostDeferredEvents();
    }
    UnlockChipStack();
}

// NoOp, work and lambda events are consumed here and never reach the connectivity manager or app
// handlers. Every other type goes to the connectivity manager, and only public types also go to
// app handlers.
void PlatformManagerImpl::DispatchEvent(const ChipDeviceEvent& event) {
    switch (event.Type) {
        case DeviceEventType::kNoOp:
            return;
        case DeviceEventType::kCallWorkFunct:
            event.CallWorkFunct.WorkFunct(event.CallWorkFunct.Arg);
            return;
        case DeviceEventType::kChipLambdaEvent:
            event.LambdaEvent.LambdaProxy(event.LambdaEvent.LambdaBody);
            return;
        default:
            break;
    }
    ConnectivityMgr().OnPlatformEvent(&event);
    if (!DeviceEventType::IsPublic(event.Type)) return;
    for (AppEventHandler* h = mAppEventHandlerList; h != nullptr;) {
        AppEventHandler* next = h->Next;  // a handler may remove itself
        h->Handler(&event, h->Arg);
        h = next;
    }
}

}  // namespace chip::DeviceLayer

// Fatal stack errors end in vorn_crash with the message and never return.
[[noreturn]] void chipDie(const char* message) {
    vorn_crash(message);
}
