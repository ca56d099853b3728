// zoz-host: the host microcontroller's end of the intercom as a command-line tool. Progress and failures go
// to standard error, what was seen on the link to standard output, so scripts can read the latter. Every
// command runs the same over a link of its own or through a running `zoz-host up`.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "host_cli_session.h"
#include "host_link.h"
#include "host_port.h"
#include "host_session.h"
#include "host_up_socket.h"
#include "version_info.h"
#include "zoz_host_access.h"
#include "zoz_host_args.h"
#include "zoz_host_backup.h"
#include "zoz_host_ble.h"
#include "zoz_host_exit.h"
#include "zoz_host_info.h"
#include "zoz_host_input.h"
#include "zoz_host_lights.h"
#include "zoz_host_matter.h"
#include "zoz_host_net.h"
#include "zoz_host_provision.h"
#include "zoz_host_shell.h"
#include "zoz_host_tls.h"
#include "zoz_host_up.h"
#include "zoz_host_wifi.h"

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

// Turns seconds given as a double, as the options take them, into nanoseconds. duration_cast
// truncates: 0.5 gives 500000000 ns and 1e-10 gives 0.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// %g keeps whole numbers short: 10 gives "10 s" and 2.5 gives "2.5 s".
std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

// Seconds since the link started, right-aligned in ten columns with milliseconds and a trailing
// space. 1.5 s prints as "     1.500 ", so stamped lines stay aligned.
std::string stamp(const HostLinkAccess& link) {
    char text[32];
    std::snprintf(text, sizeof text, "%10.3f ", std::chrono::duration<double>(link.since_start()).count());
    return text;
}

// Flushes after each line so a reader on a pipe sees every event as it happens, not when the
// buffer fills.
void say(const HostLinkAccess& link, const std::string& line) {
    std::printf("%s%s\n", stamp(link).c_str(), line.c_str());
    std::fflush(stdout);
}

// The channel's name followed by its number in parentheses. Every message here that names a
// channel uses this form.
std::string channel_label(std::uint8_t channel_id) {
    return std::string(intercom_channel_get_name(channel_id)) + " (" + std::to_string(channel_id) + ")";
}

// Keeps the link up and prints what it sees until stopped. The channels named with --open are
// opened on the host side before open() is called.
int command_link(const ZozHostOptions& options, const HostPort& port, const std::vector<std::string>& open) {
    auto link = host_link_access(options, port, false, "link");
    for (const auto& name : open) link->open_channel(host_cli_parse_channel(name));
    // Only link up, channel opened, heartbeat and received-frame events print; any other event is
    // ignored. The handler holds link by reference, and link outlives it here.
    link->on_event = [&](const HostLinkEvent& event) {
        if (std::holds_alternative<LinkUp>(event)) {
            say(*link, "link up on " + port.text() + " (control string " + link->control_string() + ")");
        } else if (auto* opened = std::get_if<ChannelOpened>(&event)) {
            say(*link, "chip opened channel " + channel_label(opened->channel_id));
        } else if (std::holds_alternative<HeartbeatReceived>(event)) {
            say(*link, "heartbeat from the chip");
        } else if (auto* frame = std::get_if<FrameReceived>(&event)) {
            say(*link, "frame on " + channel_label(frame->channel_id) + ", " +
                           std::to_string(frame->payload.size()) + " bytes");
        }
    };
    int code = link->open();
    if (code == kExitOk) {
        zoz_host_progress("keeping the link up; Ctrl+C to stop");
        // The condition is never true, so run returns only when the link itself stops, on
        // interrupt or on failure.
        code = link->run([] { return false; });
    }
    // Ctrl+C is this command's normal end, so it exits with kExitOk; any other code is passed on.
    if (code == kExitInterrupted) {
        zoz_host_progress("closing the link");
        return kExitOk;
    }
    return code;
}

int command_monitor(const ZozHostOptions& options, const HostPort& port, const std::string& channel_text,
                    bool json) {
    std::optional<std::uint8_t> only;
    // An empty --channel means every channel; a named one is parsed before the link is opened.
    if (!channel_text.empty()) only = host_cli_parse_channel(channel_text);
    auto link = host_link_access(options, port, true, "monitor");
    // The chip sends on a channel only once this side has opened it.
    for (std::uint8_t id = 0; id < kIntercomChannelCount; ++id) {
        if (!only || *only == id) link->open_channel(id);
    }
    link->on_event = [&](const HostLinkEvent& event) {
        if (std::holds_alternative<LinkUp>(event)) {
            zoz_host_progress("link up; showing " +
                              (only ? "channel " + channel_label(*only) : std::string("every frame")) +
                              ", Ctrl+C to stop");
        } else if (auto* frame = std::get_if<FrameTrace>(&event)) {
            // Frames traced on other channels are skipped.
            if (only && frame->channel_id != *only) return;
            // --json gives one object per frame with the whole payload, and text mode gives the
            // formatted line. Both carry the time since the link started.
            const std::string line = json ? host_cli_format_frame_json(link->since_start(), frame->direction,
                                                                       frame->channel_id, frame->payload)
                                          : host_cli_format_frame(link->since_start(), frame->direction,
                                                                  frame->channel_id, frame->payload);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    };
    int code = link->open();
    if (code == kExitOk) code = link->run([] { return false; });
    // As with link, an interrupt ends the command with kExitOk.
    return code == kExitInterrupted ? kExitOk : code;
}

// Waits for the chip to open `channel` (it may still be booting its services). kExitOk once it has.
int wait_for_channel(HostLinkAccess& link, std::uint8_t channel, double ready_s) {
    // Checked again after each run, because run can also return while the channel is still closed.
    const auto ready = [&] { return link.channel_open_on_chip(channel); };
    const auto limit = seconds(ready_s);
    // The chip usually announces its channels right after sync; only a longer wait deserves a note.
    const auto quiet = std::min<std::chrono::nanoseconds>(limit, 200ms);
    // The first slice prints nothing. With ready_s 5 it lasts 200 ms; only if the channel is still
    // closed does the note print, followed by the remaining 4.8 s. With ready_s 0.1 the silent
    // slice is the whole 100 ms and the second slice is zero.
    int code = link.run(ready, quiet);
    // A code other than kExitOk, such as an interrupt, is passed on unchanged.
    if (code != kExitOk || ready()) return code;
    zoz_host_progress("waiting for the chip to open channel " + channel_label(channel));
    code = link.run(ready, limit - quiet);
    if (code != kExitOk || ready()) return code;
    // Fails with kExitChannelNotOpened and names the limit that ran out.
    return zoz_host_fail(kExitChannelNotOpened,
                         "the chip did not open channel " + channel_label(channel) + " within " +
                             seconds_text(ready_s) +
                             ": its service is not running yet; look at zoz-sim's log, or "
                             "wait longer with --ready-timeout");
}

// Sends one payload on one channel and prints that channel's frames until listen_s is over. The
// channel and the bytes are parsed before the link is opened.
int command_send(const ZozHostOptions& options, const HostPort& port, const std::string& channel_text,
                 const std::string& hex, double listen_s, double ready_s) {
    const std::uint8_t channel = host_cli_parse_channel(channel_text);
    const std::vector<std::uint8_t> data = host_cli_parse_hex(hex);
    auto link = host_link_access(options, port, true, "send");
    // Opened on this side before open(); the send then waits for the chip's side as well.
    link->open_channel(channel);
    link->on_event = [&](const HostLinkEvent& event) {
        // Traces in both directions on this channel print, so the sent frame shows along with the
        // replies.
        if (auto* frame = std::get_if<FrameTrace>(&event); frame && frame->channel_id == channel) {
            std::printf("%s\n", host_cli_format_frame(link->since_start(), frame->direction,
                                                      frame->channel_id, frame->payload)
                                    .c_str());
            std::fflush(stdout);
        }
    };
    int code = link->open();
    if (code != kExitOk) return code;
    code = wait_for_channel(*link, channel, ready_s);
    if (code != kExitOk) return code;
    link->send(channel, data);
    // The condition is never true, so the run lasts listen_s unless the link stops sooner.
    return link->run([] { return false; }, seconds(listen_s));
}

// line is set only by -c, and timeout_s only by --timeout; when --timeout is absent the driver's
// timeout stays empty.
struct ShellOptions {
    std::optional<std::string> line;
    double ready_s = 30.0;
    std::string color = "auto";
    std::optional<double> timeout_s;
};

// Runs in one of three modes: the -c line, lines piped on standard input as a script, or an
// interactive session when neither applies.
int command_shell(const ZozHostOptions& options, const HostPort& port, const ShellOptions& shell) {
    // Lines piped in are a script: read to the end first, so the link is never left waiting on input.
    std::vector<std::string> lines;
    if (shell.line) {
        lines.push_back(*shell.line);
    } else if (!isatty(STDIN_FILENO)) {
        for (std::string line; std::getline(std::cin, line);) {
            // A CR left by CRLF files is dropped, and lines holding only spaces and tabs are
            // skipped.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
        }
        // An empty script prints the note but still exits with kExitOk.
        if (lines.empty()) return zoz_host_fail(kExitOk, "no commands on standard input; nothing to do");
    }
    auto link = host_link_access(options, port, false, "shell");
    // Cli payloads collect here in arrival order. The driver takes them from inbox, which must
    // outlive it.
    std::deque<std::vector<std::uint8_t>> inbox;
    link->open_channel(
        kHostCliChannelId,
        [&](std::span<const std::uint8_t> payload) { inbox.emplace_back(payload.begin(), payload.end()); },
        true);
    int code = link->open();
    if (code != kExitOk) return code;
    code = wait_for_channel(*link, kHostCliChannelId, shell.ready_s);
    if (code != kExitOk) return code;
    // The driver reaches the link only through these callbacks. plain is chosen for --color never,
    // or for auto when standard output is not a terminal. timeout is set only when --timeout was
    // given.
    HostShellDriver driver{
        .send = [&](std::span<const std::uint8_t> message) { link->send(kHostCliChannelId, message); },
        .inbox = inbox,
        .run = [&](const std::function<bool()>& done,
                   std::chrono::nanoseconds slice) { return link->run(done, slice); },
        .watch = [&](int fd) { link->watch(fd); },
        .exit_no_session = kExitChannelNotOpened,
        .exit_refused = kExitFailed,
        .plain = shell.color == "never" || (shell.color == "auto" && !isatty(STDOUT_FILENO)),
        .timeout = shell.timeout_s ? std::optional(seconds(*shell.timeout_s)) : std::nullopt,
        .exit_interrupted = kExitInterrupted,
        .clear_interrupt = host_session_clear_interrupt,
    };
    // No lines means an interactive session; otherwise each line runs in turn.
    return lines.empty() ? host_shell_interactive(driver) : host_shell_commands(driver, lines);
}

// The chip answers nothing on this channel. Success only means the frames were sent and the 200 ms
// run ended with kExitOk, after which the confirmation prints.
int command_lights(const ZozHostOptions& options, const HostPort& port, const HostLightsCommand& command,
                   double ready_s) {
    auto link = host_link_access(options, port, false, "lights");
    link->open_channel(kHostLightsChannelId);
    int code = link->open();
    if (code == kExitOk) code = wait_for_channel(*link, kHostLightsChannelId, ready_s);
    if (code != kExitOk) return code;
    // Frames go out in the order the preset built them.
    for (const auto& frame : command.frames) link->send(kHostLightsChannelId, frame);
    // Long enough for the frames to leave; the chip answers nothing on this channel.
    code = link->run([] { return false; }, 200ms);
    if (code == kExitOk) std::printf("%s\n", command.confirmation.c_str());
    return code;
}

// Each payload on the input channel prints as one stamped line. Ctrl+C ends the command with
// kExitOk.
int command_input(const ZozHostOptions& options, const HostPort& port) {
    auto link = host_link_access(options, port, false, "input");
    link->open_channel(kHostInputChannelId, [&](std::span<const std::uint8_t> payload) {
        say(*link, host_input_format_event(payload));
    });
    int code = link->open();
    if (code == kExitOk) {
        zoz_host_progress("showing input events; Ctrl+C to stop");
        code = link->run([] { return false; });
    }
    return code == kExitInterrupted ? kExitOk : code;
}

// client gets every payload the chip sends on the Wi-Fi channel. host_wifi_command sends and waits
// through wifi_link and reads the answers from client. It starts only after the chip has opened
// its side.
int command_wifi(const ZozHostOptions& options, const HostPort& port, const HostWifiOptions& wifi_options,
                 double ready_s) {
    auto link = host_link_access(options, port, false, "wifi");
    HostWifiClient client;
    link->open_channel(kHostWifiChannelId,
                       [&](std::span<const std::uint8_t> payload) { client.feed(payload); });
    int code = link->open();
    if (code == kExitOk) code = wait_for_channel(*link, kHostWifiChannelId, ready_s);
    if (code != kExitOk) return code;
    HostWifiLink wifi_link{
        .send = [&](std::span<const std::uint8_t> message) { link->send(kHostWifiChannelId, message); },
        .run = [&](const std::function<bool()>& done,
                   std::chrono::nanoseconds limit) { return link->run(done, limit); },
    };
    return host_wifi_command(wifi_link, client, wifi_options);
}

// Without --tap only the statistics are shown, read from a file beside the up socket. With --tap,
// HostNetTap bridges the TAP interface and the chip's channel.
int command_net(const ZozHostOptions& options, const HostPort& port, const HostNetOptions& net_options,
                double ready_s) {
    const HostUpPaths paths = host_up_paths(port.text());
    // The socket path's extension is swapped: "/tmp/zoz.sock" gives "/tmp/zoz.net-stats".
    std::string stats_file = paths.socket.substr(0, paths.socket.rfind('.')) + ".net-stats";
    if (net_options.tap.empty()) {
        // --stats alone is allowed. Giving neither option raises invalid_argument, which run_main
        // turns into a usage error.
        if (!net_options.stats) throw std::invalid_argument("net needs --tap NAME, or --stats");
        return host_net_show_stats(stats_file);
    }
    // When host_up_check_dir reports anything for the directory, the tap gets an empty stats file
    // name.
    if (!host_up_check_dir(paths.dir, true).empty()) stats_file.clear();
    HostNetTap tap(net_options, stats_file);
    // The TAP interface is opened before the link, so a failure there returns its code without
    // touching the chip.
    if (const int code = tap.open()) return code;
    auto link = host_link_access(options, port, false, "net");
    // Frames from the chip go straight to the tap.
    link->open_channel(kHostNetChannelId, [&](std::span<const std::uint8_t> frame) { tap.from_chip(frame); });
    int code = link->open();
    if (code == kExitOk) code = wait_for_channel(*link, kHostNetChannelId, ready_s);
    if (code != kExitOk) return code;
    HostNetLink net_link{
        .send = [&](std::span<const std::uint8_t> frame) { link->send(kHostNetChannelId, frame); },
        .run = [&](const std::function<bool()>& done,
                   std::chrono::nanoseconds limit) { return link->run(done, limit); },
        .watch = [&](int fd) { link->watch(fd); },
        .backlog = [&] { return link->backlog(); },
    };
    // tap.run gets this link's send, run, watch and backlog, and its result is the command's exit
    // code.
    return tap.run(net_link);
}

// The channel commands (tls, backup, info) share one shape: open the channel, wait for the chip's side, run.
template <typename Client, typename Command>
int command_channel(const ZozHostOptions& options, const HostPort& port, std::uint8_t channel, double ready_s,
                    const std::string& name, Client& client, Command command) {
    // Client needs a feed taking the payload span. The feed callback and the command share one
    // instance by reference, so it must live until command returns, as the callers' locals do.
    auto link = host_link_access(options, port, false, name);
    link->open_channel(channel, [&](std::span<const std::uint8_t> payload) { client.feed(payload); });
    int code = link->open();
    if (code == kExitOk) code = wait_for_channel(*link, channel, ready_s);
    if (code != kExitOk) return code;
    // Unlike the link in command_matter, this one also offers watch.
    HostChannelLink channel_link{
        .send = [&](std::span<const std::uint8_t> message) { link->send(channel, message); },
        .run = [&](const std::function<bool()>& done,
                   std::chrono::nanoseconds limit) { return link->run(done, limit); },
        .watch = [&](int fd) { link->watch(fd); },
    };
    return command(channel_link);
}

int command_matter(const ZozHostOptions& options, const HostPort& port, const HostMatterOptions& matter,
                   const HostMatterPrepared& prepared, double ready_s) {
    // Follows the same steps as command_channel, but without watch, and the command also gets
    // link->shared().
    HostMatterClient client;
    auto link = host_link_access(options, port, false, "matter");
    link->open_channel(kHostMatterChannelId,
                       [&](std::span<const std::uint8_t> payload) { client.feed(payload); });
    int code = link->open();
    if (code == kExitOk) code = wait_for_channel(*link, kHostMatterChannelId, ready_s);
    if (code != kExitOk) return code;
    HostChannelLink channel_link{
        .send = [&](std::span<const std::uint8_t> message) { link->send(kHostMatterChannelId, message); },
        .run = [&](const std::function<bool()>& done,
                   std::chrono::nanoseconds limit) { return link->run(done, limit); },
    };
    return host_matter_command(channel_link, client, matter, prepared, link->shared());
}

// The question goes to standard error so standard output stays free for results. The answer is one
// line of standard input, left empty at end of input.
std::string ask_on_terminal(const std::string& question) {
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    return answer;
}

// One port, one name: `up` is found by the port's text, so a relative socket path is made absolute.
HostPort canonical_port(const std::string& text) {
    // TCP ports are kept as given. A relative path is made absolute and normalised: run from /tmp,
    // "a/../zoz.sock" becomes "/tmp/zoz.sock", the same text as the absolute form.
    HostPort port = host_port_parse(text);
    if (port.kind != HostPortKind::Tcp)
        port.path = std::filesystem::absolute(port.path).lexically_normal().string();
    return port;
}

std::string version_text() {
    // The build's commit, with -dirty when VERSION_BUILD_DIRTY is set, followed by its branch and
    // build date.
    return std::string("zoz-host ") + VERSION_GIT_HASH + (VERSION_BUILD_DIRTY ? "-dirty" : "") + " (branch " +
           VERSION_GIT_BRANCH + ", built " + VERSION_BUILD_DATE + ")";
}

// Declares every sub-command, parses the arguments, then runs the one given. Options are bound to
// locals here, so all parsed values live until the command returns.
int run_main(int argc, char** argv) {
    CLI::App app{
        "zoz-host: the host's end of the ZORV Zoz intercom. Synchronises with the chip, keeps the link "
        "alive, "
        "shows and sends frames, opens shell sessions. Every command uses a running `zoz-host up` for the "
        "same "
        "port when there is one (several can then run at once), and opens a link of its own otherwise."};
    // Exactly one sub-command is required, so the dispatch below reaches its last line only for
    // send.
    app.require_subcommand(1);
    app.fallthrough();  // global options may follow the sub-command too
    app.footer(kZozHostExitHelp);
    app.set_version_flag("--version", version_text(), "Print the build's commit and stop");
    ZozHostOptions options;
    // The default is the unix socket at host_port_default_socket_path.
    options.port = "unix:" + host_port_default_socket_path();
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
    // Bound to send's --ready-timeout, and also the value every channel command below is given.
    double ready_s = 5.0;
    send->add_option("CHANNEL", send_channel, "Channel name or number")->required();
    send->add_option("HEX", send_hex, "Bytes to send, in hex (\"48 65 6c\" or \"48656c\")")->required();
    send->add_option("--listen", listen_s, "Seconds to show reply frames")->capture_default_str();
    send->add_option("--ready-timeout", ready_s, "Seconds to wait for the chip to open the channel")
        ->capture_default_str();

    auto* shell = app.add_subcommand(
        "shell",
        "A command-line session on the chip, as a serial terminal would show it; Ctrl+] leaves. With -c, or "
        "with lines piped on standard input, runs them one by one and prints their output");
    ShellOptions shell_options;
    std::string shell_line;
    // Parsed into a plain double and copied into the optional only when given. shell_command and
    // shell_timeout are kept so count() can tell.
    double shell_timeout_s = 0;
    auto* shell_command = shell->add_option(
        "-c", shell_line, "Run this one line, print its output up to the next prompt, leave");
    shell
        ->add_option("--ready-timeout", shell_options.ready_s,
                     "Seconds to wait for the chip to open its Cli channel")
        ->capture_default_str();
    shell
        ->add_option("--color", shell_options.color,
                     "Colour codes in the output: auto (only on a terminal), always, never")
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "always", "never"}));
    // CLI::PositiveNumber turns a zero or negative --timeout into a parse error.
    auto* shell_timeout = shell
                              ->add_option("--timeout", shell_timeout_s,
                                           "Seconds a line may run (top, log) before Ctrl+C stops it")
                              ->check(CLI::PositiveNumber);

    auto* lights = app.add_subcommand("lights", "Run a preset on the status LED, or set its brightness");
    HostLightsOptions lights_options;
    host_lights_add_commands(*lights, lights_options);
    auto* input = app.add_subcommand("input", "Show each button, switch and encoder event until Ctrl+C");
    auto* wifi =
        app.add_subcommand("wifi", "The chip's Wi-Fi station: mac, scan, connect, disconnect, status");
    HostWifiOptions wifi_options;
    host_wifi_add_commands(*wifi, wifi_options);
    auto* net = app.add_subcommand(
        "net", "The chip as Linux's network card: its WifiData channel on a TAP interface; figures");
    HostNetOptions net_options;
    host_net_add_options(*net, net_options);
    auto* ble = app.add_subcommand(
        "ble", "The chip's BLE peripheral: init, enable, disable, status, name, forget, set, follow");
    HostBleOptions ble_options;
    host_ble_add_commands(*ble, ble_options);
    auto* tls = app.add_subcommand("tls", "The chip's TLS keys: cert, sign, connect");
    HostTlsOptions tls_options;
    host_tls_add_commands(*tls, tls_options);
    auto* backup =
        app.add_subcommand("backup", "The chip's key-store area: read into a file, write back, wipe");
    HostBackupOptions backup_options;
    host_backup_add_commands(*backup, backup_options);
    auto* provision = app.add_subcommand(
        "provision",
        "Factory provisioning in one run: the Matter identity (--matter: attestation key on the chip, its "
        "certificate from the given PAI, setup passcode and verifier, device information) and/or the TLS "
        "device key on the chip with its certificate from the given CA; then the key store is made "
        "read-only");
    ProvisionOptions provision_options;
    provision->add_option("--ca-key", provision_options.ca_key, "TLS: the CA's private key (PEM)")
        ->check(CLI::ExistingFile);
    provision->add_option("--ca-cert", provision_options.ca_cert, "TLS: the CA's certificate (PEM)")
        ->check(CLI::ExistingFile);
    provision->add_option("--subject", provision_options.subject, "TLS: the device certificate's subject");
    provision->add_option("--days", provision_options.days, "TLS: days the device certificate is valid")
        ->check(CLI::PositiveNumber);
    zoz_host_provision_add_matter_options(*provision, provision_options.matter);
    auto* info =
        app.add_subcommand("info", "The chip information report: build, addresses, security settings");
    HostInfoOptions info_options;
    info->add_flag("--json", info_options.json, "One JSON object instead of aligned lines");
    auto* matter =
        app.add_subcommand("matter", "The Matter node: init, commission, switch, startup, reset, follow");
    HostMatterOptions matter_options;
    host_matter_add_commands(*matter, matter_options);

    auto* up = app.add_subcommand("up",
                                  "Own the link and keep it up, serving every other zoz-host command for "
                                  "this port, until zoz-host down or Ctrl+C");
    bool detach = false;
    // With --detach, up returns once the link is up instead of staying in the foreground.
    up->add_flag("--detach", detach, "Run in the background: return once the link is up (for scripts)");
    auto* down = app.add_subcommand("down", "Stop the running zoz-host up for this port");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version are parse "errors" that succeed; every real one is a usage error.
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    try {
        // The port is made canonical first, so every command and up agree on its text.
        const HostPort port = canonical_port(options.port);
        // An empty control string is refused before any link opens.
        if (options.control_string.empty())
            return zoz_host_fail(kExitUsage, "the control string must not be empty");
        // The interrupt handler is installed once, before any command opens a link.
        host_session_catch_interrupt();
        if (*link) return command_link(options, port, open);
        if (*monitor) return command_monitor(options, port, monitor_channel, json);
        if (*lights) return command_lights(options, port, host_lights_command(lights_options), ready_s);
        if (*input) return command_input(options, port);
        if (*up) return zoz_host_up(options, port, detach);
        if (*down) return zoz_host_down(port);
        if (*wifi) return command_wifi(options, port, wifi_options, ready_s);
        if (*net) return command_net(options, port, net_options, ready_s);
        if (*ble) {
            // The client lives here so the channel's feed callback and host_ble_command share one
            // instance.
            HostBleClient client;
            return command_channel(
                options, port, kHostBleChannelId, ready_s, "ble", client,
                [&](HostChannelLink& l) { return host_ble_command(l, client, ble_options); });
        }
        if (*tls) {
            HostTlsClient client;
            return command_channel(
                options, port, kHostTlsChannelId, ready_s, "tls", client,
                [&](HostChannelLink& l) { return host_tls_command(l, client, tls_options); });
        }
        if (*backup) {
            std::vector<std::uint8_t> image;
            // The image is prepared first, which may ask on the terminal; a nonzero code ends the
            // command before the link opens.
            if (const int code = host_backup_prepare(backup_options, ask_on_terminal, image)) return code;
            HostBackupClient client;
            return command_channel(
                options, port, kHostBackupChannelId, ready_s, "backup", client,
                [&](HostChannelLink& l) { return host_backup_command(l, client, backup_options, image); });
        }
        if (*provision) {
            // The options are checked first, and any text returned is a usage error.
            // wait_for_channel is handed on for the channels provisioning opens.
            if (const std::string wrong = zoz_host_provision_check(provision_options); !wrong.empty())
                return zoz_host_fail(kExitUsage, wrong);
            return zoz_host_provision(options, port, provision_options, ready_s, wait_for_channel);
        }
        if (*info) {
            HostInfoCollector collector;
            return command_channel(
                options, port, kHostInfoChannelId, ready_s, "info", collector,
                [&](HostChannelLink& l) { return host_info_command(l, collector, info_options); });
        }
        if (*matter) {
            HostMatterPrepared prepared;
            // Preparation is told whether standard input is a terminal and may ask questions on
            // it; a nonzero code ends the command early.
            if (const int code =
                    host_matter_prepare(matter_options, isatty(STDIN_FILENO), ask_on_terminal, prepared))
                return code;
            return command_matter(options, port, matter_options, prepared, ready_s);
        }
        if (*shell) {
            // -c and --timeout take effect only when they were given.
            if (shell_command->count()) shell_options.line = shell_line;
            if (shell_timeout->count()) shell_options.timeout_s = shell_timeout_s;
            return command_shell(options, port, shell_options);
        }
        // Only send is left.
        return command_send(options, port, send_channel, send_hex, listen_s, ready_s);
    } catch (const std::invalid_argument& e) {
        return zoz_host_fail(kExitUsage, e.what());
    }
}

}  // namespace
}  // namespace zoz::host

// Only forwards to run_main, whose code becomes the exit status.
int main(int argc, char** argv) {
    return zoz::host::run_main(argc, argv);
}
