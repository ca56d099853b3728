// Test support: a chip whose network processor is up (the record "wifi" exists), with
// the NVM store started and the log captured.
#pragma once

#include <functional>

#include "core/record.h"
#include "core/vorn_test_support.h"
#include "core/log_test_support.h"
#include "nvm/nvm.h"
#include "nwp/nwp_sdk_gate.h"
#include "nwp_flash.h"

class NvmTestChip {
   public:
    // `before_nvm` runs on the chip before the store opens (flash set-up, faults).
    void boot(std::function<void(Nvm*)> body, std::function<void()> before_nvm = {}) {
        // The processor is taken as booted: the record "wifi" below stands for its service.
        nwp_sdk_world_set_up(true);
        chip.boot([this, body, before_nvm] {
            {
                EngineHostScope host;
                log.attach();
            }
            if (before_nvm) before_nvm();
            vorn_record_create("wifi", nullptr);
            nvm_on_system_start();
            body(static_cast<Nvm*>(vorn_record_open(kNvmRecord)));
            vorn_record_close(kNvmRecord);
            done = true;
        });
    }

    void run(SimTime limit = sim_s(60)) { chip.run_until(done, limit); }

    VornTestChip chip;
    LogCapture log;
    bool done = false;
};
