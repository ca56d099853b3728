// Test support: boots the kernel with the log and the crash hooks ready, and keeps
// everything the log transmits in host strings.
#pragma once

#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/check.h"
#include "core/log.h"
#include "engine/engine.h"
#include "kernel_sim.h"

extern "C" std::uintptr_t __vorn_check_registers[13];

// The function that called the crash routine, read from the link register the report
// shows: a generic "vorn_check failed" says nothing of which check fired, and a later
// check would pass for a removed one. Needs the test program's symbols exported.
inline std::string crash_site() {
    // The call may be a function's last instruction: look up the byte before the return.
    const std::uintptr_t lr = __vorn_check_registers[12];
    Dl_info info{};
    if (lr == 0 || dladdr(reinterpret_cast<void*>(lr - 1), &info) == 0 || info.dli_sname == nullptr)
        return "?";
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
    return name.substr(0, name.find('('));
}

class LogCapture {
   public:
    // The whole output, and each transmission on its own.
    std::string text;
    std::vector<std::string> chunks;

    VornLogHandler handler() { return VornLogHandler{&LogCapture::on_tx, this}; }

    // Call in the reset context (KernelSim::boot's function) or a task.
    void attach() {
        vorn_log_init();
        vorn_check_init();
        vorn_log_add_handler(handler());
    }

   private:
    static void on_tx(const std::uint8_t* data, std::size_t size, void* context) {
        EngineHostScope host;
        auto* self = static_cast<LogCapture*>(context);
        self->text.append(reinterpret_cast<const char*>(data), size);
        self->chunks.emplace_back(reinterpret_cast<const char*>(data), size);
    }
};

// An interrupt line a test can raise from a task: priority 6 may use the kernel's
// interrupt-safe calls.
constexpr int kTestIrq = kEngineIrqFirst + 5;

inline void test_irq_install(EngineIsr isr, void* context) {
    engine_irq_set_handler(kTestIrq, isr, context);
    engine_irq_set_priority(kTestIrq, 6);
    engine_irq_enable(kTestIrq);
}

// A test body in one firmware task, with the log captured from power-on.
class LoggedTaskTest : public ::testing::Test {
   protected:
    // Runs `body` in a task named `name` until the time runs out or the chip halts;
    // `done` tells whether the body returned.
    EngineRunResult run(const std::string& name, std::function<void()> body, SimTime limit = sim_ms(2000)) {
        sim.spawn(name, 10, [this, body] {
            body();
            done = true;
        });
        sim.boot([this] { log.attach(); });
        return sim.run_for(limit);
    }

    KernelSim sim;
    LogCapture log;
    bool done = false;
};
