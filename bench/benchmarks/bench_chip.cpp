/*
 * Ties a BenchChip to one engine power-on. The constructor configures the engine and stores the
 * instance in a file-level pointer, because reset_entry is a plain function with no context. boot
 * keeps the body, attaches the host link and powers on; reset_entry creates the BenchSrv task on
 * the chip's own stack and TCB, then runs the firmware's main.
 */
#include "bench_chip.h"

#include "core/log.h"
#include "main.h"
#include "version/version.h"

namespace {

// Set by the constructor, cleared by the destructor; only one BenchChip may exist at a time.
BenchChip* g_chip = nullptr;

}  // namespace

zoz::host::HostLinkConfig bench_host_config() {
    zoz::host::HostLinkConfig config;
    config.control_string = version_get()->git_hash;
    return config;
}

BenchChip::BenchChip(EngineConfig config, zoz::host::HostLinkConfig host_config)
    : host(std::move(host_config)) {
    engine_configure(config);
    g_chip = this;
}

BenchChip::~BenchChip() {
    g_chip = nullptr;
}

void BenchChip::boot(std::function<void()> body) {
    body_ = std::move(body);
    host.attach();
    engine_power_on(&BenchChip::reset_entry);
}

void BenchChip::log_to_handler(const std::uint8_t* data, std::size_t size, void* context) {
    // Marks the callback as host context, matching on_log's contract.
    EngineHostScope host;
    auto* chip = static_cast<BenchChip*>(context);
    if (chip->log_handler_) chip->log_handler_({reinterpret_cast<const char*>(data), size});
}

void BenchChip::bench_task(void* parameter) {
    auto* chip = static_cast<BenchChip*>(parameter);
    vorn_log_add_handler({&BenchChip::log_to_handler, chip});
    if (chip->body_) chip->body_();
    // The task function never returns; it stays suspended after the body.
    for (;;) kernel_task_suspend(nullptr);
}

void BenchChip::reset_entry() {
    kernel_task_create_static(&BenchChip::bench_task, "BenchSrv", kStackWords, g_chip, kBenchPriority,
                              g_chip->stack_, &g_chip->tcb_);
    kx9_main();
}
