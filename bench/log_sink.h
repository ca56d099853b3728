// Where the log UART's bytes go: standard output (colours kept only on a terminal)
// or a file (always plain).
#pragma once

#include <cstddef>
#include <string>

#include <cstdint>

// Opens `path` for the log, or standard output when empty. Exits with a message on failure. A file is
// appended to, each power-on after a header line naming its date and seed, so runs never run together.
void log_sink_open(const std::string& path, std::uint64_t seed);
void log_sink_write(const char* data, std::size_t size);
