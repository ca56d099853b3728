/*
 * Runs the host side of the intercom without doing I/O: the caller feeds received bytes with the
 * time, calls on_timer at next_timer(), and drains poll_output() for the wire and poll_event() for
 * events. After start() the link counts presence samples, then trades the control string byte by
 * byte, then exchanges 1024-byte frames with heartbeats and a silence deadline. Channels opened
 * early are announced once up, and data waits per channel until the chip declares it ready. Any
 * failure is final: the state becomes Failed, input is ignored and no timer is due.
 */
#include "host_link.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace zoz::host {

std::string_view host_link_failure_text(HostLinkFailure failure) {
    switch (failure) {
        case HostLinkFailure::NoPresence:
            return "no presence from the chip";
        case HostLinkFailure::VersionMismatch:
            return "handshake failed: version mismatch";
        case HostLinkFailure::Silence:
            return "link lost: no frame for 12 s";
        case HostLinkFailure::CorruptFrame:
            return "corrupt frame from the chip";
        case HostLinkFailure::UnexpectedFrame:
            return "unexpected frame from the chip";
    }
    // Reached only for a value outside the listed enumerators.
    return "link failed";
}

HostLink::HostLink(HostLinkConfig config) : config_(std::move(config)) {
    // begin_handshake reads control_string[0], so an empty string is refused here.
    if (config_.control_string.empty()) throw std::invalid_argument("the control string must not be empty");
}

void HostLink::start(HostLinkTime now) {
    // Failed is not Idle either, so a failed link cannot be restarted; a new HostLink is needed.
    if (state_ != HostLinkState::Idle) throw std::logic_error("HostLink::start called twice");
    state_ = HostLinkState::WaitingForPresence;
    // One budget from start covers both the presence wait and the handshake; it is not reset when
    // the handshake begins.
    sync_deadline_ = now + kHostLinkSyncBudget;
    next_presence_sample_ = now;
    presence_counter_ = 0;
}

bool HostLink::receiver_open() const {
    return state_ == HostLinkState::WaitingForPresence || state_ == HostLinkState::Handshaking ||
           state_ == HostLinkState::Up;
}

void HostLink::feed(std::span<const std::uint8_t> bytes, HostLinkTime now) {
    // Timers run first so a deadline that passed before these bytes arrived takes effect before
    // they are read.
    handle_timers(now);
    switch (state_) {
        case HostLinkState::Idle:
        case HostLinkState::Failed:
            // The receiver is closed: nothing is read.
            return;
        case HostLinkState::WaitingForPresence:
            // Like a UART FIFO: what arrives early is looked at once the handshake runs.
            sync_input_.insert(sync_input_.end(), bytes.begin(), bytes.end());
            return;
        case HostLinkState::Handshaking:
            sync_input_.insert(sync_input_.end(), bytes.begin(), bytes.end());
            handshake_consume(now);
            return;
        case HostLinkState::Up:
            break;
    }
    // Assembles frames from chunks of any size: e.g. 1500 bytes into an empty buffer handle one
    // frame and keep 476 for the next feed. The loop stops once a frame fails the link, dropping
    // the rest.
    while (!bytes.empty() && state_ == HostLinkState::Up) {
        const std::size_t n = std::min(bytes.size(), kIntercomFrameSize - rx_fill_);
        std::copy_n(bytes.begin(), n, rx_frame_.bytes.begin() + rx_fill_);
        rx_fill_ += n;
        bytes = bytes.subspan(n);
        if (rx_fill_ == kIntercomFrameSize) {
            rx_fill_ = 0;
            handle_frame(now);
        }
    }
}

std::vector<std::uint8_t> HostLink::poll_output() {
    std::vector<std::uint8_t> out;
    // Swapping with an empty vector hands over every pending byte and leaves output_ empty.
    out.swap(output_);
    return out;
}

std::optional<HostLinkTime> HostLink::next_timer() const {
    switch (state_) {
        case HostLinkState::WaitingForPresence:
            return std::min(next_presence_sample_, sync_deadline_);
        case HostLinkState::Handshaking:
            return sync_deadline_;
        case HostLinkState::Up:
            return std::min(next_heartbeat_, silence_deadline_);
        case HostLinkState::Idle:
        case HostLinkState::Failed:
            break;
    }
    return std::nullopt;
}

void HostLink::on_timer(HostLinkTime now) {
    handle_timers(now);
}

std::optional<HostLinkEvent> HostLink::poll_event() {
    if (events_.empty()) return std::nullopt;
    HostLinkEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

const HostLink::Channel& HostLink::check_channel(std::uint8_t channel_id) const {
    // The meta channel 11 is refused too, so callers can neither open nor send on it; only the
    // link itself emits meta frames.
    if (channel_id >= kIntercomChannelCount) {
        throw std::out_of_range("intercom channel " + std::to_string(channel_id) +
                                " does not exist (0 to 10)");
    }
    return channels_[channel_id];
}

void HostLink::open_channel(std::uint8_t channel_id, HostLinkReceiveCallback callback) {
    check_channel(channel_id);
    Channel& channel = channels_[channel_id];
    channel.callback = std::move(callback);
    channel.open_here = true;
    switch (state_) {
        case HostLinkState::Up:
            // Already up: announce at once, even if this channel was announced before.
            send_meta(IntercomMetaFrameTypeChannelReady, channel_id);
            break;
        case HostLinkState::Idle:
        case HostLinkState::WaitingForPresence:
        case HostLinkState::Handshaking:
            // Not up yet: remember each channel once, in first-opened order, for begin_operation
            // to announce.
            if (std::find(announce_order_.begin(), announce_order_.end(), channel_id) ==
                announce_order_.end()) {
                announce_order_.push_back(channel_id);
            }
            break;
        case HostLinkState::Failed:
            break;
    }
}

void HostLink::send(std::uint8_t channel_id, std::span<const std::uint8_t> data) {
    check_channel(channel_id);
    Channel& channel = channels_[channel_id];
    if (!channel.open_here) {
        throw std::logic_error("channel " + std::string(intercom_channel_get_name(channel_id)) +
                               " must be opened before sending on it");
    }
    if (data.empty()) throw std::invalid_argument("nothing to send");
    // After a failure data is dropped silently; the checks above still throw.
    if (state_ == HostLinkState::Failed) return;
    const bool direct = state_ == HostLinkState::Up && channel.open_on_chip;
    // Split into frames of at most 1019 bytes, e.g. 1500 bytes become 1019 and 481; queued chunks
    // go out in order when the chip's channel-ready arrives.
    while (!data.empty()) {
        const auto chunk = data.first(std::min(data.size(), kIntercomFrameMaxData));
        if (direct) {
            emit_frame(channel_id, chunk);
        } else {
            channel.waiting.emplace_back(chunk.begin(), chunk.end());
        }
        data = data.subspan(chunk.size());
    }
}

void HostLink::handle_timers(HostLinkTime now) {
    if (state_ == HostLinkState::WaitingForPresence) {
        // Same counting as the chip does on its CTS line: absent samples take one back, never below zero.
        while (state_ == HostLinkState::WaitingForPresence && next_presence_sample_ <= now) {
            if (next_presence_sample_ >= sync_deadline_) {
                fail_sync(HostLinkFailure::NoPresence);
                return;
            }
            presence_counter_ = peer_present_ ? presence_counter_ + 1 : std::max(0, presence_counter_ - 1);
            if (presence_counter_ >= kHostLinkPresenceThreshold) {
                // Starts from the sample's time rather than now, so if the handshake completes at
                // once its deadlines count from that sample; the state change ends the loop.
                begin_handshake(next_presence_sample_);
            } else {
                next_presence_sample_ += kHostLinkPresenceSamplePeriod;
            }
        }
    }
    // Stray or mismatched bytes are skipped, so a chip that answers wrongly stalls the handshake
    // until this deadline.
    if (state_ == HostLinkState::Handshaking && now >= sync_deadline_) {
        fail_sync(HostLinkFailure::VersionMismatch);
        return;
    }
    if (state_ == HostLinkState::Up) {
        if (now >= next_heartbeat_) {
            send_meta(IntercomMetaFrameTypeHeartbeat, 0);
            // Counted from now, not from the missed time, so a late timer sends one heartbeat
            // rather than a burst.
            next_heartbeat_ = now + kHostLinkHeartbeatPeriod;
        }
        if (now >= silence_deadline_) {
            fail_link(HostLinkFailure::Silence, "the chip sent nothing for 12 s");
        }
    }
}

void HostLink::begin_handshake(HostLinkTime now) {
    state_ = HostLinkState::Handshaking;
    handshake_index_ = 0;
    // Sends the first control byte; each further byte goes out only after the chip echoes the
    // previous one.
    output_.push_back(static_cast<std::uint8_t>(config_.control_string[0]));
    handshake_consume(now);
}

void HostLink::handshake_consume(HostLinkTime now) {
    const std::string& control = config_.control_string;
    while (!sync_input_.empty()) {
        const std::uint8_t byte = sync_input_.front();
        sync_input_.pop_front();
        // Anything but the byte just sent is noise (or the chip's text going another way): skip it.
        if (byte != static_cast<std::uint8_t>(control[handshake_index_])) continue;
        // E.g. with control "abc": 'a' sent, echo 'a' sends 'b', echo 'b' sends 'c', echo 'c'
        // makes the index 3, equal to the size, and the link comes up.
        if (++handshake_index_ == control.size()) {
            // Everything after the last control byte is already frame data.
            std::vector<std::uint8_t> rest(sync_input_.begin(), sync_input_.end());
            sync_input_.clear();
            begin_operation(now);
            // Re-enters feed with the state now Up, so the rest is parsed as frames.
            feed(rest, now);
            return;
        }
        output_.push_back(static_cast<std::uint8_t>(control[handshake_index_]));
    }
}

void HostLink::begin_operation(HostLinkTime now) {
    state_ = HostLinkState::Up;
    rx_fill_ = 0;
    silence_deadline_ = now + kHostLinkSilenceLimit;
    events_.push_back(LinkUp{});
    // Channels opened early are announced before the first heartbeat, in their opening order.
    for (std::uint8_t channel_id : announce_order_) send_meta(IntercomMetaFrameTypeChannelReady, channel_id);
    announce_order_.clear();
    send_meta(IntercomMetaFrameTypeHeartbeat, 0);
    next_heartbeat_ = now + kHostLinkHeartbeatPeriod;
}

void HostLink::handle_frame(HostLinkTime now) {
    const IntercomFrame& frame = rx_frame_;
    // Any invalid frame fails the link rather than being skipped.
    if (!intercom_frame_is_valid(frame)) {
        char detail[128];
        if (frame.data_size() > kIntercomFrameMaxData) {
            std::snprintf(detail, sizeof detail, "channel %u, data_size %u is above 1019", frame.channel_id(),
                          frame.data_size());
        } else {
            std::snprintf(detail, sizeof detail,
                          "channel %u, data_size %u, check 0x%04X where 0x%04X was due", frame.channel_id(),
                          frame.data_size(), frame.check(), intercom_frame_get_checksum(frame));
        }
        fail_link(HostLinkFailure::CorruptFrame, detail);
        return;
    }
    // Only a valid frame pushes the silence deadline; heartbeats count, corrupt frames do not.
    silence_deadline_ = now + kHostLinkSilenceLimit;
    const std::uint8_t channel_id = frame.channel_id();
    const auto payload = frame.payload();
    if (config_.trace_frames) {
        events_.push_back(
            FrameTrace{HostLinkDirection::FromChip, channel_id, {payload.begin(), payload.end()}});
    }
    if (channel_id < kIntercomChannelCount) {
        // A copy, so the callback may reopen its own channel (and replace itself) safely.
        const HostLinkReceiveCallback callback = channels_[channel_id].callback;
        if (callback) {
            callback(payload);
        } else {
            // With no callback the payload is copied into an event for poll_event.
            events_.push_back(FrameReceived{channel_id, {payload.begin(), payload.end()}});
        }
    } else if (channel_id == IntercomChannelIdMax) {
        handle_meta_frame(payload);
    } else {
        // Channel ids above 11 fail the link.
        fail_link(HostLinkFailure::UnexpectedFrame, "a frame for channel " + std::to_string(channel_id));
    }
}

void HostLink::handle_meta_frame(std::span<const std::uint8_t> payload) {
    // Every meta frame carries exactly a type and a channel; any other size fails the link.
    if (payload.size() != kIntercomMetaFrameSize) {
        fail_link(HostLinkFailure::UnexpectedFrame,
                  "a meta frame of " + std::to_string(payload.size()) + " bytes");
        return;
    }
    switch (payload[0]) {
        case IntercomMetaFrameTypeChannelReady: {
            const std::uint8_t channel_id = payload[1];
            if (channel_id >= kIntercomChannelCount) {
                fail_link(HostLinkFailure::UnexpectedFrame,
                          "a channel-ready meta frame for channel " + std::to_string(channel_id));
                return;
            }
            Channel& channel = channels_[channel_id];
            // Set even when this side never opened the channel, so a later open_channel and send
            // go out directly.
            channel.open_on_chip = true;
            events_.push_back(ChannelOpened{channel_id});
            // Data queued by send() before readiness goes out now, oldest first, in the chunks it
            // was split into.
            while (!channel.waiting.empty()) {
                emit_frame(channel_id, channel.waiting.front());
                channel.waiting.pop_front();
            }
            return;
        }
        case IntercomMetaFrameTypeHeartbeat:
            events_.push_back(HeartbeatReceived{});
            return;
        default:
            fail_link(HostLinkFailure::UnexpectedFrame, "a meta frame of type " + std::to_string(payload[0]));
            return;
    }
}

void HostLink::emit_frame(std::uint8_t channel_id, std::span<const std::uint8_t> payload) {
    // tx_frame_ is reused for every frame; all 1024 bytes are appended each time.
    intercom_build_frame(tx_frame_, channel_id, payload);
    output_.insert(output_.end(), tx_frame_.bytes.begin(), tx_frame_.bytes.end());
    if (config_.trace_frames) {
        events_.push_back(
            FrameTrace{HostLinkDirection::ToChip, channel_id, {payload.begin(), payload.end()}});
    }
}

void HostLink::send_meta(IntercomMetaFrameType type, std::uint8_t channel_id) {
    const std::uint8_t meta[kIntercomMetaFrameSize] = {type, channel_id};
    emit_frame(IntercomChannelIdMax, meta);
}

void HostLink::fail_sync(HostLinkFailure reason) {
    state_ = HostLinkState::Failed;
    failure_ = reason;
    sync_input_.clear();
    events_.push_back(SyncFailed{reason});
}

void HostLink::fail_link(HostLinkFailure reason, std::string detail) {
    state_ = HostLinkState::Failed;
    failure_ = reason;
    // Unlike fail_sync, this reports LinkLost with a detail; feed ignores anything after it since
    // the state is Failed.
    events_.push_back(LinkLost{reason, std::move(detail)});
}

}  // namespace zoz::host
