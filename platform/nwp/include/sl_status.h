#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;
#define SL_STATUS_OK ((sl_status_t)0)
