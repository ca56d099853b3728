/*
 * Checks host_port_parse on each kind of spec and that text() prints every accepted spec back
 * unchanged. It also checks the refusals and the choice of default socket path from the
 * environment.
 */
#include "host_port.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zoz::host {
namespace {

struct PortCase {
    const char* spec;
    HostPortKind kind;
    const char* path_or_host;
    std::uint16_t port;
};

TEST(HostPortParse, UnderstandsEveryKindAndPrintsItBack) {
    const PortCase cases[] = {
        {"unix:/tmp/zoz-sim-0/uart0.sock", HostPortKind::Unix, "/tmp/zoz-sim-0/uart0.sock", 0},
        {"pty:/dev/pts/7", HostPortKind::Pty, "/dev/pts/7", 0},
        {"tcp:127.0.0.1:7000", HostPortKind::Tcp, "127.0.0.1", 7000},
        {"tcp:localhost:65535", HostPortKind::Tcp, "localhost", 65535},
        {"tcp:[::1]:1", HostPortKind::Tcp, "::1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        const HostPort port = host_port_parse(c.spec);
        EXPECT_EQ(port.kind, c.kind);
        // One expected string serves both fields: the host for tcp, the path otherwise.
        EXPECT_EQ(port.kind == HostPortKind::Tcp ? port.host : port.path, c.path_or_host);
        EXPECT_EQ(port.port, c.port);
        // So each accepted spec must already be in the form text() writes, e.g. brackets around an
        // IPv6 host.
        EXPECT_EQ(port.text(), c.spec);
    }
}

TEST(HostPortParse, RejectsWhatItCannotOpen) {
    // In order: no ':' at all (twice), an empty path, an unknown kind, no port, an empty host, two
    // ports out of range, trailing junk and an unbracketed IPv6 host.
    for (const char* spec : {"", "/tmp/x.sock", "unix:", "serial:/dev/ttyS0", "tcp:127.0.0.1", "tcp::7000",
                             "tcp:localhost:0", "tcp:localhost:70000", "tcp:localhost:7x", "tcp:::1:7000"}) {
        EXPECT_THROW(host_port_parse(spec), std::invalid_argument) << spec;
    }
}

TEST(HostPortDefault, PrefersTheRuntimeDirectoryAndFallsBackToTmp) {
    // This changes the test process's own environment; the unsetenv below leaves XDG_RUNTIME_DIR
    // unset afterwards.
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(host_port_default_socket_path(), "/run/user/1234/zoz-sim/uart0.sock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(host_port_default_socket_path(), "/tmp/zoz-sim-" + std::to_string(getuid()) + "/uart0.sock");
}

}  // namespace
}  // namespace zoz::host
