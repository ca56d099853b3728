// The Wi-Fi service thread: requests from the host, scan results and module-state
// reports from the NWP all arrive through one queue and are handled here, one at a time.
// The intercom receive thread and the NWP's event thread only queue.
#include "wifi.h"

#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "intercom.h"
#include "network/network.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "wifi_backend_net.h"
#include "wifi_backend_util.h"
#include "wifi_config.h"
#include "wifi_i.h"

namespace {

constexpr const char* kTag = "Wifi";
// Chosen (at least 8): room for requests from the host while a Connect runs and the NWP reports meanwhile.
constexpr std::uint32_t kWifiEventQueueLength = 8;
// Chosen: how long the intercom receive thread waits for room before dropping a request;
// longer would stall every other channel behind a Connect.
constexpr std::uint32_t kWifiRequestQueueTimeoutMs = 100;
// Period of the unasked link report; each association starts the timer and each disassociation
// report stops it.
constexpr std::uint32_t kWifiInfoPeriodMs = 15000;
// Connect calls sl_net_up up to three times and sleeps 250 ms after each failure, so three
// failures add 750 ms on top of the three join attempts.
constexpr int kWifiNetUpAttempts = 3;
constexpr std::uint32_t kWifiNetUpRetryDelayMs = 250;

// A module-state report carries the state in its high nibble; the stats handler masks with 0xF0
// and acts only on these two values.
constexpr std::uint8_t kWifiModuleStateAssociated = 0x80;
constexpr std::uint8_t kWifiModuleStateDisassociated = 0x90;

// Lets the NWP rejoin by itself after losing the access point; the stats handler follows those
// rejoins through the Reconnecting state.
constexpr sl_wifi_advanced_client_configuration_t adv_cfg = {
    .max_retry_attempts = 0xFFFFFFFFu,  // rejoin without limit
    .scan_interval = 5,
    .beacon_missed_count = 40,
    .first_time_retry_enable = 0,
};

// Starts from the SDK's default and asks for extended results, the kind
// wifi_scan_finished_event_handler reads back with sl_wifi_get_stored_scan_results.
sl_wifi_scan_configuration_t wifi_scan_configuration() {
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    return configuration;
}

// A handler returns SL_STATUS_IN_PROGRESS to hold its answer back; any other status is sent at
// once with whatever the handler wrote into the zeroed response.
typedef sl_status_t (*WifiRequestHandler)(Wifi* wifi, const WifiRequest* request, WifiResponse* response);

// Publishes only real changes, so subscribers never get the same state twice in a row; the pointer
// passed is to the Wifi's own state field.
void wifi_set_state(Wifi* wifi, WifiBackendState state) {
    if (wifi->state == state) return;
    wifi->state = state;
    vorn_pubsub_publish(wifi->event_pubsub, &wifi->state);
}

// Waits without limit for the link; a short write fails the check instead of leaving the host with
// part of a response.
void wifi_send_response(Wifi* wifi, const WifiResponse* response) {
    vorn_check(intercom_tx(wifi->intercom_ch_control, response, sizeof *response, kIntercomWaitForever) ==
               sizeof *response);
}

// ---------------------------------------------------------------------------------
// Queuing, from other threads

void wifi_queue_event(Wifi* wifi, const WifiEvent& event) {
    // Waits without limit for room, so the NWP's event thread or a lending thread blocks while the
    // queue is full and no event of theirs is lost.
    vorn_check(vorn_message_queue_put(wifi->event_queue, &event, VornWaitForever) == VornStatusOk);
}

// Runs on the intercom receive thread and only queues; this is the one path that can drop, after
// waiting 100 ms for room.
void wifi_intercom_rx_callback(const std::uint8_t* data, std::size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Every message on the control channel must be exactly one 100-byte WifiRequest.
    vorn_check(size == sizeof(WifiRequest));
    WifiEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = WifiEventTypeRequestReceived;
    std::memcpy(&event.request_received.request, data, sizeof(WifiRequest));
    if (vorn_message_queue_put(wifi->event_queue, &event, kWifiRequestQueueTimeoutMs) != VornStatusOk) {
        // data[0] is the request's type byte, the first field of WifiRequest.
        VORN_LOG_W(kTag, "Event queue full, request of type %u dropped", static_cast<unsigned>(data[0]));
    }
}

// Runs on the NWP's event thread and queues only the end of a scan. A failure arrives as the event
// with the fail bit set and, when given, an sl_status_t in data; clearing the bit lets a failed
// scan still match and queue its status.
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, std::uint32_t, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    const bool failed = (event & SL_WIFI_EVENT_FAIL_INDICATION) != 0;
    sl_status_t status = SL_STATUS_OK;
    if (failed) {
        event &= ~SL_WIFI_EVENT_FAIL_INDICATION;
        if (data) std::memcpy(&status, data, sizeof status);
    }
    if (event == SL_WIFI_SCAN_RESULT_EVENTS) {
        WifiEvent queued;
        std::memset(&queued, 0, sizeof queued);
        queued.type = WifiEventTypeScanFinished;
        queued.scan_finished.status = status;
        wifi_queue_event(wifi, queued);
    }
    return failed ? 1 : 0;
}

// Forwards only module-state reports, as their state and reason codes, for the service thread to
// handle; failure indications return 1 and other stats events are ignored.
sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, std::uint32_t, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if (event & SL_WIFI_EVENT_FAIL_INDICATION) return 1;
    if (event != SL_WIFI_STATS_MODULE_STATE_EVENT) return 0;
    vorn_check(data);
    const auto* report = static_cast<const sl_wifi_module_state_stats_response_t*>(data);
    WifiEvent queued;
    std::memset(&queued, 0, sizeof queued);
    queued.type = WifiEventTypeModuleStats;
    queued.module_stats.state_code = report->state_code;
    queued.module_stats.reason_code = report->reason_code;
    wifi_queue_event(wifi, queued);
    return 0;
}

// ---------------------------------------------------------------------------------
// Requests

sl_status_t wifi_init_request_handler(Wifi*, const WifiRequest*, WifiResponse* response) {
    // Answers with the station's MAC address in hw_address; on failure the field stays zeroed and
    // the host gets the decoded error.
    VORN_LOG_D(kTag, "Init");
    sl_mac_address_t mac{};
    const sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to get MAC address: %lX", static_cast<unsigned long>(status));
        return status;
    }
    std::memcpy(response->hw_address, mac.octet, sizeof response->hw_address);
    return status;
}

// Only SL_STATUS_IN_PROGRESS counts as started: it sets scan_in_progress and leaves the answer to
// the scan-finished event. Any other status, SL_STATUS_OK included, is logged and answered at
// once.
sl_status_t wifi_scan_request_handler(Wifi* wifi, const WifiRequest*, WifiResponse*) {
    VORN_LOG_D(kTag, "Scan");
    const sl_wifi_scan_configuration_t configuration = wifi_scan_configuration();
    const sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
    if (status == SL_STATUS_IN_PROGRESS) {
        wifi->scan_in_progress = true;
        return status;
    }
    VORN_LOG_E(kTag, "Failed to initiate scan: %lX", static_cast<unsigned long>(status));
    return status;
}

// Writes profile 0 from the credentials, stores the passphrase unless the network is open, then
// tries to bring the interface up; Connected is published only after an sl_net_up that succeeded.
sl_status_t wifi_connect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse*) {
    VORN_LOG_D(kTag, "Connect");
    const WifiCredentials& credentials = request->connect_request.credentials;
    // Modes without a meaning of their own would join as open: refuse them instead.
    if (credentials.security_mode >= WifiSecurityModeUnsupported) {
        VORN_LOG_E(kTag, "Unsupported security mode: %u", static_cast<unsigned>(credentials.security_mode));
        return SL_STATUS_INVALID_PARAMETER;
    }
    sl_net_wifi_client_profile_t profile;
    std::memset(&profile, 0, sizeof profile);
    profile.config.security = wifi_encode_security_mode(credentials.security_mode);
    // The same credential id is passed to sl_net_set_credential below, so the profile and its
    // passphrase pair up.
    profile.config.credential_id = wifi_get_credential_id(credentials.security_mode);
    wifi_encode_ssid(&profile.config.ssid, credentials.ssid);

    sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if (status != SL_STATUS_OK) {
        VORN_LOG_E(kTag, "Failed to set Wifi profile: %lX", static_cast<unsigned long>(status));
        return status;
    }
    if (credentials.security_mode != WifiSecurityModeOpen) {
        // strnlen stops at the field size, so a 64-byte passphrase with no terminator is taken
        // whole, length 64.
        const std::size_t length = strnlen(credentials.passphrase, kWifiPassphraseFieldSize);
        status = sl_net_set_credential(profile.config.credential_id, SL_NET_WIFI_PSK, credentials.passphrase,
                                       static_cast<std::uint32_t>(length));
        if (status != SL_STATUS_OK) {
            VORN_LOG_E(kTag, "Failed to set Wifi passphrase: %lX", static_cast<unsigned long>(status));
            return status;
        }
    }
    // After three failures the status of the last attempt is what the host receives.
    for (int attempt = 0; attempt < kWifiNetUpAttempts; attempt++) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        if (status == SL_STATUS_OK) {
            wifi_set_state(wifi, WifiBackendStateConnected);
            return status;
        }
        vorn_delay_ms(kWifiNetUpRetryDelayMs);
    }
    VORN_LOG_E(kTag, "Failed to bring Wifi interface UP: %lX", static_cast<unsigned long>(status));
    return status;
}

// Connected becomes Disconnected only when the interface really went down; a failure leaves the
// state as it was.
sl_status_t wifi_disconnect_request_handler(Wifi* wifi, const WifiRequest*, WifiResponse*) {
    VORN_LOG_D(kTag, "Disconnect");
    const sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
    if (status == SL_STATUS_OK) {
        wifi_set_state(wifi, WifiBackendStateDisconnected);
    } else {
        VORN_LOG_E(kTag, "Failed to bring Wifi interface DOWN: %lX", static_cast<unsigned long>(status));
    }
    return status;
}

// Indexed by WifiRequestType; the three null entries, for BackendInfo, Forget and Deinit, sit
// behind the type check in the dispatcher.
constexpr WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_init_request_handler,
    wifi_scan_request_handler,
    wifi_connect_request_handler,
    wifi_disconnect_request_handler,
    nullptr,
    nullptr,
    nullptr,
};

void wifi_request_received_event_handler(Wifi* wifi, const WifiRequest& request) {
    // Types above Disconnect fail this check before the table is read, so the null entries are
    // never called.
    vorn_check(request.type <= WifiRequestTypeDisconnect);
    // The 1016-byte response is heap-allocated; calloc zeroes every union field a handler leaves
    // unwritten.
    auto* response = static_cast<WifiResponse*>(std::calloc(1, sizeof(WifiResponse)));
    // While a tool holds the radio nothing reaches the SDK, and the host gets SL_STATUS_BUSY
    // decoded into a WifiStatus.
    sl_status_t status = SL_STATUS_BUSY;
    if (wifi->radio_lent) {
        VORN_LOG_W(kTag, "Request %u refused: a test tool holds the radio",
                   static_cast<unsigned>(request.type));
    } else {
        status = wifi_request_handlers[request.type](wifi, &request, response);
    }
    // A started scan answers when it finishes.
    if (status != SL_STATUS_IN_PROGRESS) {
        response->type = request.type;
        response->status = wifi_decode_sl_status(status);
        wifi_send_response(wifi, response);
    }
    // Freed on both paths; a deferred scan builds its own response when it finishes.
    std::free(response);
}

// ---------------------------------------------------------------------------------
// NWP events

void wifi_scan_finished_event_handler(Wifi* wifi, sl_status_t event_status) {
    // Only a scan this service started is answered; a stray end-of-scan report is logged and
    // dropped, and scan_in_progress stays false.
    if (!wifi->scan_in_progress) {
        VORN_LOG_W(kTag, "BUG: Unexpected scan response from NWP");
        return;
    }
    wifi->scan_in_progress = false;
    auto* response = static_cast<WifiResponse*>(std::calloc(1, sizeof(WifiResponse)));
    response->type = WifiRequestTypeScan;
    response->status = wifi_decode_sl_status(event_status);
    // A failed scan answers with count 0 and the decoded scan status.
    if (response->status != WifiStatusOk) {
        VORN_LOG_E(kTag, "Scan finished with error: 0x%lX", static_cast<unsigned long>(event_status));
    } else {
        // Room for as many results as a response can carry, 28.
        auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
            std::calloc(kWifiScanResultsMax, sizeof(sl_wifi_extended_scan_result_t)));
        std::uint16_t reported = 0;
        sl_wifi_extended_scan_result_parameters_t parameters{results, kWifiScanResultsMax, &reported};
        const sl_status_t status =
            sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
        std::size_t count = 0;
        if (status == SL_STATUS_OK) {
            // Clamped to the response's capacity: 40 reported entries give a count of 28.
            count = reported < kWifiScanResultsMax ? reported : kWifiScanResultsMax;
            for (std::size_t i = 0; i < count; i++) {
                WifiScanResult& entry = response->scan_results.data[i];
                // Copies at most 34 bytes into the entry; a copy that stops at a NUL pads the rest
                // with zeros.
                strncpy(entry.ssid, reinterpret_cast<const char*>(results[i].ssid), sizeof entry.ssid);
                entry.security_mode =
                    wifi_decode_security_mode(static_cast<sl_wifi_security_t>(results[i].security_mode));
                entry.rssi = results[i].rssi;
            }
        }
        // From here the response carries the status of reading the stored results, not the scan's.
        response->status = wifi_decode_sl_status(status);
        response->scan_results.count = static_cast<std::uint8_t>(count);
        // The SDK's stored results are flushed after every read, whether or not the read
        // succeeded.
        sli_wifi_flush_scan_results_database();
        std::free(results);
    }
    wifi_send_response(wifi, response);
    std::free(response);
}

// Sends an unasked BackendInfo report on the service thread, from the periodic timer or a pended
// call. The state is always filled; BSSID, RSSI and channel only when connected and both SDK
// queries succeed, otherwise they stay zero.
void wifi_backend_info_callback(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    auto* response = static_cast<WifiResponse*>(std::calloc(1, sizeof(WifiResponse)));
    response->type = WifiRequestTypeBackendInfo;
    response->backend_info.state = wifi->state;
    if (wifi->state != WifiBackendStateConnected) {
        response->status = WifiStatusOk;
    } else {
        sl_wifi_interface_info_t info{};
        const sl_status_t info_status = sl_wifi_get_interface_info(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &info);
        if (info_status != SL_STATUS_OK)
            VORN_LOG_E(kTag, "Failed to get wireless info: %lX", static_cast<unsigned long>(info_status));
        std::int32_t rssi = 0;
        const sl_status_t rssi_status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
        if (rssi_status != SL_STATUS_OK)
            VORN_LOG_E(kTag, "Failed to get RSSI: %lX", static_cast<unsigned long>(rssi_status));
        if (info_status == SL_STATUS_OK && rssi_status == SL_STATUS_OK) {
            std::memcpy(response->backend_info.bssid, info.bssid, sizeof response->backend_info.bssid);
            response->backend_info.rssi = rssi;
            response->backend_info.channel = info.channel;
        }
        // The host hears of the first failure, not of a later call that went well.
        response->status = wifi_decode_sl_status(info_status != SL_STATUS_OK ? info_status : rssi_status);
    }
    wifi_send_response(wifi, response);
    std::free(response);
}

void wifi_module_stats_event_handler(Wifi* wifi, std::uint8_t state_code, std::uint8_t reason_code) {
    // For example a state code of 0x83 masks to 0x80, an association.
    const std::uint8_t state = state_code & 0xF0;
    if (state == kWifiModuleStateAssociated) {
        switch (wifi->state) {
            // A rejoin made by the NWP itself brings the lwIP interface back up before Connected
            // is published; that bring-up waits on the service thread for the IPv6 address.
            case WifiBackendStateReconnecting:
                wifi_net_tcpip_netif_up(wifi);
                wifi_set_state(wifi, WifiBackendStateConnected);
                break;
            case WifiBackendStateDisconnected:
                VORN_LOG_W(kTag, "Association while disconnected");
                break;
            default:
                break;
        }
        // Each association restarts the periodic report and also sends one at once.
        vorn_event_loop_timer_start(wifi->info_timer, kWifiInfoPeriodMs);
        vorn_event_loop_pend_callback(wifi->event_loop, wifi_backend_info_callback, wifi);
        return;
    }
    // Any other state is only traced, without touching the timer or the state.
    if (state != kWifiModuleStateDisassociated) {
        VORN_LOG_T(kTag, "Module state: 0x%hhX, reason: 0x%hhX", state, reason_code);
        return;
    }
    // Bit 7 of the reason code is ignored: 0x81 and 0x01 take the same branch.
    switch (reason_code & 0x7F) {
        // Codes 1 and 16, logged as no response from the AP, move a connected station to
        // Reconnecting and take the lwIP interface down, leaving the NWP to rejoin.
        case 1:
        case 16:
            if (wifi->state == WifiBackendStateConnected) {
                wifi_set_state(wifi, WifiBackendStateReconnecting);
                wifi_net_tcpip_netif_down(wifi);
            }
            VORN_LOG_D(kTag, "No response from AP, current state: %d", wifi->state);
            break;
        // Codes 2 and 8 end a rejoin: the station gives up and reports Disconnected; outside a
        // rejoin they are only traced.
        case 2:
        case 8:
            if (wifi->state == WifiBackendStateReconnecting) {
                VORN_LOG_W(kTag, "AP credentials were changed, disconnecting");
                wifi_set_state(wifi, WifiBackendStateDisconnected);
            } else {
                VORN_LOG_T(kTag, "Authentication error");
            }
            break;
        // Code 3 also ends a rejoin with Disconnected; in other states it is only logged.
        case 3:
            if (wifi->state == WifiBackendStateReconnecting)
                wifi_set_state(wifi, WifiBackendStateDisconnected);
            VORN_LOG_D(kTag, "AP not found, current state: %d", wifi->state);
            break;
        case 6:
            if (wifi->state != WifiBackendStateDisconnected)
                VORN_LOG_W(kTag, "Deassociation by user request while disconnected");
            break;
        default:
            VORN_LOG_E(kTag, "BUG: Unhandled reason code 0x%hhX, please report", reason_code & 0x7F);
            break;
    }
    // After every disassociation report the periodic report stops and one last report goes out
    // with the new state.
    vorn_event_loop_timer_stop(wifi->info_timer);
    vorn_event_loop_pend_callback(wifi->event_loop, wifi_backend_info_callback, wifi);
}

// ---------------------------------------------------------------------------------
// Lending the processor to a diagnostic tool

// The instance the tools' calls reach; set once by the service thread.
Wifi* wifi_radio_owner = nullptr;

sl_status_t wifi_init_driver_callbacks(Wifi* wifi);

// Runs on the service thread, between requests. It refuses while a scan or another loan is open,
// or while the link is up or rejoining; otherwise it stops the report timer and deinitialises the
// NWP. A failed deinit is only logged and the loan still succeeds.
WifiLendStatus wifi_radio_lend_handler(Wifi* wifi) {
    if (wifi->radio_lent || wifi->scan_in_progress) return WifiLendStatusBusy;
    if (wifi->state != WifiBackendStateDisconnected) return WifiLendStatusLinkUp;
    vorn_event_loop_timer_stop(wifi->info_timer);
    const sl_status_t status = sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
    if (status != SL_STATUS_OK)
        VORN_LOG_W(kTag, "Radio lent without a running NWP: %lX", static_cast<unsigned long>(status));
    wifi->radio_lent = true;
    VORN_LOG_I(kTag, "Radio lent to a test tool");
    return WifiLendStatusOk;
}

// Deinitialises whatever the tool left running, ignoring the result, then boots the NWP with the
// service's configuration and callbacks. radio_lent is cleared even if that boot fails, so later
// requests reach the SDK and report its errors.
void wifi_radio_return_handler(Wifi* wifi) {
    vorn_check(wifi->radio_lent);
    // The tool may have left the processor running with its own configuration.
    sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
    const sl_status_t status = wifi_init_driver_callbacks(wifi);
    if (status != SL_STATUS_OK)
        VORN_LOG_E(kTag, "Failed to initialise Wifi: %lX", static_cast<unsigned long>(status));
    wifi->radio_lent = false;
    VORN_LOG_I(kTag, "Radio back from the test tool");
}

// Posts the call to the service thread and blocks on a fresh semaphore until the handler releases
// it. The call lives on this thread's stack and stays valid because this waits until the release.
// Called from the service thread itself it would never return, since the event could not be
// handled while it waits.
WifiLendStatus wifi_radio_call(WifiEventType type) {
    vorn_check(wifi_radio_owner != nullptr);
    WifiRadioCall call{vorn_semaphore_alloc(1, 0), WifiLendStatusOk};
    WifiEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    event.radio.call = &call;
    wifi_queue_event(wifi_radio_owner, event);
    vorn_check(vorn_semaphore_acquire(call.done, VornWaitForever) == VornStatusOk);
    vorn_semaphore_free(call.done);
    return call.status;
}

// Drains the queue without waiting, so events queued together are handled in one callback, one at
// a time and in arrival order.
void wifi_event_queue_callback(void* object, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    auto* queue = static_cast<VornMessageQueue*>(object);
    WifiEvent event;
    while (vorn_message_queue_get(queue, &event, 0) == VornStatusOk) {
        switch (event.type) {
            case WifiEventTypeRequestReceived:
                wifi_request_received_event_handler(wifi, event.request_received.request);
                break;
            case WifiEventTypeScanFinished:
                wifi_scan_finished_event_handler(wifi, event.scan_finished.status);
                break;
            case WifiEventTypeModuleStats:
                wifi_module_stats_event_handler(wifi, event.module_stats.state_code,
                                                event.module_stats.reason_code);
                break;
            case WifiEventTypeRadioLend: {
                WifiRadioCall* call = event.radio.call;
                call->status = wifi_radio_lend_handler(wifi);
                // Released only after the status is written, so the waiting caller reads the final
                // value.
                vorn_semaphore_release(call->done);
                break;
            }
            case WifiEventTypeRadioReturn: {
                WifiRadioCall* call = event.radio.call;
                wifi_radio_return_handler(wifi);
                vorn_semaphore_release(call->done);
                break;
            }
            default:
                // An event type outside the five handled here crashes the service.
                vorn_crash(VORN_CHECK_MESSAGE_FATAL);
        }
    }
}

// Boots the NWP with the service's configuration and registers the service's callbacks.
sl_status_t wifi_init_driver_callbacks(Wifi* wifi) {
    // Stops at the first failing step and returns its status; the two callbacks are registered
    // with this Wifi as their context.
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &adv_cfg);
    if (status != SL_STATUS_OK) return status;
    status = sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, wifi);
    if (status != SL_STATUS_OK) return status;
    return sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback, wifi);
}

// The MAC address is read after boot to create the lwIP interface; if any step fails, the
// interface is not created.
sl_status_t wifi_init_driver(Wifi* wifi) {
    sl_status_t status = wifi_init_driver_callbacks(wifi);
    if (status != SL_STATUS_OK) return status;
    sl_mac_address_t mac{};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    if (status != SL_STATUS_OK) return status;
    wifi_net_tcpip_init(wifi, &mac);
    return SL_STATUS_OK;
}

// Allocates the loop and queue before subscribing, opens the network record before the interface
// is made and the channels before the NWP boots. wifi_radio_owner and the "wifi" record are set
// last, even when the NWP fails to boot.
Wifi* wifi_alloc(void) {
    auto* wifi = static_cast<Wifi*>(std::calloc(1, sizeof(Wifi)));
    wifi->event_loop = vorn_event_loop_alloc();
    wifi->event_queue = vorn_message_queue_alloc(kWifiEventQueueLength, sizeof(WifiEvent));
    wifi->event_pubsub = vorn_pubsub_alloc();
    wifi->info_timer = vorn_event_loop_timer_alloc(wifi->event_loop, wifi_backend_info_callback,
                                                   VornEventLoopTimerTypePeriodic, wifi);
    // Both semaphores are taken by a waiter: tcpip_lock after each callback run in lwIP's core
    // thread, ipv6_ready while a bring-up waits for an address.
    wifi->tcpip_lock = vorn_semaphore_alloc(1, 0);
    wifi->ipv6_ready_semaphore = vorn_semaphore_alloc(1, 0);

    // The IP stack must exist before the station's interface is made.
    vorn_record_open(kNetworkRecordName);

    vorn_event_loop_subscribe_message_queue(wifi->event_loop, wifi->event_queue, VornEventLoopEventIn,
                                            wifi_event_queue_callback, wifi);

    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    wifi->intercom_ch_control =
        intercom_channel_open(intercom, IntercomChannelIdWifiControl, wifi_intercom_rx_callback, wifi);
    wifi->intercom_ch_data =
        intercom_channel_open(intercom, IntercomChannelIdWifiData, wifi_net_intercom_rx_callback, wifi);

    const sl_status_t status = wifi_init_driver(wifi);
    if (status != SL_STATUS_OK)
        VORN_LOG_E(kTag, "Failed to initialise Wifi: %lX", static_cast<unsigned long>(status));

    // Set before the record exists, so a tool that waits for "wifi" finds the owner already in
    // place.
    wifi_radio_owner = wifi;
    vorn_record_create(kWifiRecordName, wifi->event_pubsub);
    return wifi;
}

}  // namespace

// Blocks until the service thread has answered; see wifi_radio_call.
WifiLendStatus wifi_radio_lend(void) {
    return wifi_radio_call(WifiEventTypeRadioLend);
}

// The handler's result is ignored: a return always clears radio_lent.
void wifi_radio_return(void) {
    wifi_radio_call(WifiEventTypeRadioReturn);
}

// The event loop is not expected to return; if it does, the thread crashes.
std::int32_t wifi_srv(void*) {
    Wifi* wifi = wifi_alloc();
    vorn_event_loop_run(wifi->event_loop);
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}
