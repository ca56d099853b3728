// Whole-firmware test support: powers the chip on with kx9_main, the builtin host on
// USART0 and virtual pacing, captures the log, and runs an optional test body in a
// firmware task "TestSrv" that plays one more service.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "engine/engine.h"
#include "kernel/kernel.h"
#include "main.h"
#include "uart0_builtin.h"
#include "version/version.h"

// The host built from this very revision: same control string as the firmware.
inline zoz::host::HostLinkConfig system_host_config(std::string control_string = version_get()->git_hash) {
    zoz::host::HostLinkConfig config;
    config.control_string = std::move(control_string);
    config.trace_frames = true;
    return config;
}

// Test thread ("TestSrv"): waits in simulated time, a step of 10 ms, until `condition` (checked in
// host context) holds or `ms` passed; whether it held.
inline bool system_wait_for(const std::function<bool()>& condition, std::uint32_t ms) {
    for (std::uint32_t waited = 0; waited < ms; waited += 10) {
        {
            EngineHostScope host;
            if (condition()) return true;
        }
        kernel_task_delay(10);
    }
    EngineHostScope host;
    return condition();
}

class SystemChip {
   public:
    // Above the services so it registers the log handler before any of them runs.
    static constexpr KernelPriority kTestPriority = 17;

    explicit SystemChip(zoz::host::HostLinkConfig config = system_host_config()) : host(std::move(config)) {
        engine_configure({});
        instance() = this;
    }
    ~SystemChip() { instance() = nullptr; }

    // Call once per process. `body` runs in "TestSrv" (firmware thread context); without
    // a body the task only captures the log. With `attach_host` false the test drives
    // USART0's world side itself.
    void boot(std::function<void()> body = {}, bool attach_host = true) {
        body_ = std::move(body);
        if (attach_host) host.attach();
        engine_power_on(&SystemChip::reset_entry);
    }

    EngineRunResult run_for(SimTime duration) { return engine_run_for(duration); }
    EngineRunResult run_until(const std::function<bool()>& predicate, SimTime limit) {
        return engine_run_until(predicate, limit);
    }

    // The log as the log UART would have carried it.
    const std::string& log() const { return log_; }
    bool log_has(const std::string& text) const { return log_.find(text) != std::string::npos; }
    // The firmware's own tick stamp of the log line holding the first occurrence of
    // `text`; nullopt if absent.
    std::optional<std::uint32_t> log_tick(const std::string& text) const {
        const std::size_t at = log_.find(text);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t line = log_.rfind('\n', at);
        return static_cast<std::uint32_t>(std::stoul(log_.substr(line == std::string::npos ? 0 : line + 1)));
    }

    // Frames the host saw in one direction, in order, from the trace events.
    std::vector<std::pair<SimTime, zoz::host::FrameTrace>> frames(
        zoz::host::HostLinkDirection direction) const {
        std::vector<std::pair<SimTime, zoz::host::FrameTrace>> out;
        for (const auto& timed : host.events()) {
            if (const auto* trace = std::get_if<zoz::host::FrameTrace>(&timed.event)) {
                if (trace->direction == direction) out.emplace_back(timed.time, *trace);
            }
        }
        return out;
    }

    template <typename Event>
    std::vector<SimTime> event_times() const {
        std::vector<SimTime> out;
        for (const auto& timed : host.events())
            if (std::holds_alternative<Event>(timed.event)) out.push_back(timed.time);
        return out;
    }

    Uart0BuiltinHost host;

   private:
    static constexpr std::uint32_t kTestStackWords = 4096;

    static SystemChip*& instance() {
        static SystemChip* chip = nullptr;
        return chip;
    }

    static void log_handler(const std::uint8_t* data, std::size_t size, void* context) {
        EngineHostScope host;
        auto* chip = static_cast<SystemChip*>(context);
        chip->log_.append(reinterpret_cast<const char*>(data), size);
    }

    static void test_task(void* parameter) {
        auto* chip = static_cast<SystemChip*>(parameter);
        vorn_log_add_handler({&SystemChip::log_handler, chip});
        if (chip->body_) chip->body_();
        for (;;) kernel_task_suspend(nullptr);
    }

    static void reset_entry() {
        SystemChip* chip = instance();
        kernel_task_create_static(&SystemChip::test_task, "TestSrv", kTestStackWords, chip, kTestPriority,
                                  chip->test_stack_, &chip->test_tcb_);
        kx9_main();
    }

    std::function<void()> body_;
    std::string log_;
    StaticTask_t test_tcb_{};
    alignas(16) std::uint32_t test_stack_[kTestStackWords]{};
};
