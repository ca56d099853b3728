// The host's readers of what the chip sends on its channels: shell session messages (and
// a command's output collected up to the prompt) and input events. The input is a run of
// messages, each led by its size in one byte.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "host_cli_session.h"
#include "zoz_host_input.h"

using namespace zoz::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HostCliCommandCapture capture("uptime");
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
        const auto message = rest.subspan(1, length);
        rest = rest.subspan(1 + length);
        const HostCliEvent event = host_cli_parse_message(message);
        if (const auto* output = std::get_if<HostCliOutput>(&event)) {
            if (output->bytes.size() + 1 != message.size()) __builtin_trap();
            capture.feed(output->bytes);
        }
        const std::string line = host_input_format_event(message);
        if (line.empty()) __builtin_trap();
    }
    const std::string result = capture.result();
    if (!capture.line_sent() && !result.empty()) __builtin_trap();
    return 0;
}
