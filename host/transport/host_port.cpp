/*
 * Turns a port spec into a HostPort and back. host_port_parse splits the kind from the rest at the
 * first ':' and keeps unix and pty paths whole. For tcp it takes the port after the last ':' and
 * strips IPv6 brackets, and HostPort::text() puts them back so parse and text round-trip. Every
 * refusal goes through reject, so each message names the spec and the accepted forms.
 */
#include "host_port.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace zoz::host {

namespace {

constexpr std::string_view kSocketFile = "uart0.sock";

// Always throws; [[noreturn]] lets callers skip a return after it.
[[noreturn]] void reject(std::string_view spec, std::string_view why) {
    throw std::invalid_argument("bad port '" + std::string(spec) + "': " + std::string(why) +
                                " (use unix:PATH, pty:PATH or tcp:HOST:PORT)");
}

}  // namespace

std::string host_port_default_socket_path() {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR counts as unset.
    if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
        return std::string(runtime_dir) + "/zoz-sim/" + std::string(kSocketFile);
    }
    return "/tmp/zoz-sim-" + std::to_string(getuid()) + "/" + std::string(kSocketFile);
}

std::string HostPort::text() const {
    switch (kind) {
        case HostPortKind::Unix:
            return "unix:" + path;
        case HostPortKind::Pty:
            return "pty:" + path;
        case HostPortKind::Tcp:
            // A host holding ':' is IPv6 and gets its brackets back, so host "::1" with port 1
            // prints as "tcp:[::1]:1", which parses to the same host.
            return "tcp:" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                   std::to_string(port);
    }
    // Reached only for a kind outside the enum.
    return {};
}

HostPort host_port_parse(std::string_view spec) {
    const auto colon = spec.find(':');
    if (colon == std::string_view::npos) reject(spec, "no kind before ':'");
    const std::string_view kind = spec.substr(0, colon);
    const std::string_view rest = spec.substr(colon + 1);
    HostPort port;
    if (kind == "unix" || kind == "pty") {
        if (rest.empty()) reject(spec, "the path is missing");
        port.kind = kind == "unix" ? HostPortKind::Unix : HostPortKind::Pty;
        // Only the first ':' was split on, so the path may itself contain colons.
        port.path = rest;
        return port;
    }
    if (kind != "tcp") reject(spec, "unknown kind '" + std::string(kind) + "'");
    // The last ':' separates the port, so "[::1]:1" gives host "[::1]" and number "1".
    const auto last = rest.rfind(':');
    if (last == std::string_view::npos) reject(spec, "the port number is missing");
    std::string_view host = rest.substr(0, last);
    const std::string_view number = rest.substr(last + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        reject(spec, "put an IPv6 address in brackets");
    }
    if (host.empty()) reject(spec, "the host is missing");
    unsigned value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars fails on an empty number or one too large for unsigned, and the `end` test
    // catches trailing characters such as the 'x' in "7x"; the range test then leaves 1 to 65535.
    if (error != std::errc() || end != number.data() + number.size() || value == 0 || value > 65535) {
        reject(spec, "the port must be a number from 1 to 65535");
    }
    port.kind = HostPortKind::Tcp;
    port.host = host;
    port.port = static_cast<std::uint16_t>(value);
    return port;
}

}  // namespace zoz::host
