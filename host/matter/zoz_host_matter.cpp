/*
 * Implements the `matter` command family of the host tool. host_matter_add_commands registers the
 * subcommands and their shared options. host_matter_prepare then checks those options, builds the
 * Initialization frame and confirms a reset before any frame is sent. HostMatterClient::feed
 * decodes each chip payload into an append-only event list or a malformed count.
 * host_matter_command then picks one Session action; each action sends a frame and runs the link
 * until a predicate over events newer than the send matches or the time limit passes. Printer
 * echoes every new event as it arrives.
 */
#include "zoz_host_matter.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "zoz_host_exit.h"

namespace zoz::host {

namespace {

// The chip gives up on Initialization 5 s after opening its channel; a little more covers the link.
constexpr double kInitWaitS = 7;
// How long a switch command waits to see the chip report the new state.
constexpr double kSwitchEchoS = 2;

// Converts fractional seconds to the link's nanosecond limit; for example, 0.2 becomes 200,000,000
// ns.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// Returns the code it is given, so callers can report and exit in one `return fail(...)`.
int fail(int code, const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
    return code;
}

void progress(const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
}

// Prints what the chip reported, one line (or one JSON object) per frame.
class Printer {
   public:
    Printer(const HostMatterClient& client, bool json) : client_(client), json_(json) {}

    void flush() {
        // shown_ persists between calls, and feed only appends to the event list, so each event
        // prints exactly once however often flush runs.
        for (; shown_ < client_.events().size(); shown_++) {
            const HostMatterEvent& event = client_.events()[shown_];
            // The pairing codes get their own lines from commission; elsewhere they show as any frame.
            if (event.type == HostMatterFrameType::PairingCodes && codes_elsewhere_) continue;
            print(event);
        }
        for (; malformed_ < client_.malformed(); malformed_++)
            std::printf(json_ ? "{\"event\":\"malformed\"}\n" : "malformed frame\n");
        // Output is flushed on every call, so a script reading the pipe sees each event as it
        // arrives.
        std::fflush(stdout);
    }

    void print(const HostMatterEvent& event) const {
        std::printf("%s\n",
                    json_ ? host_matter_json(event).dump().c_str() : host_matter_describe(event).c_str());
    }

    void codes_elsewhere() { codes_elsewhere_ = true; }

   private:
    const HostMatterClient& client_;
    bool json_;
    std::size_t shown_ = 0;
    std::size_t malformed_ = 0;
    bool codes_elsewhere_ = false;
};

class Session {
   public:
    Session(HostChannelLink& link, HostMatterClient& client, const HostMatterOptions& options)
        : link_(link), client_(client), options_(options), printer_(client, options.json) {}

    // Runs the link until an event from `from` on satisfies `wanted`, or `limit`; the matching event's index.
    int wait(std::size_t from, const std::function<bool(const HostMatterEvent&)>& wanted, double limit_s,
             std::optional<std::size_t>& found) {
        // found is cleared first; a kExitOk return with found still empty is what every caller
        // treats as no answer in time.
        found.reset();
        const int code = link_.run(
            [&] {
                // Printing happens on every check, so events appear live while the wait is still
                // running.
                printer_.flush();
                for (std::size_t i = from; i < client_.events().size(); i++)
                    if (wanted(client_.events()[i])) return found.emplace(i), true;
                return false;
            },
            seconds(limit_s));
        // This catches events that arrived on the last check and did not satisfy the predicate.
        printer_.flush();
        return code;
    }

    int init(const HostMatterFrame& frame) {
        // Only events after this index count, so a BackendReady from an earlier boot in a shared
        // client cannot satisfy the wait.
        const std::size_t from = client_.events().size();
        progress("sending Initialization; waiting for the Matter node to start");
        link_.send(frame);
        std::optional<std::size_t> ready;
        const int code = wait(from, is(HostMatterFrameType::BackendReady), kInitWaitS, ready);
        if (code != kExitOk) return code;
        if (!ready)
            return fail(kExitFailed,
                        "no BackendReady within " + std::to_string(static_cast<int>(kInitWaitS)) +
                            " s: the chip takes Initialization only within 5 s of its boot, and once per "
                            "boot. If its node was started already, go on with the other matter commands; "
                            "otherwise restart the chip (zoz-host down, then up) and run init at once, and "
                            "look for \"Failed to start\" in zoz-sim's log");
        progress("the Matter node is up");
        return kExitOk;
    }

    int commission() {
        // This must be set before waiting: otherwise flush would print the PairingCodes frame as a
        // plain event line before it is printed in its own format here.
        printer_.codes_elsewhere();
        const std::size_t from = client_.events().size();
        progress("sending Commission; waiting for the pairing codes");
        link_.send(host_matter_commission());
        std::optional<std::size_t> found;
        const int code = wait(from, is(HostMatterFrameType::PairingCodes), options_.timeout_s, found);
        if (code != kExitOk) return code;
        if (!found)
            return fail(kExitFailed, "no pairing codes within " + seconds_text() +
                                         ": is the chip's Matter node running? Start it with `zoz-host "
                                         "matter init` within 5 s of the chip's boot");
        const HostMatterEvent& event = client_.events()[*found];
        if (options_.json)
            printer_.print(event);
        else
            std::printf("QR code:     %s\nManual code: %s\n", event.qr_code.c_str(),
                        event.manual_code.c_str());
        std::fflush(stdout);
        // The codes are printed even when the chip reports failure, and only then does the command
        // fail.
        if (!event.codes_ok)
            return fail(kExitFailed,
                        "the chip could not make both codes: are its Matter setup records (passcode, "
                        "discriminator, vendor and product ids) in the key store? See zoz-host provision "
                        "--matter");
        return kExitOk;
    }

    int switch_to(HostMatterSwitch state) {
        const std::size_t from = client_.events().size();
        link_.send(host_matter_switch(state));
        std::optional<std::size_t> found;
        const int code = wait(
            from,
            [&](const HostMatterEvent& e) {
                return e.type == HostMatterFrameType::SwitchState && e.switch_state == state;
            },
            kSwitchEchoS, found);
        if (code != kExitOk) return code;
        // A missing echo is not an error, since the chip may already be in that state.
        if (!found)
            progress("sent; the chip reported no change (the switch may have been in that state already)");
        return kExitOk;
    }

    int startup(HostMatterStartupMode mode) {
        link_.send(host_matter_startup_mode(mode));
        // The chip answers nothing; give the frame time to leave before the command ends.
        const int code = link_.run([] { return false; }, seconds(0.2));
        if (code != kExitOk) return code;
        if (options_.json)
            std::printf("%s\n", nlohmann::ordered_json{{"startup", options_.startup_mode}}.dump().c_str());
        else
            std::printf("start-up mode %s\n", options_.startup_mode.c_str());
        return kExitOk;
    }

    // `known`: the fabric count the node reported when this command started it, if it did.
    int reset(std::optional<std::uint8_t> known) {
        const std::size_t from = client_.events().size();
        progress("sending Reset; every fabric is removed, counting down to 0");
        link_.send(host_matter_reset());
        std::optional<std::size_t> found;
        const int code = wait(
            from,
            [](const HostMatterEvent& e) {
                return e.type == HostMatterFrameType::FabricCountUpdate && e.fabric_count == 0;
            },
            options_.timeout_s, found);
        if (code != kExitOk) return code;
        // Success means at least one FabricCountUpdate of 0 arrived after the Reset was sent.
        if (found) return progress("factory reset: no fabrics left"), kExitOk;
        // known is empty on a shared link, and an empty optional never equals 0, so this shortcut
        // applies only after this command's own init reported a count of 0.
        if (known == 0) return progress("factory reset: the node had no fabrics to remove"), kExitOk;
        bool counted = false;
        // Distinguishes a countdown that stalled above 0 from a node that reported no count at
        // all.
        for (std::size_t i = from; i < client_.events().size(); i++)
            counted |= client_.events()[i].type == HostMatterFrameType::FabricCountUpdate;
        if (counted)
            return fail(kExitFailed, "the fabric count did not reach 0 within " + seconds_text() +
                                         "; look at zoz-sim's log, and run reset again");
        return fail(kExitFailed, "no fabric count within " + seconds_text() +
                                     ": either the node had no fabrics, or its Matter node is not running "
                                     "(start it with `zoz-host matter init` within 5 s of the chip's boot)");
    }

    int follow() {
        progress("showing what the Matter node reports; Ctrl+C to stop");
        // In slices: a deadline of "never" would overflow the clock.
        for (;;) {
            const int code = link_.run(
                [&] {
                    printer_.flush();
                    return false;
                },
                std::chrono::hours(1));
            // Ctrl+C is how follow normally ends, so an interrupted run is reported as success;
            // any other code is passed on.
            if (code != kExitOk) return code == kExitInterrupted ? kExitOk : code;
        }
    }

    std::optional<std::uint8_t> fabric_count() const {
        std::optional<std::uint8_t> count;
        for (const HostMatterEvent& e : client_.events())
            if (e.type == HostMatterFrameType::FabricCountUpdate) count = e.fabric_count;
        return count;
    }

   private:
    static std::function<bool(const HostMatterEvent&)> is(HostMatterFrameType type) {
        return [type](const HostMatterEvent& e) { return e.type == type; };
    }

    std::string seconds_text() const {
        char text[32];
        // %g drops trailing zeros, giving "10 s" for 10 and "2.5 s" for 2.5.
        std::snprintf(text, sizeof text, "%g s", options_.timeout_s);
        return text;
    }

    HostChannelLink& link_;
    HostMatterClient& client_;
    const HostMatterOptions& options_;
    Printer printer_;
};

// Its keys are exactly the values the MODE option's IsMember check admits, so the at() call in
// host_matter_command finds every parsed mode.
const std::map<std::string, HostMatterStartupMode> kStartupModes{
    {"off", HostMatterStartupMode::Off},
    {"on", HostMatterStartupMode::On},
    {"toggle", HostMatterStartupMode::Toggle},
    {"restore", HostMatterStartupMode::Restore},
};

}  // namespace

void host_matter_add_commands(CLI::App& matter, HostMatterOptions& options) {
    // Exactly one of the subcommands below must be given.
    matter.require_subcommand(1);
    matter.fallthrough();
    const auto add_init_options = [&](CLI::App* sub) {
        sub->add_option("--cd", options.cd_file,
                        "The certification declaration to give the node (DER, at most 512 bytes; default: a "
                        "test declaration)")
            ->check(CLI::ExistingFile);
        sub->add_option("--hw-version", options.hw_version,
                        "The hardware version: a number 0-255 and a text of at most 19 characters")
            ->expected(2);
    };
    options.init = matter.add_subcommand(
        "init",
        "Start the Matter node: send Initialization (certification declaration and hardware version) and "
        "wait for BackendReady. The chip takes it only within 5 s of its boot, once per boot");
    add_init_options(options.init);
    options.commission = matter.add_subcommand(
        "commission",
        "Open the commissioning window and print the QR and manual pairing codes. With a link of its own "
        "(no zoz-host up) it starts the node first, as init does");
    add_init_options(options.commission);
    options.switch_ =
        matter.add_subcommand("switch", "Set the On/Off switch; the chip reports it back as it changes");
    options.switch_->add_option("STATE", options.switch_state, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    options.startup = matter.add_subcommand("startup", "Set the switch's state at the chip's next start");
    options.startup->add_option("MODE", options.startup_mode, "off, on, toggle or restore (the state before)")
        ->required()
        ->check(CLI::IsMember({"off", "on", "toggle", "restore"}));
    options.reset = matter.add_subcommand(
        "reset",
        "Factory reset of the Matter node: remove every fabric (the counts are printed down to 0) and "
        "erase its stored state");
    options.reset->add_flag("--yes", options.yes, "Do not ask for confirmation");
    options.follow = matter.add_subcommand(
        "follow", "Print everything the Matter node reports, one line each, until Ctrl+C");
    // Every subcommand writes into the same json and timeout_s fields, so whichever one was given
    // sets them.
    for (CLI::App* sub : {options.init, options.commission, options.switch_, options.startup, options.reset,
                          options.follow}) {
        sub->add_flag("--json", options.json, "One JSON object per line instead of text");
        sub->add_option("--timeout", options.timeout_s, "Seconds to wait for the chip's answer")
            ->check(CLI::PositiveNumber)
            ->capture_default_str();
    }
}

int host_matter_prepare(const HostMatterOptions& options, bool terminal, const HostMatterAsk& ask,
                        HostMatterPrepared& prepared) {
    // The test declaration is used unless --cd names a file.
    std::vector<std::uint8_t> cd = host_matter_test_certification_declaration();
    if (!options.cd_file.empty()) {
        std::ifstream file(options.cd_file, std::ios::binary);
        if (!file) return fail(kExitUsage, "cannot read the certification declaration " + options.cd_file);
        // The whole file is read as raw bytes, with no DER check, and then only its size is
        // limited.
        cd.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (cd.empty()) return fail(kExitUsage, options.cd_file + " is empty: the node needs a declaration");
        if (cd.size() > kHostMatterCdMaxLength)
            return fail(kExitUsage, options.cd_file + " has " + std::to_string(cd.size()) +
                                        " bytes; the chip takes a certification declaration of at most " +
                                        std::to_string(kHostMatterCdMaxLength) + " bytes");
    }
    int number = 1;
    std::string text = "1";
    if (options.hw_version.size() == 2) {
        try {
            std::size_t used = 0;
            number = std::stoi(options.hw_version[0], &used);
            // Trailing characters reject the number: "12a" uses 2 of its 3 characters and becomes
            // -1. stoi throws on non-numeric or out-of-int-range input, which the catch below also
            // maps to -1.
            if (used != options.hw_version[0].size()) number = -1;
        } catch (const std::exception&) {
            number = -1;
        }
        // Negative results, whether from the -1 markers or from input such as "-3", are refused
        // along with anything over 255.
        if (number < 0 || number > 255)
            return fail(kExitUsage, "--hw-version: the number must be 0-255, not " + options.hw_version[0]);
        text = options.hw_version[1];
        if (text.empty() || text.size() > kHostMatterHardwareVersionTextMax)
            return fail(kExitUsage, "--hw-version: the text must have 1-" +
                                        std::to_string(kHostMatterHardwareVersionTextMax) + " characters");
    }
    const auto frame = host_matter_initialization(cd, static_cast<std::uint8_t>(number), text);
    // The checks above already enforce both limits, so this guard only matters if they drift apart
    // from host_matter_initialization's own checks.
    if (!frame) return fail(kExitUsage, "the Initialization frame cannot hold this declaration or text");
    prepared.initialization = *frame;

    // The reset subcommand pointer is null until add_commands has run, so it is checked before
    // being dereferenced.
    if (options.reset && *options.reset && !options.yes) {
        // Without a terminal there is no one to answer, so --yes is required.
        if (!terminal)
            return fail(kExitUsage,
                        "reset removes every fabric and the node's stored state; confirm with --yes when not "
                        "on a terminal");
        const std::string answer =
            ask("Remove every Matter fabric and erase the node's stored state? Type yes to go on: ");
        // Only "yes" or "y" confirms; anything else fails before any frame is sent.
        if (answer != "yes" && answer != "y") return fail(kExitFailed, "reset not confirmed; nothing sent");
    }
    return kExitOk;
}

void HostMatterClient::feed(std::span<const std::uint8_t> payload) {
    // Frames that do not decode are counted rather than kept, and Printer reports them as
    // "malformed" lines.
    if (const auto event = host_matter_decode(payload))
        events_.push_back(*event);
    else
        malformed_++;
}

int host_matter_command(HostChannelLink& link, HostMatterClient& client, const HostMatterOptions& options,
                        const HostMatterPrepared& prepared, bool shared) {
    Session session(link, client, options);
    // init does nothing but start the node, on either kind of link.
    if (*options.init) return session.init(prepared.initialization);
    // A link of this command's own has just powered the chip on: its node waits for Initialization.
    std::optional<std::uint8_t> fabrics;
    if (!shared) {
        // Any nonzero code from this automatic init ends the command before the requested action
        // runs.
        if (const int code = session.init(prepared.initialization)) return code;
        // The count is read just after init, so it reflects only what the node reported while
        // starting, and reset uses it as `known`.
        fabrics = session.fabric_count();
    }
    if (*options.commission) return session.commission();
    if (*options.switch_)
        return session.switch_to(options.switch_state == "on" ? HostMatterSwitch::On : HostMatterSwitch::Off);
    if (*options.startup) return session.startup(kStartupModes.at(options.startup_mode));
    if (*options.reset) return session.reset(fabrics);
    // This is reached when follow was the subcommand given, since require_subcommand(1) allows
    // only one.
    return session.follow();
}

}  // namespace zoz::host
