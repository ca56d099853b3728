// Event flags: 24 usable bits that threads wait on, any or all.
#pragma once

#include <cstdint>

#include "core/base.h"
#include "core/event_loop_link.h"

struct VornEventFlag;

VornEventFlag* vorn_event_flag_alloc(void);
void vorn_event_flag_free(VornEventFlag* flag);
// Returns the bits after setting, or a VornFlagError... value.
std::uint32_t vorn_event_flag_set(VornEventFlag* flag, std::uint32_t bits);
// Returns the bits before clearing, or a VornFlagError... value.
std::uint32_t vorn_event_flag_clear(VornEventFlag* flag, std::uint32_t bits);
// `options` combines VornFlagWaitAll and VornFlagNoClear; returns the bits as they were
// before clearing, or a VornFlagError... value.
std::uint32_t vorn_event_flag_wait(VornEventFlag* flag, std::uint32_t bits, std::uint32_t options,
                                   std::uint32_t timeout);
