/*
 * Picks the link for a command: a connection to a running `zoz-host up` for the port when one
 * accepts, otherwise a direct link owned by the command itself.
 */
#include "zoz_host_access.h"

#include "host_up_socket.h"
#include "zoz_host_direct.h"
#include "zoz_host_up_client.h"

namespace zoz::host {

std::unique_ptr<HostLinkAccess> host_link_access(const ZozHostOptions& options, const HostPort& port,
                                                 bool trace, const std::string& command) {
    const HostUpPaths paths = host_up_paths(port.text());
    std::string error;
    const int fd = host_up_connect(paths, error);
    if (fd >= 0) return std::make_unique<HostUpLink>(fd, paths.log, trace, command);
    // Only a non-empty connect error is reported, and in every failed case the command falls back
    // to its own link.
    if (!error.empty()) zoz_host_progress("not looking for zoz-host up: " + error);
    return std::make_unique<HostDirectLink>(options, port, trace);
}

}  // namespace zoz::host
