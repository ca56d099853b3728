/*
 * Builds a zero-filled Intercom whose status lives in an allocated state, initializes every
 * channel, and gives each channel except the debug one a callback that sums its payload; reset
 * writes IntercomStatusOk between an acquire and a release of that state.
 */
#include "intercom_fixture.h"

#include <cstdlib>

#include "core/state.h"

namespace {

volatile std::uint8_t g_sink;

void intercom_fixture_sink(const std::uint8_t* data, std::size_t size, void* context) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; i++) sum = static_cast<std::uint8_t>(sum + data[i]);
    // The volatile store keeps every payload byte read.
    g_sink = sum;
}

}  // namespace

Intercom* intercom_fixture_alloc() {
    auto* intercom = static_cast<Intercom*>(calloc(1, sizeof(Intercom)));
    intercom->state = vorn_state_alloc(sizeof(IntercomStatus));
    for (std::size_t i = 0; i < kIntercomChannelCount; i++) {
        intercom_channel_init(&intercom->channels[i], intercom);
        if (i != IntercomChannelIdDebug)
            intercom_channel_set_callback(&intercom->channels[i], intercom_fixture_sink, nullptr);
    }
    intercom_fixture_reset(intercom);
    return intercom;
}

void intercom_fixture_reset(Intercom* intercom) {
    auto* status = static_cast<IntercomStatus*>(vorn_state_acquire(intercom->state));
    *status = IntercomStatusOk;
    vorn_state_release(intercom->state);
}
