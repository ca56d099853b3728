// A carrier of the station's frames, behind air.cpp. Host context on the simulated CPU.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "air_dns.h"
#include "air_options.h"

class AirBackend {
   public:
    virtual ~AirBackend() = default;
    // A frame the station sent.
    virtual void transmit(const std::vector<std::uint8_t>& frame) = 0;
    // One line for the bench console.
    virtual std::string describe() const = 0;
};

// Each returns nothing and says why in `error` when it cannot start.
std::unique_ptr<AirBackend> air_slirp_start(const AirOptions& options, const AirDnsNames& names,
                                            std::string& error);
std::unique_ptr<AirBackend> air_tap_start(int fd, const std::string& name, std::string& error);

// Opens (creating when needed) the TAP interface `name` and brings it up; -1 with `error` on failure.
int air_tap_open(const std::string& name, std::string& error);
