// Every frame on the air, in pcap format (Ethernet link type), readable by tcpdump and
// tshark. Each power-on appends to the same file; timestamps are simulated time since
// that power-on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"

// Writes the file header when the file is empty.
void air_pcap_write_header(std::FILE* file);
void air_pcap_write_frame(std::FILE* file, SimTime time, const std::vector<std::uint8_t>& frame);

// Opens (or appends to) `path` with its header written; nothing, with `error` saying why, when it
// cannot.
std::FILE* air_pcap_open(const std::string& path, std::string& error);
