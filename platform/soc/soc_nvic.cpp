/*
 * Thin NVIC register calls from firmware. Each one enters host context for its duration, then
 * passes straight through to the engine's interrupt controller.
 */
#include "soc/soc_nvic.h"

#include "engine/engine.h"

void soc_nvic_set_handler(int exception, SocNvicHandler handler, void* context) {
    // The scope is entered on construction and left when the call returns.
    EngineHostScope host;
    engine_irq_set_handler(exception, handler, context);
}

void soc_nvic_set_priority(int exception, std::uint8_t priority) {
    EngineHostScope host;
    engine_irq_set_priority(exception, priority);
}

std::uint8_t soc_nvic_get_priority(int exception) {
    EngineHostScope host;
    return engine_irq_get_priority(exception);
}

void soc_nvic_enable(int exception) {
    EngineHostScope host;
    engine_irq_enable(exception);
}

void soc_nvic_disable(int exception) {
    EngineHostScope host;
    engine_irq_disable(exception);
}

bool soc_nvic_is_enabled(int exception) {
    EngineHostScope host;
    return engine_irq_is_enabled(exception);
}

// Setting pending is the same raise that the models use for their interrupt lines.
void soc_nvic_set_pending(int exception) {
    EngineHostScope host;
    engine_irq_raise(exception);
}

void soc_nvic_clear_pending(int exception) {
    EngineHostScope host;
    engine_irq_clear_pending(exception);
}

bool soc_nvic_is_pending(int exception) {
    EngineHostScope host;
    return engine_irq_is_pending(exception);
}
