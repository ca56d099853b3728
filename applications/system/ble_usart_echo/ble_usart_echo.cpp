/*
 * Runs the BLE echo tool on a worker thread. The command takes the radio, opens a shell and starts
 * the worker, which boots the network processor, adds the serial service, advertises and then
 * loops on event flags. The stack's callbacks run in the SDK's event context: each copies its
 * event into the one running BleUsartApp under event_lock and sets a flag. The worker takes that
 * copy under the same lock and reacts: on connect it starts the MTU exchange and asks for a
 * connection update, it asks for a larger data length and then 2M PHY when the phone's features
 * allow, and it echoes each write to the receive characteristic as a notification. Closing the
 * shell sets Stop, and the worker takes its callbacks back and shuts the processor down before the
 * command frees what it allocated.
 */
#include "ble_usart_echo.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ble_test_common/ble_test_common.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/check.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "rsi_ble.h"
#include "sl_wifi.h"
#include "sl_wifi_identity.h"
#include "wifi_test_common/wifi_test_radio.h"

namespace {

constexpr const char* kTag = "BLE_USART_Echo_App";
constexpr const char* kBleUsartName = "ZYK_Usart_Echo";
// Worker stack size as vorn_thread_alloc_ex takes it; the worker's handlers keep event copies,
// such as the write event, as locals, so larger event structs may need more.
constexpr std::uint32_t kBleUsartWorkerStack = 2048;
// Asked of the phone in the MTU exchange right after connect; the agreed size only arrives later,
// in the MTU event.
constexpr std::uint16_t kBleUsartMtu = 240;
// Passed as both the minimum and the maximum interval, so the phone is asked for one fixed
// interval; 8 units of 1.25 ms give the 10 ms.
constexpr std::uint16_t kBleUsartInterval = 8;  // 10 ms
constexpr std::uint16_t kBleUsartLatency = 0;
constexpr std::uint16_t kBleUsartSupervisionTimeout = 2000;
// Octets and microseconds asked for in the data length request when the phone's first feature byte
// has bit 0x20 set; 251 and 17040 are the largest values the LE data length procedure defines.
constexpr std::uint16_t kBleUsartDataLengthOctets = 251;
constexpr std::uint16_t kBleUsartDataLengthTime = 17040;
// Ticks the worker sleeps after a data length change before asking for 2M; no other event is
// handled during that sleep.
constexpr std::uint32_t kBleUsartPhyWaitTicks = 500;
// Chosen: a link procedure the controller refuses as "not now" is asked again after this long.
constexpr std::uint32_t kBleUsartRetryMs = 500;
// Given as both the transmit and the receive PHY preference in rsi_ble_setphy.
constexpr std::uint8_t kBlePhy2M = 2;
// Initial value of both characteristics; it is copied without its terminating zero into an
// otherwise zeroed buffer of RSI_BLE_MAX_ATT_VALUE bytes.
constexpr const char kBleUsartInitialValue[] = "zyk_ble_sampletest";

// Bits of the worker's single wait. BleUsartFlagAll must hold every handled bit:
// 0x1|0x4|0x8|0x10|0x20|0x40|0x80|0x200|0x800 = 0xAFD, so a new flag has to be added there too.
// BleUsartFlagsOfLink is the same set without Stop, Connected and Disconnected.
enum BleUsartFlag : std::uint32_t {
    BleUsartFlagStop = 0x1,
    BleUsartFlagConnected = 0x4,
    BleUsartFlagDisconnected = 0x8,
    BleUsartFlagPhyUpdate = 0x10,
    BleUsartFlagConnUpdate = 0x20,
    BleUsartFlagDataLength = 0x40,
    BleUsartFlagRemoteFeatures = 0x80,
    BleUsartFlagWrite = 0x200,
    BleUsartFlagMtu = 0x800,
    BleUsartFlagAll = 0xAFD,
    // Cleared when the phone goes: they describe its link.
    BleUsartFlagsOfLink = 0xAF0,
};

// The serial service: 6E400001-B5A3-F393-E0A9-E50E24DCCA9E, receive ...02, transmit ...03.
constexpr std::uint8_t kBleUsartServiceUuid[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                                   0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
// Receive can be read and written but does not notify, so it gets no client configuration
// descriptor; the handle arithmetic in ble_usart_add_service counts on that.
constexpr std::uint8_t kBleUsartRxProperties = RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE;
constexpr std::uint8_t kBleUsartTxProperties = RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_NOTIFY;

// State of one run, allocated with calloc by the command so every field starts at zero; the
// command thread, the stack's event context and the worker all use it.
struct BleUsartApp {
    CliShell* shell;
    VornThread* worker;
    VornEventFlag* flags;
    VornMutex* event_lock;  // the event copies, between the event context and the worker
    // Set by the command after the shell closes and checked at each loop turn; the Stop flag set
    // right after it is what wakes a worker that is blocked in its wait.
    volatile bool exit;
    // Event copies (event_lock).
    std::array<std::uint8_t, RSI_DEV_ADDR_LEN> peer;
    rsi_ble_event_phy_update_t phy_update;
    rsi_ble_event_conn_update_t conn_update;
    rsi_ble_event_data_length_update_t data_length;
    rsi_ble_event_remote_features_t features;
    rsi_ble_event_mtu_t mtu;
    // A new write event overwrites the one before it, so when two writes arrive before the worker
    // takes the copy, only the last one is echoed.
    rsi_ble_event_write_t write;
    // Worker only.
    char peer_text[kBleTestAddressTextSize];
    // Value handles of the receive and transmit characteristics, set in ble_usart_add_service;
    // writes are matched against rx_handle, and echoes are notified on tx_handle.
    std::uint16_t rx_handle;
    std::uint16_t tx_handle;
    bool conn_update_pending;  // refused as "not now": asked again
};

// The stack's callbacks carry no context: the one running tool, set while they are registered.
BleUsartApp* ble_usart_app = nullptr;

// Banner the shell prints when it opens; the argument is not used.
void ble_usart_motd(void*) {
    printf("\r\n+-----------------------------+\r\n");
    printf("| Welcome to BLE USART shell! |\r\n");
    printf("+-----------------------------+\r\n\r\n");
    printf("This application emulates an BLE USART named \"%s\" with the ability to connect to it.\r\n",
           kBleUsartName);
}

// ---------------------------------------------------------------------------------
// Stack callbacks (the SDK's event context): copy and flag.

template <typename T>
void ble_usart_copy_and_flag(T* to, const T* from, std::uint32_t flag) {
    // The global is read once, so a pointer that is cleared meanwhile is not dereferenced halfway
    // through. The flag is set only after the lock is released, so a worker woken by it finds the
    // copy complete.
    BleUsartApp* app = ble_usart_app;
    if (!app) return;
    vorn_check(vorn_mutex_acquire(app->event_lock, VornWaitForever) == VornStatusOk);
    *to = *from;
    vorn_mutex_release(app->event_lock);
    vorn_event_flag_set(app->flags, flag);
}

// Both connect callbacks end here; the stored address serves the connect handling and the later
// connection-update retries.
void ble_usart_on_peer(const std::uint8_t* address) {
    BleUsartApp* app = ble_usart_app;
    if (!app) return;
    vorn_check(vorn_mutex_acquire(app->event_lock, VornWaitForever) == VornStatusOk);
    std::memcpy(app->peer.data(), address, RSI_DEV_ADDR_LEN);
    vorn_mutex_release(app->event_lock);
    vorn_event_flag_set(app->flags, BleUsartFlagConnected);
}
void ble_usart_on_connect(rsi_ble_event_conn_status_t* event) {
    ble_usart_on_peer(event->dev_addr);
}
void ble_usart_on_enhance_connect(rsi_ble_event_enhance_conn_status_t* event) {
    ble_usart_on_peer(event->dev_addr);
}
// The disconnect event carries nothing the worker uses; the flag alone leads to clearing the link
// state and advertising again.
void ble_usart_on_disconnect(rsi_ble_event_disconnect_t*, std::uint16_t) {
    if (BleUsartApp* app = ble_usart_app) vorn_event_flag_set(app->flags, BleUsartFlagDisconnected);
}
void ble_usart_on_phy_update(std::uint16_t, rsi_ble_event_phy_update_t* event) {
    if (ble_usart_app) ble_usart_copy_and_flag(&ble_usart_app->phy_update, event, BleUsartFlagPhyUpdate);
}
void ble_usart_on_conn_update(rsi_ble_event_conn_update_t* event, std::uint16_t) {
    if (ble_usart_app) ble_usart_copy_and_flag(&ble_usart_app->conn_update, event, BleUsartFlagConnUpdate);
}
void ble_usart_on_data_length(std::uint16_t, rsi_ble_event_data_length_update_t* event) {
    if (ble_usart_app) ble_usart_copy_and_flag(&ble_usart_app->data_length, event, BleUsartFlagDataLength);
}
void ble_usart_on_remote_features(rsi_ble_event_remote_features_t* event) {
    if (ble_usart_app) ble_usart_copy_and_flag(&ble_usart_app->features, event, BleUsartFlagRemoteFeatures);
}
void ble_usart_on_write(std::uint16_t, rsi_ble_event_write_t* event) {
    if (ble_usart_app) ble_usart_copy_and_flag(&ble_usart_app->write, event, BleUsartFlagWrite);
}
void ble_usart_on_mtu(rsi_ble_event_mtu_t* event) {
    if (ble_usart_app) ble_usart_copy_and_flag(&ble_usart_app->mtu, event, BleUsartFlagMtu);
}

// Every set the tool uses; empty sets take them back before the context goes.
void ble_usart_register_callbacks(bool ours) {
    rsi_ble_gap_callbacks_t gap{};
    rsi_ble_gap_extended_callbacks_t extended{};
    rsi_ble_gatt_callbacks_t gatt{};
    // Only handlers the worker reacts to are filled in; every other handler stays null in the
    // zeroed structs.
    if (ours) {
        gap.connect = ble_usart_on_connect;
        gap.enhance_conn_status = ble_usart_on_enhance_connect;
        gap.disconnect = ble_usart_on_disconnect;
        gap.phy_update = ble_usart_on_phy_update;
        gap.conn_update_complete = ble_usart_on_conn_update;
        gap.data_length_update = ble_usart_on_data_length;
        extended.remote_features = ble_usart_on_remote_features;
        gatt.write = ble_usart_on_write;
        gatt.mtu = ble_usart_on_mtu;
    }
    rsi_ble_gap_register_callbacks(&gap);
    rsi_ble_gap_extended_register_callbacks(&extended);
    rsi_ble_gatt_register_callbacks(&gatt);
}

// ---------------------------------------------------------------------------------
// Set-up

uuid_t ble_usart_uuid(std::uint8_t last_of_first_word) {
    // Builds the 128-bit UUID of the service (0x01), receive (0x02) or transmit (0x03) from the
    // canonical bytes: data1 to data3 come big-endian from bytes 0 to 7, and data4 takes bytes 8
    // to 15 with each pair swapped. For 0x02 that gives data1 0x6E400002, data2 0xB5A3, data3
    // 0xF393 and data4 A9 E0 0E E5 9E CA DC 24.
    std::uint8_t canonical[16];
    std::memcpy(canonical, kBleUsartServiceUuid, sizeof canonical);
    canonical[3] = last_of_first_word;
    uuid_t uuid{};
    uuid.size = 16;
    uuid.val.val128.data1 = static_cast<std::uint32_t>(canonical[0]) << 24 | canonical[1] << 16 |
                            canonical[2] << 8 | canonical[3];
    uuid.val.val128.data2 = static_cast<std::uint16_t>(canonical[4] << 8 | canonical[5]);
    uuid.val.val128.data3 = static_cast<std::uint16_t>(canonical[6] << 8 | canonical[7]);
    const std::uint8_t data4[8] = {canonical[9],  canonical[8],  canonical[11], canonical[10],
                                   canonical[15], canonical[14], canonical[13], canonical[12]};
    std::memcpy(uuid.val.val128.data4, data4, sizeof data4);
    return uuid;
}

int32_t ble_usart_add_attribute(void* service, std::uint16_t handle, const uuid_t& type,
                                std::uint8_t property, const std::uint8_t* data, std::uint16_t size) {
    // The request is allocated for this one call and freed after it; `size` must fit the request's
    // data array.
    auto* attribute = static_cast<rsi_ble_req_add_att_t*>(std::calloc(1, sizeof(rsi_ble_req_add_att_t)));
    attribute->serv_handler = service;
    attribute->handle = handle;
    attribute->config_bitmap = RSI_BLE_ATT_CONFIG_AUTH_READ;
    attribute->att_uuid = type;
    attribute->property = property;
    attribute->data_len = size;
    std::memcpy(attribute->data, data, size);
    const int32_t status = rsi_ble_add_attribute(attribute);
    std::free(attribute);
    return status;
}

// A characteristic at `handle`: its declaration there, its value after, its client
// configuration after that when it notifies.
int32_t ble_usart_add_characteristic(void* service, std::uint16_t handle, const uuid_t& uuid,
                                     std::uint8_t properties) {
    // The declaration value is 20 bytes: the properties, a zero byte, the value handle low byte
    // first, then the 16 UUID bytes in uuid_t's layout. With a handle of 0x0010 the value goes to
    // 0x0011 and, for a characteristic that notifies, the descriptor goes to 0x0012.
    uuid_t declaration_type{};
    declaration_type.size = 2;
    declaration_type.val.val16 = RSI_BLE_CHAR_SERV_UUID;
    const auto value_handle = static_cast<std::uint16_t>(handle + 1);
    std::uint8_t declaration[20] = {properties, 0x00, static_cast<std::uint8_t>(value_handle),
                                    static_cast<std::uint8_t>(value_handle >> 8)};
    std::memcpy(declaration + 4, &uuid.val.val128, sizeof uuid.val.val128);
    int32_t status = ble_usart_add_attribute(service, handle, declaration_type, RSI_BLE_ATT_PROPERTY_READ,
                                             declaration, 20);
    if (status != 0) return status;
    // The value attribute is always the full RSI_BLE_MAX_ATT_VALUE bytes: the initial text first,
    // then zeros.
    std::uint8_t value[RSI_BLE_MAX_ATT_VALUE] = {};
    std::memcpy(value, kBleUsartInitialValue, sizeof kBleUsartInitialValue - 1);
    status = ble_usart_add_attribute(service, value_handle, uuid, properties, value, sizeof value);
    // A characteristic that does not notify stops here, after two handles.
    if (status != 0 || !(properties & RSI_BLE_ATT_PROPERTY_NOTIFY)) return status;
    uuid_t cccd_type{};
    cccd_type.size = 2;
    cccd_type.val.val16 = RSI_BLE_CLIENT_CHAR_UUID;
    // The descriptor starts at zero, with notifications and indications off, until the phone
    // writes it.
    const std::uint8_t cccd[2] = {0, 0};
    return ble_usart_add_attribute(service, static_cast<std::uint16_t>(handle + 2), cccd_type,
                                   RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE, cccd, sizeof cccd);
}

// Handle layout from the service's start handle S: the receive declaration at S+1 and its value at
// S+2, the transmit declaration at S+3, its value at S+4 and its descriptor at S+5. rx_handle and
// tx_handle are computed before anything is added, so they hold only while receive takes exactly
// two handles.
void ble_usart_add_service(BleUsartApp* app) {
    rsi_ble_resp_add_serv_t added{};
    int32_t status = rsi_ble_add_service(ble_usart_uuid(0x01), &added);
    // ble_test_fatal does not return: a failure here stops the chip.
    if (status != 0)
        ble_test_fatal(app->shell, kTag,
                       "\x1b[31mFailed to add the serial service, error code : 0x%08lx\x1b[0m", status);
    app->rx_handle = static_cast<std::uint16_t>(added.start_handle + 2);
    app->tx_handle = static_cast<std::uint16_t>(added.start_handle + 4);
    status =
        ble_usart_add_characteristic(added.serv_handler, static_cast<std::uint16_t>(added.start_handle + 1),
                                     ble_usart_uuid(0x02), kBleUsartRxProperties);
    // Transmit is added only if receive succeeded; one fatal line covers a failure of either.
    if (status == 0)
        status = ble_usart_add_characteristic(added.serv_handler,
                                              static_cast<std::uint16_t>(added.start_handle + 3),
                                              ble_usart_uuid(0x03), kBleUsartTxProperties);
    if (status != 0)
        ble_test_fatal(app->shell, kTag,
                       "\x1b[31mFailed to add the serial characteristics, error code : 0x%08lx\x1b[0m",
                       status);
}

// Called at start and after each disconnect; a failure is only printed, and advertising is not
// asked for again until the next disconnect.
void ble_usart_advertise(BleUsartApp* app) {
    const int32_t status = rsi_ble_start_advertising();
    if (status != 0)
        ble_test_shell_print(app->shell, "\x1b[31mFailed to start advertising, error code : 0x%08lx\x1b[0m",
                             ble_test_ul(status));
    else
        ble_test_shell_print(app->shell, "Start advertising ... Local Name : %s", kBleUsartName);
}

// Runs on the worker before its loop. It boots the processor, prints the identity lines, registers
// the callbacks, builds the service and advertises. Failures of init, the device address, the
// service or the local name are fatal; a failed firmware version, advertising data or advertising
// request is only printed.
void ble_usart_set_up(BleUsartApp* app) {
    const sl_wifi_device_configuration_t configuration =
        ble_test_device_configuration(SL_WIFI_REGION_WORLD_DOMAIN);
    const sl_status_t status = sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler);
    if (status != SL_STATUS_OK)
        ble_test_fatal(app->shell, kTag, "\x1b[31mWi-Fi Initialization Failed, Error Code : 0x0x%08lx\x1b[0m",
                       status);
    ble_test_shell_print(app->shell, "Wireless Initialization Success");
    sl_wifi_firmware_version_t version{};
    const sl_status_t version_status = sl_wifi_get_firmware_version(&version);
    if (version_status == SL_STATUS_OK) {
        char text[64];
        ble_test_firmware_version_text(version, text, sizeof text);
        ble_test_shell_print(app->shell, "%s", text);
    } else {
        ble_test_shell_print(app->shell, "\x1b[31mFirmware version Failed, Error Code : 0x0x%08lx\x1b[0m",
                             ble_test_ul(version_status));
    }
    std::uint8_t address[RSI_DEV_ADDR_LEN] = {};
    int32_t result = rsi_bt_get_local_device_address(address);
    if (result != 0)
        ble_test_fatal(app->shell, kTag, "\x1b[31mGet local device address failed = 0x%08lx\x1b[0m", result);
    char text[kBleTestAddressTextSize];
    ble_test_address_text(address, text);
    ble_test_shell_print(app->shell, "Local device address %s", text);

    // The global is set before the callbacks are registered, so none of the callbacks finds it
    // null while they are in place.
    ble_usart_app = app;
    ble_usart_register_callbacks(true);
    ble_usart_add_service(app);

    result = rsi_bt_set_local_name(kBleUsartName);
    if (result != 0)
        ble_test_fatal(app->shell, kTag, "\x1b[31mFailed to set local name, error code : 0x%08lx\x1b[0m",
                       result);
    // Two advertising structures, each led by its length. 02 01 06 is the flags field; 0F 09
    // starts the complete local name, whose length byte 0x0F is 1 type byte plus the 14 characters
    // of the name. A name of another length needs that byte changed. The total is 5 + 14 = 19
    // bytes.
    std::uint8_t advertising[RSI_BLE_ADV_DATA_MAX] = {0x02, 0x01, 0x06, 0x0F, 0x09};
    std::memcpy(advertising + 5, kBleUsartName, std::strlen(kBleUsartName));
    const auto advertising_size = static_cast<std::uint16_t>(5 + std::strlen(kBleUsartName));
    result = rsi_ble_set_advertise_data(advertising, advertising_size);
    if (result != 0)
        ble_test_shell_print(app->shell,
                             "\x1b[31mFailed to set advertising data, error code : 0x%08lx\x1b[0m",
                             ble_test_ul(result));
    ble_usart_advertise(app);
    VORN_LOG_D(kTag, "Worker Start");
}

// ---------------------------------------------------------------------------------
// Link events (worker)

template <typename T>
T ble_usart_take(BleUsartApp* app, const T& from) {
    // The copy is taken under the lock, so an event arriving meanwhile cannot change the struct
    // halfway through being read; the worker then works only on its copy.
    vorn_check(vorn_mutex_acquire(app->event_lock, VornWaitForever) == VornStatusOk);
    const T copy = from;
    vorn_mutex_release(app->event_lock);
    return copy;
}

// Asks the phone for the fixed 10 ms interval. RSI_ERROR_BLE_CMD_DISALLOWED marks a retry for the
// worker's timed wait, success clears that mark, and any other error is fatal.
void ble_usart_request_conn_update(BleUsartApp* app, const std::uint8_t* peer) {
    const int32_t status = rsi_ble_conn_params_update(peer, kBleUsartInterval, kBleUsartInterval,
                                                      kBleUsartLatency, kBleUsartSupervisionTimeout);
    // "Not now" while another link procedure runs: asked again shortly.
    app->conn_update_pending = status == RSI_ERROR_BLE_CMD_DISALLOWED;
    if (status != 0 && !app->conn_update_pending)
        ble_test_fatal(app->shell, kTag,
                       "\x1b[31mFailed to update connection parameters, error code : 0x%08lx\x1b[0m", status);
}

void ble_usart_request_2m(BleUsartApp* app, const std::uint8_t* peer) {
    const int32_t status = rsi_ble_setphy(peer, kBlePhy2M, kBlePhy2M, 0);
    if (status == RSI_ERROR_BLE_CMD_DISALLOWED) {
        ble_test_shell_print(app->shell, "\x1b[31mFailed to set phy, error code : 0x%08lx\x1b[0m",
                             ble_test_ul(status));
    } else if (status != 0) {
        vorn_event_flag_set(app->flags, BleUsartFlagDataLength);
    }
}

// Handles the Connected flag. It keeps the address text for later lines, starts the MTU exchange,
// then asks for the connection update; if the MTU request fails, that is printed and the update is
// still asked for.
void ble_usart_on_connected(BleUsartApp* app) {
    const auto peer = ble_usart_take(app, app->peer);
    ble_test_address_text(peer.data(), app->peer_text);
    ble_test_shell_print(app->shell, "Connected, str_remote_address : %s", app->peer_text);
    const int32_t status = rsi_ble_mtu_exchange_event(peer.data(), kBleUsartMtu);
    if (status != 0)
        ble_test_shell_print(app->shell, "\x1b[31mMTU request cmd failed with error code = 0x%08lx\x1b[0m",
                             ble_test_ul(status));
    ble_usart_request_conn_update(app, peer.data());
}

// Handled last in each loop turn, so link events from the same batch are still processed. It drops
// the link's unhandled flags and any pending connection-update retry, then advertises again.
void ble_usart_on_disconnected(BleUsartApp* app) {
    ble_test_shell_print(app->shell, "Disconnected, str_remote_address : %s", app->peer_text);
    vorn_event_flag_clear(app->flags, BleUsartFlagsOfLink);
    app->conn_update_pending = false;
    ble_usart_advertise(app);
}

// Bit 0x20 of the phone's first feature byte leads to the data length request, and the completion
// of that request then asks for 2M. Without it, bit 0x01 of the second byte asks for 2M directly.
// A failed data length request sets RemoteFeatures again, so the next loop turn retries it at
// once.
void ble_usart_on_features(BleUsartApp* app) {
    const rsi_ble_event_remote_features_t features = ble_usart_take(app, app->features);
    ble_test_shell_print(app->shell, "Feature received is 0x%x", features.remote_features[0]);
    if (features.remote_features[0] & 0x20) {
        const int32_t status =
            rsi_ble_set_data_len(features.dev_addr, kBleUsartDataLengthOctets, kBleUsartDataLengthTime);
        if (status != 0) {
            ble_test_shell_print(app->shell, "\x1b[31mFailed to set data length, error code : 0x%08lx\x1b[0m",
                                 ble_test_ul(status));
            vorn_event_flag_set(app->flags, BleUsartFlagRemoteFeatures);
        }
    } else if (features.remote_features[1] & 0x01) {
        ble_usart_request_2m(app, features.dev_addr);
    }
}

void ble_usart_on_data_length_changed(BleUsartApp* app) {
    const rsi_ble_event_data_length_update_t length = ble_usart_take(app, app->data_length);
    ble_test_shell_print(app->shell,
                         "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d",
                         length.MaxTxOctets, length.MaxTxTime, length.MaxRxOctets, length.MaxRxTime);
    // Whether 2M follows is decided from the latest copy of a features event.
    const rsi_ble_event_remote_features_t features = ble_usart_take(app, app->features);
    if (features.remote_features[1] & 0x01) {
        vorn_delay_tick(kBleUsartPhyWaitTicks);
        ble_usart_request_2m(app, length.dev_addr);
    }
}

// Prints the agreed MTU and sets buffer mode 1 with a count of 1 for notifications to this peer;
// the success line prints those same two values.
void ble_usart_on_mtu_changed(BleUsartApp* app) {
    const rsi_ble_event_mtu_t mtu = ble_usart_take(app, app->mtu);
    ble_test_shell_print(app->shell, "MTU size received from remote device(%s) is %u", app->peer_text,
                         mtu.mtu_size);
    const int32_t status = rsi_ble_set_wo_resp_notify_buf_info(mtu.dev_addr, 1, 1);
    if (status != 0)
        ble_test_shell_print(app->shell, "Failed to set the buffer configuration mode, error: 0x%08lx",
                             ble_test_ul(status));
    else
        ble_test_shell_print(
            app->shell,
            "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d", 1, 1);
}

// The length is capped at RSI_BLE_MAX_ATT_VALUE, and that cap bounds both the printed text and the
// echo. A write request is answered before the echo is sent, while a write command is only echoed.
// A write to any other handle, such as the transmit descriptor, only gets its response when it is
// a request.
void ble_usart_on_written(BleUsartApp* app) {
    const rsi_ble_event_write_t write = ble_usart_take(app, app->write);
    ble_test_shell_print(app->shell, "Received packet type = %u", write.pkt_type);
    const std::uint16_t length = write.length < RSI_BLE_MAX_ATT_VALUE ? write.length : RSI_BLE_MAX_ATT_VALUE;
    const bool request = write.pkt_type == RSI_BLE_WRITE_REQUEST_EVENT;
    if (write.handle == app->rx_handle) {
        // The phone's bytes as long as the radio says: they carry no terminating zero.
        ble_test_shell_print(app->shell, "Received data: %.*s", static_cast<int>(length),
                             reinterpret_cast<const char*>(write.att_value));
        if (request) rsi_ble_gatt_write_response(write.dev_addr, 0);
        const int32_t status = rsi_ble_notify_value(write.dev_addr, app->tx_handle, length, write.att_value);
        if (status != 0)
            ble_test_shell_print(app->shell, "\x1b[31mFailed to send the echo, error code : 0x%08lx\x1b[0m",
                                 ble_test_ul(status));
    } else if (request) {
        rsi_ble_gatt_write_response(write.dev_addr, 0);
    }
}

// Waits kBleUsartRetryMs while a connection-update retry is pending, and forever otherwise.
std::uint32_t ble_usart_next_wait(const BleUsartApp* app) {
    return app->conn_update_pending ? kBleUsartRetryMs : VornWaitForever;
}

// Each loop turn waits once on all flags. A timeout comes only while a retry is pending, and it
// asks for the update again with the stored peer address. Any flag that arrives starts the wait
// over, so under steady traffic a retry can come later than 500 ms. The handlers run in a fixed
// order, from connect first to disconnect last.
std::int32_t ble_usart_worker(void* context) {
    auto* app = static_cast<BleUsartApp*>(context);
    ble_usart_set_up(app);
    while (!app->exit) {
        const std::uint32_t flags =
            vorn_event_flag_wait(app->flags, BleUsartFlagAll, VornFlagWaitAny, ble_usart_next_wait(app));
        if (flags == VornFlagErrorTimeout) {
            if (app->conn_update_pending) {
                const auto peer = ble_usart_take(app, app->peer);
                ble_usart_request_conn_update(app, peer.data());
            }
            continue;
        }
        // Any error result other than a timeout fails the check; Stop ends the loop before
        // anything else in the same batch is handled.
        vorn_check((flags & VornFlagError) == 0);
        if (flags & BleUsartFlagStop) break;
        if (flags & BleUsartFlagConnected) ble_usart_on_connected(app);
        if (flags & BleUsartFlagRemoteFeatures) ble_usart_on_features(app);
        if (flags & BleUsartFlagDataLength) ble_usart_on_data_length_changed(app);
        if (flags & BleUsartFlagPhyUpdate) {
            const rsi_ble_event_phy_update_t phy = ble_usart_take(app, app->phy_update);
            ble_test_shell_print(app->shell, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", phy.TxPhy,
                                 phy.RxPhy);
        }
        if (flags & BleUsartFlagConnUpdate) {
            const rsi_ble_event_conn_update_t update = ble_usart_take(app, app->conn_update);
            ble_test_shell_print(
                app->shell,
                "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, "
                "Supervision Timeout = %d",
                update.conn_interval, update.conn_latency, update.timeout);
        }
        if (flags & BleUsartFlagMtu) ble_usart_on_mtu_changed(app);
        if (flags & BleUsartFlagWrite) ble_usart_on_written(app);
        if (flags & BleUsartFlagDisconnected) ble_usart_on_disconnected(app);
    }
    // The stack forgets this tool before it goes.
    ble_usart_register_callbacks(false);
    // Cleared only after the callbacks are taken back; the processor is shut down after that.
    ble_usart_app = nullptr;
    sl_wifi_deinit();
    VORN_LOG_D(kTag, "Worker Stop");
    return 0;
}

}  // namespace

// Returns at once if the radio is held elsewhere. Otherwise cli_shell_join waits until the shell
// closes, then the worker is stopped and joined before anything it uses is freed. The radio is
// released last, after the worker's sl_wifi_deinit.
void ble_usart_echo_command(PipeSide* pipe, VornString*, void*) {
    if (!wifi_test_radio_acquire()) return;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(ble_usart_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "ble_usart");
    // calloc leaves every field zero: exit false, no retry pending, both handles 0 until the
    // service is added.
    auto* app = static_cast<BleUsartApp*>(std::calloc(1, sizeof(BleUsartApp)));
    app->shell = shell;
    app->flags = vorn_event_flag_alloc();
    app->event_lock = vorn_mutex_alloc(VornMutexTypeNormal);
    app->worker = vorn_thread_alloc_ex("BLEUssartEchoAppWorker", kBleUsartWorkerStack, ble_usart_worker, app);
    cli_shell_start(shell);
    vorn_thread_start(app->worker);
    cli_shell_join(shell);
    // The two steps work together: the flag wakes a worker blocked in its wait, and exit ends the
    // loop if the worker is between waits.
    app->exit = true;
    vorn_event_flag_set(app->flags, BleUsartFlagStop);
    vorn_thread_join(app->worker);
    vorn_thread_free(app->worker);
    vorn_mutex_free(app->event_lock);
    vorn_event_flag_free(app->flags);
    std::free(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
    wifi_test_radio_release();
}
