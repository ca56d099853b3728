// Input events as the host shows them.
#include "zoz_host_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoz::host {
namespace {

// The rows show that byte 1 and a switch's byte 3 are ignored, and that the encoder keeps its sign
// down to -32768. Out-of-range button or position indexes, device 3 and a 3-byte payload all fall
// back to hex.
TEST(HostInput, FormatsEveryKindOfEvent) {
    const struct {
        std::vector<std::uint8_t> payload;
        const char* line;
    } rows[] = {
        {{0, 0, 0, 0}, "button Ok pressed"},
        {{0, 0x5A, 2, 1}, "button Start/Pause released"},  // reserved bytes are ignored
        {{1, 0, 3, 0x77}, "switch Apps"},
        {{2, 0, 0xFD, 0xFF}, "encoder -3"},
        {{2, 0, 0x05, 0x00}, "encoder +5"},
        {{2, 0, 0x00, 0x80}, "encoder -32768"},
        {{0, 0, 3, 0}, "unknown input event: 00 00 03 00"},
        {{1, 0, 5, 0}, "unknown input event: 01 00 05 00"},
        {{3, 0, 0, 0}, "unknown input event: 03 00 00 00"},
        {{0, 0, 0}, "unknown input event: 00 00 00"},
    };
    for (const auto& row : rows) EXPECT_EQ(host_input_format_event(row.payload), row.line);
}

}  // namespace
}  // namespace zoz::host
