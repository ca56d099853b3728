#include "zoz_host_matter.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace zoz::host {

namespace {

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

bool has(const HostMatterClient& client, std::size_t from, HostMatterFrameType type) {
    for (std::size_t i = from; i < client.events().size(); i++)
        if (client.events()[i].type == type) return true;
    return false;
}

int commission(HostChannelLink& link, HostMatterClient& client, const HostMatterOptions& options) {
    const auto init = host_matter_initialization(host_matter_test_certification_declaration(),
                                                 static_cast<std::uint8_t>(options.hardware_version),
                                                 options.hardware_version_text);
    if (!init) {
        std::fprintf(stderr, "zoz-host: the hardware version text has at most %zu characters\n",
                     kHostMatterHardwareVersionTextMax);
        return 2;
    }
    std::fprintf(stderr, "Sending Initialization (test certification declaration)...\n");
    link.send(*init);
    // The chip takes Initialization only within 5 s of its boot; one that started earlier has
    // already sent BackendReady and ignores this one.
    int code = link.run([&] { return has(client, 0, HostMatterFrameType::BackendReady); }, seconds(6));
    if (code != 0) return code;
    if (!has(client, 0, HostMatterFrameType::BackendReady))
        std::fprintf(stderr, "No BackendReady from the chip: its Matter node may have started earlier (or never, "
                             "if no Initialization came within 5 s of boot); asking for the codes anyway\n");
    const std::size_t before = client.events().size();
    std::fprintf(stderr, "Sending Commission...\n");
    link.send(host_matter_commission());
    code = link.run([&] { return has(client, before, HostMatterFrameType::PairingCodes); }, seconds(options.timeout_s));
    if (code != 0) return code;
    for (std::size_t i = before; i < client.events().size(); i++) {
        const HostMatterEvent& event = client.events()[i];
        if (event.type != HostMatterFrameType::PairingCodes) continue;
        if (options.json) {
            nlohmann::ordered_json out{{"success", event.codes_ok}, {"qr_code", event.qr_code},
                                       {"manual_code", event.manual_code}};
            std::printf("%s\n", out.dump().c_str());
        } else {
            std::printf("QR code:     %s\nManual code: %s\n", event.qr_code.c_str(), event.manual_code.c_str());
        }
        std::fflush(stdout);
        if (!event.codes_ok) {
            std::fprintf(stderr, "zoz-host: the chip could not make both codes: are its Matter setup records "
                                 "(passcode, discriminator, vendor and product ids) in the key store?\n");
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr,
                 "zoz-host: no pairing codes within %d s; is the chip's Matter node running (see its log for "
                 "\"Failed to start\")? Restart the chip and run this command within 5 s of its boot\n",
                 static_cast<int>(options.timeout_s));
    return 1;
}

int follow(HostChannelLink& link, HostMatterClient& client, const HostMatterOptions& options) {
    std::size_t shown = 0;
    std::size_t malformed = 0;
    return link.run(
        [&] {
            for (; shown < client.events().size(); shown++) {
                const HostMatterEvent& event = client.events()[shown];
                if (options.json) {
                    nlohmann::ordered_json out{{"type", static_cast<int>(event.type)},
                                               {"line", host_matter_describe(event)}};
                    std::printf("%s\n", out.dump().c_str());
                } else {
                    std::printf("%s\n", host_matter_describe(event).c_str());
                }
            }
            for (; malformed < client.malformed(); malformed++) std::printf("malformed frame\n");
            std::fflush(stdout);
            return false;
        },
        std::chrono::nanoseconds::max());
}

}  // namespace

void HostMatterClient::feed(std::span<const std::uint8_t> payload) {
    if (const auto event = host_matter_decode(payload))
        events_.push_back(*event);
    else
        malformed_++;
}

int host_matter_command(HostChannelLink& link, HostMatterClient& client, const HostMatterOptions& options) {
    if (options.action == "commission") return commission(link, client, options);
    if (options.action == "follow") return follow(link, client, options);
    if (options.action == "switch") {
        link.send(host_matter_switch(options.switch_state == "on" ? HostMatterSwitch::On : HostMatterSwitch::Off));
        // Give the link time to carry the frame before the command ends.
        return link.run([] { return false; }, seconds(0.2));
    }
    std::fprintf(stderr, "zoz-host: unknown matter action %s\n", options.action.c_str());
    return 2;
}

}  // namespace zoz::host
