// The Wi-Fi service instance, shared by the control side (wifi.cpp) and the frame path
// (wifi_backend_net.cpp). Everything but the frame path's fields belongs to the service
// thread.
#pragma once

#include <cstdint>

#include "lwip/netif.h"
#include "sl_status.h"
#include "wifi.h"
#include "wifi_backend.h"

struct VornEventLoop;
struct VornEventLoopTimer;
struct VornMessageQueue;
struct VornPubSub;
struct VornSemaphore;
struct IntercomChannel;

enum WifiEventType : std::uint8_t {
    WifiEventTypeRequestReceived = 0,
    WifiEventTypeScanFinished = 1,
    WifiEventTypeModuleStats = 2,
    WifiEventTypeRadioLend = 3,
    WifiEventTypeRadioReturn = 4,
    WifiEventTypeMax = 5,
};

struct WifiRequestReceivedEvent {
    WifiRequest request;
};

struct WifiScanFinishedEvent {
    sl_status_t status;
};

struct WifiModuleStatsEvent {
    std::uint8_t state_code;
    std::uint8_t reason_code;
};

// A tool's thread waits on `done` for the service's answer in `status`.
struct WifiRadioCall {
    VornSemaphore* done;
    WifiLendStatus status;
};

// Packed: the event keeps the queue's item size.
struct __attribute__((packed)) WifiRadioEvent {
    WifiRadioCall* call;
};

struct WifiEvent {
    WifiEventType type;
    union {
        WifiRequestReceivedEvent request_received;
        WifiScanFinishedEvent scan_finished;
        WifiModuleStatsEvent module_stats;
        WifiRadioEvent radio;
    };
};
static_assert(sizeof(WifiEvent) == 104);

struct Wifi {
    VornEventLoop* event_loop;
    VornMessageQueue* event_queue;
    VornEventLoopTimer* info_timer;
    VornPubSub* event_pubsub;
    IntercomChannel* intercom_ch_control;
    IntercomChannel* intercom_ch_data;
    VornSemaphore* tcpip_lock;
    VornSemaphore* ipv6_ready_semaphore;
    struct netif netif;        // lwIP's; changed only in its core thread
    std::uint32_t drop_count;  // the intercom receive thread's
    // Frames from the air the host never got (too short or too long for the link, or not
    // taken in time); the driver context's.
    std::uint32_t host_drop_count;
    WifiBackendState state;
    bool scan_in_progress;
    bool radio_lent;  // a diagnostic tool holds the network processor
};
