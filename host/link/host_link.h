// The host's end of the intercom as a sans-IO protocol core: bytes in through feed(), bytes out through
// poll_output(), time in through on_timer()/next_timer(), and events out through poll_event() and per-channel
// receive callbacks. No threads, sockets or clocks in here: zoz-host wraps it around a socket, the simulator
// around its UART model, the tests around a scripted chip.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host_frame.h"

namespace zoz::host {

// Monotonic time of whoever drives the core; the epoch does not matter.
using HostLinkTime = std::chrono::nanoseconds;

// Both ends must finish presence and the control-string echo within this budget from the start.
inline constexpr std::chrono::milliseconds kHostLinkSyncBudget{2000};
// The chip's side samples presence every millisecond and wants 10 more "present" than "absent" samples; the
// host does the same with the chip's readiness as the transport reports it.
inline constexpr std::chrono::milliseconds kHostLinkPresenceSamplePeriod{1};
inline constexpr int kHostLinkPresenceThreshold = 10;
inline constexpr std::chrono::milliseconds kHostLinkHeartbeatPeriod{5000};
// The chip sends a heartbeat every ~5 s; two missing in a row and some slack means it is gone.
inline constexpr std::chrono::milliseconds kHostLinkSilenceLimit{12000};

// The short commit hash this host was built from: the chip built from the same revision holds the same text.
std::string host_link_default_control_string();

struct HostLinkConfig {
    std::string control_string = host_link_default_control_string();
    // Emit a FrameTrace event for every frame in both directions (meta frames included), for monitors.
    bool trace_frames = false;
};

enum class HostLinkState {
    Idle,                // start() not called yet
    WaitingForPresence,  // counting presence samples of the chip
    Handshaking,         // echoing the control string byte by byte
    Up,                  // exchanging frames
    Failed,              // final: the link never recovers without a restart of both ends
};

enum class HostLinkFailure {
    NoPresence,       // the chip never showed up within the sync budget
    VersionMismatch,  // the control strings differ (or bytes were lost)
    Silence,          // no frame from the chip for 12 s
    CorruptFrame,     // a frame with a bad check or size
    UnexpectedFrame,  // a well-formed frame the protocol does not allow (unknown channel or meta frame)
};

// One line for the user, without advice: "no presence from the chip", "link lost: no frame for 12 s", ...
std::string_view host_link_failure_text(HostLinkFailure failure);

struct LinkUp {};
struct SyncFailed {
    HostLinkFailure reason;
};
struct ChannelOpened {  // the chip announced it opened the channel; sending on it is possible from now on
    std::uint8_t channel_id;
};
struct FrameReceived {  // a data frame on a channel without a receive callback
    std::uint8_t channel_id;
    std::vector<std::uint8_t> payload;
};
struct HeartbeatReceived {};
struct LinkLost {
    HostLinkFailure reason;
    std::string detail;  // what exactly was seen, for the user
};
enum class HostLinkDirection { FromChip, ToChip };
struct FrameTrace {
    HostLinkDirection direction;
    std::uint8_t channel_id;
    std::vector<std::uint8_t> payload;
};

using HostLinkEvent =
    std::variant<LinkUp, SyncFailed, ChannelOpened, FrameReceived, HeartbeatReceived, LinkLost, FrameTrace>;

using HostLinkReceiveCallback = std::function<void(std::span<const std::uint8_t> payload)>;

class HostLink {
   public:
    explicit HostLink(HostLinkConfig config = {});

    // Begins synchronisation: from here the host holds its receiver open and counts the chip's presence.
    void start(HostLinkTime now);

    // The transport's view of the chip's readiness (its RTS line, or simply "connected").
    void set_peer_present(bool present) { peer_present_ = present; }

    // The host's own presence: while true, the transport must keep reading (holding the chip's CTS low).
    bool receiver_open() const;

    // Bytes from the chip, in order. Timers due by `now` fire first.
    void feed(std::span<const std::uint8_t> bytes, HostLinkTime now);

    // Bytes to write to the chip, in order; empties the core's output.
    std::vector<std::uint8_t> poll_output();
    bool has_output() const { return !output_.empty(); }

    // When on_timer() wants to be called next; nothing while idle or failed. Any call may move it, so a
    // driver asks again after each one.
    std::optional<HostLinkTime> next_timer() const;
    void on_timer(HostLinkTime now);

    std::optional<HostLinkEvent> poll_event();

    // Announces the channel to the chip (at once, or as soon as the link is up). Frames arriving on it go to
    // `callback` when one is given, else they come out as FrameReceived events. Opening again replaces the
    // callback and announces the channel again.
    void open_channel(std::uint8_t channel_id, HostLinkReceiveCallback callback = {});

    // Queues `data` for the chip, split into frames of at most 1019 bytes. The frames leave once the chip has
    // opened the channel; until then they wait, in order. The channel must have been opened on this side.
    void send(std::uint8_t channel_id, std::span<const std::uint8_t> data);

    bool channel_open_here(std::uint8_t channel_id) const { return check_channel(channel_id).open_here; }
    bool channel_open_on_chip(std::uint8_t channel_id) const {
        return check_channel(channel_id).open_on_chip;
    }

    HostLinkState state() const { return state_; }
    std::optional<HostLinkFailure> failure() const { return failure_; }
    const std::string& control_string() const { return config_.control_string; }

   private:
    struct Channel {
        bool open_here = false;
        bool open_on_chip = false;
        HostLinkReceiveCallback callback;
        std::deque<std::vector<std::uint8_t>>
            waiting;  // frames' payloads held until the chip opens the channel
    };

    const Channel& check_channel(std::uint8_t channel_id) const;
    void handle_timers(HostLinkTime now);
    void begin_handshake(HostLinkTime now);
    void handshake_consume(HostLinkTime now);
    void begin_operation(HostLinkTime now);
    void receive_byte(std::uint8_t byte, HostLinkTime now);
    void handle_frame(HostLinkTime now);
    void handle_meta_frame(std::span<const std::uint8_t> payload);
    void emit_frame(std::uint8_t channel_id, std::span<const std::uint8_t> payload);
    void send_meta(IntercomMetaFrameType type, std::uint8_t channel_id);
    void fail_sync(HostLinkFailure reason);
    void fail_link(HostLinkFailure reason, std::string detail);

    HostLinkConfig config_;
    HostLinkState state_ = HostLinkState::Idle;
    std::optional<HostLinkFailure> failure_;
    bool peer_present_ = false;

    // Synchronisation
    HostLinkTime sync_deadline_{};
    HostLinkTime next_presence_sample_{};
    int presence_counter_ = 0;
    std::size_t handshake_index_ = 0;
    std::deque<std::uint8_t> sync_input_;  // bytes received but not yet looked at by the handshake

    // Operation
    HostLinkTime next_heartbeat_{};
    HostLinkTime silence_deadline_{};
    IntercomFrame rx_frame_;
    std::size_t rx_fill_ = 0;
    IntercomFrame tx_frame_;

    std::array<Channel, kIntercomChannelCount> channels_;
    std::vector<std::uint8_t> announce_order_;  // channels opened before the link was up
    std::vector<std::uint8_t> output_;
    std::deque<HostLinkEvent> events_;
};

}  // namespace zoz::host
