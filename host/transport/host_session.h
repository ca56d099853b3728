// The thin real-world layer around the link core: a connection to the chip's USART0 and a poll loop that
// moves bytes between it and a HostLink on the machine's monotonic clock. All protocol decisions stay in the
// core.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_link.h"
#include "host_port.h"

namespace zoz::host {

// An open byte stream to the chip. Move-only; closes on destruction.
class HostConnection {
   public:
    // Tries once; on failure returns nothing and says why in `error`.
    static std::optional<HostConnection> open(const HostPort& port, std::string& error);
    // Takes over a descriptor opened elsewhere (a simulator's socket pair, a test); makes it non-blocking.
    static HostConnection adopt(int fd);

    HostConnection(HostConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HostConnection& operator=(HostConnection&& other) noexcept;
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;
    ~HostConnection();

    int fd() const { return fd_; }

   private:
    explicit HostConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The machine's monotonic clock in the core's units.
HostLinkTime host_session_clock();

// The moment `limit` from now: none without a limit, or for one too long to count from now
// (nanoseconds::max() means "for ever").
std::optional<HostLinkTime> host_session_deadline(std::optional<std::chrono::nanoseconds> limit);

// Ctrl+C sets a flag that every wait below checks; the first call installs the handler.
void host_session_catch_interrupt();
bool host_session_interrupted();
// Ctrl+C has been dealt with (passed on to the chip): waits may go on until the next one.
void host_session_clear_interrupt();

// Writes that make no progress for this long mean the chip has stopped reading.
inline constexpr std::chrono::milliseconds kHostSessionWriteStallLimit{1000};

class HostSession {
   public:
    enum class Stop {
        Done,         // the step function asked to stop
        Deadline,     // the given time passed
        Interrupted,  // Ctrl+C
        Closed,       // the chip's end went away
        Stalled,      // the chip stopped taking bytes
    };

    HostSession(HostLink& link, HostConnection connection)
        : link_(link), connection_(std::move(connection)) {}

    // Drives the link until `step` returns true (it runs after every turn and usually drains the link's
    // events), until `until`, or until Ctrl+C or a broken connection.
    Stop run(const std::function<bool()>& step, std::optional<HostLinkTime> until = std::nullopt);

    // What went wrong for Closed and Stalled.
    const std::string& problem() const { return problem_; }

    // Also wakes the loop when `fd` has input, for the step to read (a terminal's keys); -1 stops watching.
    void watch(int fd) { watched_ = fd < 0 ? std::vector<pollfd>{} : std::vector<pollfd>{{fd, POLLIN, 0}}; }
    // The same for several descriptors and the events each waits for (a server's listener and clients).
    void watch(std::vector<pollfd> fds) { watched_ = std::move(fds); }

    // Bytes for the chip not yet written to the connection (the chip's end reads no faster than the wire).
    std::size_t backlog() const { return pending_.size(); }

    // The first bytes the other end sent, as read: what a port that refuses us says before it closes.
    const std::string& received_head() const { return received_head_; }

   private:
    void take_output(HostLinkTime now);
    bool read_available(HostLinkTime now);
    bool write_pending(HostLinkTime now);

    HostLink& link_;
    HostConnection connection_;
    std::vector<std::uint8_t> pending_;
    HostLinkTime pending_since_{};  // last time the write side made progress while bytes were waiting
    std::string problem_;
    std::string received_head_;
    std::vector<pollfd> watched_;
};

}  // namespace zoz::host
