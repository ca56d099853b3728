/*
 * Runs the zoz-host ble subcommands: host_ble_add_commands registers them with CLI11, and
 * host_ble_command dispatches to one handler per subcommand. Handlers build frames with the shared
 * HostBleClient, whose num and seq counters carry across requests. They hand the frames to a
 * Session, which sends them over the HostChannelLink and runs the link until the matching answer
 * arrives, the timeout passes or a malformed frame comes in. While it waits, each service frame
 * from the chip is offered to service_confirm so that phone values get confirmed. Results go to
 * stdout as text or JSON, and progress and errors go to stderr.
 */
#include "zoz_host_ble.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>

#include "zoz_host_args.h"
#include "zoz_host_exit.h"

namespace zoz::host {
namespace {

using namespace std::chrono_literals;

// Writes the message to stderr and hands back the code, so a caller can return fail(...) in one
// step.
int fail(int code, const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
    return code;
}

void progress(const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
}

// Flushes after each line so that a reader on a pipe sees follow's output as it happens, not when
// the buffer fills.
void print(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Converts fractional seconds to nanoseconds; for example, 1.5 gives 1500000000.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// The timeout is truncated for the message, so 2.9 prints as 2 s and 0.5 as 0 s.
std::string timeout_advice(double timeout_s) {
    return "no answer from the chip within " + std::to_string(static_cast<int>(timeout_s)) +
           " s; look at zoz-sim's log, or allow longer with --timeout";
}

// Couples one link and one client for a command: the ask methods send and then wait, and wait
// confirms phone values and records the first malformed frame.
class Session {
   public:
    // Holds references only, so the link, client and options must outlive the session.
    Session(HostChannelLink& link, HostBleClient& client, const HostBleOptions& options)
        : link_(link), client_(client), options_(options) {}

    // Sends a system request and waits for the answer that repeats its num.
    int ask(const std::vector<std::uint8_t>& request, HostBleAnswer& answer) {
        // The request was built as the argument before this call, so last_num is its num; building
        // another request first would make this wait for the wrong answer.
        const std::uint32_t num = client_.last_num();
        link_.send(request);
        std::optional<HostBleAnswer> got;
        // Answers with other nums are skipped; the first one with a matching num is kept and ends
        // the wait.
        const int code = wait([&](const HostBleEvent& event) {
            if (const auto* a = std::get_if<HostBleAnswer>(&event); a && a->num == num) got = *a;
            return got.has_value();
        });
        if (code != 0) return code;
        // A zero code with no answer means the run ended without a match, which is reported as a
        // timeout.
        if (!got) return fail(kExitFailed, timeout_advice(options_.timeout_s));
        answer = *got;
        return 0;
    }

    // Sends a service frame and waits for the chip's answer of `command` for that service.
    int ask_service(const std::vector<std::uint8_t>& frame, std::uint8_t service,
                    HostBleServiceCommand command) {
        link_.send(frame);
        bool got = false;
        // Matches on service, command and Response type only, not on num; got latches once set, so
        // later events in the same drain cannot clear it.
        const int code = wait([&](const HostBleEvent& event) {
            const auto* f = std::get_if<HostBleServiceFrame>(&event);
            got = got || (f && f->service == service && f->command == command &&
                          f->type == HostBleFrameType::Response);
            return got;
        });
        if (code != 0) return code;
        if (!got)
            return fail(kExitFailed,
                        timeout_advice(options_.timeout_s) + " (the chip drops values it cannot take)");
        return 0;
    }

    // Phone values that arrive meanwhile are confirmed, so the phone is not kept waiting.
    int wait(const std::function<bool(const HostBleEvent&)>& matches) {
        // On each call from run, drains every queued event and returns true to stop once a match
        // has been seen; done stays set across calls because it is captured by reference.
        bool done = false;
        const int code = link_.run(
            [&] {
                while (auto event = client_.poll_event()) {
                    // A malformed frame stops the wait at once, leaving any later events in the
                    // queue, and is reported after run returns.
                    if (const auto* malformed = std::get_if<HostBleMalformed>(&*event)) {
                        malformed_ = malformed->detail;
                        return true;
                    }
                    // Confirming before matching means that a frame which both matches and holds
                    // phone values still gets its confirmation sent.
                    confirm(*event);
                    if (matches(*event)) done = true;
                }
                return done;
            },
            seconds(options_.timeout_s));
        if (code != 0) return code;
        if (malformed_)
            return fail(kExitBadFrame, "the chip sent " + *malformed_ +
                                           "; build zoz-host and the firmware from the same revision");
        return 0;
    }

    // Only service frames are confirmed; service_confirm yields nothing when the frame has no
    // request entries, and then nothing is sent.
    void confirm(const HostBleEvent& event) {
        if (const auto* frame = std::get_if<HostBleServiceFrame>(&event))
            if (auto answer = client_.service_confirm(*frame)) link_.send(*answer);
    }

    HostChannelLink& link() { return link_; }

   private:
    HostChannelLink& link_;
    HostBleClient& client_;
    const HostBleOptions& options_;
    std::optional<std::string> malformed_;
};

std::optional<HostBleState> answer_state(const HostBleAnswer& answer) {
    return host_ble_parse_state(answer.data);
}

// Copies the characters without a terminator; for example, "abc" gives three bytes.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A status answer must parse as the 19-byte block; anything else exits with kExitBadFrame.
int get_status(Session& session, HostBleClient& client, HostBleState& state) {
    HostBleAnswer answer;
    if (const int code = session.ask(client.request(HostBleCommand::GetStatus), answer)) return code;
    auto parsed = answer_state(answer);
    if (!parsed)
        return fail(kExitBadFrame, "the chip's status answer has " + std::to_string(answer.data.size()) +
                                       " bytes, not 19; build zoz-host and the firmware together");
    state = *parsed;
    return 0;
}

// JSON leaves out the address key when there is no address; text appends it after a space.
void print_state(const HostBleOptions& options, const HostBleState& state) {
    if (options.json) {
        nlohmann::json out{{"status", host_ble_status_name(state.status)}};
        if (!state.address.empty()) out["address"] = state.address;
        print(out.dump());
    } else {
        print(host_ble_status_name(state.status) + (state.address.empty() ? "" : " " + state.address));
    }
}

// Status 0 means nothing is set up yet; any other status returns early with the current state, so
// Init and the registrations are not sent twice. After registration, only status 2 counts as
// ready.
int command_init(Session& session, HostBleClient& client, const HostBleOptions& options) {
    HostBleState state;
    if (const int code = get_status(session, client, state)) return code;
    if (state.status != 0) {
        progress("BLE is initialised already (" + host_ble_status_name(state.status) + ")");
        print_state(options, state);
        return 0;
    }
    HostBleAnswer answer;
    if (const int code = session.ask(client.request(HostBleCommand::Init), answer)) return code;
    // Initial values per service, keyed by characteristic index: service 0 gets the three strings
    // at 0 to 2, service 1 gets one byte at 0 and three zero bytes at 1, and services 2 and 3 get
    // none.
    const std::map<std::uint16_t, std::vector<std::uint8_t>> values[kHostBleServiceCount] = {
        {{0, bytes(options.serial)}, {1, bytes(options.hardware)}, {2, bytes(options.software)}},
        {{0, {100}}, {1, {0, 0, 0}}},
        {},
        {},
    };
    // Services register in order from 0 to 3, each waiting for its Init response, and the first
    // failure stops the rest.
    for (std::uint8_t service = 0; service < kHostBleServiceCount; service++) {
        progress("registering " + std::string(host_ble_services()[service].title));
        if (const int code = session.ask_service(client.service_init(service, values[service]), service,
                                                 HostBleServiceCommand::Init))
            return code;
    }
    if (const int code = get_status(session, client, state)) return code;
    if (state.status != 2)
        return fail(kExitFailed, "the chip is " + host_ble_status_name(state.status) +
                                     " after registering the services, not ready; look at zoz-sim's log");
    print_state(options, state);
    return 0;
}

// Only the answer's result is checked; its data is ignored.
int simple(Session& session, HostBleClient& client, const HostBleOptions& options, HostBleCommand command,
           const std::string& done, const std::string& refused) {
    HostBleAnswer answer;
    if (const int code = session.ask(client.request(command), answer)) return code;
    if (!answer.result) return fail(kExitFailed, refused);
    print(options.json ? nlohmann::json{{"status", "ok"}}.dump() : done);
    return 0;
}

// The Enable answer must carry exactly one byte, the new status, which is then shown without an
// address.
int command_enable(Session& session, HostBleClient& client, const HostBleOptions& options) {
    HostBleAnswer answer;
    if (const int code = session.ask(client.request(HostBleCommand::Enable), answer)) return code;
    if (!answer.result || answer.data.size() != 1)
        return fail(kExitFailed, "the chip did not start advertising; run zoz-host ble init first");
    HostBleState state{answer.data[0], {}};
    // In text mode, status 4 gets a longer line about bonding; JSON prints it like any other
    // state.
    if (!options.json && state.status == 4) {
        print("connectable (advertising to the bonded phone only; zoz-host ble forget admits another)");
        return 0;
    }
    print_state(options, state);
    return 0;
}

// Runs the link in 24-hour windows without end. The callback always returns false, so each run
// ends only by its deadline, an interrupt or an error, and a plain deadline just starts the next
// window.
int command_follow(Session& session, HostBleClient& client, const HostBleOptions& options) {
    progress("showing every BLE frame from the chip; Ctrl+C to stop");
    for (;;) {
        const int code = session.link().run(
            [&] {
                while (auto event = client.poll_event()) {
                    session.confirm(*event);
                    if (options.json) {
                        print(host_ble_event_json(*event).dump());
                    } else {
                        const std::string text = host_ble_describe(*event);
                        // Splits a multi-line description so that each line goes through print;
                        // "a\nb" prints two lines, and a trailing newline yields one empty line.
                        std::size_t start = 0;
                        while (start <= text.size()) {
                            const std::size_t end = text.find('\n', start);
                            print(text.substr(start,
                                              end == std::string::npos ? std::string::npos : end - start));
                            if (end == std::string::npos) break;
                            start = end + 1;
                        }
                    }
                }
                return false;
            },
            std::chrono::hours(24));
        // Ctrl+C is the normal way out, so an interrupt exits with success.
        if (code == kExitInterrupted) return kExitOk;
        if (code != 0) return code;
    }
}

}  // namespace

// Exactly one subcommand is required. fallthrough passes options the subcommand does not know on
// to ble, and each subcommand also binds its own --json to the same flag, so --json works before
// or after the subcommand name.
void host_ble_add_commands(CLI::App& ble, HostBleOptions& options) {
    ble.require_subcommand(1);
    ble.fallthrough();
    ble.add_flag("--json", options.json, "One JSON object per result instead of text");
    // PositiveNumber rejects zero and negative timeouts.
    ble.add_option("--timeout", options.timeout_s, "Seconds to wait for each of the chip's answers")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    options.init =
        ble.add_subcommand("init", "Start the chip's BLE side and register its four GATT services");
    options.init->add_option("--serial", options.serial, "Device information: serial number")
        ->capture_default_str();
    options.init->add_option("--hardware", options.hardware, "Device information: hardware revision")
        ->capture_default_str();
    options.init->add_option("--software", options.software, "Device information: software revision")
        ->capture_default_str();
    options.enable = ble.add_subcommand("enable", "Advertise (to the bonded phone only when one is bonded)");
    options.disable = ble.add_subcommand("disable", "Stop advertising and drop a connected phone");
    options.status = ble.add_subcommand("status", "Show the BLE status and the connected phone");
    options.rename = ble.add_subcommand("name", "Rename the device (advertised name cut to 14 characters)");
    options.rename->add_option("NAME", options.name, "1 to 48 bytes")->required();
    options.forget = ble.add_subcommand("forget", "Forget the bonded phone, so another one can pair");
    options.set = ble.add_subcommand("set", "Give a characteristic a value; a subscribed phone is told");
    options.set->add_option("SERVICE", options.service, "device-info, battery, nordic-uart or hm10 (or 0-3)")
        ->required();
    options.set->add_option("CHAR", options.characteristic, "e.g. tx, rx, cnt, level, serial (or its number)")
        ->required();
    options.set->add_option("HEX", options.hex, "The value in hex (\"68 69\" or \"6869\")")->required();
    options.follow = ble.add_subcommand(
        "follow",
        "Show every frame from the chip (connections, phone writes) until Ctrl+C; confirms phone writes");
    for (CLI::App* sub : {options.init, options.enable, options.disable, options.status, options.rename,
                          options.forget, options.set, options.follow})
        sub->add_flag("--json", options.json, "One JSON object per result instead of text");
}

// Subcommands are tested in order, with follow as the fallback; require_subcommand(1) leaves
// exactly one of them parsed.
int host_ble_command(HostChannelLink& link, HostBleClient& client, const HostBleOptions& options) {
    Session session(link, client, options);
    if (*options.init) return command_init(session, client, options);
    if (*options.enable) return command_enable(session, client, options);
    if (*options.disable)
        return simple(session, client, options, HostBleCommand::Disable, "disabled",
                      "the chip did not stop BLE; look at zoz-sim's log");
    if (*options.status) {
        HostBleState state;
        if (const int code = get_status(session, client, state)) return code;
        print_state(options, state);
        return 0;
    }
    if (*options.rename) {
        HostBleAnswer answer;
        if (const int code = session.ask(client.request_set_name(options.name), answer)) return code;
        if (!answer.result)
            return fail(kExitFailed, "the chip refused the name; run zoz-host ble init first");
        print(options.json ? nlohmann::json{{"status", "ok"}, {"name", options.name}}.dump()
                           : "device name set to " + options.name);
        return 0;
    }
    if (*options.forget)
        return simple(session, client, options, HostBleCommand::ForgetPairing, "bond forgotten",
                      "the chip had no bond to forget (or could not remove it; run zoz-host ble init first)");
    if (*options.set) {
        // A bad service or characteristic name throws std::invalid_argument, as does a value over
        // the characteristic's capacity in service_update; none of these is caught here.
        const std::uint8_t service = host_ble_parse_service(options.service);
        const std::uint16_t index = host_ble_parse_characteristic(service, options.characteristic);
        const auto frame = client.service_update(service, {{index, host_cli_parse_hex(options.hex)}});
        // Waits for the chip's Update response for that service.
        if (const int code = session.ask_service(frame, service, HostBleServiceCommand::Update)) return code;
        print(options.json ? nlohmann::json{{"status", "ok"}}.dump()
                           : std::string(host_ble_services()[service].name) + " " +
                                 host_ble_services()[service].characteristics[index].name + " set");
        return 0;
    }
    return command_follow(session, client, options);
}

// Turns an event into a JSON object keyed by "event": status notices, service frames with their
// entries, answers with the numeric command, and malformed frames.
nlohmann::json host_ble_event_json(const HostBleEvent& event) {
    if (const auto* state = std::get_if<HostBleState>(&event)) {
        // Only status 5 counts as connected; every other status is reported as disconnected.
        nlohmann::json out{{"event", state->status == 5 ? "connected" : "disconnected"},
                           {"status", host_ble_status_name(state->status)}};
        if (!state->address.empty()) out["address"] = state->address;
        return out;
    }
    if (const auto* frame = std::get_if<HostBleServiceFrame>(&event)) {
        // at throws std::out_of_range for a service past the end of the table.
        const auto& info = host_ble_services().at(frame->service);
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& entry : frame->entries) {
            // An index past the table is shown as its number; request entries are the phone's
            // writes and carry their value in hex, while response entries carry only their name.
            nlohmann::json e{{"characteristic", entry.index < info.characteristics.size()
                                                    ? info.characteristics[entry.index].name
                                                    : std::to_string(entry.index)},
                             {"kind", entry.type == HostBleFrameType::Request ? "written" : "delivered"}};
            if (entry.type == HostBleFrameType::Request)
                e["hex"] = host_cli_format_hex(entry.value, entry.value.size());
            entries.push_back(e);
        }
        // An Init frame reads as registered, and any other command as values.
        return {{"event", frame->command == HostBleServiceCommand::Init ? "registered" : "values"},
                {"service", info.name},
                {"entries", entries}};
    }
    if (const auto* answer = std::get_if<HostBleAnswer>(&event))
        return {
            {"event", "answer"}, {"command", static_cast<int>(answer->command)}, {"result", answer->result}};
    // The other three alternatives were handled above, so std::get can only find a malformed frame
    // here.
    return {{"event", "malformed"}, {"detail", std::get<HostBleMalformed>(event).detail}};
}

}  // namespace zoz::host
