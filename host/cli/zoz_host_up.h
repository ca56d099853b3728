// `zoz-host up` and `zoz-host down`: one process owns the link, as the host microcontroller does, and serves
// every other zoz-host command for the same port over a private local socket until it is stopped.
#pragma once

#include "zoz_host_access.h"

namespace zoz::host {

// Keeps the link up and serves commands until zoz-host down, Ctrl+C or the link's end. `detach`: returns as
// soon as the link is up (or failed), with that outcome, leaving the server running in the background.
int zoz_host_up(const ZozHostOptions& options, const HostPort& port, bool detach);

// Stops the running up for `port`.
int zoz_host_down(const HostPort& port);

}  // namespace zoz::host
