// The SDK's BLE calls: boot state and pointers are checked here; the controller, GATT
// server and security manager behind them run as host code on the simulated CPU.
#include "rsi_ble.h"

#include <initializer_list>
#include <optional>

#include "nwp_ble_internal.h"

namespace {

// Refuses before the processor is up, and a null pointer where one is needed.
int32_t nwp_ble_refused(std::initializer_list<const void*> needed) {
    // Boot state is checked before any pointer, so a call made before the processor is up reports
    // not-ready even when its arguments are null.
    if (!nwp_ble().up) return RSI_ERROR_BLE_NOT_READY;
    // Each listed pointer must be non-null, and an empty list checks boot state only. Callers with
    // a buffer and a length pass &length in place of the buffer when the length is zero, so a null
    // buffer of zero length passes.
    for (const void* pointer : needed)
        if (!pointer) return RSI_ERROR_BLE_INVALID_PARAMETER;
    return 0;
}

// As above, then the answer the world injected for this call, if any.
int32_t nwp_ble_admit(NwpBleCall call, std::initializer_list<const void*> needed) {
    if (const int32_t status = nwp_ble_refused(needed)) return status;
    // Injected answers are looked up only after the boot and pointer checks pass, so a call
    // refused by them never reaches nwp_ble_take_failure.
    EngineHostScope host;
    // An injected value becomes the call's status. Callers go on to the real operation only when
    // the result is zero.
    if (const std::optional<std::int32_t> failure = nwp_ble_take_failure(call)) return *failure;
    return 0;
}

}  // namespace

int32_t rsi_bt_set_local_name(const char* name) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::SetLocalName, {name})) return status;
    // Each wrapper opens its own EngineHostScope after admission, because the scope inside
    // nwp_ble_admit has ended by the time it returns.
    EngineHostScope host;
    return nwp_ble_set_name(name);
}

int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* response) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::GetLocalName, {response})) return status;
    EngineHostScope host;
    // The name is written into the caller's structure through the reference; it is dereferenced
    // only after the null check in admission.
    return nwp_ble_get_name(*response);
}

int32_t rsi_ble_set_random_address_with_value(const uint8_t* address) {
    // Only the boot and pointer checks run here: no injected answer is looked up for this call,
    // and neither is one for any other call that uses nwp_ble_refused directly.
    if (const int32_t status = nwp_ble_refused({address})) return status;
    EngineHostScope host;
    return nwp_ble_set_random_address(address);
}

int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t length) {
    // With a zero length the list holds &length, so data may be null; any nonzero length needs
    // data. For example, (nullptr, 0) is admitted and (nullptr, 5) returns
    // RSI_ERROR_BLE_INVALID_PARAMETER.
    if (const int32_t status =
            nwp_ble_admit(NwpBleCall::SetAdvertiseData, {length ? static_cast<const void*>(data) : &length}))
        return status;
    EngineHostScope host;
    // The last argument picks the advertising payload (false) or the scan response payload (true)
    // in the shared setter.
    return nwp_ble_set_adv_data(data, length, false);
}

int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint16_t length) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::SetScanResponseData,
                                             {length ? static_cast<const void*>(data) : &length}))
        return status;
    EngineHostScope host;
    return nwp_ble_set_adv_data(data, length, true);
}

int32_t rsi_ble_clear_acceptlist(void) {
    // The empty list means only the boot state is checked.
    if (const int32_t status = nwp_ble_refused({})) return status;
    EngineHostScope host;
    return nwp_ble_acceptlist_clear();
}

int32_t rsi_ble_addto_acceptlist(const uint8_t* address, uint8_t address_type) {
    if (const int32_t status = nwp_ble_refused({address})) return status;
    EngineHostScope host;
    return nwp_ble_acceptlist_add(address, address_type);
}

int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* parameters) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::StartAdvertising, {parameters})) return status;
    EngineHostScope host;
    // parameters is dereferenced only after admission has rejected a null pointer.
    return nwp_ble_start_advertising(*parameters);
}

int32_t rsi_ble_start_advertising(void) {
    // This shares the StartAdvertising injection point with the variant that takes explicit
    // values.
    if (const int32_t status = nwp_ble_admit(NwpBleCall::StartAdvertising, {})) return status;
    EngineHostScope host;
    // The stack's defaults: 100 ms, all channels, anyone, public address.
    rsi_ble_req_adv_t parameters{};
    // Every field not set below stays zero from the value-initialisation above.
    parameters.status = 1;
    parameters.adv_type = RSI_BLE_ADV_TYPE_CONNECTABLE_UNDIRECTED;
    parameters.adv_int_min = 0xA0;
    parameters.adv_int_max = 0xA0;
    parameters.adv_channel_map = RSI_BLE_ADV_CHANNEL_MAP_ALL;
    return nwp_ble_start_advertising(parameters);
}

int32_t rsi_ble_stop_advertising(void) {
    if (const int32_t status = nwp_ble_refused({})) return status;
    EngineHostScope host;
    return nwp_ble_stop_advertising();
}

int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::AddService, {response})) return status;
    EngineHostScope host;
    // The new service's details come back through the reference to the caller's response.
    return nwp_ble_gatt_add_service(service_uuid, *response);
}

int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* attribute) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::AddAttribute, {attribute})) return status;
    EngineHostScope host;
    return nwp_ble_gatt_add_attribute(*attribute);
}

int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* response) {
    if (const int32_t status = nwp_ble_refused({response})) return status;
    EngineHostScope host;
    return nwp_ble_gatt_get_value(handle, *response);
}

int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t length, const uint8_t* data) {
    // data is required only when length is nonzero; a zero-length value with a null pointer is
    // admitted.
    if (const int32_t status = nwp_ble_refused({length ? static_cast<const void*>(data) : &length}))
        return status;
    EngineHostScope host;
    return nwp_ble_gatt_set_value(handle, data, length);
}

int32_t rsi_ble_indicate_value(const uint8_t* address, uint16_t handle, uint16_t length,
                               const uint8_t* data) {
    // Both the peer address and, for a nonzero length, the data must be non-null.
    if (const int32_t status = nwp_ble_refused({address, length ? static_cast<const void*>(data) : &length}))
        return status;
    EngineHostScope host;
    // true selects an indication; rsi_ble_notify_value passes false for a notification through the
    // same sender.
    return nwp_ble_gatt_send(address, handle, data, length, true);
}

int32_t rsi_ble_notify_value(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::NotifyValue,
                                             {address, length ? static_cast<const void*>(data) : &length}))
        return status;
    EngineHostScope host;
    return nwp_ble_gatt_send(address, handle, data, length, false);
}

int32_t rsi_ble_gatt_write_response(const uint8_t* address, uint8_t type) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::WriteResponse, {address})) return status;
    EngineHostScope host;
    // Only type 0 is accepted, and it is checked after admission, so an injected WriteResponse
    // answer is still taken when the type is then refused.
    if (type != 0) return RSI_ERROR_BLE_INVALID_PARAMETER;
    // Status 0 answers the peer's pending write as successful.
    return nwp_ble_gatt_answer_write(address, 0);
}

int32_t rsi_ble_indicate_confirm(const uint8_t* address) {
    if (const int32_t status = nwp_ble_refused({address})) return status;
    EngineHostScope host;
    // The answer goes through the same path as a write response, with status 0.
    return nwp_ble_gatt_answer_write(address, 0);
}

// The unnamed second parameter is ignored.
int32_t rsi_ble_att_error_response(const uint8_t* address, uint16_t, uint8_t opcode, uint8_t error_code) {
    if (const int32_t status = nwp_ble_refused({address})) return status;
    EngineHostScope host;
    // Only an error for a write request can be sent. A zero code is refused because 0 is the
    // status that rsi_ble_gatt_write_response uses for success.
    if (opcode != RSI_BLE_ATT_OPCODE_WRITE_REQUEST || error_code == 0) return RSI_ERROR_BLE_INVALID_PARAMETER;
    return nwp_ble_gatt_answer_write(address, error_code);
}

int32_t rsi_ble_disconnect(const uint8_t* address) {
    if (const int32_t status = nwp_ble_refused({address})) return status;
    EngineHostScope host;
    return nwp_ble_disconnect(address);
}

// The unnamed last parameter is ignored; only the two PHY values reach the controller.
int32_t rsi_ble_setphy(const uint8_t* address, uint8_t tx_phy, uint8_t rx_phy, uint16_t) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::SetPhy, {address})) return status;
    EngineHostScope host;
    return nwp_ble_setphy(address, tx_phy, rx_phy);
}

int32_t rsi_ble_set_data_len(const uint8_t* address, uint16_t tx_octets, uint16_t tx_time) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::SetDataLength, {address})) return status;
    EngineHostScope host;
    return nwp_ble_set_data_len(address, tx_octets, tx_time);
}

int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* address, uint8_t buffer_mode,
                                            uint8_t buffer_count) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::NotifyBufferInfo, {address})) return status;
    EngineHostScope host;
    return nwp_ble_set_notify_buffers(address, buffer_mode, buffer_count);
}

int32_t rsi_ble_mtu_exchange_event(const uint8_t* address, uint16_t mtu) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::MtuExchange, {address})) return status;
    EngineHostScope host;
    return nwp_ble_mtu_exchange(address, mtu);
}

int32_t rsi_ble_conn_params_update(const uint8_t* address, uint16_t min_interval, uint16_t max_interval,
                                   uint16_t latency, uint16_t timeout) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::ConnParamsUpdate, {address})) return status;
    EngineHostScope host;
    return nwp_ble_conn_params(address, min_interval, max_interval, latency, timeout);
}

int32_t rsi_bt_get_rssi(const uint8_t* address, int8_t* rssi) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::GetRssi, {address, rssi})) return status;
    EngineHostScope host;
    // The signal strength is written through the reference into the caller's rssi.
    return nwp_ble_rssi(address, *rssi);
}

// The unnamed third parameter is ignored.
int32_t rsi_ble_smp_pair_response(const uint8_t* address, uint8_t io_capability, uint8_t) {
    if (const int32_t status = nwp_ble_refused({address})) return status;
    EngineHostScope host;
    // Only Just Works exists here: the device has neither display nor keyboard.
    if (io_capability != RSI_BLE_IO_CAPABILITY_NO_INPUT_NO_OUTPUT) return RSI_ERROR_BLE_INVALID_PARAMETER;
    return nwp_ble_smp_pair_response(address);
}

int32_t rsi_ble_smp_pair_failed(const uint8_t* address, uint8_t reason) {
    if (const int32_t status = nwp_ble_refused({address})) return status;
    EngineHostScope host;
    return nwp_ble_smp_pair_failed(address, reason);
}

int32_t rsi_ble_ltk_req_reply(const uint8_t* address, uint8_t reply_type, const uint8_t* key) {
    if (const int32_t status = nwp_ble_refused({address})) return status;
    EngineHostScope host;
    // key is not in the pointer list, so it may be null and is passed on as given.
    return nwp_ble_smp_ltk_reply(address, reply_type, key);
}

int32_t rsi_ble_set_local_irk_value(const uint8_t* irk) {
    if (const int32_t status = nwp_ble_refused({irk})) return status;
    EngineHostScope host;
    return nwp_ble_set_local_irk(irk);
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* size) {
    if (const int32_t status = nwp_ble_refused({size})) return status;
    EngineHostScope host;
    *size = RSI_BLE_RESOLVING_LIST_SIZE;
    return 0;
}

int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, const uint8_t* remote_dev_addr,
                           const uint8_t* peer_irk, const uint8_t* local_irk) {
    // No pointer is checked here; the null address and key arguments go to nwp_ble_resolvlist as
    // given.
    if (const int32_t status = nwp_ble_refused({})) return status;
    EngineHostScope host;
    return nwp_ble_resolvlist(process_type, remote_dev_addr_type, remote_dev_addr, peer_irk, local_irk);
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout) {
    if (const int32_t status = nwp_ble_refused({})) return status;
    EngineHostScope host;
    return nwp_ble_set_resolution(enable, timeout);
}

int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_addr, uint8_t mode) {
    if (const int32_t status = nwp_ble_refused({remote_dev_addr})) return status;
    EngineHostScope host;
    return nwp_ble_set_privacy_mode(remote_dev_addr_type, remote_dev_addr, mode);
}

// Registration keeps a copy of the set; it is allowed before the processor is up.
int32_t rsi_ble_gap_register_callbacks(const rsi_ble_gap_callbacks_t* callbacks) {
    // There is no boot check. The set is copied by value into the controller state, so the
    // caller's structure need not outlive the call, and each registration replaces the whole
    // previous set of that kind.
    if (!callbacks) return RSI_ERROR_BLE_INVALID_PARAMETER;
    nwp_ble().gap = *callbacks;
    return 0;
}

int32_t rsi_ble_gap_extended_register_callbacks(const rsi_ble_gap_extended_callbacks_t* callbacks) {
    if (!callbacks) return RSI_ERROR_BLE_INVALID_PARAMETER;
    nwp_ble().gap_extended = *callbacks;
    return 0;
}

int32_t rsi_ble_smp_register_callbacks(const rsi_ble_smp_callbacks_t* callbacks) {
    if (!callbacks) return RSI_ERROR_BLE_INVALID_PARAMETER;
    nwp_ble().smp = *callbacks;
    return 0;
}

int32_t rsi_ble_gatt_register_callbacks(const rsi_ble_gatt_callbacks_t* callbacks) {
    if (!callbacks) return RSI_ERROR_BLE_INVALID_PARAMETER;
    nwp_ble().gatt = *callbacks;
    return 0;
}

int32_t rsi_ble_get_device_state(uint8_t* state) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::GetDeviceState, {state})) return status;
    EngineHostScope host;
    const NwpBleController& ble = nwp_ble();
    *state = static_cast<uint8_t>((ble.advertising ? RSI_BLE_DEVICE_STATE_ADVERTISING : 0) |
                                  (ble.link ? RSI_BLE_DEVICE_STATE_CONNECTED : 0) |
                                  (nwp_ble_test_running() ? RSI_BLE_DEVICE_STATE_TEST_MODE : 0));
    return 0;
}

int32_t rsi_ble_tx_test_mode(uint8_t channel, uint8_t phy, uint8_t length, uint8_t payload_type) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::TxTestMode, {})) return status;
    EngineHostScope host;
    return nwp_ble_test_transmit(channel, phy, length, payload_type);
}

int32_t rsi_ble_rx_test_mode(uint8_t channel, uint8_t phy, uint8_t modulation) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::RxTestMode, {})) return status;
    EngineHostScope host;
    return nwp_ble_test_receive(channel, phy, modulation);
}

int32_t rsi_ble_end_test_mode(uint16_t* packets) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::EndTestMode, {packets})) return status;
    EngineHostScope host;
    // The received packet count is written through the reference into the caller's variable.
    return nwp_ble_test_end(*packets);
}

int32_t rsi_ble_per_transmit(const rsi_ble_per_transmit_t* request) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::PerTransmit, {request})) return status;
    EngineHostScope host;
    return nwp_ble_test_per_transmit(*request);
}

int32_t rsi_ble_per_receive(const rsi_ble_per_receive_t* request) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::PerReceive, {request})) return status;
    EngineHostScope host;
    return nwp_ble_test_per_receive(*request);
}

int32_t rsi_bt_per_stats(uint8_t command, rsi_bt_per_stats_t* stats) {
    if (const int32_t status = nwp_ble_admit(NwpBleCall::PerStats, {stats})) return status;
    EngineHostScope host;
    // The command is passed through unchanged, and the statistics are filled into the caller's
    // structure.
    return nwp_ble_test_per_stats(command, *stats);
}
