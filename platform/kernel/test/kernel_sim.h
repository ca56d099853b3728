// Test support: boots the kernel on the simulated CPU with tasks whose bodies are
// lambdas, and records what they did.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "kernel/kernel.h"

class KernelSim {
   public:
    explicit KernelSim(EngineConfig config = {}) {
        engine_configure(config);
        instance() = this;
    }

    // Before boot: the task is created in the reset context. After boot: call from a
    // simulated thread. A body that returns deletes its task.
    KernelTaskHandle spawn(const std::string& name, KernelPriority priority, std::function<void()> body,
                           std::uint32_t stack_words = 256) {
        auto task = std::make_unique<Task>();
        task->name = name;
        task->priority = priority;
        task->body = std::move(body);
        task->stack.resize(stack_words);
        Task* raw = task.get();
        tasks_.push_back(std::move(task));
        if (booted_) return create(raw);
        return nullptr;
    }

    // Powers on: creates the spawned tasks, runs `before_start` in the reset context,
    // then starts the scheduler.
    void boot(std::function<void()> before_start = {}) {
        before_start_ = std::move(before_start);
        engine_power_on(&KernelSim::reset_entry);
    }

    EngineRunResult run_for(SimTime duration) { return engine_run_for(duration); }

    void log(const std::string& line) {
        EngineHostScope host;
        trace.push_back(line);
    }

    // The line with the simulated time in microseconds: "name@1500".
    void log_at(const std::string& line) {
        EngineHostScope host;
        trace.push_back(line + "@" + std::to_string(engine_now() / 1000));
    }

    KernelTaskHandle handle(const std::string& name) const {
        for (const auto& task : tasks_)
            if (task->name == name) return task->handle;
        return nullptr;
    }

    std::vector<std::string> trace;

   private:
    struct Task {
        std::string name;
        KernelPriority priority = 0;
        std::function<void()> body;
        std::vector<std::uint32_t> stack;
        StaticTask_t tcb{};
        KernelTaskHandle handle = nullptr;
    };

    static KernelSim*& instance() {
        static KernelSim* sim = nullptr;
        return sim;
    }

    static void trampoline(void* arg) {
        static_cast<Task*>(arg)->body();
        kernel_task_delete(nullptr);
    }

    KernelTaskHandle create(Task* task) {
        task->handle = kernel_task_create_static(trampoline, task->name.c_str(),
                                                 static_cast<std::uint32_t>(task->stack.size()), task,
                                                 task->priority, task->stack.data(), &task->tcb);
        return task->handle;
    }

    static void reset_entry() {
        KernelSim* sim = instance();
        sim->booted_ = true;
        for (std::size_t i = 0; i < sim->tasks_.size(); i++) sim->create(sim->tasks_[i].get());
        if (sim->before_start_) sim->before_start_();
        kernel_start_scheduler();
    }

    std::vector<std::unique_ptr<Task>> tasks_;
    std::function<void()> before_start_;
    bool booted_ = false;
};
