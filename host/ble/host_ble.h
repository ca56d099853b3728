// The Ble channel from the host's side, sans-IO. Every frame has a 14-byte header (result,
// command, service index, num, source, frame type, data size). System frames (source 1) drive the
// chip's BLE service and are answered with the request's num; the chip also sends SetStatus
// notifications on connections. Service frames (source 2) carry characteristic values: entries
// {index, size, request|response, seq} with a value; every value is confirmed by the other side.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zoz::host {

inline constexpr std::uint8_t kHostBleChannelId = 5;
inline constexpr std::size_t kHostBleHeaderSize = 14;
inline constexpr std::size_t kHostBleFrameMax = 1004;
inline constexpr std::size_t kHostBleEntryHeaderSize = 9;
inline constexpr std::size_t kHostBleNameMax = 48;
inline constexpr std::size_t kHostBleServiceCount = 4;

enum class HostBleCommand : std::uint8_t {
    Init = 1,
    Deinit = 2,
    Enable = 3,
    Disable = 4,
    GetStatus = 5,
    SetStatus = 6,
    ForgetPairing = 7,
    SetDeviceName = 8,
};

enum class HostBleServiceCommand : std::uint8_t { Init = 1, Deinit = 2, Run = 3, Update = 4 };
enum class HostBleFrameType : std::uint8_t { Request = 1, Response = 2 };

// The chip's service status: 0 reset ... 6 error.
std::string host_ble_status_name(std::uint8_t status);

// A GATT characteristic as the chip's table has it.
struct HostBleCharacteristic {
    const char* name;      // the short word zoz-host takes ("rx", "level", ...)
    const char* title;     // as the chip names it
    std::size_t capacity;  // the most bytes a value may have
    bool phone_writes;
};

struct HostBleService {
    const char* name;
    const char* title;
    std::vector<HostBleCharacteristic> characteristics;
};

const std::vector<HostBleService>& host_ble_services();
// By name or number; throw std::invalid_argument naming the accepted words.
std::uint8_t host_ble_parse_service(std::string_view text);
std::uint16_t host_ble_parse_characteristic(std::uint8_t service, std::string_view text);

struct HostBleHeader {
    std::uint8_t result = 1;
    std::uint8_t command = 0;
    std::uint16_t service_index = 0;
    std::uint32_t num = 0;
    std::uint8_t source = 0;
    std::uint8_t frame_type = 0;
};

struct HostBleEntry {
    std::uint16_t index = 0;
    HostBleFrameType type = HostBleFrameType::Request;
    std::uint32_t seq = 0;
    std::vector<std::uint8_t> value;
};

// A frame as it goes on the wire: the header, then `data` (data_size from its length).
std::vector<std::uint8_t> host_ble_frame(const HostBleHeader& header, std::span<const std::uint8_t> data);
// char_count and the entries back to back.
std::vector<std::uint8_t> host_ble_service_block(const std::vector<HostBleEntry>& entries);

// The chip's answer to a system request.
struct HostBleAnswer {
    HostBleCommand command;
    bool result;
    std::uint32_t num;
    std::vector<std::uint8_t> data;
};

// A SetStatus notification, or a GetStatus answer's data.
struct HostBleState {
    std::uint8_t status = 0;
    std::string address;  // "AA:BB:CC:DD:EE:FF", empty when none
};

struct HostBleServiceFrame {
    std::uint8_t service;
    HostBleServiceCommand command;
    HostBleFrameType type;
    std::uint32_t num;
    std::vector<HostBleEntry> entries;
};

struct HostBleMalformed {
    std::string detail;
};

using HostBleEvent = std::variant<HostBleAnswer, HostBleState, HostBleServiceFrame, HostBleMalformed>;

// One frame from the chip, on its own.
HostBleEvent host_ble_parse(std::span<const std::uint8_t> payload);
// The 19-byte status block; nullopt when it is not one.
std::optional<HostBleState> host_ble_parse_state(std::span<const std::uint8_t> data);

class HostBleClient {
   public:
    // System requests; each carries a new num that its answer repeats.
    std::vector<std::uint8_t> request(HostBleCommand command, std::span<const std::uint8_t> data = {});
    // Throws std::invalid_argument for an empty name, one over 48 bytes or one with a zero byte.
    std::vector<std::uint8_t> request_set_name(std::string_view name);
    std::uint32_t last_num() const { return next_num_ - 1; }

    // Service frames. Values are checked against the characteristic's capacity
    // (std::invalid_argument).
    std::vector<std::uint8_t> service_init(std::uint8_t service,
                                           const std::map<std::uint16_t, std::vector<std::uint8_t>>& values);
    std::vector<std::uint8_t> service_update(
        std::uint8_t service, const std::map<std::uint16_t, std::vector<std::uint8_t>>& values);
    // Confirms the phone values (request entries) of a frame from the chip; nullopt when it has none.
    std::optional<std::vector<std::uint8_t>> service_confirm(const HostBleServiceFrame& frame);
    std::vector<std::uint8_t> service_run(std::uint8_t service);

    void feed(std::span<const std::uint8_t> payload);
    std::optional<HostBleEvent> poll_event();

   private:
    std::vector<std::uint8_t> service_frame(std::uint8_t service, HostBleServiceCommand command,
                                            HostBleFrameType type, const std::vector<HostBleEntry>& entries);
    std::vector<HostBleEntry> value_entries(std::uint8_t service,
                                            const std::map<std::uint16_t, std::vector<std::uint8_t>>& values);

    std::uint32_t next_num_ = 1;
    std::array<std::uint32_t, kHostBleServiceCount> service_num_{};
    // Confirmed exchanges per characteristic, as the chip counts them.
    std::map<std::pair<std::uint8_t, std::uint16_t>, std::uint32_t> seq_;
    std::deque<HostBleEvent> events_;
};

// "AA:BB..." for printing a value: hex bytes, then the printable text in quotes.
std::string host_ble_format_value(std::span<const std::uint8_t> value);
// One readable line per frame from the chip ("connected AA:..", "nordic-uart rx: 68 69 \"hi\"").
std::string host_ble_describe(const HostBleEvent& event);

}  // namespace zoz::host
