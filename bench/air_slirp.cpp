// The default air: libslirp's user-mode network, run on the simulated CPU in simulated time. Its
// clock is the engine's, its timers are engine events, and its sockets are polled from an engine
// event at the times slirp asks for, so a run without outside connections is the same run for the
// same seed. A watcher thread only notices that a socket has something and asks for an early poll.
//
// Restricted: a frame from the station reaches slirp only when it is for slirp itself (DHCP, ARP,
// neighbour discovery, the virtual host, which slirp maps to this machine's loopback); DNS queries
// get the bench's own answers; everything else is dropped and counted.
#include <arpa/inet.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "air.h"
#include "air_backend.h"
#include "air_packet.h"
#include "engine/engine.h"

namespace {

// Chosen: the addresses of the virtual LAN. The host's IPv4 address comes by DHCP from
// kDhcpStart; the IPv6 prefix is a documentation prefix (global scope, routed nowhere), announced
// by router advertisements so the chip forms a global address of its own.
constexpr const char* kNetwork = "10.0.2.0";
constexpr const char* kNetmask = "255.255.255.0";
constexpr const char* kVirtualHost = "10.0.2.2";  // this machine's loopback, seen from the LAN
constexpr const char* kNameServer = "10.0.2.3";
constexpr const char* kDhcpStart = "10.0.2.15";
constexpr const char* kPrefix6 = "2001:db8:5a::";
constexpr std::uint8_t kPrefix6Length = 64;
constexpr const char* kVirtualHost6 = "2001:db8:5a::2";
constexpr const char* kNameServer6 = "2001:db8:5a::3";
// slirp's own link-local address as the LAN's router.
constexpr const char* kRouterLinkLocal = "fe80::2";
constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint16_t kDhcpServerPort = 67;
// slirp asks for a poll at least this often; it also runs its TCP timers from the poll.
constexpr std::uint32_t kPollLongest = 1000;

std::array<std::uint8_t, 16> address(const char* text) {
    std::array<std::uint8_t, 16> out{};
    if (::inet_pton(AF_INET6, text, out.data()) != 1) ::inet_pton(AF_INET, text, out.data());
    return out;
}

in_addr ipv4(const char* text) {
    in_addr out{};
    ::inet_pton(AF_INET, text, &out);
    return out;
}

in6_addr ipv6(const char* text) {
    in6_addr out{};
    ::inet_pton(AF_INET6, text, &out);
    return out;
}

bool same4(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b) {
    return std::equal(a.begin(), a.begin() + 4, b.begin());
}

class SlirpAir;

struct SlirpAirTimer {
    SlirpAir* air;
    SlirpTimerCb callback;  // timer_new's kind
    void* callback_opaque;
    bool by_id;  // timer_new_opaque's kind: slirp_handle_timer with the id
    SlirpTimerId id;
    EngineEventId event;
};

class SlirpAir : public AirBackend {
   public:
    SlirpAir(const AirOptions& options, const AirDnsNames& names) : options_(options), names_(names) {}

    ~SlirpAir() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_watcher();
        changed_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        if (slirp_) slirp_cleanup(slirp_);
        if (wake_ >= 0) ::close(wake_);
    }

    std::string start() {
        static const SlirpCb callbacks = {
            .send_packet = &SlirpAir::send_packet,
            .guest_error = &SlirpAir::guest_error,
            .clock_get_ns = &SlirpAir::clock_ns,
            .timer_new = &SlirpAir::timer_new,
            .timer_free = &SlirpAir::timer_free,
            .timer_mod = &SlirpAir::timer_mod,
            .register_poll_fd = [](int, void*) {},
            .unregister_poll_fd = [](int, void*) {},
            .notify = &SlirpAir::notify,
            .init_completed = nullptr,
            .timer_new_opaque = &SlirpAir::timer_new_opaque,
        };
        SlirpConfig config{};
        config.version = 4;
        config.restricted = 0;  // the frame filter restricts; slirp's own mode would also refuse the loopback
        config.in_enabled = true;
        config.vnetwork = ipv4(kNetwork);
        config.vnetmask = ipv4(kNetmask);
        config.vhost = ipv4(kVirtualHost);
        config.in6_enabled = true;
        config.vprefix_addr6 = ipv6(kPrefix6);
        config.vprefix_len = kPrefix6Length;
        config.vhost6 = ipv6(kVirtualHost6);
        config.vhostname = "zoz-bench";
        config.vdhcp_start = ipv4(kDhcpStart);
        config.vnameserver = ipv4(kNameServer);
        config.vnameserver6 = ipv6(kNameServer6);
        config.disable_dns = true;  // answered here, from the scenario's names
        slirp_ = slirp_new(&config, &callbacks, this);
        if (!slirp_) return "libslirp could not start its network";
        for (const AirForward& forward : options_.forwards) {
            if (slirp_add_hostfwd(slirp_, 0, ipv4("127.0.0.1"), forward.host_port, ipv4(kDhcpStart),
                                  forward.guest_port) < 0)
                return "--forward tcp:" + std::to_string(forward.host_port) + ":" +
                       std::to_string(forward.guest_port) +
                       ": cannot listen on 127.0.0.1:" + std::to_string(forward.host_port) +
                       " (in use?); choose another HOSTPORT";
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        watcher_ = std::thread([this] { watch(); });
        poll();
        return {};
    }

    void transmit(const std::vector<std::uint8_t>& frame) override {
        const AirPacket packet = air_packet_parse(frame);
        switch (judge(packet)) {
            case Verdict::Pass:
                slirp_input(slirp_, frame.data(), static_cast<int>(frame.size()));
                // The frame may have made a socket or data to send: look again soon.
                poll_soon();
                return;
            case Verdict::Dns:
                answer_dns(frame, packet);
                return;
            case Verdict::Block:
                air_count_blocked();
                return;
        }
    }

    std::string describe() const override {
        std::string text = "slirp (host IPv4 by DHCP from " + std::string(kDhcpStart) + ", IPv6 prefix " +
                           kPrefix6 + "/64, virtual host " + kVirtualHost + " and " + kVirtualHost6 +
                           " = this machine's loopback, names from the scenario at " + kNameServer + ")";
        for (const AirForward& f : options_.forwards)
            text += "; 127.0.0.1:" + std::to_string(f.host_port) + " -> " + kDhcpStart + ":" +
                    std::to_string(f.guest_port);
        return text;
    }

   private:
    enum class Verdict { Pass, Dns, Block };

    Verdict judge(const AirPacket& packet) const {
        if (packet.ethertype == kAirEtherTypeArp) return Verdict::Pass;
        const bool udp = packet.protocol == kAirProtoUdp;
        if (packet.ip_version == 4) {
            if (udp && packet.destination_port == kDnsPort && same4(packet.destination, name_server_))
                return Verdict::Dns;
            if (same4(packet.destination, virtual_host_)) return Verdict::Pass;
            const bool broadcast = std::all_of(packet.destination.begin(), packet.destination.begin() + 4,
                                               [](std::uint8_t b) { return b == 0xFF; });
            if (udp && broadcast && packet.destination_port == kDhcpServerPort) return Verdict::Pass;
            return Verdict::Block;
        }
        if (packet.ip_version == 6) {
            if (udp && packet.destination_port == kDnsPort && packet.destination == name_server6_)
                return Verdict::Dns;
            if (packet.destination == virtual_host6_ || packet.destination == router_) return Verdict::Pass;
            // Neighbour discovery and MLD; no multicast datagram may reach a socket of this machine.
            if (packet.destination[0] == 0xFF && packet.protocol == kAirProtoIcmpv6) return Verdict::Pass;
            return Verdict::Block;
        }
        return Verdict::Block;
    }

    void answer_dns(const std::vector<std::uint8_t>& frame, const AirPacket& packet) {
        if (packet.payload_length == 0) return;
        const auto answer =
            air_dns_answer(std::span(frame).subspan(packet.payload_offset, packet.payload_length), names_);
        if (!answer) return;
        air_count_dns_answer();
        deliver(air_packet_udp_reply(frame, packet, *answer));
    }

    // Frames for the station leave after the current step, never from inside its transmit.
    static void deliver(std::vector<std::uint8_t> frame) {
        engine_schedule_after(0, [frame = std::move(frame)] { air_deliver(frame); });
    }

    // ---- slirp's callbacks (all on the simulated CPU)

    static ssize_t send_packet(const void* buffer, size_t length, void*) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        deliver(std::vector<std::uint8_t>(bytes, bytes + length));
        return static_cast<ssize_t>(length);
    }

    static void guest_error(const char* message, void*) {
        std::fprintf(stderr, "zoz-sim: slirp: %s\n", message);
    }

    static int64_t clock_ns(void*) { return static_cast<int64_t>(engine_now()); }

    static void* timer_new(SlirpTimerCb callback, void* callback_opaque, void* opaque) {
        return new SlirpAirTimer{
            static_cast<SlirpAir*>(opaque), callback, callback_opaque, false, SLIRP_TIMER_RA, {}};
    }

    static void* timer_new_opaque(SlirpTimerId id, void* callback_opaque, void* opaque) {
        return new SlirpAirTimer{static_cast<SlirpAir*>(opaque), nullptr, callback_opaque, true, id, {}};
    }

    static void timer_free(void* timer, void*) {
        auto* t = static_cast<SlirpAirTimer*>(timer);
        engine_cancel(t->event);
        delete t;
    }

    static void timer_mod(void* timer, int64_t expire_ms, void*) {
        auto* t = static_cast<SlirpAirTimer*>(timer);
        engine_cancel(t->event);
        const SimTime at = std::max<SimTime>(engine_now(), sim_ms(static_cast<std::uint64_t>(expire_ms)));
        t->event = engine_schedule_at(at, [t] {
            t->event = {};
            if (t->by_id)
                slirp_handle_timer(t->air->slirp_, t->id, t->callback_opaque);
            else
                t->callback(t->callback_opaque);
            t->air->poll_soon();
        });
    }

    static void notify(void* opaque) { static_cast<SlirpAir*>(opaque)->poll_soon(); }

    // ---- polling

    void poll_soon() {
        if (soon_) return;
        soon_ = true;
        engine_schedule_after(0, [this] {
            soon_ = false;
            poll();
        });
    }

    // slirp's sockets without waiting, then again when slirp wants (at most a second on).
    void poll() {
        std::uint32_t timeout = kPollLongest;
        fds_.clear();
        slirp_pollfds_fill(slirp_, &timeout, &SlirpAir::add_fd, this);
        const int ready = fds_.empty() ? 0 : ::poll(fds_.data(), fds_.size(), 0);
        slirp_pollfds_poll(slirp_, ready < 0, &SlirpAir::revents, this);
        engine_cancel(next_poll_);
        next_poll_ = engine_schedule_after(sim_ms(std::min(timeout, kPollLongest)), [this] {
            next_poll_ = {};
            poll();
        });
        publish();
    }

    static int add_fd(int fd, int events, void* opaque) {
        auto* self = static_cast<SlirpAir*>(opaque);
        short e = 0;
        if (events & SLIRP_POLL_IN) e |= POLLIN;
        if (events & SLIRP_POLL_OUT) e |= POLLOUT;
        if (events & SLIRP_POLL_PRI) e |= POLLPRI;
        self->fds_.push_back({fd, e, 0});
        return static_cast<int>(self->fds_.size() - 1);
    }

    static int revents(int index, void* opaque) {
        auto* self = static_cast<SlirpAir*>(opaque);
        if (index < 0 || static_cast<std::size_t>(index) >= self->fds_.size()) return 0;
        const short r = self->fds_[static_cast<std::size_t>(index)].revents;
        int out = 0;
        if (r & POLLIN) out |= SLIRP_POLL_IN;
        if (r & POLLOUT) out |= SLIRP_POLL_OUT;
        if (r & POLLPRI) out |= SLIRP_POLL_PRI;
        if (r & (POLLERR | POLLNVAL)) out |= SLIRP_POLL_ERR;
        if (r & POLLHUP) out |= SLIRP_POLL_HUP;
        return out;
    }

    // Hands the sockets slirp waits on to the watcher.
    void publish() {
        {
            std::lock_guard lock(mutex_);
            watched_ = fds_;
            for (pollfd& p : watched_) p.revents = 0;
            generation_++;
            asked_ = false;
        }
        changed_.notify_all();
        wake_watcher();
    }

    void wake_watcher() {
        if (wake_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    // Off the CPU: waits for any of slirp's sockets to be ready, then asks for a poll and waits
    // for the new set (so a ready socket is reported once).
    void watch() {
        for (;;) {
            std::vector<pollfd> fds;
            std::uint64_t generation = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !asked_; });
                if (stopping_) return;
                fds = watched_;
                generation = generation_;
            }
            fds.push_back({wake_, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds.back().revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            fds.pop_back();
            const bool ready = std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents; });
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (!ready || generation != generation_) continue;
            asked_ = true;
            engine_post([this] { poll(); });
        }
    }

    const AirOptions options_;
    const AirDnsNames names_;
    const std::array<std::uint8_t, 16> virtual_host_ = address(kVirtualHost);
    const std::array<std::uint8_t, 16> name_server_ = address(kNameServer);
    const std::array<std::uint8_t, 16> virtual_host6_ = address(kVirtualHost6);
    const std::array<std::uint8_t, 16> name_server6_ = address(kNameServer6);
    const std::array<std::uint8_t, 16> router_ = address(kRouterLinkLocal);
    Slirp* slirp_ = nullptr;
    std::vector<pollfd> fds_;  // the current poll's, on the CPU
    EngineEventId next_poll_;
    bool soon_ = false;

    // Shared with the watcher thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<pollfd> watched_;
    std::uint64_t generation_ = 0;
    bool asked_ = false;
    bool stopping_ = false;
    int wake_ = -1;
    std::thread watcher_;
};

}  // namespace

std::unique_ptr<AirBackend> air_slirp_start(const AirOptions& options, const AirDnsNames& names,
                                            std::string& error) {
    auto air = std::make_unique<SlirpAir>(options, names);
    error = air->start();
    if (!error.empty()) return nullptr;
    return air;
}
