/*
 * Keeps the simulated phones near the board and drives them from the console's "phone" command.
 * board_phones_start fills the list from the scenario, then restore merges the state file: it adds
 * the phones it names and sets or clears each one's bond. save writes the list back after a
 * console add, a forget and every Paired event. run dispatches on the first argument: "list",
 * "add" or a phone name, whose verb phone_command parses and hands to the BlePhone. All of this
 * shares one function-local Phones.
 */
#include "board_phones.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using json = nlohmann::json;

constexpr const char* kUsage =
    "phone list | phone add NAME [privacy] [random] [nobond] [nodle] [no2m] [withhold] | phone NAME "
    "scan|connect|"
    "disconnect|pair [nobond]|forget|discover|services|status|confirm | phone NAME read H | phone NAME write "
    "H HEX | "
    "phone NAME write-cmd H HEX | phone NAME subscribe H [notify|indicate|off] | phone NAME mtu N | phone "
    "NAME dle N "
    "| phone NAME phy 1|2 | phone NAME withhold on|off | phone NAME events [FROM]";

// phones and added are parallel: add pushes to both, so index i of each describes the same phone.
struct Phones {
    std::vector<std::unique_ptr<BlePhone>> phones;
    std::vector<bool> added;  // added on the console, not by the scenario
    // Empty means nothing is saved or restored.
    std::string state_file;
    // When set, on_event prints every phone event to stdout.
    bool echo = true;
};

Phones& phones() {
    static Phones p;
    return p;
}

// Two uppercase digits per byte, e.g. {0x0A, 0xFF} gives "0AFF"; b holds two digits and the
// terminator.
std::string hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char b[4];
    for (std::size_t i = 0; i < size; i++) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        text += b;
    }
    return text;
}

template <std::size_t N>
bool unhex_into(const std::string& text, std::array<std::uint8_t, N>& out) {
    // The text must be exactly two digits per byte, e.g. 12 for a 6-byte identity; a failure
    // partway leaves the earlier bytes of out written.
    if (text.size() != 2 * N) return false;
    for (std::size_t i = 0; i < N; i++) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return false;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

bool parse_hex_bytes(const std::string& text, NwpBleBytes& out) {
    // The whole text is checked first, so std::stoi below only sees valid hex pairs; an empty text
    // passes and gives an empty value.
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return true;
}

bool parse_number(const std::string& text, std::uint32_t max, std::uint32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hex and leading-0 octal, so "0x10" gives 16 and "010" gives 8.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // The '-' check is needed because strtoul accepts a minus sign and wraps the value instead of
    // failing.
    if (*end != '\0' || value > max || text[0] == '-') return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// What survives a power cycle: every phone with its settings and its bond.
void save() {
    Phones& p = phones();
    if (p.state_file.empty()) return;
    json list = json::array();
    for (std::size_t i = 0; i < p.phones.size(); i++) {
        const BlePhone& phone = *p.phones[i];
        const BlePhoneConfig& c = phone.config();
        json entry = {{"name", c.name},
                      {"added", static_cast<bool>(p.added[i])},
                      {"identity", hex(c.identity.data(), 6)},
                      {"random_address", c.identity_type == kNwpBleAddressRandom},
                      {"privacy", c.privacy},
                      {"bonding", c.bonding},
                      {"data_length_extension", c.data_length_extension},
                      {"phy_2m", c.phy_2m},
                      {"confirm_indications", c.confirm_indications}};
        // The bond is written only when the phone has one; restore clears the bond of an entry
        // without it.
        if (const auto& bond = phone.bond()) {
            entry["bond"] = {{"ltk", hex(bond->ltk.data(), 16)},
                             {"ediv", bond->ediv},
                             {"rand", hex(bond->rand.data(), 8)},
                             {"secure_connections", bond->secure_connections},
                             {"device_irk", hex(bond->device_irk.data(), 16)},
                             {"device_identity", hex(bond->device_identity.data(), 6)},
                             {"device_identity_type", bond->device_identity_type}};
        }
        list.push_back(entry);
    }
    // Writes to a ".new" file and renames it over the state file only if the stream is still good
    // after closing, so a failed write leaves the old file as it was.
    const std::string temporary = p.state_file + ".new";
    std::ofstream out(temporary, std::ios::trunc);
    out << json{{"phones", list}}.dump(2) << "\n";
    out.close();
    if (out) std::rename(temporary.c_str(), p.state_file.c_str());
}

void on_event(const BlePhone& phone, const BlePhoneEvent& event) {
    if (phones().echo) {
        std::printf("phone %s: %s\n", phone.name().c_str(), event.text.c_str());
        std::fflush(stdout);
    }
    // Saving on Paired lets a bond made during the run survive a power cycle.
    if (event.kind == BlePhoneEventKind::Paired) save();
}

BlePhone* find(const std::string& name) {
    for (auto& phone : phones().phones)
        if (phone->name() == name) return phone.get();
    return nullptr;
}

BlePhone& add(BlePhoneConfig config, bool added) {
    // Each phone is owned by a unique_ptr, so the returned reference stays valid when the vector
    // grows.
    auto phone = std::make_unique<BlePhone>(std::move(config));
    phone->set_listener(on_event);
    phones().phones.push_back(std::move(phone));
    phones().added.push_back(added);
    return *phones().phones.back();
}

std::string restore(const std::string& path) {
    std::ifstream in(path);
    // A missing file is not an error: nothing has been saved yet.
    if (!in) return "";  // nothing kept yet
    json document;
    try {
        in >> document;
        for (const auto& entry : document.at("phones")) {
            BlePhoneConfig c;
            c.name = entry.at("name").get<std::string>();
            if (!unhex_into(entry.at("identity").get<std::string>(), c.identity))
                return path + ": a phone's identity is not 12 hex digits";
            c.identity_type =
                entry.at("random_address").get<bool>() ? kNwpBleAddressRandom : kNwpBleAddressPublic;
            c.privacy = entry.at("privacy").get<bool>();
            c.bonding = entry.at("bonding").get<bool>();
            c.data_length_extension = entry.at("data_length_extension").get<bool>();
            c.phy_2m = entry.at("phy_2m").get<bool>();
            c.confirm_indications = entry.at("confirm_indications").get<bool>();
            // A phone already present under that name, e.g. from the scenario, keeps its own
            // settings; only its bond is taken from the file.
            BlePhone* phone = find(c.name);
            // Entries without "added" count as added on the console.
            if (!phone) phone = &add(c, entry.value("added", true));
            if (entry.contains("bond")) {
                const json& b = entry["bond"];
                NwpBleBond bond;
                bond.ediv = b.at("ediv").get<std::uint16_t>();
                bond.secure_connections = b.at("secure_connections").get<bool>();
                bond.device_identity_type = b.at("device_identity_type").get<std::uint8_t>();
                if (!unhex_into(b.at("ltk").get<std::string>(), bond.ltk) ||
                    !unhex_into(b.at("rand").get<std::string>(), bond.rand) ||
                    !unhex_into(b.at("device_irk").get<std::string>(), bond.device_irk) ||
                    !unhex_into(b.at("device_identity").get<std::string>(), bond.device_identity))
                    return path + ": a phone's bond has a key of the wrong length";
                phone->set_bond(bond);
            } else {
                phone->set_bond(std::nullopt);
            }
        }
    } catch (const json::exception& e) {
        // Covers a malformed document, a missing key and a value of the wrong type.
        return path + ": the phones' state cannot be read (" + e.what() + ")";
    }
    return "";
}

std::string list() {
    if (phones().phones.empty()) return "no phones; add one with: phone add NAME";
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line, "%-16s  %-17s  %-8s  %-12s  %-6s  %s\n", "NAME", "IDENTITY", "ADDRESS",
                  "STATE", "BOND", "MTU");
    out += line;
    for (const auto& phone : phones().phones) {
        // Encrypted is checked only for connected phones, and connecting only for the others.
        const char* state = phone->connected() ? (phone->encrypted() ? "encrypted" : "connected")
                                               : (phone->connecting() ? "connecting" : "idle");
        std::snprintf(line, sizeof line, "%-16s  %-17s  %-8s  %-12s  %-6s  %u\n", phone->name().c_str(),
                      nwp_ble_format_address(phone->config().identity).c_str(),
                      phone->config().privacy ? "private" : "identity", state, phone->bond() ? "yes" : "no",
                      phone->mtu());
        out += line;
    }
    return out;
}

std::string scan(BlePhone& phone) {
    const auto result = phone.scan();
    if (!result) return phone.name() + ": nothing heard (the device does not advertise)";
    std::string out = phone.name() + ": heard " + nwp_ble_format_address(result->advertisement.address) +
                      (result->advertisement.address_type ? " (random)" : " (public)") + "\n";
    if (result->resolved_identity)
        out += "resolved to " + nwp_ble_format_address(*result->resolved_identity) + " with the bond\n";
    out += "filter policy " + std::to_string(result->advertisement.filter_policy) + "\n";
    for (const auto& line : ble_advertising_describe(result->report)) out += line + "\n";
    return out;
}

std::string services(const BlePhone& phone) {
    if (phone.services().empty())
        return phone.name() + ": nothing discovered yet (phone " + phone.name() + " discover)";
    std::string out;
    char line[160];
    for (const auto& service : phone.services()) {
        std::snprintf(line, sizeof line, "service %s  handles %u-%u\n", service.uuid.c_str(),
                      service.start_handle, service.end_handle);
        out += line;
        for (const auto& ch : service.characteristics) {
            std::snprintf(line, sizeof line, "  characteristic %s  value %u  properties 0x%02X%s\n",
                          ch.uuid.c_str(), ch.value_handle, ch.properties,
                          ch.cccd_handle ? ("  cccd " + std::to_string(ch.cccd_handle)).c_str() : "");
            out += line;
        }
    }
    return out;
}

// Each row is index, time in whole milliseconds, kind name and text; a FROM past the last event
// gives an empty answer.
std::string events(const BlePhone& phone, std::uint32_t from) {
    std::string out;
    char line[64];
    for (std::size_t i = from; i < phone.events().size(); i++) {
        const BlePhoneEvent& event = phone.events()[i];
        std::snprintf(line, sizeof line, "%zu %llu %s ", i,
                      static_cast<unsigned long long>(event.time / sim_ms(1)),
                      board_phones_kind_name(event.kind));
        out += line + event.text + "\n";
    }
    return out;
}

std::string status(const BlePhone& phone) {
    std::string out = phone.name() + ": " +
                      (phone.connected()    ? "connected"
                       : phone.connecting() ? "connecting"
                                            : "idle");
    if (phone.encrypted()) out += ", encrypted";
    if (phone.pairing()) out += ", pairing";
    if (phone.request_pending()) out += ", waiting for an answer";
    out += std::string(", bond ") + (phone.bond() ? "yes" : "no") + ", MTU " + std::to_string(phone.mtu()) +
           ", events " + std::to_string(phone.events().size());
    return out;
}

std::string add_command(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return "error: usage: phone add NAME [privacy] [random] [nobond] [nodle] [no2m] [withhold]";
    ScenarioPhone settings;
    settings.name = args[1];
    // "list" and "add" are refused because run reads them as commands before looking up a name.
    if (settings.name.size() > 32 || settings.name == "list" || settings.name == "add")
        return "error: a phone's name is 1-32 characters and not list or add";
    // Duplicate names are refused, since find returns only the first match.
    if (find(settings.name)) return "phone " + settings.name + " exists";
    for (std::size_t i = 2; i < args.size(); i++) {
        const std::string& option = args[i];
        if (option == "privacy")
            settings.privacy = true;
        else if (option == "random")
            settings.random_address = true;
        else if (option == "nobond")
            settings.bonding = false;
        else if (option == "nodle")
            settings.data_length_extension = false;
        else if (option == "no2m")
            settings.phy_2m = false;
        else if (option == "withhold")
            settings.confirm_indications = false;
        else
            return "error: unknown option \"" + option +
                   "\" (privacy, random, nobond, nodle, no2m, withhold)";
    }
    // A console phone is marked added and saved at once.
    BlePhone& phone = add(board_phones_config(settings), true);
    save();
    return "added phone " + phone.name() + " (" + nwp_ble_format_address(phone.config().identity) + ")";
}

// On failure the phone's own error text is shown instead of what.
std::string done(BlePhone& phone, bool ok, const std::string& what) {
    if (!ok) return "error: " + phone.name() + ": " + phone.error();
    return phone.name() + ": " + what;
}

std::string phone_command(BlePhone& phone, const std::vector<std::string>& args) {
    // A bare phone name runs status.
    const std::string verb = args.size() > 1 ? args[1] : "status";
    const auto handle_arg = [&](std::uint32_t& handle) {
        // The 0xFFFF limit makes the later casts to std::uint16_t lossless.
        return args.size() > 2 && parse_number(args[2], 0xFFFF, handle);
    };
    std::uint32_t handle = 0;
    if (verb == "scan") return scan(phone);
    if (verb == "connect") return done(phone, phone.connect(), "connecting");
    if (verb == "disconnect") return done(phone, phone.disconnect(), "disconnecting");
    if (verb == "pair")
        return done(phone, phone.pair(args.size() > 2 ? args[2] != "nobond" : phone.config().bonding),
                    "pairing");
    if (verb == "forget") {
        // The forgotten bond is saved at once, so a restart does not bring it back.
        phone.forget();
        save();
        return phone.name() + ": bond forgotten";
    }
    if (verb == "discover") return done(phone, phone.discover(), "discovering");
    if (verb == "services") return services(phone);
    if (verb == "status") return status(phone);
    if (verb == "confirm") return done(phone, phone.confirm_indication(), "confirming");
    if (verb == "events") {
        std::uint32_t from = 0;
        if (args.size() > 2 && !parse_number(args[2], UINT32_MAX, from))
            return "error: events FROM is a number";
        return events(phone, from);
    }
    if (verb == "read") {
        if (!handle_arg(handle)) return "error: usage: phone NAME read HANDLE";
        return done(phone, phone.read(static_cast<std::uint16_t>(handle)), "reading " + args[2]);
    }
    if (verb == "write" || verb == "write-cmd") {
        NwpBleBytes value;
        if (!handle_arg(handle) || args.size() != 4 || !parse_hex_bytes(args[3], value))
            return "error: usage: phone NAME " + verb + " HANDLE HEX (e.g. write 12 48656c6c6f)";
        const bool ok = verb == "write" ? phone.write(static_cast<std::uint16_t>(handle), value)
                                        : phone.write_command(static_cast<std::uint16_t>(handle), value);
        return done(phone, ok, "writing " + std::to_string(value.size()) + " bytes to " + args[2]);
    }
    if (verb == "subscribe") {
        if (!handle_arg(handle)) return "error: usage: phone NAME subscribe HANDLE [notify|indicate|off]";
        // Client configuration values: 0x0001 enables notifications, 0x0002 indications, 0 turns
        // both off.
        std::uint16_t value = 0x0001;
        const std::string mode = args.size() > 3 ? args[3] : "";
        if (mode == "indicate") {
            value = 0x0002;
        } else if (mode == "off") {
            value = 0;
        } else if (mode.empty()) {
            // What the characteristic offers: indications only when it has no notifications.
            if (const BlePhoneCharacteristic* ch = phone.characteristic(static_cast<std::uint16_t>(handle)))
                if (!(ch->properties & 0x10) && (ch->properties & 0x20)) value = 0x0002;
        } else if (mode != "notify") {
            return "error: subscribe takes notify, indicate or off";
        }
        return done(phone, phone.subscribe(static_cast<std::uint16_t>(handle), value),
                    "writing its client configuration " + std::to_string(value));
    }
    std::uint32_t number = 0;
    if (verb == "mtu") {
        // Only the upper bound is checked here; values below 23 reach exchange_mtu as given.
        if (args.size() != 3 || !parse_number(args[2], 517, number))
            return "error: usage: phone NAME mtu 23..517";
        return done(phone, phone.exchange_mtu(static_cast<std::uint16_t>(number)), "exchanging the MTU");
    }
    if (verb == "dle") {
        if (args.size() != 3 || !parse_number(args[2], 251, number))
            return "error: usage: phone NAME dle 27..251";
        return done(phone, phone.set_data_length(static_cast<std::uint16_t>(number)),
                    "setting the data length");
    }
    if (verb == "phy") {
        if (args.size() != 3 || !parse_number(args[2], 2, number)) return "error: usage: phone NAME phy 1|2";
        return done(phone, phone.set_phy(static_cast<std::uint8_t>(number)), "setting the PHY");
    }
    if (verb == "withhold" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        // "on" withholds, so the phone is told not to confirm indications.
        phone.set_confirm_indications(args[2] == "off");
        return phone.name() + (args[2] == "on" ? ": withholding" : ": confirming") + " indications";
    }
    // Unknown verbs and a withhold with a wrong argument both end here.
    return std::string("error: usage: ") + kUsage;
}

std::string run(const std::vector<std::string>& args) {
    if (args.empty()) return std::string("usage: ") + kUsage;
    // "list" with more arguments falls through to the name lookup, which fails because no phone
    // can be named "list".
    if (args[0] == "list" && args.size() == 1) return list();
    if (args[0] == "add") return add_command(args);
    BlePhone* phone = find(args[0]);
    // Any first argument that is neither a command nor a known name ends here.
    if (!phone) return "error: no phone \"" + args[0] + "\"; phone list shows them, phone add NAME makes one";
    return phone_command(*phone, args);
}

}  // namespace

BlePhoneConfig board_phones_config(const ScenarioPhone& settings) {
    BlePhoneConfig config;
    config.name = settings.name;
    // The scenario's address bytes are stored reversed: its byte 5 becomes identity[0]; without an
    // address the identity keeps BlePhoneConfig's default.
    if (settings.address)
        for (int i = 0; i < 6; i++)
            config.identity[static_cast<std::size_t>(i)] =
                (*settings.address)[5 - static_cast<std::size_t>(i)];
    config.identity_type = settings.random_address ? kNwpBleAddressRandom : kNwpBleAddressPublic;
    config.privacy = settings.privacy;
    config.bonding = settings.bonding;
    config.data_length_extension = settings.data_length_extension;
    config.phy_2m = settings.phy_2m;
    config.confirm_indications = settings.confirm_indications;
    return config;
}

// These names are the kind column of the events rows.
const char* board_phones_kind_name(BlePhoneEventKind kind) {
    switch (kind) {
        case BlePhoneEventKind::Connected:
            return "connected";
        case BlePhoneEventKind::ConnectFailed:
            return "connect-failed";
        case BlePhoneEventKind::Disconnected:
            return "disconnected";
        case BlePhoneEventKind::Mtu:
            return "mtu";
        case BlePhoneEventKind::DataLength:
            return "data-length";
        case BlePhoneEventKind::Phy:
            return "phy";
        case BlePhoneEventKind::Paired:
            return "paired";
        case BlePhoneEventKind::PairingFailed:
            return "pairing-failed";
        case BlePhoneEventKind::Encrypted:
            return "encrypted";
        case BlePhoneEventKind::EncryptionRefused:
            return "encryption-refused";
        case BlePhoneEventKind::Discovered:
            return "discovered";
        case BlePhoneEventKind::ReadDone:
            return "read";
        case BlePhoneEventKind::WriteDone:
            return "write";
        case BlePhoneEventKind::RequestTimedOut:
            return "timed-out";
        case BlePhoneEventKind::Notification:
            return "notification";
        case BlePhoneEventKind::Indication:
            return "indication";
    }
    return "?";
}

std::string board_phones_start(const std::vector<ScenarioPhone>& scenario_phones,
                               const std::string& state_file) {
    Phones& p = phones();
    // Phones from an earlier start are dropped before the scenario's are added with added false
    // and the state file is merged over them.
    p.phones.clear();
    p.added.clear();
    p.state_file = state_file;
    for (const auto& settings : scenario_phones) add(board_phones_config(settings), false);
    if (state_file.empty()) return "";
    return restore(state_file);
}

void board_phones_add_commands(BenchConsole& console) {
    console.add({"phone", "list|add|NAME VERB ...", "the phones near the board (phone help: the verbs)",
                 [](const std::vector<std::string>& args) {
                     // A bare "help" answers with the usage before any name lookup.
                     if (args.size() == 1 && args[0] == "help") return std::string("usage: ") + kUsage;
                     return run(args);
                 }});
}

void board_phones_set_echo(bool echo) {
    // Turns printing of phone events on or off, e.g. for output that must stay quiet.
    phones().echo = echo;
}
