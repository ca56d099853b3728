// Where the log UART's bytes go: standard output (colours kept only on a terminal)
// or a file (always plain).
#pragma once

#include <cstddef>
#include <string>

// Opens `path` for the log, or standard output when empty. Exits with a message on failure.
void log_sink_open(const std::string& path);
void log_sink_write(const char* data, std::size_t size);
