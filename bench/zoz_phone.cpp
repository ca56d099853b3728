// zoz-phone: one phone near a running zoz-sim, played from the command line as a GATT
// client, through zoz-sim's control socket. Each verb waits until the device answered (or
// the wait runs out), prints plain lines (JSON with --json) and exits non-zero on failure.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "control_client.h"
#include "host_port.h"

namespace {

using json = nlohmann::json;

constexpr int kExitFailed = 1;   // the device refused, or the phone could not do it
constexpr int kExitUsage = 2;    // bad command line
constexpr int kExitNoSim = 3;    // zoz-sim cannot be reached
constexpr int kExitTimeout = 4;  // no answer within --timeout
// Bounds each control socket request; waiting for events is bounded separately by --timeout.
constexpr int kRequestTimeoutMs = 6000;
// Delay between event polls in wait().
constexpr auto kPollPeriod = std::chrono::milliseconds(20);

// One line of the phone's event log, parsed from "index time_ms kind text".
struct Event {
    std::size_t index = 0;
    unsigned long long time_ms = 0;
    std::string kind;
    std::string text;
};

// Sends each request as "phone NAME words" over the control socket, so the phone's state lives in
// the simulator and none is kept in this object.
class Phone {
   public:
    Phone(std::string control, std::string name) : control_(std::move(control)), name_(std::move(name)) {}

    std::string ask(const std::string& line) const {
        return control_socket_request(control_, line, kRequestTimeoutMs);
    }
    // A verb on this phone; a refusal ("error: ...") becomes an exception.
    std::string verb(const std::string& words) const {
        const std::string out = ask("phone " + name_ + " " + words);
        // rfind at position 0 tests only for the prefix; substr(7) drops the seven characters of
        // "error: ".
        if (out.rfind("error: ", 0) == 0) throw std::runtime_error(out.substr(7));
        return out;
    }
    // Asks the simulator to add the phone, for a name the world has none of; a refusal throws as
    // in verb().
    void ensure() const {
        const std::string out = ask("phone add " + name_);
        if (out.rfind("error: ", 0) == 0) throw std::runtime_error(out.substr(7));
    }
    std::vector<Event> events(std::size_t from) const {
        std::vector<Event> out;
        std::istringstream lines(verb("events " + std::to_string(from)));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Event e;
            // Lines missing any of the three leading fields are skipped, e.g. a blank line.
            if (!(fields >> e.index >> e.time_ms >> e.kind)) continue;
            std::getline(fields, e.text);
            // Only the one space after the kind is dropped, so "3 120 read read 0x0003: 5A" gives
            // the text "read 0x0003: 5A".
            if (!e.text.empty() && e.text[0] == ' ') e.text.erase(0, 1);
            out.push_back(e);
        }
        return out;
    }
    std::size_t event_count() const {
        const auto all = events(0);
        // One past the last index, e.g. a last index of 7 gives 8; an empty log gives 0.
        return all.empty() ? 0 : all.back().index + 1;
    }
    // Waits for the first event after `from` of one of `done` (success) or `failed` kinds.
    Event wait(std::size_t from, const std::set<std::string>& done, const std::set<std::string>& failed,
               double timeout_s, bool& ok) const {
        // The double duration keeps fractional timeouts, e.g. 0.5 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        for (;;) {
            // Each poll refetches every event from `from` on, in log order, so the earliest
            // matching event decides, whether it is a success or a failure.
            for (const Event& e : events(from)) {
                if (done.count(e.kind)) {
                    ok = true;
                    return e;
                }
                if (failed.count(e.kind)) {
                    ok = false;
                    return e;
                }
            }
            // The deadline is checked only after a full scan, so an event already logged is found
            // even with a zero timeout; main() maps range_error to exit status 4.
            if (std::chrono::steady_clock::now() >= deadline) throw std::range_error("timeout");
            std::this_thread::sleep_for(kPollPeriod);
        }
    }
    const std::string& name() const { return name_; }

   private:
    std::string control_;
    std::string name_;
};

// JSON mode prints ok, verb and text, then every key of extra, which can overwrite those three;
// plain mode prints only the text.
void print(bool as_json, bool ok, const std::string& verb, const std::string& text, const json& extra = {}) {
    if (as_json) {
        json out = {{"ok", ok}, {"verb", verb}, {"text", text}};
        for (const auto& [key, value] : extra.items()) out[key] = value;
        std::cout << out.dump() << "\n";
    } else {
        // Adds a newline unless the text is empty or already ends in one.
        std::cout << text << (text.empty() || text.back() == '\n' ? "" : "\n");
    }
}

// The hex bytes at the end of a read or notification line ("read 0x0003: 5A6F7A").
std::string value_of(const std::string& text) {
    // Uses the last ": ", so earlier colons in the text are passed over; text without one gives an
    // empty value.
    const auto colon = text.rfind(": ");
    return colon == std::string::npos ? "" : text.substr(colon + 2);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"zoz-phone: a phone near the simulated board, through zoz-sim's control socket"};
    app.footer(
        "Verbs: list, scan, connect, disconnect, pair [--no-bond], forget, discover, read HANDLE, write "
        "HANDLE HEX,\n"
        "subscribe HANDLE [notify|indicate|off], mtu N, wait KIND (notification, indication, disconnected, "
        "...), "
        "events.\n"
        "Exit status: 0 done; 1 the device or phone refused (the message says which); 2 bad command line;\n"
        "3 zoz-sim cannot be reached; 4 no answer within --timeout.");
    // Default control socket path, derived from the host port's default socket path.
    std::string control = control_socket_default_path(zoz::host::host_port_default_socket_path());
    std::string name = "zoz-phone";
    bool as_json = false;
    bool no_bond = false;
    double timeout_s = 10;
    std::vector<std::string> words;
    app.add_option("--control", control, "zoz-sim's control socket")->capture_default_str();
    app.add_option("--phone", name, "which phone to play (made if the world has none of that name)")
        ->capture_default_str();
    app.add_flag("--json", as_json, "one JSON object per result, for scripts");
    app.add_flag("--no-bond", no_bond, "pair without bonding");
    app.add_option("--timeout", timeout_s, "seconds to wait for the device")->capture_default_str();
    // required() makes parsing fail without a verb, so words[0] exists below.
    app.add_option("verb", words, "what to do (see below)")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests also arrive as ParseError with an exit code of 0, which is
        // kept; every other parse failure becomes status 2.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    const std::string verb = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const auto usage = [&](const std::string& text) {
        std::cerr << "zoz-phone: " << text << "\n";
        return kExitUsage;
    };
    Phone phone(control, name);
    try {
        // list runs before ensure(), so listing never adds a phone.
        if (verb == "list") {
            print(as_json, true, verb, phone.ask("phone list"));
            return 0;
        }
        // Every verb after this point first makes sure the named phone exists.
        phone.ensure();
        if (verb == "scan") {
            const std::string out = phone.verb("scan");
            // The scan succeeds exactly when its answer lacks "nothing heard".
            const bool heard = out.find("nothing heard") == std::string::npos;
            print(as_json, heard, verb, out);
            return heard ? 0 : kExitFailed;
        }
        if (verb == "forget") {
            print(as_json, true, verb, phone.verb("forget"));
            return 0;
        }
        if (verb == "events") {
            std::string text;
            json list = json::array();
            // Events are printed with time, kind and text; the index is left out.
            for (const Event& e : phone.events(0)) {
                text += std::to_string(e.time_ms) + " ms " + e.kind + ": " + e.text + "\n";
                list.push_back({{"time_ms", e.time_ms}, {"kind", e.kind}, {"text", e.text}});
            }
            print(as_json, true, verb, text, {{"events", list}});
            return 0;
        }
        // Verbs that start an exchange and wait for its end.
        std::string command;
        // By default an exchange fails on a disconnect or a timeout; each verb below may replace
        // or extend these sets.
        std::set<std::string> done, failed = {"disconnected", "timed-out"};
        if (verb == "connect") {
            command = "connect";
            done = {"connected"};
            failed = {"connect-failed"};
        } else if (verb == "disconnect") {
            command = "disconnect";
            done = {"disconnected"};
            // disconnect has no failure kind, so only its completion or the deadline ends the
            // wait.
            failed = {};
        } else if (verb == "pair") {
            command = no_bond ? "pair nobond" : "pair";
            done = {"paired"};
            failed.insert("pairing-failed");
        } else if (verb == "discover") {
            command = "discover";
            done = {"discovered"};
        } else if (verb == "read" && args.size() == 1) {
            command = "read " + args[0];
            done = {"read"};
        } else if (verb == "write" && args.size() == 2) {
            command = "write " + args[0] + " " + args[1];
            done = {"write"};
        } else if (verb == "subscribe" && (args.size() == 1 || args.size() == 2)) {
            command = "subscribe " + args[0] + (args.size() == 2 ? " " + args[1] : "");
            // A subscription finishes on a write event, like write.
            done = {"write"};
        } else if (verb == "mtu" && args.size() == 1) {
            command = "mtu " + args[0];
            done = {"mtu"};
        } else if (verb == "wait" && args.size() == 1) {
            // wait sends no command; the awaited kind is taken out of the failure set, so "wait
            // disconnected" succeeds on a disconnect.
            done = {args[0]};
            failed.erase(args[0]);
        } else {
            return usage("unknown verb or wrong arguments: " + verb + " (zoz-phone --help lists the verbs)");
        }
        // Counted before the command is sent, so only events logged from here on can end the wait.
        const std::size_t from = phone.event_count();
        if (!command.empty()) phone.verb(command);
        bool ok = false;
        const Event event = phone.wait(from, done, failed, timeout_s, ok);
        // A refused write or read is an answer too, but not a success.
        if (ok && (event.kind == "write" || event.kind == "read") &&
            event.text.find("ATT error") != std::string::npos)
            ok = false;
        std::string text = event.text;
        // For discover, the printed text is the services list fetched after the event, not the
        // event's own text.
        if (ok && verb == "discover") text = phone.verb("services");
        json extra = {{"event", event.kind}, {"time_ms", event.time_ms}};
        // Only the kinds that carry a value get a value key, taken from the event text.
        if (event.kind == "read" || event.kind == "notification" || event.kind == "indication")
            extra["value"] = value_of(event.text);
        print(as_json, ok, verb, text, extra);
        if (!ok && !as_json)
            std::cerr << "zoz-phone: " << verb << " failed: " << event.text
                      << " (zoz-phone events shows what the phone saw)\n";
        return ok ? 0 : kExitFailed;
    } catch (const std::range_error&) {
        std::cerr << "zoz-phone: " << verb << ": the device did not answer within " << timeout_s
                  << " s; is BLE enabled on the chip (zoz-host ble enable)? Try a longer --timeout.\n";
        return kExitTimeout;
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // Messages that name the control socket or say it did not answer mean the simulator is
        // unreachable (status 3); any other runtime_error, including refusals from verb(), gives
        // status 1.
        const bool unreachable = what.find("control socket") != std::string::npos ||
                                 what.find("did not answer") != std::string::npos;
        std::cerr << "zoz-phone: " << verb << ": " << what << "\n";
        return unreachable ? kExitNoSim : kExitFailed;
    }
}
