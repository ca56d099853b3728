// Valid frames, which raw bytes almost never make: the input is the channel byte and the
// payload (at most 1019 bytes); the harness sets data_size and the check. Reaches the
// channel dispatch and the meta frames (channel 11: readiness, heartbeats).
#include <algorithm>
#include <cstring>

#include "fuzz_chip.h"
#include "intercom_fixture.h"

namespace {

Intercom* g_intercom;

void setup() {
    g_intercom = intercom_fixture_alloc();
}

void run(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    intercom_fixture_reset(g_intercom);
    IntercomFrame* frame = &g_intercom->rx_frame;
    intercom_build_frame(frame, data[0], data + 1, size - 1);
    intercom_rx_handle_frame(g_intercom, frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_chip_run({setup, run}, data, size);
    return 0;
}
