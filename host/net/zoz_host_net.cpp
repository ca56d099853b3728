/*
 * Bridges a Linux TAP interface to the chip's WifiData channel, and shows the saved figures of a
 * running bridge. open() attaches the non-blocking TAP descriptor, sets its MTU and brings it up.
 * run() then loops: pump() reads Linux's frames while the link backlog and the bridge's pace
 * allow, and hands accepted ones to link.send. link.run then waits for new input on the
 * descriptor, the pace's next slot, or a shrinking backlog. Frames from the chip reach the
 * descriptor through from_chip. While running, the figures go to a stats file every second, which
 * host_net_show_stats reads from another process.
 */
#include "zoz_host_net.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host_session.h"
#include "zoz_host_exit.h"

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

// Chosen: how often the figures are saved for --stats, and shown with --tap --stats.
constexpr auto kHostNetStatsEvery = 1s;
constexpr auto kHostNetStatsShowEvery = 5s;
// Chosen: frames from Linux wait in the interface's own queue (and are dropped there, as TCP expects of a
// full link) while this much is still on its way to the chip; and how often to look whether it went.
constexpr std::size_t kHostNetBacklogLimit = 16 << 10;
// With no descriptor watched, run() wakes this often to test whether the backlog has fallen under
// 16 << 10 = 16384 bytes.
constexpr auto kHostNetBacklogCheck = 2ms;
// Longer than any frame Linux sends on an interface of our MTU.
constexpr std::size_t kHostNetReadBuffer = 65536;

void say(const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
}

// Prints the line with the zoz-host prefix and returns the status, so callers can refuse in one
// return statement.
int fail(int code, const std::string& line) {
    say(line);
    return code;
}

}  // namespace

void host_net_add_options(CLI::App& net, HostNetOptions& options) {
    net.add_option("--tap", options.tap,
                   "Bridge the chip's WifiData channel to this Linux TAP interface (created when missing; "
                   "needs root or CAP_NET_ADMIN), until Ctrl+C");
    net.add_flag("--stats", options.stats,
                 "Frames and drops each way: of the bridge running for this port, or with --tap every 5 s");
}

HostNetTap::HostNetTap(HostNetOptions options, std::string stats_file)
    : options_(std::move(options)), stats_file_(std::move(stats_file)) {}

HostNetTap::~HostNetTap() {
    if (fd_ >= 0) ::close(fd_);
}

int HostNetTap::open() {
    // Non-blocking, so pump() can read until Linux's queue is empty and get n <= 0 instead of
    // stalling.
    fd_ = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return fail(kExitFailed, std::string("cannot open /dev/net/tun: ") + std::strerror(errno) +
                                     "; a TAP interface needs root (or CAP_NET_ADMIN)");
    ifreq request{};
    // IFF_NO_PI: each read or write is one bare Ethernet frame, with no packet-information header
    // before it.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // At most IFNAMSIZ - 1 bytes go into the zeroed request, so a longer name is cut short and
    // still ends with a terminator.
    std::strncpy(request.ifr_name, options_.tap.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd_, TUNSETIFF, &request) < 0)
        return fail(kExitFailed, "cannot attach to TAP interface " + options_.tap + ": " +
                                     std::strerror(errno) +
                                     (errno == EPERM ? "; run as root (or with CAP_NET_ADMIN)"
                                                     : "; is another program using it?"));
    // MTU and flags are set through an ordinary socket, reusing the request that names the
    // interface.
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    request.ifr_mtu = kHostNetMtu;
    const bool mtu_set = control >= 0 && ::ioctl(control, SIOCSIFMTU, &request) == 0;
    // Reads the current flags first, so setting IFF_UP keeps the others.
    bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    }
    if (control >= 0) ::close(control);
    // On this failure fd_ stays open; the destructor closes it.
    if (!mtu_set || !up)
        return fail(kExitFailed, "cannot set up " + options_.tap + " (MTU " + std::to_string(kHostNetMtu) +
                                     ", up): " + std::strerror(errno));
    return kExitOk;
}

void HostNetTap::from_chip(std::span<const std::uint8_t> frame) {
    bridge_.from_chip(frame);
    // A short or failed write counts as refused and the frame is not retried. It was already
    // counted in from_chip, so refused frames appear in both figures.
    if (::write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        bridge_.from_chip_refused();
}

// Moves frames from Linux to the chip while the pace and the link allow.
HostNetTap::Hold HostNetTap::pump(HostNetLink& link) {
    // One 64 KiB buffer per thread, reused by every call; the span passed to link.send points into
    // it until the next read.
    static thread_local std::vector<std::uint8_t> buffer(kHostNetReadBuffer);
    for (;;) {
        // Backlog is tested before pace, so a full link keeps frames in Linux's queue even while
        // tokens remain.
        if (link.backlog() >= kHostNetBacklogLimit) return Hold::Backlog;
        if (!bridge_.can_send(host_session_clock())) return Hold::Pace;
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        // Covers an empty queue on the non-blocking descriptor as well as any other read error or
        // end of input.
        if (n <= 0) return Hold::Drained;
        const std::span<const std::uint8_t> frame(buffer.data(), static_cast<std::size_t>(n));
        // Frames the bridge rejects for their length are read and discarded here, never sent.
        if (bridge_.to_chip(frame, host_session_clock())) link.send(frame);
    }
}

int HostNetTap::run(HostNetLink& link) {
    say("bridging the chip's WifiData channel to " + options_.tap + " (MTU " + std::to_string(kHostNetMtu) +
        "); Ctrl+C to stop");
    // next_save starts at now, so the file is written on the first pass; the first figures on
    // screen come 5 s later.
    auto next_save = host_session_clock();
    auto next_show = host_session_clock() + kHostNetStatsShowEvery;
    int code = kExitOk;
    for (;;) {
        const auto now = host_session_clock();
        if (now >= next_save) {
            save_stats(true);
            next_save = now + kHostNetStatsEvery;
        }
        if (options_.stats && now >= next_show) {
            std::printf("%s\n", host_net_format_stats(bridge_.stats()).c_str());
            std::fflush(stdout);
            next_show = now + kHostNetStatsShowEvery;
        }
        // Drained: wait for Linux's next frame. Held back: leave Linux's frames in its queue until the
        // next slot of the pace, or until the link has taken what it has.
        Hold hold = pump(link);
        // Drained waits until the next save, because the watched descriptor wakes run() sooner
        // when a frame arrives. Pace waits until the bucket holds a token. Backlog waits for the 2
        // ms check.
        const auto wake = hold == Hold::Drained ? next_save
                          : hold == Hold::Pace  ? bridge_.next_send(host_session_clock())
                                                : host_session_clock() + kHostNetBacklogCheck;
        // The descriptor is watched only when drained; while held back, pending input must not
        // wake the loop.
        link.watch(hold == Hold::Drained ? fd_ : -1);
        code = link.run(
            [&] {
                // Returning true ends run() early: after a drained pass, once frames are held
                // again; on backlog, once it is under the limit. Pace always runs to the time
                // limit.
                switch (hold) {
                    case Hold::Drained:
                        hold = pump(link);
                        return hold != Hold::Drained;
                    case Hold::Backlog:
                        return link.backlog() < kHostNetBacklogLimit;
                    case Hold::Pace:
                        break;
                }
                return false;
            },
            std::max<std::chrono::nanoseconds>(wake - host_session_clock(), 0ns));
        if (code != kExitOk) break;
    }
    link.watch(-1);
    save_stats(false);
    std::printf("%s\n", host_net_format_stats(bridge_.stats()).c_str());
    std::fflush(stdout);
    // Ctrl+C is the normal way to stop, so it exits 0; other link failures keep their status.
    return code == kExitInterrupted ? kExitOk : code;
}

// Writes a .new file and renames it over the stats file, so a reader sees either the old or the
// new figures in full. Does nothing without a file name, and skips this save silently when the
// file cannot be opened.
void HostNetTap::save_stats(bool running) {
    if (stats_file_.empty()) return;
    const std::string temporary = stats_file_ + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) return;
        out << "bridge " << (running ? "running" : "stopped") << " on " << options_.tap << " (pid "
            << ::getpid() << ")\n"
            << host_net_format_stats(bridge_.stats()) << "\n";
    }
    std::rename(temporary.c_str(), stats_file_.c_str());
}

int host_net_show_stats(const std::string& stats_file) {
    std::ifstream in(stats_file);
    if (!in)
        return fail(kExitFailed,
                    "no zoz-host net --tap has run for this port; start one (zoz-host net --tap NAME)");
    std::ostringstream text;
    text << in.rdbuf();
    std::string figures = text.str();
    // A bridge that died without saying so is shown as stopped.
    const auto pid_at = figures.find("(pid ");
    // Only a file starting with "bridge running" is checked; kill with signal 0 tests whether the
    // saved pid still exists.
    if (figures.rfind("bridge running", 0) == 0 && pid_at != std::string::npos) {
        const pid_t pid = static_cast<pid_t>(std::atol(figures.c_str() + pid_at + 5));
        // Offset 7 is just after "bridge ", so the 7 characters of "running" become "stopped".
        // Only ESRCH counts: other errors, such as EPERM for another user's process, leave it
        // running.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) figures.replace(7, 7, "stopped");
    }
    std::fputs(figures.c_str(), stdout);
    return kExitOk;
}

}  // namespace zoz::host
