// The interrupt controller: lines with priorities, enables, pending bits, and the
// processor's PRIMASK and BASEPRI masks. Handlers run on whichever host thread holds
// the CPU, as an interrupt preempts whatever the core runs.
#include <cstdio>
#include <string>

#include "engine_internal.h"

namespace {

// Exception 0 is excluded, because next_deliverable returns 0 to mean none.
bool valid(int exception) {
    return exception > 0 && exception < kEngineExceptionCount;
}

void check_exception(int exception) {
    if (!valid(exception)) engine_haltf("engine: no interrupt line %d", exception);
}

// Priority of the innermost running handler, or kEngineThreadLevel at thread level.
std::uint8_t current_priority() {
    EngineState& s = engine_state();
    if (s.active_depth == 0) return kEngineThreadLevel;
    return s.lines[s.active[s.active_depth - 1]].priority;
}

// Lower numbers are more urgent: PRIMASK blocks all, and a nonzero BASEPRI blocks priorities at or
// above it, so with BASEPRI 5 a line at 10 waits and one at 3 runs.
bool masked(std::uint8_t priority) {
    EngineState& s = engine_state();
    if (s.primask) return true;
    return s.basepri != 0 && priority >= s.basepri;
}

// The most urgent line that may preempt the CPU now, or 0.
int next_deliverable() {
    EngineState& s = engine_state();
    if (s.pending.none()) return 0;
    const std::uint8_t running = current_priority();
    int best = 0;
    std::uint8_t best_priority = kEngineThreadLevel;
    for (int e = 1; e < kEngineExceptionCount; e++) {
        if (!s.pending.test(static_cast<std::size_t>(e))) continue;
        const auto& line = s.lines[e];
        // A line must be strictly more urgent than what runs, so an equal one waits for the
        // handler to return; the strict test below lets the lowest-numbered line win a tie.
        if (!line.enabled || masked(line.priority) || line.priority >= running) continue;
        if (line.priority < best_priority) {
            best = e;
            best_priority = line.priority;
        }
    }
    return best;
}

void run_handler(int exception) {
    EngineState& s = engine_state();
    auto& line = s.lines[exception];
    // Cleared before the handler runs, so the handler may raise its own line again.
    s.pending.reset(static_cast<std::size_t>(exception));
    if (!line.isr) engine_haltf("engine: interrupt %d has no handler", exception);
    // Handlers nest as a stack; the previous context comes back once the handler returns.
    s.active[s.active_depth++] = exception;
    const EngineContext saved = engine_tls_context;
    engine_tls_context = EngineContext::Interrupt;
    line.isr(line.context);
    engine_tls_context = saved;
    s.active_depth--;
}

// Only a host thread that holds the CPU for the simulation may take an interrupt.
bool on_simulated_cpu() {
    EngineState& s = engine_state();
    // The driver and threads without an executor leave lines pending for an executor's thread to
    // deliver.
    return engine_tls_executor != nullptr && engine_tls_executor != &s.driver;
}

}  // namespace

void engine_irq_deliver_pending() {
    EngineState& s = engine_state();
    if (!on_simulated_cpu()) return;
    while (int exception = next_deliverable()) run_handler(exception);
    // Fires only when no handler is active and no mask is set; a call from inside a handler leaves
    // it to the outermost delivery.
    if (s.active_depth == 0 && !s.primask && s.basepri == 0 && s.hooks.thread_level_reached) {
        s.hooks.thread_level_reached();
    }
}

void engine_irq_set_handler(int exception, EngineIsr isr, void* context) {
    check_exception(exception);
    auto& line = engine_state().lines[exception];
    line.isr = isr;
    line.context = context;
}

void engine_irq_set_priority(int exception, std::uint8_t priority) {
    check_exception(exception);
    engine_state().lines[exception].priority =
        priority > kEngineIrqPriorityLowest ? kEngineIrqPriorityLowest : priority;
}

std::uint8_t engine_irq_get_priority(int exception) {
    check_exception(exception);
    return engine_state().lines[exception].priority;
}

void engine_irq_enable(int exception) {
    check_exception(exception);
    engine_state().lines[exception].enabled = true;
    // Enabling may let an already pending line run at once.
    engine_irq_deliver_pending();
}

void engine_irq_disable(int exception) {
    check_exception(exception);
    // The pending bit stays, so the line runs once re-enabled.
    engine_state().lines[exception].enabled = false;
}

bool engine_irq_is_enabled(int exception) {
    check_exception(exception);
    return engine_state().lines[exception].enabled;
}

void engine_irq_raise(int exception) {
    check_exception(exception);
    engine_state().pending.set(static_cast<std::size_t>(exception));
    // The handler may run inside this call when the line may preempt.
    engine_irq_deliver_pending();
}

void engine_irq_take(int exception) {
    check_exception(exception);
    // Runs the handler at once, skipping enable, mask and priority checks.
    run_handler(exception);
}

void engine_irq_clear_pending(int exception) {
    check_exception(exception);
    engine_state().pending.reset(static_cast<std::size_t>(exception));
}

bool engine_irq_is_pending(int exception) {
    check_exception(exception);
    return engine_state().pending.test(static_cast<std::size_t>(exception));
}

void engine_irq_set_primask(bool mask) {
    EngineState& s = engine_state();
    s.primask = mask;
    // Only clearing the mask can release interrupts.
    if (!mask) engine_irq_deliver_pending();
}

bool engine_irq_get_primask() {
    return engine_state().primask;
}

void engine_irq_set_basepri(std::uint8_t priority) {
    EngineState& s = engine_state();
    // Masking shrinks when BASEPRI goes to 0 or to a larger value: 5 to 8 frees priorities 5 to 7,
    // while 5 to 3 only masks more, so no delivery is tried.
    const bool lowered = priority == 0 || (s.basepri != 0 && priority > s.basepri);
    s.basepri = priority;
    if (lowered) engine_irq_deliver_pending();
}

std::uint8_t engine_irq_get_basepri() {
    return engine_state().basepri;
}

int engine_irq_active_exception() {
    EngineState& s = engine_state();
    return s.active_depth == 0 ? 0 : s.active[s.active_depth - 1];
}

bool engine_irq_is_masked() {
    EngineState& s = engine_state();
    return s.primask || s.basepri != 0;
}

void engine_set_kernel_hooks(const EngineKernelHooks& hooks) {
    engine_state().hooks = hooks;
}
