// zoz-host: the host microcontroller's end of the intercom as a command-line tool. Progress and failures go
// to standard error, what was seen on the link to standard output, so scripts can read the latter.
#include <CLI/CLI.hpp>

#include <time.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "host_cli_session.h"
#include "host_link.h"
#include "host_port.h"
#include "host_session.h"
#include "zoz_host_args.h"
#include "zoz_host_input.h"
#include "zoz_host_lights.h"
#include "zoz_host_shell.h"
#include "zoz_host_wifi.h"

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitNoPresence = 2,
    kExitHandshake = 3,
    kExitLinkLost = 4,
    kExitBadFrame = 5,
    kExitChannelNotOpened = 6,
    kExitInterrupted = 130,
};

struct Options {
    std::string port = "unix:" + host_port_default_socket_path();
    std::string control_string = host_link_default_control_string();
    double wait_s = 30;
};

int fail(int code, const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
    return code;
}

void progress(const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
}

std::string plural_s(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// One connection to the chip and the link on it, shared by every sub-command.
class Runner {
   public:
    Runner(const Options& options, HostPort port, bool trace_frames)
        : options_(options),
          port_(std::move(port)),
          link_(HostLinkConfig{.control_string = options.control_string, .trace_frames = trace_frames}) {}

    HostLink& link() { return link_; }
    void watch(int fd) { session_->watch(fd); }
    HostLinkTime since_start() const { return host_session_clock() - started_; }

    // Command-specific reaction to every event, in order.
    std::function<void(const HostLinkEvent&)> on_event = [](const HostLinkEvent&) {};

    // Waits for the chip's port, then synchronises. kExitOk once the link is up.
    int open() {
        std::string error;
        std::optional<HostConnection> connection = wait_for_port(error);
        if (!connection) {
            if (host_session_interrupted()) return kExitInterrupted;
            return fail(kExitNoPresence, "no presence from the chip on " + port_.text() + " after " +
                                             plural_s(options_.wait_s) + " (" + error +
                                             "): start zoz-sim first, or point --port at the chip");
        }
        progress("connected to " + port_.text() + ", synchronising (control string " +
                 link_.control_string() + ")");
        started_ = host_session_clock();
        session_.emplace(link_, std::move(*connection));
        link_.set_peer_present(true);
        link_.start(started_);
        return run([this] { return link_.state() == HostLinkState::Up; });
    }

    // Drives the link until `done`, until `limit` has passed (kExitOk), until Ctrl+C (kExitInterrupted) or a
    // failure (its exit code, after one line on standard error).
    int run(const std::function<bool()>& done, std::optional<std::chrono::nanoseconds> limit = std::nullopt) {
        std::optional<HostLinkTime> until;
        if (limit) until = host_session_clock() + *limit;
        const HostSession::Stop stop = session_->run([&] { return pump() || done(); }, until);
        if (failure_) return fail(failure_->first, failure_->second);
        switch (stop) {
            case HostSession::Stop::Done:
            case HostSession::Stop::Deadline:
                return kExitOk;
            case HostSession::Stop::Interrupted:
                return kExitInterrupted;
            case HostSession::Stop::Closed:
                return fail(kExitLinkLost,
                            "link lost: " + session_->problem() +
                                ": zoz-sim stopped or the chip was reset; run zoz-host again once "
                                "zoz-sim is up");
            case HostSession::Stop::Stalled:
                return fail(kExitLinkLost, "link lost: " + session_->problem() + "; look at zoz-sim's log");
        }
        return kExitOk;
    }

   private:
    std::optional<HostConnection> wait_for_port(std::string& error) {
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
                progress(std::string(noted ? "still waiting" : "waiting") + " for the chip on " +
                         port_.text() + " (" + error + "); is zoz-sim running?");
                noted = true;
                next_note = now + 5s;
            }
            const timespec pause{0, 100'000'000};
            nanosleep(&pause, nullptr);
        }
    }

    // Hands every event to the command, and notes the one failure that ends the link. True: stop running.
    bool pump() {
        while (auto event = link_.poll_event()) {
            on_event(*event);
            if (auto* failed = std::get_if<SyncFailed>(&*event)) {
                failure_ = sync_failure(failed->reason);
            } else if (auto* lost = std::get_if<LinkLost>(&*event)) {
                failure_ = link_failure(*lost);
            }
        }
        return failure_.has_value();
    }

    std::pair<int, std::string> sync_failure(HostLinkFailure reason) const {
        const std::string what(host_link_failure_text(reason));
        if (reason == HostLinkFailure::NoPresence) {
            return {kExitNoPresence, what + " on " + port_.text() +
                                         ": the chip never signalled that it is ready; restart zoz-sim, then "
                                         "zoz-host"};
        }
        return {kExitHandshake,
                what + ": the chip did not echo control string '" + link_.control_string() +
                    "' within 2 s; build zoz-host and the firmware from the same revision (or give "
                    "--control-string), and start zoz-host within 2 s of the chip"};
    }

    static std::pair<int, std::string> link_failure(const LinkLost& lost) {
        const std::string what(host_link_failure_text(lost.reason));
        switch (lost.reason) {
            case HostLinkFailure::Silence:
                return {kExitLinkLost,
                        what + ": the chip went silent; look at zoz-sim's log, then restart it"};
            case HostLinkFailure::CorruptFrame:
                return {kExitBadFrame, what + " (" + lost.detail +
                                           "): the link does not recover; restart zoz-sim and zoz-host"};
            default:
                return {kExitBadFrame,
                        what + " (" + lost.detail +
                            "): zoz-host and the firmware disagree on the protocol; build both "
                            "from the same revision"};
        }
    }

    const Options& options_;
    HostPort port_;
    HostLink link_;
    std::optional<HostSession> session_;
    HostLinkTime started_{};
    std::optional<std::pair<int, std::string>> failure_;
};

std::string stamp(const Runner& runner) {
    char text[32];
    std::snprintf(text, sizeof text, "%10.3f ", std::chrono::duration<double>(runner.since_start()).count());
    return text;
}

void say(const Runner& runner, const std::string& line) {
    std::printf("%s%s\n", stamp(runner).c_str(), line.c_str());
    std::fflush(stdout);
}

std::string channel_label(std::uint8_t channel_id) {
    return std::string(intercom_channel_get_name(channel_id)) + " (" + std::to_string(channel_id) + ")";
}

int command_link(const Options& options, const HostPort& port, const std::vector<std::string>& open) {
    Runner runner(options, port, false);
    for (const auto& name : open) runner.link().open_channel(host_cli_parse_channel(name));
    runner.on_event = [&](const HostLinkEvent& event) {
        if (std::holds_alternative<LinkUp>(event)) {
            say(runner,
                "link up on " + port.text() + " (control string " + runner.link().control_string() + ")");
        } else if (auto* opened = std::get_if<ChannelOpened>(&event)) {
            say(runner, "chip opened channel " + channel_label(opened->channel_id));
        } else if (std::holds_alternative<HeartbeatReceived>(event)) {
            say(runner, "heartbeat from the chip");
        } else if (auto* frame = std::get_if<FrameReceived>(&event)) {
            say(runner, "frame on " + channel_label(frame->channel_id) + ", " +
                            std::to_string(frame->payload.size()) + " bytes");
        }
    };
    int code = runner.open();
    if (code == kExitOk) {
        progress("keeping the link up; Ctrl+C to stop");
        code = runner.run([] { return false; });
    }
    if (code == kExitInterrupted) {
        progress("closing the link");
        return kExitOk;
    }
    return code;
}

int command_monitor(const Options& options, const HostPort& port, const std::string& channel_text,
                    bool json) {
    std::optional<std::uint8_t> only;
    if (!channel_text.empty()) only = host_cli_parse_channel(channel_text);
    Runner runner(options, port, true);
    // The chip sends on a channel only once this side has opened it.
    for (std::uint8_t id = 0; id < kIntercomChannelCount; ++id) {
        if (!only || *only == id) runner.link().open_channel(id);
    }
    runner.on_event = [&](const HostLinkEvent& event) {
        if (std::holds_alternative<LinkUp>(event)) {
            progress("link up; showing " +
                     (only ? "channel " + channel_label(*only) : std::string("every frame")) +
                     ", Ctrl+C to stop");
        } else if (auto* frame = std::get_if<FrameTrace>(&event)) {
            if (only && frame->channel_id != *only) return;
            const std::string line = json ? host_cli_format_frame_json(runner.since_start(), frame->direction,
                                                                       frame->channel_id, frame->payload)
                                          : host_cli_format_frame(runner.since_start(), frame->direction,
                                                                  frame->channel_id, frame->payload);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    };
    int code = runner.open();
    if (code == kExitOk) code = runner.run([] { return false; });
    return code == kExitInterrupted ? kExitOk : code;
}

// Waits for the chip to open `channel` (it may still be booting its services). kExitOk once it has.
int wait_for_channel(Runner& runner, std::uint8_t channel, double ready_s) {
    const auto ready = [&] { return runner.link().channel_open_on_chip(channel); };
    const auto limit =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(ready_s));
    // The chip usually announces its channels right after sync; only a longer wait deserves a note.
    const auto quiet = std::min<std::chrono::nanoseconds>(limit, 200ms);
    int code = runner.run(ready, quiet);
    if (code != kExitOk || ready()) return code;
    progress("waiting for the chip to open channel " + channel_label(channel));
    code = runner.run(ready, limit - quiet);
    if (code != kExitOk || ready()) return code;
    return fail(kExitChannelNotOpened, "the chip did not open channel " + channel_label(channel) +
                                           " within " + plural_s(ready_s) +
                                           ": its service is not running yet; look at zoz-sim's log, or "
                                           "wait longer with --ready-timeout");
}

int command_send(const Options& options, const HostPort& port, const std::string& channel_text,
                 const std::string& hex, double listen_s, double ready_s) {
    const std::uint8_t channel = host_cli_parse_channel(channel_text);
    const std::vector<std::uint8_t> data = host_cli_parse_hex(hex);
    Runner runner(options, port, true);
    runner.link().open_channel(channel);
    runner.on_event = [&](const HostLinkEvent& event) {
        if (auto* frame = std::get_if<FrameTrace>(&event); frame && frame->channel_id == channel) {
            std::printf("%s\n", host_cli_format_frame(runner.since_start(), frame->direction,
                                                      frame->channel_id, frame->payload)
                                    .c_str());
            std::fflush(stdout);
        }
    };
    int code = runner.open();
    if (code != kExitOk) return code;
    code = wait_for_channel(runner, channel, ready_s);
    if (code != kExitOk) return code;
    runner.link().send(channel, data);
    return runner.run([] { return false; }, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::duration<double>(listen_s)));
}

int command_shell(const Options& options, const HostPort& port, const std::optional<std::string>& line,
                  double ready_s) {
    Runner runner(options, port, false);
    std::deque<std::vector<std::uint8_t>> inbox;
    runner.link().open_channel(kHostCliChannelId, [&](std::span<const std::uint8_t> payload) {
        inbox.emplace_back(payload.begin(), payload.end());
    });
    int code = runner.open();
    if (code != kExitOk) return code;
    code = wait_for_channel(runner, kHostCliChannelId, ready_s);
    if (code != kExitOk) return code;
    HostShellDriver driver{
        .link = runner.link(),
        .inbox = inbox,
        .run = [&](const std::function<bool()>& done,
                   std::chrono::nanoseconds slice) { return runner.run(done, slice); },
        .watch = [&](int fd) { runner.watch(fd); },
        .exit_no_session = kExitChannelNotOpened,
    };
    return line ? host_shell_command(driver, *line) : host_shell_interactive(driver);
}

int command_lights(const Options& options, const HostPort& port, const std::vector<std::uint8_t>& frame,
                   double ready_s) {
    Runner runner(options, port, false);
    runner.link().open_channel(kHostLightsChannelId);
    int code = runner.open();
    if (code == kExitOk) code = wait_for_channel(runner, kHostLightsChannelId, ready_s);
    if (code != kExitOk) return code;
    runner.link().send(kHostLightsChannelId, frame);
    // Long enough for the frame to leave; the chip answers nothing on this channel.
    return runner.run([] { return false; }, 200ms);
}

int command_input(const Options& options, const HostPort& port) {
    Runner runner(options, port, false);
    runner.link().open_channel(kHostInputChannelId, [&](std::span<const std::uint8_t> payload) {
        say(runner, host_input_format_event(payload));
    });
    int code = runner.open();
    if (code == kExitOk) {
        progress("showing input events; Ctrl+C to stop");
        code = runner.run([] { return false; });
    }
    return code == kExitInterrupted ? kExitOk : code;
}

int command_wifi(const Options& options, const HostPort& port, const HostWifiOptions& wifi_options,
                 double ready_s) {
    Runner runner(options, port, false);
    HostWifiClient client;
    runner.link().open_channel(kHostWifiChannelId,
                               [&](std::span<const std::uint8_t> payload) { client.feed(payload); });
    int code = runner.open();
    if (code == kExitOk) code = wait_for_channel(runner, kHostWifiChannelId, ready_s);
    if (code != kExitOk) return code;
    HostWifiLink link{
        .send =
            [&](std::span<const std::uint8_t> message) { runner.link().send(kHostWifiChannelId, message); },
        .run = [&](const std::function<bool()>& done,
                   std::chrono::nanoseconds limit) { return runner.run(done, limit); },
    };
    return host_wifi_command(link, client, wifi_options);
}

int run_main(int argc, char** argv) {
    CLI::App app{
        "zoz-host: the host's end of the ZORV Zoz intercom. Synchronises with the chip, keeps the link "
        "alive, shows and sends frames, opens shell sessions."};
    app.require_subcommand(1);
    app.fallthrough();  // global options may follow the sub-command too
    Options options;
    app.add_option("--port", options.port, "The chip's USART0: unix:PATH, pty:PATH or tcp:HOST:PORT")
        ->capture_default_str();
    app.add_option("--control-string", options.control_string,
                   "Text echoed with the chip to prove both sides come from the same revision")
        ->capture_default_str();
    app.add_option("--wait", options.wait_s, "Seconds to wait for the chip's port to accept a connection")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);

    auto* link =
        app.add_subcommand("link", "Synchronise, then show the chip's channels and heartbeats until Ctrl+C");
    std::vector<std::string> open;
    link->add_option("--open", open, "Open this channel on the host side too (name or number; repeatable)");

    auto* monitor = app.add_subcommand("monitor", "Show every frame in both directions until Ctrl+C");
    std::string monitor_channel;
    bool json = false;
    monitor->add_option("--channel", monitor_channel, "Only this channel (name or number); opens only it");
    monitor->add_flag("--json", json, "One JSON object per frame, with the whole payload");

    auto* send =
        app.add_subcommand("send", "Open a channel, send bytes on it and show the frames that come back");
    std::string send_channel;
    std::string send_hex;
    double listen_s = 1.0;
    double ready_s = 5.0;
    send->add_option("CHANNEL", send_channel, "Channel name or number")->required();
    send->add_option("HEX", send_hex, "Bytes to send, in hex (\"48 65 6c\" or \"48656c\")")->required();
    send->add_option("--listen", listen_s, "Seconds to show reply frames")->capture_default_str();
    send->add_option("--ready-timeout", ready_s, "Seconds to wait for the chip to open the channel")
        ->capture_default_str();

    auto* shell = app.add_subcommand(
        "shell", "A command-line session on the chip, as a serial terminal would show it; Ctrl+] leaves");
    std::string shell_line;
    double shell_ready_s = 30.0;
    auto* shell_command = shell->add_option(
        "-c", shell_line, "Run this one line, print its output up to the next prompt, leave");
    shell
        ->add_option("--ready-timeout", shell_ready_s, "Seconds to wait for the chip to open its Cli channel")
        ->capture_default_str();

    auto* lights = app.add_subcommand("lights", "Run a preset on the status LED, or set its brightness");
    HostLightsOptions lights_options;
    host_lights_add_commands(*lights, lights_options);
    auto* input = app.add_subcommand("input", "Show each button, switch and encoder event until Ctrl+C");
    auto* wifi =
        app.add_subcommand("wifi", "The chip's Wi-Fi station: mac, scan, connect, disconnect, status");
    HostWifiOptions wifi_options;
    host_wifi_add_commands(*wifi, wifi_options);

    CLI11_PARSE(app, argc, argv);

    HostPort port;
    try {
        port = host_port_parse(options.port);
        if (options.control_string.empty()) return fail(kExitUsage, "the control string must not be empty");
        host_session_catch_interrupt();
        if (*link) return command_link(options, port, open);
        if (*monitor) return command_monitor(options, port, monitor_channel, json);
        if (*lights) return command_lights(options, port, host_lights_frame(lights_options), ready_s);
        if (*input) return command_input(options, port);
        if (*wifi) return command_wifi(options, port, wifi_options, ready_s);
        if (*shell) {
            return command_shell(
                options, port, shell_command->count() ? std::optional<std::string>(shell_line) : std::nullopt,
                shell_ready_s);
        }
        return command_send(options, port, send_channel, send_hex, listen_s, ready_s);
    } catch (const std::invalid_argument& e) {
        return fail(kExitUsage, e.what());
    }
}

}  // namespace
}  // namespace zoz::host

int main(int argc, char** argv) {
    return zoz::host::run_main(argc, argv);
}
