// The debugger's console (semihosting): text the firmware writes here appears on
// the board's console. It serves the log until the log UART's driver takes over.
#pragma once

#include <cstddef>

void soc_semihost_write(const char* data, std::size_t size);

// Bench side: where the text goes (standard output unless set).
using SocSemihostSink = void (*)(const char* data, std::size_t size);
void soc_semihost_set_sink(SocSemihostSink sink);
