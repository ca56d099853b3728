// Once after boot, the chip tells the host who it is: every property of the chip
// information report as one message on the SlInfo channel.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kSlInfoTextCapacity = 129;  // 128 characters and the NUL

struct SlInfoIntercomFrame {
    char key[kSlInfoTextCapacity];
    char value[kSlInfoTextCapacity];
    std::uint8_t is_last;
};
static_assert(sizeof(SlInfoIntercomFrame) == 259);

// Start-up hook.
void sl_info_on_system_start(void);
