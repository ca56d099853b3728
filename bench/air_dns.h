// The bench's name server: answers A and AAAA questions from the names the scenario file defines and
// refuses every other name. It never asks another server, so nothing about the machine's own
// resolvers leaks onto the simulated air.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Lower-case names without the final dot, each with its IPv4 and IPv6 addresses as text.
using AirDnsNames = std::map<std::string, std::vector<std::string>>;

// Time to live the answers carry. Chosen: short, as the scenario may change between runs.
constexpr std::uint32_t kAirDnsTtl = 60;

// The answer to one query message; nothing for something that is not a standard query with one
// question (no answer at all is what a server gives to garbage).
std::optional<std::vector<std::uint8_t>> air_dns_answer(std::span<const std::uint8_t> query,
                                                        const AirDnsNames& names);

// "a.example." and "A.Example" both become "a.example"; empty when it is not a usable name.
std::string air_dns_normal_name(const std::string& name);
