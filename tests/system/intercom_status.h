// Test bodies' view of the intercom: the record and the status sequence a subscriber sees.
#pragma once

#include <vector>

#include "core/record.h"
#include "engine/engine.h"
#include "intercom.h"

struct IntercomStatusLog {
    std::vector<IntercomStatus> statuses;

    // In a firmware thread: waits for the record "intercom" and subscribes to the status.
    Intercom* subscribe() {
        auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
        vorn_state_subscribe(intercom_get_state(intercom), &IntercomStatusLog::callback, this);
        return intercom;
    }

    static void callback(const void* value, void* context) {
        EngineHostScope host;
        static_cast<IntercomStatusLog*>(context)->statuses.push_back(
            *static_cast<const IntercomStatus*>(value));
    }
};
