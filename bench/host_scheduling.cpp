/*
 * setsid fails, and this returns false, when the process already leads a process group.
 */
#include "host_scheduling.h"

#include <unistd.h>

bool host_scheduling_own_session() {
    return ::setsid() >= 0;
}
