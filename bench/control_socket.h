// The bench console on a Unix socket, for scripts and zoz-phone: a client sends console
// lines, one per line, and gets each line's output back followed by a zero byte. Lines run
// on the simulated CPU between events, exactly as typed ones do.
#pragma once

#include <chrono>
#include <string>

#include "bench_console.h"
#include "control_client.h"

// Binds `path` and serves it on threads of its own for the rest of the process. Returns what
// went wrong (another zoz-sim serves the path, it cannot be bound), empty on success.
std::string control_socket_start(const std::string& path, const BenchConsole& console);

// Waits (at most `limit`) until every line already run has its answer written, so a line that
// ends this power-on ("reset", "quit") is still answered before the process goes.
void control_socket_drain(std::chrono::milliseconds limit);
