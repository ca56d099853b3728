/*
 * Encodes and decodes the frames of the BLE channel and keeps the counters the host needs to talk
 * to the chip's services. A frame starts with a little-endian header of result, command, 16-bit
 * service index, 32-bit number, source, frame type and 32-bit data length, followed by the data.
 * Service frames (source 2) carry a block of per-characteristic entries; system frames (source 1)
 * carry system commands. HostBleClient numbers its system requests and each service's frames
 * separately, and keeps a sequence number per service and characteristic that it stamps on writes
 * and that confirmations from either side advance. feed parses each payload into an event, updates
 * those numbers and queues the event for poll_event.
 */
#include "host_ble.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zoz::host {
namespace {

constexpr std::uint8_t kSourceSystem = 1;
constexpr std::uint8_t kSourceService = 2;
// A status byte followed by 18 bytes of address text.
constexpr std::size_t kStateSize = 19;
constexpr std::size_t kAddressTextSize = 18;

// Little-endian, appended to the end of out.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The caller must supply at least two bytes at at.
std::uint16_t get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t get32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}

// Separates the names with ", ", for example "a, b".
std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Accepts only a service index below kHostBleServiceCount, commands 1-4 and frame types 1-2; error
// receives the reason when it returns nullopt.
std::optional<HostBleServiceFrame> parse_service(const HostBleHeader& header,
                                                 std::span<const std::uint8_t> data, std::string& error) {
    if (header.service_index >= kHostBleServiceCount || header.command < 1 || header.command > 4 ||
        header.frame_type < 1 || header.frame_type > 2) {
        error = "a service frame with an unknown service, command or type";
        return std::nullopt;
    }
    HostBleServiceFrame frame{static_cast<std::uint8_t>(header.service_index),
                              static_cast<HostBleServiceCommand>(header.command),
                              static_cast<HostBleFrameType>(header.frame_type),
                              header.num,
                              {}};
    if (data.size() < 4) {
        error = "a service frame without its entry count";
        return std::nullopt;
    }
    // The count comes from the frame itself, so each entry is checked against the bytes left
    // before it is read. A count that is too large fails at the first missing entry.
    const std::uint32_t count = get32(data.data());
    std::size_t offset = 4;
    for (std::uint32_t i = 0; i < count; i++) {
        // offset never passes data.size(), so this subtraction cannot wrap.
        if (data.size() - offset < kHostBleEntryHeaderSize) {
            error = "a service frame whose entries run past its end";
            return std::nullopt;
        }
        const std::uint8_t* at = data.data() + offset;
        HostBleEntry entry;
        entry.index = get16(at);
        const std::uint16_t size = get16(at + 2);
        // The entry's type byte follows its 16-bit index and 16-bit size.
        if (at[4] != 1 && at[4] != 2) {
            error = "an entry of unknown type";
            return std::nullopt;
        }
        entry.type = static_cast<HostBleFrameType>(at[4]);
        entry.seq = get32(at + 5);
        // The value must fit in what is left of the frame. Bytes after the last counted entry are
        // ignored.
        if (data.size() - offset - kHostBleEntryHeaderSize < size) {
            error = "a service frame whose entries run past its end";
            return std::nullopt;
        }
        entry.value.assign(at + kHostBleEntryHeaderSize, at + kHostBleEntryHeaderSize + size);
        offset += kHostBleEntryHeaderSize + size;
        frame.entries.push_back(std::move(entry));
    }
    return frame;
}

}  // namespace

// Status 5 reads as "connected"; values past the table become their decimal text, so 9 gives "9".
std::string host_ble_status_name(std::uint8_t status) {
    static const char* const names[] = {"reset",       "initialising", "ready", "advertising",
                                        "connectable", "connected",    "error"};
    return status < std::size(names) ? names[status] : std::to_string(status);
}

const std::vector<HostBleService>& host_ble_services() {
    // The position of each service and characteristic is its index on the wire. The number in each
    // entry caps the value size that value_entries accepts.
    static const std::vector<HostBleService> services = {
        {"device-info",
         "Device Information",
         {{"serial", "Serial Number", 240, false},
          {"hardware", "Hardware Revision", 240, false},
          {"software", "Software Revision", 240, false}}},
        {"battery",
         "Battery Service",
         {{"level", "Battery Level", 1, false}, {"status", "Battery Status", 3, false}}},
        {"nordic-uart",
         "Nordic UART",
         {{"rx", "Uart Rx", 237, true}, {"tx", "Uart Tx", 237, false}, {"cnt", "Uart Cnt", 4, true}}},
        {"hm10", "HM10 UART", {{"rx", "HM10 Rx", 237, true}, {"tx", "HM10 Tx", 237, false}}},
    };
    return services;
}

// Matches either the name or the exact decimal index, so "battery" and "1" pick the same service,
// but "01" matches nothing.
std::uint8_t host_ble_parse_service(std::string_view text) {
    const auto& services = host_ble_services();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < services.size(); i++) {
        if (text == services[i].name || text == std::to_string(i)) return static_cast<std::uint8_t>(i);
        names.push_back(services[i].name);
    }
    throw std::invalid_argument("unknown BLE service '" + std::string(text) + "'; use one of " +
                                join_names(names) + " (or 0-3)");
}

std::uint16_t host_ble_parse_characteristic(std::uint8_t service, std::string_view text) {
    // at() throws std::out_of_range for a service index past the table.
    const auto& service_info = host_ble_services().at(service);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < service_info.characteristics.size(); i++) {
        if (text == service_info.characteristics[i].name || text == std::to_string(i))
            return static_cast<std::uint16_t>(i);
        names.push_back(service_info.characteristics[i].name);
    }
    throw std::invalid_argument("service " + std::string(service_info.name) + " has no characteristic '" +
                                std::string(text) + "'; use one of " + join_names(names));
}

// Writes the header fields in wire order, then the data; the length field is always data.size().
std::vector<std::uint8_t> host_ble_frame(const HostBleHeader& header, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(kHostBleHeaderSize + data.size());
    out.push_back(header.result);
    out.push_back(header.command);
    put16(out, header.service_index);
    put32(out, header.num);
    out.push_back(header.source);
    out.push_back(header.frame_type);
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A 32-bit entry count, then for each entry its index, value size, type byte and sequence number,
// followed by the value bytes.
std::vector<std::uint8_t> host_ble_service_block(const std::vector<HostBleEntry>& entries) {
    std::vector<std::uint8_t> out;
    put32(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& entry : entries) {
        put16(out, entry.index);
        put16(out, static_cast<std::uint16_t>(entry.value.size()));
        out.push_back(static_cast<std::uint8_t>(entry.type));
        put32(out, entry.seq);
        out.insert(out.end(), entry.value.begin(), entry.value.end());
    }
    return out;
}

// The payload must be exactly 19 bytes. The address is read up to its first zero byte or 18 bytes,
// whichever comes first.
std::optional<HostBleState> host_ble_parse_state(std::span<const std::uint8_t> data) {
    if (data.size() != kStateSize) return std::nullopt;
    HostBleState state;
    state.status = data[0];
    const char* text = reinterpret_cast<const char*>(data.data() + 1);
    state.address.assign(text, strnlen(text, kAddressTextSize));
    return state;
}

HostBleEvent host_ble_parse(std::span<const std::uint8_t> payload) {
    if (payload.size() < kHostBleHeaderSize) return HostBleMalformed{"a Ble frame shorter than its header"};
    HostBleHeader header;
    header.result = payload[0];
    header.command = payload[1];
    header.service_index = get16(&payload[2]);
    header.num = get32(&payload[4]);
    header.source = payload[8];
    header.frame_type = payload[9];
    const std::uint32_t size = get32(&payload[10]);
    // The length field must account for every byte after the header, neither more nor fewer.
    if (size != payload.size() - kHostBleHeaderSize)
        return HostBleMalformed{"a Ble frame whose data size does not match its length"};
    const auto data = payload.subspan(kHostBleHeaderSize);
    // Service frames are checked by parse_service, which applies its own command range.
    if (header.source == kSourceService) {
        std::string error;
        if (auto frame = parse_service(header, data, error)) return *frame;
        return HostBleMalformed{error};
    }
    if (header.source != kSourceSystem || header.command < 1 || header.command > 8)
        return HostBleMalformed{"a Ble frame of unknown source or command"};
    const auto command = static_cast<HostBleCommand>(header.command);
    // A SetStatus frame of type 1 from the chip is taken as a status notification, not a request.
    if (command == HostBleCommand::SetStatus && header.frame_type == 1) {
        if (auto state = host_ble_parse_state(data)) return *state;
        return HostBleMalformed{"a status notification of " + std::to_string(data.size()) + " bytes"};
    }
    // Any other system frame from the chip must be a response.
    if (header.frame_type != 2) return HostBleMalformed{"a system request from the chip"};
    // A nonzero result byte counts as success.
    return HostBleAnswer{command, header.result != 0, header.num, {data.begin(), data.end()}};
}

// Every system request takes the next value of next_num_. Service frames are numbered separately,
// in service_frame.
std::vector<std::uint8_t> HostBleClient::request(HostBleCommand command, std::span<const std::uint8_t> data) {
    HostBleHeader header;
    header.command = static_cast<std::uint8_t>(command);
    header.num = next_num_++;
    header.source = kSourceSystem;
    header.frame_type = static_cast<std::uint8_t>(HostBleFrameType::Request);
    return host_ble_frame(header, data);
}

std::vector<std::uint8_t> HostBleClient::request_set_name(std::string_view name) {
    // The name is sent with a zero byte appended, so the data is one byte longer than the name.
    if (name.empty() || name.size() > kHostBleNameMax || name.find('\0') != std::string_view::npos)
        throw std::invalid_argument("a device name has 1 to 48 bytes and no zero byte");
    std::vector<std::uint8_t> data(name.begin(), name.end());
    data.push_back(0);
    return request(HostBleCommand::SetDeviceName, data);
}

// The map keeps its keys in order, so entries go out by ascending characteristic index. seq_[...]
// inserts a value-initialised count for any pair not seen before.
std::vector<HostBleEntry> HostBleClient::value_entries(
    std::uint8_t service, const std::map<std::uint16_t, std::vector<std::uint8_t>>& values) {
    const auto& info = host_ble_services().at(service);
    std::vector<HostBleEntry> entries;
    for (const auto& [index, value] : values) {
        if (index >= info.characteristics.size())
            throw std::invalid_argument(std::string(info.name) + " has no characteristic " +
                                        std::to_string(index));
        const auto& characteristic = info.characteristics[index];
        // A value must be 1 byte up to the characteristic's capacity; the battery level, for
        // example, takes exactly 1 byte.
        if (value.empty() || value.size() > characteristic.capacity)
            throw std::invalid_argument(std::string(info.name) + " " + characteristic.name + " takes 1 to " +
                                        std::to_string(characteristic.capacity) + " bytes, not " +
                                        std::to_string(value.size()));
        entries.push_back({index, HostBleFrameType::Request, seq_[{service, index}], value});
    }
    return entries;
}

std::vector<std::uint8_t> HostBleClient::service_frame(std::uint8_t service, HostBleServiceCommand command,
                                                       HostBleFrameType type,
                                                       const std::vector<HostBleEntry>& entries) {
    HostBleHeader header;
    header.command = static_cast<std::uint8_t>(command);
    header.service_index = service;
    // at() throws for a service with no counter; the counter goes up once per frame of that
    // service.
    header.num = service_num_.at(service)++;
    header.source = kSourceService;
    header.frame_type = static_cast<std::uint8_t>(type);
    return host_ble_frame(header, host_ble_service_block(entries));
}

std::vector<std::uint8_t> HostBleClient::service_init(
    std::uint8_t service, const std::map<std::uint16_t, std::vector<std::uint8_t>>& values) {
    return service_frame(service, HostBleServiceCommand::Init, HostBleFrameType::Request,
                         value_entries(service, values));
}

std::vector<std::uint8_t> HostBleClient::service_update(
    std::uint8_t service, const std::map<std::uint16_t, std::vector<std::uint8_t>>& values) {
    return service_frame(service, HostBleServiceCommand::Update, HostBleFrameType::Request,
                         value_entries(service, values));
}

// Answers each entry the phone wrote with an empty Response carrying the same sequence number, and
// moves the expected number one past it. Returns nullopt when there is nothing to confirm, so no
// empty frame goes out.
std::optional<std::vector<std::uint8_t>> HostBleClient::service_confirm(const HostBleServiceFrame& frame) {
    std::vector<HostBleEntry> responses;
    for (const auto& entry : frame.entries) {
        if (entry.type != HostBleFrameType::Request) continue;
        responses.push_back({entry.index, HostBleFrameType::Response, entry.seq, {}});
        seq_[{frame.service, entry.index}] = entry.seq + 1;
    }
    if (responses.empty()) return std::nullopt;
    return service_frame(frame.service, HostBleServiceCommand::Update, HostBleFrameType::Response, responses);
}

std::vector<std::uint8_t> HostBleClient::service_run(std::uint8_t service) {
    // A run frame carries an empty entry block, just the count 0.
    return service_frame(service, HostBleServiceCommand::Run, HostBleFrameType::Request, {});
}

// Every payload becomes an event, malformed ones included, so poll_event sees everything the chip
// sent.
void HostBleClient::feed(std::span<const std::uint8_t> payload) {
    HostBleEvent event = host_ble_parse(payload);
    if (auto* frame = std::get_if<HostBleServiceFrame>(&event)) {
        // The chip's confirmations say how many exchanges it has counted.
        for (const auto& entry : frame->entries)
            if (entry.type == HostBleFrameType::Response) seq_[{frame->service, entry.index}] = entry.seq + 1;
    }
    events_.push_back(std::move(event));
}

std::optional<HostBleEvent> HostBleClient::poll_event() {
    if (events_.empty()) return std::nullopt;
    HostBleEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// Shows space-separated hex, then the bytes as text with unprintable bytes and '"' shown as '.'.
// For example, {0x41, 0x0a} gives 41 0a "A.".
std::string host_ble_format_value(std::span<const std::uint8_t> value) {
    std::string hex;
    std::string text;
    // Big enough for " xx" plus the terminating zero.
    char byte[4];
    for (std::uint8_t b : value) {
        std::snprintf(byte, sizeof byte, hex.empty() ? "%02x" : " %02x", b);
        hex += byte;
        text += (b >= 0x20 && b < 0x7F && b != '"') ? static_cast<char>(b) : '.';
    }
    return hex + " \"" + text + "\"";
}

std::string host_ble_describe(const HostBleEvent& event) {
    if (const auto* state = std::get_if<HostBleState>(&event)) {
        const std::string status = host_ble_status_name(state->status);
        // Status 5 is the only state reported as connected; every other status reads as
        // disconnected.
        if (state->status == 5) return "connected " + state->address;
        return "disconnected, " + status;
    }
    if (const auto* answer = std::get_if<HostBleAnswer>(&event)) {
        // Indexed by the command value 1-8; index 0 is never used because parsing only accepts
        // 1-8.
        static const char* const names[] = {"",           "init",       "deinit", "enable", "disable",
                                            "get-status", "set-status", "forget", "name"};
        return std::string("answer to ") + names[static_cast<int>(answer->command)] + ": " +
               (answer->result ? "ok" : "failed");
    }
    if (const auto* malformed = std::get_if<HostBleMalformed>(&event))
        return "malformed: " + malformed->detail;
    const auto& frame = std::get<HostBleServiceFrame>(event);
    const auto& info = host_ble_services().at(frame.service);
    std::string line;
    for (const auto& entry : frame.entries) {
        const char* name =
            entry.index < info.characteristics.size() ? info.characteristics[entry.index].name : "?";
        if (!line.empty()) line += "\n";
        line += std::string(info.name) + " " + name;
        if (entry.type == HostBleFrameType::Request)
            line += " written by the phone: " + host_ble_format_value(entry.value);
        else
            line += " delivered";
    }
    // An Init frame is described as registered whatever entries it holds.
    if (frame.command == HostBleServiceCommand::Init) return std::string(info.name) + " registered";
    return line.empty() ? std::string(info.name) + " (no entries)" : line;
}

}  // namespace zoz::host
