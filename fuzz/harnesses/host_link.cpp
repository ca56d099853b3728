// The host library's receive side: bytes from the chip after synchronisation, cut into
// frames and dispatched. The first input byte picks how: bit 0 set, every complete
// 1024-byte frame gets a correct check (so the dispatch and meta frames are reached);
// bits 7-1 the size of the pieces the bytes are fed in (0: all at once).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "host_frame.h"
#include "host_link.h"

using namespace zoz::host;

namespace {

HostLink linked_host() {
    HostLinkConfig config;
    config.control_string.assign(1, 'z');
    HostLink link(config);
    link.open_channel(IntercomChannelIdCli, [](std::span<const std::uint8_t> payload) {
        volatile std::uint8_t sum = 0;
        for (std::uint8_t b : payload) sum = static_cast<std::uint8_t>(sum + b);
    });
    link.open_channel(IntercomChannelIdInput);
    link.start(std::chrono::milliseconds(0));
    link.set_peer_present(true);
    link.on_timer(std::chrono::milliseconds(20));
    const std::uint8_t echo[] = {'z'};
    link.feed(echo, std::chrono::milliseconds(21));
    if (link.state() != HostLinkState::Up) __builtin_trap();
    return link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool fix_checks = data[0] & 1;
    const std::size_t piece = data[0] >> 1;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (fix_checks) {
        for (std::size_t at = 0; at + kIntercomFrameSize <= bytes.size(); at += kIntercomFrameSize) {
            IntercomFrame frame;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kIntercomFrameSize,
                        frame.bytes.begin());
            if (frame.data_size() > kIntercomFrameMaxData) continue;
            const std::uint16_t check = intercom_frame_get_checksum(frame);
            bytes[at + kIntercomFrameCheckOffset] = static_cast<std::uint8_t>(check);
            bytes[at + kIntercomFrameCheckOffset + 1] = static_cast<std::uint8_t>(check >> 8);
        }
    }
    HostLink link = linked_host();
    auto now = std::chrono::milliseconds(22);
    std::span<const std::uint8_t> rest(bytes);
    while (!rest.empty()) {
        const std::size_t n = piece == 0 ? rest.size() : std::min(piece, rest.size());
        link.feed(rest.first(n), now);
        rest = rest.subspan(n);
        now += std::chrono::milliseconds(1);
        while (link.poll_event()) {
        }
        (void)link.poll_output();
    }
    return 0;
}
