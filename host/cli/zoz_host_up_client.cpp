/*
 * Client side of a connection to zoz-host up, standing in for a direct link: say only queues
 * messages, and bytes move only when exchange or flush runs. open queues a Hello and waits up to
 * five seconds for a Welcome. It then queues the channel opens held back until then, and reports
 * LinkUp and each channel the chip already has. run repeats exchange until its done check holds,
 * the limit passes, the user interrupts or a failure is recorded; handle turns each message into a
 * channel callback, an event or that failure. The destructor flushes for up to a second before
 * closing.
 */
#include "zoz_host_up_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "zoz_host_exit.h"

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

// up answers a hello at once; a silent one is stuck.
constexpr int kWelcomeWaitMs = 5000;

}  // namespace

// Takes ownership of fd, which the destructor closes; non-blocking so that exchange and flush
// never hang on it.
HostUpLink::HostUpLink(int fd, std::string log_path, bool trace, std::string command)
    : fd_(fd), log_path_(std::move(log_path)), trace_(trace), command_(std::move(command)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

HostUpLink::~HostUpLink() {
    // What the command sent last (a Disconnect, a lights frame) must reach up before the socket closes.
    flush(1000ms);
    ::close(fd_);
}

void HostUpLink::say(const HostUpMessage& message) {
    const std::vector<std::uint8_t> bytes = host_up_encode(message);
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// Before open has joined, the request waits in opens_ so up gets it after the Hello; afterwards it
// is queued at once.
void HostUpLink::open_channel(std::uint8_t channel, HostLinkReceiveCallback callback, bool exclusive) {
    callbacks_.at(channel) = std::move(callback);
    if (joined_) {
        say(HostUpOpen{channel, exclusive});
    } else {
        opens_.push_back(HostUpOpen{channel, exclusive});
    }
}

void HostUpLink::send(std::uint8_t channel, std::span<const std::uint8_t> data) {
    say(HostUpSend{channel, {data.begin(), data.end()}});
}

int HostUpLink::open() {
    say(HostUpHello{host_link_default_control_string(), command_});
    const auto deadline = host_session_clock() + std::chrono::milliseconds(kWelcomeWaitMs);
    // exchange returning false, meaning up's socket closed, leaves the loop with neither a welcome
    // nor a failure, which gives the went-away line below.
    while (!welcome_ && !failure_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - host_session_clock());
        if (left.count() <= 0) {
            return zoz_host_fail(kExitLinkLost, "zoz-host up did not answer within 5 s; look at its log (" +
                                                    log_path_ + "), or stop it with zoz-host down");
        }
        if (host_session_interrupted()) return kExitInterrupted;
        if (!exchange(static_cast<int>(left.count()))) break;
    }
    if (failure_) return zoz_host_fail(failure_->first, failure_->second);
    if (!welcome_) {
        return zoz_host_fail(kExitLinkLost,
                             "link lost: zoz-host up went away; look at its log (" + log_path_ + ")");
    }
    joined_ = true;
    started_ = host_session_clock();
    control_string_ = welcome_->control_string;
    zoz_host_progress("using zoz-host up (pid " + std::to_string(welcome_->pid) + ") on " + welcome_->port);
    for (const HostUpOpen& request : opens_) say(request);
    opens_.clear();
    if (trace_) say(HostUpTraceOn{});
    on_event(LinkUp{});
    // Bit c of chip_channels marks channel c as already open: a mask of 0b100001 gives
    // ChannelOpened for channels 0 and 5.
    for (std::uint8_t c = 0; c < kIntercomChannelCount; c++) {
        if (welcome_->chip_channels & (1u << c)) {
            chip_channels_.set(c);
            on_event(ChannelOpened{c});
        }
    }
    return kExitOk;
}

int HostUpLink::run(const std::function<bool()>& done, std::optional<std::chrono::nanoseconds> limit) {
    const std::optional<HostLinkTime> until = host_session_deadline(limit);
    for (;;) {
        // A recorded failure wins even when done would also hold.
        if (failure_) return zoz_host_fail(failure_->first, failure_->second);
        if (done()) return kExitOk;
        if (host_session_interrupted()) return kExitInterrupted;
        const HostLinkTime now = host_session_clock();
        if (until && now >= *until) return kExitOk;
        int timeout_ms = 60'000;
        if (until) {
            // Waits at most 60 s per turn, or until the deadline rounded up: with 2.3 ms left it
            // waits 3 ms, so the loop does not spin on a zero wait.
            timeout_ms = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(*until - now).count(), 0, 60'000));
        }
        // A closed socket is turned into failure_, so the next turn returns through zoz_host_fail.
        if (!exchange(timeout_ms) && !failure_) {
            failure_ = {kExitLinkLost,
                        "link lost: zoz-host up went away; look at its log (" + log_path_ + ")"};
        }
    }
}

// One turn: waits up to `timeout_ms` for up, the watched descriptor or room to write, then moves bytes and
// hands over every whole message. False when up's socket closed.
bool HostUpLink::exchange(int timeout_ms) {
    pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                     {watched_, POLLIN, 0}};
    if (::poll(fds, watched_ >= 0 ? 2 : 1, timeout_ms) < 0 && errno != EINTR) return false;
    // One write per turn; whatever the socket cannot take stays in out_ for the next turn.
    if (fds[0].revents & POLLOUT) {
        const ssize_t n = ::write(fd_, out_.data(), out_.size());
        if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        std::uint8_t buffer[16 * 1024];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0) reader_.feed(std::span(buffer, static_cast<std::size_t>(n)));
    }
    while (auto message = reader_.next()) handle(*message);
    if (!reader_.problem().empty() && !failure_) {
        failure_ = {kExitLinkLost, "zoz-host up sent " + reader_.problem() + "; stop it with zoz-host down"};
    }
    return true;
}

void HostUpLink::handle(HostUpMessage& message) {
    if (auto* welcome = std::get_if<HostUpWelcome>(&message)) {
        welcome_ = std::move(*welcome);
    } else if (auto* refused = std::get_if<HostUpRefused>(&message)) {
        failure_ = {refused->exit_code, refused->line};
    } else if (auto* lost = std::get_if<HostUpLinkLost>(&message)) {
        failure_ = {lost->exit_code, lost->line};
    } else if (auto* opened = std::get_if<HostUpChannelOpened>(&message)) {
        chip_channels_.set(opened->channel);
        on_event(ChannelOpened{opened->channel});
    } else if (std::holds_alternative<HostUpHeartbeat>(message)) {
        on_event(HeartbeatReceived{});
    } else if (auto* frame = std::get_if<HostUpFrame>(&message)) {
        // Frames for a channel without a callback, or outside the channel range, reach on_event
        // instead.
        if (frame->channel < kIntercomChannelCount && callbacks_[frame->channel]) {
            callbacks_[frame->channel](frame->data);
        } else {
            on_event(FrameReceived{frame->channel, std::move(frame->data)});
        }
    } else if (auto* trace = std::get_if<HostUpFrameTrace>(&message)) {
        on_event(FrameTrace{trace->from_chip ? HostLinkDirection::FromChip : HostLinkDirection::ToChip,
                            trace->channel, std::move(trace->data)});
    }
}

// Polls in 50 ms steps; a failing write gives up and leaves the rest unsent.
void HostUpLink::flush(std::chrono::milliseconds limit) {
    const auto deadline = host_session_clock() + limit;
    while (!out_.empty() && host_session_clock() < deadline) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::write(fd_, out_.data(), out_.size());
        if (n <= 0) return;
        out_.erase(out_.begin(), out_.begin() + n);
    }
}

}  // namespace zoz::host
