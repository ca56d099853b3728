// The named values of the test tools' settings, and the guard that reads a name.
#pragma once

#include <cstdint>

struct VornString;

struct WifiRfTestOption {
    const char* name;  // null ends a table
    std::uint16_t value;
};

extern const WifiRfTestOption wifi_rf_test_rate_options[];
extern const WifiRfTestOption wifi_rf_test_mode_options[];
// The first 21 rates, without the aliases.
constexpr std::uint32_t kWifiRfTestCalibRateCount = 21;

// Reads one word and looks it up among the first `count` rows (all when 0); prints what
// went wrong and the names on offer. False when nothing was found.
bool wifi_rf_test_option_read(VornString* args, const WifiRfTestOption* table, std::uint32_t count,
                              std::uint16_t* value);
