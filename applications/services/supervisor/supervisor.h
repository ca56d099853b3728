// The supervisor: a service-level watchdog. Once a second it runs the health checks;
// more than ten failures without a 10 s quiet spell in between stop the chip with a
// crash report.
#pragma once

#include <cstdint>

struct SupervisorPolledHealthCheck {
    const char* name;
    bool (*handler)(void);  // true: healthy
};

// Service thread "Supervisor".
std::int32_t supervisor_srv(void* context);

// Signs a random message with the TLS device key; a chip without that key is healthy.
bool supervisor_is_tls_crypto_healthy(void);
