// The station on a real Linux link: every frame it sends is written to a TAP interface, every
// frame Linux sends there is heard by it. The interface is opened once by the board's process, so
// it (and whatever was set up around it: a namespace, addresses, a bridge) outlives power cycles.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "air.h"
#include "air_backend.h"
#include "engine/engine.h"

namespace {

// Longer than any Ethernet frame Linux sends on a TAP of the usual MTUs.
constexpr std::size_t kReadBuffer = 65536;

class TapAir : public AirBackend {
   public:
    TapAir(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    void start() {
        std::thread([this] { read_frames(); }).detach();
    }

    void transmit(const std::vector<std::uint8_t>& frame) override {
        // The interface down or its queue full: the frame is lost, as on a radio.
        if (::write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            air_count_blocked();
    }

    std::string describe() const override { return "TAP interface " + name_; }

   private:
    // Off the CPU: each frame goes to the station at the next event boundary.
    void read_frames() {
        std::vector<std::uint8_t> buffer(kReadBuffer);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;
            engine_post([frame = std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n)] {
                air_deliver(frame);
            });
        }
    }

    int fd_;
    std::string name_;
};

}  // namespace

int air_tap_open(const std::string& name, std::string& error) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno) +
                " (a TAP interface needs root, or CAP_NET_ADMIN)";
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        error = "cannot attach to TAP interface " + name + ": " + std::strerror(errno) +
                (errno == EPERM ? " (needs root, or CAP_NET_ADMIN)"
                                : " (is another program using it, or is it not a TAP interface?)");
        ::close(fd);
        return -1;
    }
    // Up at once, so a link set up around it needs no extra step; a failure here is not fatal
    // (whoever moves the interface elsewhere brings it up there).
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control >= 0) {
        if (::ioctl(control, SIOCGIFFLAGS, &request) == 0) {
            request.ifr_flags |= IFF_UP;
            ::ioctl(control, SIOCSIFFLAGS, &request);
        }
        ::close(control);
    }
    return fd;
}

std::unique_ptr<AirBackend> air_tap_start(int fd, const std::string& name, std::string& error) {
    if (fd < 0) {
        error = "the TAP interface " + name + " was not opened";
        return nullptr;
    }
    auto air = std::make_unique<TapAir>(fd, name);
    air->start();
    return air;
}
