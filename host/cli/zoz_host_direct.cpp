/*
 * Connects a single command straight to the chip's port, synchronises the link itself and maps
 * every way the link can end onto zoz-host's exit codes and a printed line. open() polls the port
 * until wait_s runs out and then creates session_. It then starts the link and calls run() until
 * the link state is Up. run() lets the session loop poll pump() and the caller's predicate on each
 * pass. pump() drains link events and turns a sync failure or link loss into the pending failure_.
 * run() then reports that through fail(), which also keeps the line for failure_line(). session_
 * exists only after open() has connected, and run() and watch() dereference it.
 */
#include "zoz_host_direct.h"

#include <time.h>

#include <cstdio>

#include "zoz_host_exit.h"

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

// What zoz-sim says on a connection it refuses because another host has the chip.
constexpr std::string_view kSimBusyNotice = "zoz-sim: another host is already connected";

// "%g" drops trailing zeros, so 10 gives "10 s" and 2.5 gives "2.5 s".
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

// Progress and failures go to standard error, so standard output stays free for the command's own
// results.
void zoz_host_progress(const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
}

// Returns the code unchanged, so callers can print and exit in one `return zoz_host_fail(...)`.
int zoz_host_fail(int code, const std::string& line) {
    zoz_host_progress(line);
    return code;
}

HostDirectLink::HostDirectLink(const ZozHostOptions& options, HostPort port, bool trace_frames)
    : options_(options),
      port_(std::move(port)),
      link_(HostLinkConfig{.control_string = options.control_string, .trace_frames = trace_frames}) {}

void HostDirectLink::open_channel(std::uint8_t channel, HostLinkReceiveCallback callback, bool) {
    // The only user of this link: nobody to share a channel with.
    link_.open_channel(channel, std::move(callback));
}

// Keeps the line so failure_line() can repeat it after run() has returned.
int HostDirectLink::fail(int code, const std::string& line) {
    failure_line_ = line;
    return zoz_host_fail(code, line);
}

int HostDirectLink::open() {
    std::string error;
    std::optional<HostConnection> connection = wait_for_port(error);
    if (!connection) {
        // A Ctrl+C while waiting ends quietly with kExitInterrupted instead of the no-presence
        // message.
        if (host_session_interrupted()) return kExitInterrupted;
        return fail(kExitNoPresence, "no presence from the chip on " + port_.text() + " after " +
                                         seconds_text(options_.wait_s) + " (" + error +
                                         "): start zoz-sim first, or point --port at the chip");
    }
    zoz_host_progress("connected to " + port_.text() + ", synchronising (control string " +
                      link_.control_string() + ")");
    started_ = host_session_clock();
    // session_ must be in place before run(), which dereferences it; the connection is moved into
    // it.
    session_.emplace(link_, std::move(*connection));
    link_.set_peer_present(true);
    link_.start(started_);
    // There is no time limit here. The loop ends when the link is Up or when pump(), an interrupt,
    // a close or a stall stops it.
    return run([this] { return link_.state() == HostLinkState::Up; }, std::nullopt);
}

// The predicate calls pump() first on every pass, so events are drained even once `done` holds. A
// failure recorded by pump() outranks the stop reason. Reaching the deadline counts as success, so
// callers with a limit must check for themselves whether their condition was met.
int HostDirectLink::run(const std::function<bool()>& done, std::optional<std::chrono::nanoseconds> limit) {
    const std::optional<HostLinkTime> until = host_session_deadline(limit);
    const HostSession::Stop stop = session_->run([&] { return pump() || done(); }, until);
    if (failure_) return fail(failure_->first, failure_->second);
    switch (stop) {
        case HostSession::Stop::Done:
        case HostSession::Stop::Deadline:
            return kExitOk;
        case HostSession::Stop::Interrupted:
            return kExitInterrupted;
        case HostSession::Stop::Closed: {
            const auto [code, line] = closed_failure();
            return fail(code, line);
        }
        case HostSession::Stop::Stalled:
            return fail(kExitLinkLost, "link lost: " + session_->problem() + "; look at zoz-sim's log");
    }
    // Reached only if `stop` holds a value none of the cases lists.
    return kExitOk;
}

// At least one connection attempt is made even when wait_s is 0, because open() is tried before
// the deadline test. `error` keeps the last attempt's reason for the caller's message. With wait_s
// = 12, notes print at about 0 s ("waiting"), then 5 s and 10 s ("still waiting"), and nullopt
// comes back at 12 s.
std::optional<HostConnection> HostDirectLink::wait_for_port(std::string& error) {
    const auto begin = host_session_clock();
    const auto deadline = begin + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::duration<double>(options_.wait_s));
    auto next_note = begin;
    bool noted = false;
    for (;;) {
        if (auto connection = HostConnection::open(port_, error)) return connection;
        const auto now = host_session_clock();
        if (now >= deadline || host_session_interrupted()) return std::nullopt;
        if (now >= next_note) {
            zoz_host_progress(std::string(noted ? "still waiting" : "waiting") + " for the chip on " +
                              port_.text() + " (" + error + "); is zoz-sim running?");
            noted = true;
            next_note = now + 5s;
        }
        // Retries are 100 ms apart.
        const timespec pause{0, 100'000'000};
        nanosleep(&pause, nullptr);
    }
}

// Every queued event is handed to on_event() before it is classified. Within one drain, a later
// failure overwrites an earlier one. Nothing clears failure_, so once it is set, every later call
// returns true.
bool HostDirectLink::pump() {
    while (auto event = link_.poll_event()) {
        on_event(*event);
        if (auto* failed = std::get_if<SyncFailed>(&*event)) {
            failure_ = sync_failure(failed->reason);
        } else if (auto* lost = std::get_if<LinkLost>(&*event)) {
            const std::string what(host_link_failure_text(lost->reason));
            // Silence maps to kExitLinkLost. A corrupt frame and every other reason map to
            // kExitBadFrame, and the message says which one occurred.
            switch (lost->reason) {
                case HostLinkFailure::Silence:
                    failure_ = {kExitLinkLost,
                                what + ": the chip went silent; look at zoz-sim's log, then restart it"};
                    break;
                case HostLinkFailure::CorruptFrame:
                    failure_ = {kExitBadFrame,
                                what + " (" + lost->detail +
                                    "): the link does not recover; restart zoz-sim and zoz-host"};
                    break;
                default:
                    failure_ = {kExitBadFrame,
                                what + " (" + lost->detail +
                                    "): zoz-host and the firmware disagree on the protocol; build "
                                    "both from the same revision"};
                    break;
            }
        }
    }
    return failure_.has_value();
}

// A missing presence signal gets its own exit code. Every other sync failure is reported as a
// handshake mismatch on the control string.
std::pair<int, std::string> HostDirectLink::sync_failure(HostLinkFailure reason) const {
    const std::string what(host_link_failure_text(reason));
    if (reason == HostLinkFailure::NoPresence) {
        return {kExitNoPresence,
                what + " on " + port_.text() +
                    ": the chip never signalled that it is ready; restart zoz-sim, then zoz-host"};
    }
    return {kExitHandshake,
            what + ": the chip did not echo control string '" + link_.control_string() +
                "' within 2 s; build zoz-host and the firmware from the same revision (or give "
                "--control-string), and start zoz-host within 2 s of the chip"};
}

std::pair<int, std::string> HostDirectLink::closed_failure() const {
    // Only the start of what the peer sent is searched for the busy notice. Without that notice,
    // the close is treated as a lost link.
    if (session_->received_head().find(kSimBusyNotice) != std::string::npos) {
        return {kExitBusy, "another host is already connected to the chip on " + port_.text() +
                               " (zoz-sim takes one): stop the other zoz-host, or share the link: start "
                               "zoz-host up once, then run every command as usual"};
    }
    return {kExitLinkLost,
            "link lost: " + session_->problem() +
                ": zoz-sim stopped or the chip was reset; run zoz-host again once zoz-sim is up"};
}

}  // namespace zoz::host
