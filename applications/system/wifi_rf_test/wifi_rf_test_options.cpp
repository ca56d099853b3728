/*
 * Holds the name-to-value tables for transmit rates and test modes, each ended by a row with a
 * null name, and the reader that turns one command word into a table value. The reader takes one
 * trimmed word from the arguments and scans the rows in order up to the terminator or a row limit.
 * On a miss it prints the error and every name it would have accepted.
 */
#include "wifi_rf_test_options.h"

#include <cstdio>
#include <cstring>

#include "cli/cli_args.h"
#include "core/vorn_string.h"

// Rows after the first 21 are aliases that repeat earlier values under other names. The first
// match wins, and either name yields the same value.
const WifiRfTestOption wifi_rf_test_rate_options[] = {
    {"1", 0},         {"2", 2},      {"5.5", 4},       {"11", 6},        {"6", 139},         {"9", 143},
    {"12", 138},      {"18", 142},   {"24", 137},      {"36", 141},      {"48", 136},        {"54", 140},
    {"MCS0", 256},    {"MCS1", 257}, {"MCS2", 258},    {"MCS3", 259},    {"MCS4", 260},      {"MCS5", 261},
    {"MCS6", 262},    {"MCS7", 263}, {"MCS7_SG", 775}, {"802.11b_1", 0}, {"802.11b_5.5", 4}, {"802.11g", 139},
    {"802.11n", 256}, {nullptr, 0},
};

const WifiRfTestOption wifi_rf_test_mode_options[] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4}, {nullptr, 0},
};

bool wifi_rf_test_option_read(VornString* args, const WifiRfTestOption* table, std::uint32_t count,
                              std::uint16_t* value) {
    VornString* word = vorn_string_alloc();
    bool found = false;
    if (!args_read_string_and_trim(args, word)) {
        printf("\x1b[31mexpected string argument\r\n\x1b[0m");
    } else {
        // A count of 0 means no limit. The null name stops the scan either way, so a count larger
        // than the table still ends at the terminator.
        for (std::uint32_t i = 0; table[i].name && (count == 0 || i < count); i++) {
            if (std::strcmp(table[i].name, vorn_string_get_cstr(word)) == 0) {
                *value = table[i].value;
                found = true;
                break;
            }
        }
        if (!found) printf("\x1b[31munrecognized variant\r\n\x1b[0m");
    }
    vorn_string_free(word);
    // The word is freed before the list is printed; the list honours the same row limit as the
    // search.
    if (!found) {
        printf("available variants:\r\n");
        for (std::uint32_t i = 0; table[i].name && (count == 0 || i < count); i++)
            printf("  %s", table[i].name);
        printf("\r\n");
    }
    return found;
}
