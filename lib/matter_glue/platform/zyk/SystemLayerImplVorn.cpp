// The stack's timers: a sorted list of nodes from a fixed pool; the earliest one arms the
// loop's wake-up, and the loop runs the due ones in passes of at most the pool's size.
#include <cstring>

#include "PlatformManagerImpl.h"

namespace chip::System {

namespace {
// The single timer layer: SystemLayerImpl and DeviceLayer::SystemLayer both return it, and the
// static RunScheduledWork reaches it by name.
LayerImplVorn sLayer;
}

LayerImplVorn& SystemLayerImpl() { return sLayer; }

}  // namespace chip::System

namespace chip::DeviceLayer {
System::Layer& SystemLayer() { return System::SystemLayerImpl(); }
}  // namespace chip::DeviceLayer

namespace chip::System {

// A second Init is refused until Shutdown has run; the state goes through kInitializing straight
// to kInitialized.
CHIP_ERROR LayerImplVorn::Init() {
    if (mLayerState != LayerState::kNotInitialized) return MatterErrorIncorrectState;
    mLayerState = LayerState::kInitializing;
    mLayerState = LayerState::kInitialized;
    return MatterErrorOk;
}

void LayerImplVorn::Shutdown() {
    if (mLayerState == LayerState::kInitialized) mLayerState = LayerState::kNotInitialized;
}

// Linear scan for a free node; the node is reset before use, and the high-water mark records the
// peak number in use. Returns nullptr when every pool node is taken.
LayerImplVorn::Node* LayerImplVorn::Allocate() {
    for (Node& node : mTimerPool) {
        if (!node.in_use) {
            node = {};
            node.in_use = true;
            if (++mInUse > mHighWaterMark) mHighWaterMark = mInUse;
            return &node;
        }
    }
    return nullptr;
}

// Only marks the node free; the caller must already have unlinked it from mTimerList.
void LayerImplVorn::Release(Node* node) {
    node->in_use = false;
    mInUse--;
}

// The pointer-to-pointer walk unlinks the first node matching (callback, context), including the
// head, with no special case. The node comes back still marked in use.
LayerImplVorn::Node* LayerImplVorn::Remove(TimerCompleteCallback callback, void* context) {
    for (Node** n = &mTimerList; *n != nullptr; n = &(*n)->next) {
        if ((*n)->callback == callback && (*n)->context == context) {
            Node* found = *n;
            *n = found->next;
            return found;
        }
    }
    return nullptr;
}

CHIP_ERROR LayerImplVorn::StartTimer(std::uint32_t delay_ms, TimerCompleteCallback callback, void* context) {
    if (!IsInitialized()) return MatterErrorIncorrectState;
    // Restarting a timer drops its old entry, so each (callback, context) pair has at most one
    // node in the list.
    if (Node* old = Remove(callback, context)) Release(old);
    Node* node = Allocate();
    if (node == nullptr) return MatterErrorNoMemory;
    node->awaken_ms = Clock::GetMonotonicMilliseconds64() + delay_ms;
    node->callback = callback;
    node->context = context;
    Node** at = &mTimerList;
    while (*at != nullptr && (*at)->awaken_ms <= node->awaken_ms) at = &(*at)->next;
    node->next = *at;
    *at = node;
    // The platform timer is re-armed only when the new node becomes the earliest. Inside a
    // HandlePlatformTimer pass it is not re-armed, because the pass re-arms at its end.
    if (mTimerList == node && !mHandlingTimerComplete) return StartPlatformTimer(delay_ms);
    return MatterErrorOk;
}

CHIP_ERROR LayerImplVorn::ExtendTimerTo(std::uint32_t delay_ms, TimerCompleteCallback callback, void* context) {
    if (delay_ms == 0) return MatterErrorInvalidArgument;
    // Only lengthens the wait. With 500 ms left, a delay of 200 does nothing; with 100 ms left, a
    // delay of 300 restarts the timer. A timer that is not running has 0 left, so it is started.
    if (GetRemainingTime(callback, context) < delay_ms) return StartTimer(delay_ms, callback, context);
    return MatterErrorOk;
}

void LayerImplVorn::CancelTimer(TimerCompleteCallback callback, void* context) {
    if (!IsInitialized()) return;
    if (Node* node = Remove(callback, context)) Release(node);
}

// Linear search; a timer that is due but has not run yet reports 0.
std::uint32_t LayerImplVorn::GetRemainingTime(TimerCompleteCallback callback, void* context) {
    const std::uint64_t now = Clock::GetMonotonicMilliseconds64();
    for (Node* n = mTimerList; n != nullptr; n = n->next)
        if (n->callback == callback && n->context == context)
            return n->awaken_ms > now ? static_cast<std::uint32_t>(n->awaken_ms - now) : 0;
    return 0;
}

// A timer that is due but not yet run counts as inactive, since its remaining time is 0.
bool LayerImplVorn::IsTimerActive(TimerCompleteCallback callback, void* context) {
    return GetRemainingTime(callback, context) > 0;
}

// The body is the event's LambdaBody, which holds the Node pointer copied in by ScheduleWork. The
// node is freed before the callback so that the callback can schedule again.
void LayerImplVorn::RunScheduledWork(const void* body) {
    const auto* work = static_cast<const Node* const*>(body);
    Node* node = const_cast<Node*>(*work);
    const TimerCompleteCallback callback = node->callback;
    void* const context = node->context;
    sLayer.Release(node);
    callback(&sLayer, context);
}

CHIP_ERROR LayerImplVorn::ScheduleWork(TimerCompleteCallback callback, void* context) {
    if (!IsInitialized()) return MatterErrorIncorrectState;
    Node* node = Allocate();
    if (node == nullptr) return MatterErrorNoMemory;
    // This node is never linked into mTimerList; it only carries the callback and context through
    // the event and holds a pool slot until the event runs.
    node->awaken_ms = Clock::GetMonotonicMilliseconds64();
    node->callback = callback;
    node->context = context;
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kChipLambdaEvent;
    event.LambdaEvent.LambdaProxy = &LayerImplVorn::RunScheduledWork;
    // The pointer value is copied, not the node.
    std::memcpy(event.LambdaEvent.LambdaBody, &node, sizeof node);
    const CHIP_ERROR error = DeviceLayer::PlatformMgr().PostEvent(&event);
    // If the event cannot be posted, the pool slot is returned.
    if (error != MatterErrorOk) Release(node);
    return error;
}

CHIP_ERROR LayerImplVorn::StartPlatformTimer(std::uint32_t delay_ms) {
    if (!IsInitialized()) return MatterErrorIncorrectState;
    return DeviceLayer::PlatformManagerImpl::sInstance.StartChipTimer(delay_ms);
}

CHIP_ERROR LayerImplVorn::HandlePlatformTimer() {
    if (!IsInitialized()) return MatterErrorIncorrectState;
    // Timers due within the next millisecond count as expired; ones armed during the pass
    // for later wait for the next pass.
    const std::uint64_t limit = Clock::GetMonotonicMilliseconds64() + 1;
    // Each pass runs at most kLayerTimerPoolSize callbacks, so timers that callbacks re-arm as
    // already due cannot keep the loop running.
    for (std::size_t handled = 0; handled < kLayerTimerPoolSize; handled++) {
        Node* node = mTimerList;
        // Example: at now = 1000, limit = 1001, so a node due at 1000 runs and one due at 1001
        // waits.
        if (node == nullptr || node->awaken_ms >= limit) break;
        mTimerList = node->next;
        const TimerCompleteCallback callback = node->callback;
        void* const context = node->context;
        // The node is freed before the callback so that the callback can restart the same timer.
        Release(node);
        // While this flag is set, StartTimer does not arm the platform timer.
        mHandlingTimerComplete = true;
        callback(this, context);
        mHandlingTimerComplete = false;
    }
    if (mTimerList != nullptr) {
        const std::uint64_t now = Clock::GetMonotonicMilliseconds64();
        const std::uint64_t at = mTimerList->awaken_ms;
        // Re-arms for the new earliest node; a node that is already due (for example, one left
        // over after the pass limit) gets a delay of 0.
        return StartPlatformTimer(at > now ? static_cast<std::uint32_t>(at - now) : 0);
    }
    return MatterErrorOk;
}

}  // namespace chip::System
