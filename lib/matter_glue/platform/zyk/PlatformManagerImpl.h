// The platform manager and the system layer on the runtime: the stack lock, a 64-event
// queue and the loop on the Matter service's thread; the stack's timers in a pool of 32,
// woken by the loop.
#pragma once

#include <atomic>
#include <cstdint>

#include "chip/configuration_manager.h"
#include "chip/platform_manager.h"
#include "chip/system_layer.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/thread.h"

namespace chip::DeviceLayer {

class PlatformManagerImpl final : public PlatformManager {
   public:
    static PlatformManagerImpl sInstance;

    CHIP_ERROR AddEventHandler(EventHandlerFunct handler, std::intptr_t arg = 0) override;
    void RemoveEventHandler(EventHandlerFunct handler, std::intptr_t arg = 0) override;
    CHIP_ERROR ScheduleWork(AsyncWorkFunct work, std::intptr_t arg = 0) override;
    void RunEventLoop() override;
    void LockChipStack() override;
    void UnlockChipStack() override;
    // From the loop thread or the holder of the stack lock, a full queue does not fail: the
    // loop cannot drain it for them, so the event waits as in PostEventOrRetry.
    CHIP_ERROR PostEvent(const ChipDeviceEvent* event) override;
    bool IsChipStackLockedByCurrentThread() const override;

    // Never waits and never loses the event to a full queue: it is kept, logged, and posted
    // once the loop has drained the queue, after every event kept before it. Fails only
    // without a queue, or when kMaxDeferredEvents already wait (the loop is not running).
    CHIP_ERROR PostEventOrRetry(const ChipDeviceEvent* event);
    std::uint32_t DeferredEvents() const { return mDeferredCount.load(); }

    // Events kept for a full queue, chosen: a second queue's worth; more only pile up when
    // the loop never runs.
    static constexpr std::uint32_t kMaxDeferredEvents = 64;

    // Arms the loop's wake-up for the earliest stack timer.
    CHIP_ERROR StartChipTimer(std::uint32_t delay_ms);

   private:
    struct AppEventHandler {
        AppEventHandler* Next;
        EventHandlerFunct Handler;
        std::intptr_t Arg;
    };

    struct DeferredEvent {
        DeferredEvent* next;
        ChipDeviceEvent event;
    };

    CHIP_ERROR _InitChipStack() override;
    void DispatchEvent(const ChipDeviceEvent& event);
    bool CallerHoldsUpTheLoop() const;
    // On the loop thread, with the queue drained: moves kept events into it while it has room.
    void PostDeferredEvents();
    static void UpdateOperationalHours(System::Layer* layer, void* context);

    AppEventHandler* mAppEventHandlerList = nullptr;
    std::uint32_t mNextTimerBaseTime = 0;
    std::uint32_t mNextTimerDurationTicks = 0;
    bool mChipTimerActive = false;
    VornThreadId mEventLoopTask = nullptr;
    VornMutex* mChipStackLock = nullptr;
    VornMessageQueue* mChipEventQueue = nullptr;
    std::atomic<bool> mShouldRunEventLoop{false};
    // Events kept for a full queue, oldest first; guarded by their own lock, which is never
    // held while waiting for anything else.
    VornMutex* mDeferredLock = nullptr;
    DeferredEvent* mDeferredHead = nullptr;
    DeferredEvent* mDeferredTail = nullptr;
    std::atomic<std::uint32_t> mDeferredCount{0};
};

}  // namespace chip::DeviceLayer

namespace chip::System {

// Timer nodes, chosen: the stack's own timers (message layer, fail-safe, window,
// subscriptions, identify, the store's map) with room to spare.
inline constexpr std::size_t kLayerTimerPoolSize = 32;

class LayerImplVorn final : public Layer {
   public:
    enum class LayerState : std::uint8_t {
        kNotInitialized,
        kInitializing,
        kInitialized,
        kShuttingDown,
        kShutdown
    };

    CHIP_ERROR Init();
    void Shutdown();
    bool IsInitialized() const { return mLayerState == LayerState::kInitialized; }

    CHIP_ERROR StartTimer(std::uint32_t delay_ms, TimerCompleteCallback callback, void* context) override;
    CHIP_ERROR ExtendTimerTo(std::uint32_t delay_ms, TimerCompleteCallback callback, void* context) override;
    void CancelTimer(TimerCompleteCallback callback, void* context) override;
    bool IsTimerActive(TimerCompleteCallback callback, void* context) override;
    std::uint32_t GetRemainingTime(TimerCompleteCallback callback, void* context) override;
    CHIP_ERROR ScheduleWork(TimerCompleteCallback callback, void* context) override;

    CHIP_ERROR HandlePlatformTimer();
    std::size_t TimersInUse() const { return mInUse; }
    std::size_t TimersHighWaterMark() const { return mHighWaterMark; }

   private:
    struct Node {
        std::uint64_t awaken_ms;
        TimerCompleteCallback callback;
        void* context;
        Node* next;
        bool in_use;
    };

    Node* Allocate();
    void Release(Node* node);
    Node* Remove(TimerCompleteCallback callback, void* context);
    CHIP_ERROR StartPlatformTimer(std::uint32_t delay_ms);
    static void RunScheduledWork(const void* body);

    Node mTimerPool[kLayerTimerPoolSize] = {};
    Node* mTimerList = nullptr;
    bool mHandlingTimerComplete = false;
    LayerState mLayerState = LayerState::kNotInitialized;
    std::size_t mInUse = 0;
    std::size_t mHighWaterMark = 0;
};

LayerImplVorn& SystemLayerImpl();

}  // namespace chip::System
