// Read by every C++ file built against lwIP, before anything else: the packaged
// lwipopts.h declares the port's lock hooks without C linkage guards, so a C++ reader
// would see them as C++ functions the library never calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#include <lwipopts.h>
}
#endif
