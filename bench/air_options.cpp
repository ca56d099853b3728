/*
 * Turns the --air and --forward option texts into AirOptions and AirForward values. Anything not
 * accepted throws std::invalid_argument with a message that names the accepted form.
 */
#include "air_options.h"

#include <net/if.h>

#include <stdexcept>

namespace {

// Allowing only 1-5 digits means std::stoi never sees a sign or overflows; "0" and "99999" then
// fail the range check.
std::uint16_t port(const std::string& text, const std::string& what) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument(what + " must be a port number 1-65535, not \"" + text + "\"");
    const int value = std::stoi(text);
    if (value < 1 || value > 65535)
        throw std::invalid_argument(what + " must be a port number 1-65535, not \"" + text + "\"");
    return static_cast<std::uint16_t>(value);
}

}  // namespace

void air_parse_kind(const std::string& text, AirOptions& options) {
    if (text == "slirp") {
        options.kind = AirKind::Slirp;
    } else if (text == "none") {
        options.kind = AirKind::None;
    } else if (text.rfind("tap:", 0) == 0) {
        options.kind = AirKind::Tap;
        // The name is stored before it is checked, so a throw here leaves options with kind Tap
        // and the bad name.
        options.tap_name = text.substr(4);
        // IFNAMSIZ counts the terminating NUL, so at most IFNAMSIZ-1 characters are accepted;
        // "tap:zoz0" gives "zoz0".
        if (options.tap_name.empty() || options.tap_name.size() >= IFNAMSIZ ||
            options.tap_name.find_first_of("/ \t:") != std::string::npos)
            throw std::invalid_argument("tap: needs an interface name of 1-" + std::to_string(IFNAMSIZ - 1) +
                                        " characters without '/', ':' or spaces (tap:zoz0)");
    } else {
        throw std::invalid_argument("expected slirp, tap:NAME or none, not \"" + text + "\"");
    }
}

AirForward air_parse_forward(const std::string& text) {
    const std::string usage = "expected tcp:HOSTPORT:GUESTPORT, not \"" + text + "\"";
    if (text.rfind("tcp:", 0) != 0) throw std::invalid_argument(usage);
    const std::string rest = text.substr(4);
    // Splits at the first colon: "tcp:8080:80" gives 8080 and 80, and "tcp:8080:80:1" fails
    // because "80:1" is not all digits.
    const auto colon = rest.find(':');
    if (colon == std::string::npos) throw std::invalid_argument(usage);
    return {port(rest.substr(0, colon), "HOSTPORT"), port(rest.substr(colon + 1), "GUESTPORT")};
}
