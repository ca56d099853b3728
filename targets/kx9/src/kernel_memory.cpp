// Memory for the kernel's own idle and timer tasks.
#include "kernel/kernel.h"

namespace {

// The idle and timer tasks each get this stack, handed over in 32-bit words: 2048 / 4 = 512.
constexpr std::uint32_t kKernelTaskStackBytes = 2048;

}  // namespace

// Function-level statics outlive the call, because the kernel keeps using the block and stack
// after this returns.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, void** stack, std::uint32_t* stack_words) {
    static StaticTask_t block;
    static std::uint32_t words[kKernelTaskStackBytes / 4];
    *tcb = &block;
    *stack = words;
    *stack_words = kKernelTaskStackBytes / 4;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, void** stack, std::uint32_t* stack_words) {
    static StaticTask_t block;
    static std::uint32_t words[kKernelTaskStackBytes / 4];
    *tcb = &block;
    *stack = words;
    *stack_words = kKernelTaskStackBytes / 4;
}
