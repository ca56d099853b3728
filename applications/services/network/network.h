// The chip's own IP stack: the start-up hook that brings lwIP's core up and publishes the
// record "network", and the names of the stack's interfaces.
#pragma once

#include <cstdint>

struct netif;

enum NetworkNetif : std::uint8_t {
    NetworkNetifWifi = 0,
    NetworkNetifUsb = 1,
    NetworkNetifCount = 2,
};

// Created with no data once lwIP's core runs; opening it waits for the IP stack.
constexpr const char* kNetworkRecordName = "network";

extern const char netif_names[NetworkNetifCount][2];

// Start-up hook.
void network_on_system_start(void);
// Gives `netif` the two-character name of `id`; an id out of range stops the chip.
void network_netif_assign_name(struct netif* netif, std::uint32_t id);
// Returns `arg`.
void* network_init_current_thread(void* arg);
