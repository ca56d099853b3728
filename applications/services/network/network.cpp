/*
 * Brings lwIP's core thread up at start-up and blocks until its init callback releases a one-count
 * semaphore. Only then does it publish the empty "network" record, so anything that opens that
 * record finds a running stack. Interfaces are named from a fixed table.
 */
#include "network.h"

#include "core/check.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"

// Two characters per interface, with no NUL, indexed by NetworkNetif.
const char netif_names[NetworkNetifCount][2] = {{'W', 'L'}, {'E', 'X'}};

namespace {

void network_tcpip_started(void* context) {
    // Runs on lwIP's thread once its core is up, waking the waiter in network_on_system_start.
    vorn_check(vorn_semaphore_release(static_cast<VornSemaphore*>(context)) == VornStatusOk);
}

}  // namespace

void network_on_system_start(void) {
    VornSemaphore* started = vorn_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_started, started);
    vorn_check(vorn_semaphore_acquire(started, VornWaitForever) == VornStatusOk);
    vorn_semaphore_free(started);
    vorn_record_create(kNetworkRecordName, nullptr);
}

void network_netif_assign_name(struct netif* netif, std::uint32_t id) {
    vorn_check(netif);
    vorn_check(id < NetworkNetifCount);
    netif->name[0] = netif_names[id][0];
    netif->name[1] = netif_names[id][1];
}

void* network_init_current_thread(void* arg) {
    return arg;
}
