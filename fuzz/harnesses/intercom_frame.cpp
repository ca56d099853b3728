// The receive thread's work on one frame off the wire: 1024 raw bytes (shorter inputs are
// padded with zeros), checked and handed to a channel or the meta handler.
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
    intercom_fixture_reset(g_intercom);
    IntercomFrame* frame = &g_intercom->rx_frame;
    std::memset(frame, 0, sizeof(*frame));
    std::memcpy(frame, data, std::min(size, sizeof(*frame)));
    intercom_rx_handle_frame(g_intercom, frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_chip_run({setup, run}, data, size);
    return 0;
}
