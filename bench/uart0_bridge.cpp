#include "uart0_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_uart.h"

namespace {

// Bytes from the host are handed to the UART model a little at a time: enough to keep
// the line busy for one feeding period, so the model's own queue stays short.
constexpr std::size_t kFeedTarget = 128;
constexpr SimTime kFeedPeriod = sim_us(50);
// Beyond this many bytes from the host not yet on the line, stop reading the socket:
// the host then blocks, as it would behind a deasserted RTS.
constexpr std::size_t kIncomingLimit = 16 * 1024;
// Beyond this many bytes for the host not yet written, the host is not reading: CTS high.
constexpr std::size_t kOutgoingLimit = 4 * 1024;
// Keeps back-pressure prompt: a small socket buffer fills soon after the host stops reading.
constexpr int kSocketBuffer = 8 * 1024;

class Uart0Bridge : public SocUartPeer {
   public:
    explicit Uart0Bridge(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }

    void start() {
        soc_uart_world_attach(SocUartIdUsart0, this);
        soc_uart_world_set_baud(SocUartIdUsart0, kUart0Baud);
        soc_uart_world_set_ready(SocUartIdUsart0, true);
        std::thread([this] { pump(); }).detach();
    }

    // On the simulated CPU: a byte the chip sent has left the line.
    void soc_uart_peer_on_byte(std::uint8_t byte) override {
        bool stop_reading = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            outgoing_.push_back(byte);
            stop_reading = outgoing_.size() > kOutgoingLimit && cts_low_;
            if (stop_reading) cts_low_ = false;
        }
        if (stop_reading) soc_uart_world_set_ready(SocUartIdUsart0, false);
        wake();
    }

   private:
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    // On the simulated CPU: hand over what the line can take until the next feeding.
    void feed() {
        std::vector<std::uint8_t> chunk;
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A host's line driver holds its bytes while the chip's RTS is deasserted,
            // which it is until the port is set up: nothing is sent into a closed port.
            const std::size_t queued = soc_uart_world_pending(SocUartIdUsart0);
            const bool line_open = soc_uart_world_rts_ready(SocUartIdUsart0);
            const std::size_t room = line_open && queued < kFeedTarget ? kFeedTarget - queued : 0;
            while (chunk.size() < room && !incoming_.empty()) {
                chunk.push_back(incoming_.front());
                incoming_.pop_front();
            }
            more = !incoming_.empty();
            feeding_ = more;
        }
        if (!chunk.empty()) soc_uart_world_send(SocUartIdUsart0, chunk.data(), chunk.size());
        if (more) engine_schedule_after(kFeedPeriod, [this] { feed(); });
        wake();  // the reader may have been waiting for room
    }

    void on_host_gone() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        closed_ = true;
        engine_post([] { soc_uart_world_set_ready(SocUartIdUsart0, false); });
    }

    // A host thread: socket in, socket out, nothing else.
    void pump() {
        std::uint8_t buffer[4096];
        for (;;) {
            bool want_read = false;
            bool want_write = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (closed_) return;
                want_read = incoming_.size() < kIncomingLimit;
                want_write = !outgoing_.empty();
            }
            pollfd fds[2] = {
                {fd_, static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0},
                {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return on_host_gone();
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO))
                    return on_host_gone();
                if (n > 0) received(buffer, static_cast<std::size_t>(n));
            }
            if (fds[0].revents & POLLOUT) transmit();
        }
    }

    void received(const std::uint8_t* data, std::size_t size) {
        bool start_feeding = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            incoming_.insert(incoming_.end(), data, data + size);
            start_feeding = !feeding_;
            feeding_ = true;
        }
        if (start_feeding) engine_post([this] { feed(); });
    }

    void transmit() {
        std::vector<std::uint8_t> chunk;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            chunk.assign(outgoing_.begin(), outgoing_.end());
        }
        const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK) return on_host_gone();
        // A pty is not a socket: write to it plainly.
        const ssize_t written = (n < 0 && errno == ENOTSOCK) ? ::write(fd_, chunk.data(), chunk.size()) : n;
        if (written <= 0) return;
        bool resume = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outgoing_.erase(outgoing_.begin(), outgoing_.begin() + written);
            resume = !cts_low_ && outgoing_.size() < kOutgoingLimit / 2;
            if (resume) cts_low_ = true;
        }
        if (resume) engine_post([] { soc_uart_world_set_ready(SocUartIdUsart0, true); });
    }

    const int fd_;
    const int wake_;
    std::mutex mutex_;
    std::deque<std::uint8_t> incoming_;  // from the host, not yet handed to the line
    std::deque<std::uint8_t> outgoing_;  // from the chip, not yet written to the host
    bool feeding_ = false;
    bool cts_low_ = true;
    bool closed_ = false;
};

}  // namespace

void uart0_bridge_start(int fd) {
    // Lives as long as the power-on: the process ends with it.
    auto* bridge = new Uart0Bridge(fd);
    bridge->start();
}
