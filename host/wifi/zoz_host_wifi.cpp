/*
 * Runs the `wifi` sub-commands of zoz-host against the chip's Wi-Fi station.
 * host_wifi_add_commands binds the command line to HostWifiOptions, and host_wifi_command then
 * runs one of mac, scan, connect, status or disconnect. Each request goes out through the
 * HostWifiLink's send. A Session then drives the link's run in slices while it drains the
 * HostWifiClient's events: an answer ends the wait, link reports are queued for next_report, and a
 * malformed message ends the wait with a failure. Results go to standard output as text or as one
 * JSON object, progress and failures go to standard error, and the result is 0, a link code or a
 * failure exit code.
 */
#include "zoz_host_wifi.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

// Chosen: how long each request may take before zoz-host gives up. A Connect tries up to three joins of at
// most 120 s each.
constexpr double kHostWifiAnswerTimeoutS = 30;
// 400 s covers three full joins (3 × 120 = 360 s) with 40 s to spare; a --timeout, when given,
// replaces both this default and the 30 s one.
constexpr double kHostWifiConnectTimeoutS = 400;
// While connected the chip reports every 15 s; a little more tells "not connected" apart.
constexpr double kHostWifiStatusWaitS = 16;
// A Connect's answer is followed at once by the association's link report.
constexpr auto kHostWifiReportAfterConnect = 2s;
// Each wait is cut into slices of at most this length, with a progress line between slices; a 12 s
// limit runs as slices of 5, 5 and 2 s.
constexpr auto kHostWifiProgressEvery = 5s;

// Writes to standard error with a "zoz-host: " prefix, so progress and failures never mix with the
// results on standard output.
void progress(const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
}

// Converts fractional seconds for the link's run, truncating toward zero; 0.5 becomes 500000000
// ns.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// Flushes after each result so a reader of standard output gets every line at once, which status
// --follow needs because it never returns on its own.
void print(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Holds references only, so the link, client and options must outlive it; reports_ keeps link
// reports that arrive during any wait, so one that comes in the same batch as a Connect's answer
// is still there for next_report.
class Session {
   public:
    Session(HostWifiLink& link, HostWifiClient& client, const HostWifiOptions& options)
        : link_(link), client_(client), options_(options) {}

    // Sends `message` and waits for its answer, saying every few seconds that it still waits.
    int ask(const std::vector<std::uint8_t>& message, double default_timeout_s, const std::string& waiting,
            HostWifiAnswer& answer) {
        link_.send(message);
        // A positive --timeout replaces the command's default; 0 means none was given, since the
        // option accepts only positive numbers.
        const auto limit = seconds(options_.timeout_s > 0 ? options_.timeout_s : default_timeout_s);
        std::chrono::nanoseconds waited{0};
        std::optional<HostWifiAnswer> got;
        while (waited < limit) {
            // The last slice is shortened so the total never exceeds the limit: a 12 s limit runs
            // 5, 5 and 2 s.
            const auto slice = std::min<std::chrono::nanoseconds>(kHostWifiProgressEvery, limit - waited);
            // drain is the done predicate; a nonzero code, 130 for Ctrl+C or a link failure
            // already reported, is passed up unchanged.
            const int code = link_.run([&] { return drain(got); }, slice);
            if (code != 0) return code;
            // Checked before the answer, so a malformed message wins even when a valid answer came
            // in the same drain.
            if (malformed_)
                return fail(kHostWifiExitFailed, "the chip sent " + *malformed_ +
                                                     "; build zoz-host and the firmware from the same "
                                                     "revision");
            if (got) {
                answer = *got;
                return 0;
            }
            waited += slice;
            // No progress line follows the final slice: with 12 s the lines say 5 s and 10 s, then
            // the failure below follows; waited / 1s counts whole seconds.
            if (waited < limit) progress("still " + waiting + " (" + std::to_string(waited / 1s) + " s)");
        }
        // Reached only when no slice brought an answer or a malformed message; the limit is shown
        // in whole seconds.
        return fail(kHostWifiExitNoAnswer, "no answer from the chip within " + std::to_string(limit / 1s) +
                                               " s; look at zoz-sim's log, or allow longer with --timeout");
    }

    // Waits up to `limit` for the next link report.
    int next_report(std::chrono::nanoseconds limit, std::optional<HostWifiLinkReport>& report) {
        // Answers that arrive while waiting for a report are drained into this local and
        // discarded.
        std::optional<HostWifiAnswer> ignored;
        // Returns the link's code; when the limit passes with no report that code is 0 and report
        // stays empty, which callers treat as no report rather than as a failure.
        return link_.run(
            [&] {
                drain(ignored);
                // Reports leave in the order they arrived, oldest first, including any queued
                // during an earlier ask.
                if (reports_.empty()) return false;
                report = reports_.front();
                reports_.erase(reports_.begin());
                return true;
            },
            limit);
    }

    // Prints the reason to standard error and hands back the exit code, so callers can write
    // return fail(...).
    static int fail(int code, const std::string& line) {
        progress(line);
        return code;
    }

   private:
    // Empties every pending event from the client. If several answers are pending, the last one is
    // kept. The result turns true once an answer or a malformed message is known, which makes
    // drain the done predicate for ask, whose `got` survives across slices.
    bool drain(std::optional<HostWifiAnswer>& answer) {
        while (auto event = client_.poll_event()) {
            if (auto* a = std::get_if<HostWifiAnswer>(&*event)) {
                answer = *a;
            } else if (auto* r = std::get_if<HostWifiLinkReport>(&*event)) {
                reports_.push_back(*r);
            } else {
                // The remaining alternative is a malformed message; its detail stays set for the
                // rest of the Session, since nothing here clears it.
                malformed_ = std::get<HostWifiMalformed>(*event).detail;
            }
        }
        return answer.has_value() || malformed_.has_value();
    }

    HostWifiLink& link_;
    HostWifiClient& client_;
    const HostWifiOptions& options_;
    // Link reports not yet handed out by next_report.
    std::vector<HostWifiLinkReport> reports_;
    // Set by drain on a malformed message; ask checks it after every slice.
    std::optional<std::string> malformed_;
};

// What to try when a request failed, by the chip's status.
std::string advice(std::uint8_t status) {
    // Each hint begins with "; " so it follows the status name straight on in report_failure;
    // statuses without a case get the generic hint.
    switch (status) {
        case 5:
            return "; a scan or join is still running, try again in a few seconds";
        case 6:
            return "; check the SSID (zoz-host wifi scan lists what the chip hears)";
        case 7:
            return "; check the passphrase and --security";
        default:
            return "; look at zoz-sim's log for the network processor's reason";
    }
}

// With --json the status name still reaches standard output as one object, so a JSON reader sees
// every outcome, while the reason and hint go to standard error. A Connect answered with status 7
// gives "could not connect to home: authentication failed; check the passphrase and --security".
int report_failure(const HostWifiOptions& options, const std::string& what, std::uint8_t status) {
    if (options.json) print(nlohmann::json{{"status", host_wifi_status_name(status)}}.dump());
    return Session::fail(kHostWifiExitFailed, what + ": " + host_wifi_status_name(status) + advice(status));
}

// Only the exact value "-" reads from standard input: one line, with a trailing CR removed for
// CRLF input. An empty line or end of input gives an empty passphrase, which without --security
// means an open network.
std::string read_passphrase(const std::string& given) {
    if (given != "-") return given;
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int command_connect(Session& session, HostWifiClient& client, const HostWifiOptions& options) {
    const std::string passphrase = read_passphrase(options.passphrase);
    // Without --security the passphrase decides: none gives Open and any passphrase gives Wpa2; an
    // explicit value is parsed instead.
    const HostWifiSecurity security =
        options.security.empty() ? (passphrase.empty() ? HostWifiSecurity::Open : HostWifiSecurity::Wpa2)
                                 : host_wifi_parse_security(options.security);
    // Throws rather than returning a code, so the caller of host_wifi_command sees the exception;
    // --security wpa3 without a passphrase stops here before anything is sent.
    if (security != HostWifiSecurity::Open && passphrase.empty())
        throw std::invalid_argument("--security " +
                                    host_wifi_security_name(static_cast<std::uint8_t>(security)) +
                                    " needs --passphrase");
    const auto message = client.request_connect(options.ssid, passphrase, security);
    // The passphrase never appears in progress output.
    progress("connecting to " + options.ssid + " (" +
             host_wifi_security_name(static_cast<std::uint8_t>(security)) + ")");
    HostWifiAnswer answer;
    // The connect default of 400 s applies unless --timeout is given.
    if (const int code = session.ask(message, kHostWifiConnectTimeoutS, "connecting", answer)) return code;
    if (answer.status != 0)
        return report_failure(options, "could not connect to " + options.ssid, answer.status);
    std::optional<HostWifiLinkReport> report;
    // Waits at most 2 s; a missing report is not a failure, and the output then simply lacks the
    // link line or the "link" key.
    if (const int code = session.next_report(kHostWifiReportAfterConnect, report)) return code;
    if (options.json) {
        nlohmann::json out{{"status", "ok"}, {"ssid", options.ssid}};
        if (report) out["link"] = host_wifi_report_json(*report);
        print(out.dump());
    } else {
        print("connected to " + options.ssid);
        if (report) print(host_wifi_format_report(*report));
    }
    return 0;
}

// Sends nothing: it only listens for the link reports the chip sends on its own.
int command_status(Session& session, const HostWifiOptions& options) {
    if (!options.follow) {
        std::optional<HostWifiLinkReport> report;
        if (const int code = session.next_report(seconds(kHostWifiStatusWaitS), report)) return code;
        // 16 s with no report is taken as not connected and still exits 0; in JSON the state is
        // unknown.
        if (!report) {
            if (options.json)
                print(nlohmann::json{{"state", "unknown"}}.dump());
            else
                print(
                    "not connected (no link report within 16 s; the chip reports every 15 s only while "
                    "connected)");
            return 0;
        }
        print(options.json ? host_wifi_report_json(*report).dump() : host_wifi_format_report(*report));
        return 0;
    }
    progress("showing every link report; Ctrl+C to stop");
    for (;;) {
        std::optional<HostWifiLinkReport> report;
        // Each wait lasts up to 24 hours and the loop starts another, so only Ctrl+C or a link
        // failure ends it; a wait that ends without a report prints nothing.
        const int code = session.next_report(std::chrono::hours(24), report);
        // Ctrl+C is the normal way to stop following, so its 130 becomes success.
        if (code == 130) return 0;
        if (code != 0) return code;
        if (report)
            print(options.json ? host_wifi_report_json(*report).dump() : host_wifi_format_report(*report));
    }
}

}  // namespace

// Exactly one sub-command is required, which host_wifi_command relies on when it treats the last
// case as disconnect; --json is also added to each sub-command, bound to the same bool.
void host_wifi_add_commands(CLI::App& wifi, HostWifiOptions& options) {
    wifi.require_subcommand(1);
    wifi.fallthrough();  // --timeout and --json may follow the sub-command
    wifi.add_flag("--json", options.json, "One JSON object per result instead of text");
    // PositiveNumber keeps timeout_s at 0 unless a value above zero is given, so 0 can stand for
    // the command's own default.
    wifi.add_option("--timeout", options.timeout_s,
                    "Seconds to wait for the chip's answer (default: 30, connect 400)")
        ->check(CLI::PositiveNumber);
    options.mac = wifi.add_subcommand("mac", "Show the station's MAC address");
    options.scan = wifi.add_subcommand("scan", "List the networks the chip hears: SSID, security, RSSI");
    options.connect = wifi.add_subcommand("connect", "Join a network and show the link");
    // The one required argument, given by position.
    options.connect->add_option("SSID", options.ssid, "The network's name (1-32 bytes)")->required();
    options.connect->add_option(
        "--passphrase", options.passphrase,
        "The network's passphrase (at most 64 bytes); - reads it from standard input");
    options.connect->add_option(
        "--security", options.security,
        "open, wpa, wpa2, wep, wpa-wpa2, wpa3 or wpa3-transition (default: wpa2 with a "
        "passphrase, open without)");
    options.disconnect = wifi.add_subcommand("disconnect", "Leave the network");
    options.status = wifi.add_subcommand("status",
                                         "Show the next link report (the chip sends them on every change and "
                                         "every 15 s while connected)");
    options.status->add_flag("--follow", options.follow,
                             "Show every link report as it arrives, until Ctrl+C");
    for (CLI::App* sub : {options.mac, options.scan, options.connect, options.disconnect, options.status})
        sub->add_flag("--json", options.json, "One JSON object per result instead of text");
}

// The sub-command pointers must have been set by host_wifi_add_commands and the command line
// parsed; each CLI::App tests true when its sub-command was chosen. connect and status have their
// own functions, mac and scan are handled here, and anything else goes on to disconnect.
int host_wifi_command(HostWifiLink& link, HostWifiClient& client, const HostWifiOptions& options) {
    Session session(link, client, options);
    HostWifiAnswer answer;
    if (*options.connect) return command_connect(session, client, options);
    if (*options.status) return command_status(session, options);
    if (*options.mac) {
        if (const int code =
                session.ask(client.request_mac(), kHostWifiAnswerTimeoutS, "waiting for the MAC", answer))
            return code;
        if (answer.status != 0)
            return report_failure(options, "the chip could not read its MAC address", answer.status);
        const std::string mac = host_wifi_format_mac(answer.mac);
        print(options.json ? nlohmann::json{{"status", "ok"}, {"mac", mac}}.dump() : mac);
        return 0;
    }
    if (*options.scan) {
        progress("scanning");
        if (const int code = session.ask(client.request_scan(), kHostWifiAnswerTimeoutS, "scanning", answer))
            return code;
        if (answer.status != 0) return report_failure(options, "the scan failed", answer.status);
        print(options.json
                  ? nlohmann::json{{"status", "ok"}, {"networks", host_wifi_networks_json(answer.networks)}}
                        .dump()
                  : host_wifi_format_networks(answer.networks));
        return 0;
    }
    // Only disconnect can be left here, since exactly one sub-command was required.
    if (const int code =
            session.ask(client.request_disconnect(), kHostWifiAnswerTimeoutS, "disconnecting", answer))
        return code;
    if (answer.status != 0) return report_failure(options, "could not disconnect", answer.status);
    print(options.json ? nlohmann::json{{"status", "ok"}}.dump() : "disconnected");
    return 0;
}

// Returns a header, then one line per network in the given order, with no trailing newline since
// print adds one; an empty list gives one sentence instead.
std::string host_wifi_format_networks(const std::vector<HostWifiNetwork>& networks) {
    if (networks.empty()) return "no networks heard";
    std::string out;
    // 96 bytes holds the 32 + 2 + 15 + 2 column widths plus the RSSI and newline; snprintf
    // truncates anything longer.
    char line[96];
    std::snprintf(line, sizeof line, "%-32s  %-15s  %s", "SSID", "SECURITY", "RSSI");
    out += line;
    for (const auto& network : networks) {
        std::string ssid;
        // Bytes outside printable ASCII become '?', so "bad" followed by byte 0xFF shows as
        // "bad?".
        for (unsigned char c : network.ssid) ssid += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        std::snprintf(line, sizeof line, "\n%-32s  %-15s  %d dBm", ssid.c_str(),
                      host_wifi_security_name(network.security).c_str(), network.rssi_dbm);
        out += line;
    }
    return out;
}

std::string host_wifi_format_report(const HostWifiLinkReport& report) {
    // Gives the state name alone for any state but Connected, which adds BSSID, channel and RSSI;
    // a nonzero status appends why the link could not be read.
    std::string line = host_wifi_state_name(report.state);
    if (report.state == static_cast<std::uint8_t>(HostWifiLinkState::Connected)) {
        line += " to " + host_wifi_format_mac(report.bssid) + ", channel " + std::to_string(report.channel) +
                ", RSSI " + std::to_string(report.rssi_dbm) + " dBm";
    }
    if (report.status != 0)
        line += " (the chip could not read the link: " + host_wifi_status_name(report.status) + ")";
    return line;
}

nlohmann::json host_wifi_report_json(const HostWifiLinkReport& report) {
    // status is always present and the link fields only when connected; nlohmann::json orders
    // object keys when dumped, so bssid comes first.
    nlohmann::json out{{"state", host_wifi_state_name(report.state)},
                       {"status", host_wifi_status_name(report.status)}};
    if (report.state == static_cast<std::uint8_t>(HostWifiLinkState::Connected)) {
        out["bssid"] = host_wifi_format_mac(report.bssid);
        out["channel"] = report.channel;
        out["rssi_dbm"] = report.rssi_dbm;
    }
    return out;
}

nlohmann::json host_wifi_networks_json(const std::vector<HostWifiNetwork>& networks) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& network : networks) {
        // SSIDs are bytes; JSON wants UTF-8, so anything else is replaced.
        out.push_back(
            {{"ssid",
              nlohmann::json(network.ssid).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
             {"security", host_wifi_security_name(network.security)},
             {"rssi_dbm", network.rssi_dbm}});
        // dump with the replace handler turns bytes that are not valid UTF-8 into U+FFFD inside a
        // JSON string literal, and parse turns that literal back into a plain string value.
        out.back()["ssid"] = nlohmann::json::parse(out.back()["ssid"].get<std::string>());
    }
    return out;
}

}  // namespace zoz::host
