// The air around the board's station, chosen with --air: a user-mode network (slirp), a Linux TAP
// interface, or nothing; --pcap records every frame on it whichever it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "air_dns.h"
#include "air_options.h"

class BenchConsole;

// Once, in the board's process before the first power-on: what must outlive power cycles (the TAP
// interface, so a link configured around it stays). Returns what went wrong, empty on success.
std::string air_prepare(const AirOptions& options);

// At each power-on, in the chip's process (host context, before the engine runs): connects the
// station to the chosen air and the capture file. Returns what went wrong, empty on success.
std::string air_start(const AirOptions& options, const AirDnsNames& names, const std::string& pcap_file);

// On the simulated CPU (host context): a frame from the air for the station; recorded, then heard
// by the station while it is associated.
void air_deliver(const std::vector<std::uint8_t>& frame);

// What the air carried, both ways.
struct AirCounters {
    std::uint64_t to_air = 0;       // frames the station sent
    std::uint64_t from_air = 0;     // frames the air brought, heard or not
    std::uint64_t not_heard = 0;    // of those, dropped by the station (not associated, bad length)
    std::uint64_t blocked = 0;      // station frames the air refused to carry (slirp: not for this machine)
    std::uint64_t dns_answers = 0;  // questions the bench's name server answered (or refused)
};
AirCounters air_counters();
// Backends count what they refuse and answer.
void air_count_blocked();
void air_count_dns_answer();

// "air": the mode and the counters.
void air_add_commands(BenchConsole& console);
