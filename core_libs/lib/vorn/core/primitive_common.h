// Helpers the kernel-object wrappers share (not part of the public interface).
#pragma once

#include <cstdint>

#include "core/base.h"
#include "core/check.h"
#include "core/kernel.h"
#include "kernel/kernel.h"

// The result of a wait that did not succeed: nothing to take at once, or time ran out.
inline VornStatus vorn_primitive_wait_failure(std::uint32_t timeout) {
    return timeout == 0 ? VornStatusErrorResource : VornStatusErrorTimeout;
}

// Objects are made and destroyed only where the heap may be used.
inline void vorn_primitive_check_lifecycle_context() {
    vorn_check(!vorn_kernel_is_irq_or_masked());
}
