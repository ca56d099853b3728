/*
 * Loads a JSON scenario (seed, MAC, held buttons, access points, phones and boot-record bytes)
 * into a Scenario, and makes every error name the file and line. nlohmann's SAX parser reads
 * through CountingIterator, which marks the furthest character consumed. LineTrackingSax meanwhile
 * builds the DOM and maps each value's JSON pointer to its line. Reader then checks types, ranges
 * and keys, turning each failure into a ScenarioError of the form "name:line: label: reason".
 * scenario_apply_world loads a Scenario's access points, MAC and boot record into the simulated
 * world.
 */
#include "scenario.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include <sstream>
#include "soc/soc_boot_record.h"

namespace {

using json = nlohmann::json;

// The position of a name is its security code: scenario_parse_security returns the index and
// scenario_security_name reads it back. Both read indices 0 to kNwpSecurityMax, so the order here
// is the numbering.
constexpr const char* kSecurityNames[] = {
    "open",
    "wpa",
    "wpa2",
    "wep",
    "wpa-enterprise",
    "wpa2-enterprise",
    "wpa-wpa2",
    "wpa3",
    "wpa3-transition",
    "wpa3-enterprise",
    "wpa3-transition-enterprise",
};

// Feeds the parser one character at a time and remembers how far it has read, so every value
// can be traced back to its line.
class CountingIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // `furthest` is shared by every copy, the end iterator included, so the mark survives the
    // parser copying iterators.
    CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        // Only a step past the furthest point moves the mark; copies that lag behind leave it
        // alone.
        if (at_ > *furthest_) *furthest_ = at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Compares positions only, which is all the parser needs to find the end.
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

   private:
    const char* at_;
    const char** furthest_;
};

// Builds the document as the library's own parser would and notes the line of every value,
// keyed by its JSON pointer ("/access_points/1/channel").
class LineTrackingSax {
   public:
    // The true flag makes the DOM builder throw json::parse_error on bad input, which
    // scenario_parse catches.
    LineTrackingSax(json& result, const char* begin, const char** furthest, std::map<std::string, int>& lines)
        : dom_(result, true), begin_(begin), furthest_(furthest), lines_(lines) {}

    // Each scalar records its line, steps the enclosing array's index, then goes to the DOM
    // builder; the comma operator discards the void results.
    bool null() { return scalar(), dom_.null(); }
    bool boolean(bool v) { return scalar(), dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return scalar(), dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(), dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) {
        return scalar(), dom_.number_float(v, s);
    }
    bool string(json::string_t& v) { return scalar(), dom_.string(v); }
    bool binary(json::binary_t& v) { return scalar(), dom_.binary(v); }
    bool start_object(std::size_t n) {
        value();
        // The container's own line is recorded before its level is pushed, so "/access_points/1"
        // maps to the line of its opening brace.
        path_.push_back({false, {}, 0});
        return dom_.start_object(n);
    }
    bool key(json::string_t& k) {
        // Each key replaces the level's previous one, so the next value's pointer ends in this
        // key.
        path_.back().key = k;
        return dom_.key(k);
    }
    bool end_object() {
        // Closing a container steps the parent array's index, so the next sibling gets the next
        // number.
        path_.pop_back();
        advance();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        value();
        path_.push_back({true, {}, 0});
        return dom_.start_array(n);
    }
    bool end_array() {
        path_.pop_back();
        advance();
        return dom_.end_array();
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return dom_.parse_error(position, token, e);
    }

   private:
    struct Level {
        bool array;
        std::string key;
        std::size_t index;
    };

    // The value just read ends before the one character of look-ahead the lexer may hold.
    void value() {
        std::string pointer;
        for (Level& level : path_) {
            pointer += "/" + (level.array ? std::to_string(level.index) : level.key);
        }
        // furthest minus one is the last character the value consumed. At the very start of the
        // text `end` stays at `begin`, and the line is 1.
        const char* end = *furthest_ > begin_ ? *furthest_ - 1 : begin_;
        // The line is one more than the count of newlines before the value.
        lines_[pointer] = 1 + static_cast<int>(std::count(begin_, end, '\n'));
    }

    void scalar() {
        value();
        advance();
    }
    // The next element of an array gets the next index.
    void advance() {
        if (!path_.empty() && path_.back().array) path_.back().index++;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    const char* begin_;
    const char** furthest_;
    std::map<std::string, int>& lines_;
    // One level per open container; the document itself has the pointer "".
    std::vector<Level> path_;
};

class Reader {
   public:
    Reader(std::string name, std::map<std::string, int> lines)
        : name_(std::move(name)), lines_(std::move(lines)) {}

    // Without a recorded line the message starts with the name alone, as in "scene.json: reason".
    [[noreturn]] void fail(const std::string& pointer, const std::string& reason) const {
        std::string where = name_;
        if (const auto it = lines_.find(pointer); it != lines_.end())
            where += ":" + std::to_string(it->second);
        throw ScenarioError(where + ": " + label(pointer) + reason);
    }

    void only_keys(const json& object, const std::string& pointer,
                   std::initializer_list<const char*> known) const {
        // Non-objects fail here as well, so callers need no separate type check. The first unknown
        // key is reported, in the object's key order.
        if (!object.is_object()) fail(pointer, "expected an object, got " + std::string(object.type_name()));
        for (const auto& [key, value] : object.items()) {
            bool found = false;
            for (const char* k : known) found = found || key == k;
            if (found) continue;
            std::string list;
            for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
            fail(pointer + "/" + key, "unknown key (known here: " + list + ")");
        }
    }

    std::string text(const json& value, const std::string& pointer) const {
        if (!value.is_string()) fail(pointer, "expected a string, got " + std::string(value.type_name()));
        return value.get<std::string>();
    }

    std::int64_t integer(const json& value, const std::string& pointer, std::int64_t low,
                         std::int64_t high) const {
        // True for signed and unsigned integers; a float such as 3.0 is rejected.
        if (!value.is_number_integer())
            fail(pointer, "expected a whole number, got " + std::string(value.type_name()));
        // Unsigned values above INT64_MAX are clamped to INT64_MAX instead of being read back as
        // negative numbers.
        const auto number = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
                                ? INT64_MAX
                                : value.get<std::int64_t>();
        if (number < low || number > high)
            fail(pointer,
                 "must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " + value.dump());
        return number;
    }

    // A parse function reports bad text by throwing std::invalid_argument, and its message becomes
    // the reason at this pointer. Other exception types pass through.
    template <typename Parse>
    auto field(const json& value, const std::string& pointer, Parse parse) const {
        try {
            return parse(text(value, pointer));
        } catch (const std::invalid_argument& e) {
            fail(pointer, e.what());
        }
    }

   private:
    // "/access_points/1/channel" reads as "access_points[1].channel: ".
    static std::string label(const std::string& pointer) {
        // The root has no label, so document-level messages read "name:line: reason".
        if (pointer.empty()) return "";
        std::string out;
        std::istringstream parts(pointer.substr(1));
        for (std::string part; std::getline(parts, part, '/');) {
            // A part made only of digits is an array index; an empty part counts as a name.
            const bool index = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
            out += index ? "[" + part + "]" : (out.empty() ? "" : ".") + part;
        }
        return out + ": ";
    }

    std::string name_;
    std::map<std::string, int> lines_;
};

// {"0x081F0151": 192, ...}: bytes of the record by address, the rest zero.
std::map<std::uint32_t, std::uint8_t> read_boot_record(const Reader& reader, const json& object) {
    // Each key is parsed as hex by stoull, which accepts an optional 0x prefix. The whole key must
    // be used, so "0x081F0151z" fails.
    if (!object.is_object()) reader.fail("/boot_record", "expected an object of address: byte");
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (const auto& [key, value] : object.items()) {
        const std::string pointer = "/boot_record/" + key;
        std::uint64_t address = 0;
        try {
            std::size_t used = 0;
            address = std::stoull(key, &used, 16);
            // The catch takes std::exception, so out-of-range numbers from stoull give the same
            // message as bad text.
            if (used != key.size()) throw std::invalid_argument(key);
        } catch (const std::exception&) {
            reader.fail(pointer, "the key must be a hex flash address such as 0x081F0151");
        }
        if (address < kSocBootRecordFirst || address > kSocBootRecordLast)
            reader.fail(pointer, "the address is outside the boot record (0x081F0000-0x081F03FF)");
        // Keys that spell one address differently, such as with and without 0x, land on one entry;
        // the later one in key order wins.
        bytes[static_cast<std::uint32_t>(address)] =
            static_cast<std::uint8_t>(reader.integer(value, pointer, 0, 255));
    }
    return bytes;
}

// Two hex digits per byte, upper or lower case; "0a0B" gives the bytes 0x0a and 0x0b. An empty
// string gives an empty result, which the SSID check then rejects.
std::string unhex(const std::string& hex) {
    if (hex.size() % 2) throw std::invalid_argument("an even number of hex digits is needed");
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const std::string byte = hex.substr(i, 2);
        // Checked before stoi, so stoi never sees signs or spaces.
        if (byte.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw std::invalid_argument("\"" + byte + "\" is not a hex byte");
        out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
    }
    return out;
}

NwpAccessPoint read_access_point(const Reader& reader, const json& object, const std::string& pointer) {
    reader.only_keys(object, pointer,
                     {"ssid", "ssid_hex", "bssid", "channel", "security", "passphrase", "rssi", "join",
                      "failing_joins", "up"});
    NwpAccessPoint ap;
    const bool has_text = object.contains("ssid");
    const bool has_hex = object.contains("ssid_hex");
    // Exactly one of the two is required; both, or neither, fail.
    if (has_text == has_hex) reader.fail(pointer, "give either \"ssid\" or \"ssid_hex\"");
    if (has_text) ap.ssid = reader.text(object["ssid"], pointer + "/ssid");
    if (has_hex) ap.ssid = reader.field(object["ssid_hex"], pointer + "/ssid_hex", unhex);
    const std::string ssid_pointer = pointer + (has_text ? "/ssid" : "/ssid_hex");
    // Sizes count bytes, so an ssid_hex SSID may hold any byte values, zero included.
    if (ap.ssid.empty() || ap.ssid.size() > kNwpSsidMax)
        reader.fail(ssid_pointer, "an SSID is 1-32 bytes, this one has " + std::to_string(ap.ssid.size()));
    // Without a bssid, one is derived from the SSID, so the same SSID always gets the same BSSID.
    ap.bssid = object.contains("bssid")
                   ? reader.field(object["bssid"], pointer + "/bssid", scenario_parse_mac)
                   : scenario_default_bssid(ap.ssid);
    // Fields not given keep the NwpAccessPoint defaults.
    if (object.contains("channel"))
        ap.channel = static_cast<std::uint8_t>(
            reader.integer(object["channel"], pointer + "/channel", 1, kNwpChannelMax));
    if (object.contains("security"))
        ap.security = reader.field(object["security"], pointer + "/security", scenario_parse_security);
    if (object.contains("passphrase")) {
        ap.passphrase = reader.text(object["passphrase"], pointer + "/passphrase");
        if (ap.passphrase.size() > kNwpPassphraseMax)
            reader.fail(pointer + "/passphrase", "a passphrase is at most 64 bytes");
    }
    // Checked after both fields are read, so key order does not matter; code 0 is "open" in
    // kSecurityNames.
    if (ap.security != 0 && ap.passphrase.empty())
        reader.fail(pointer, "a secured access point needs a \"passphrase\"");
    if (object.contains("rssi"))
        ap.rssi_dbm = static_cast<int>(reader.integer(object["rssi"], pointer + "/rssi", -127, 0));
    if (object.contains("join"))
        ap.join = reader.field(object["join"], pointer + "/join", scenario_parse_join);
    if (object.contains("failing_joins"))
        ap.failing_joins = static_cast<unsigned>(
            reader.integer(object["failing_joins"], pointer + "/failing_joins", 0, 1000));
    if (object.contains("up")) {
        if (!object["up"].is_boolean()) reader.fail(pointer + "/up", "expected true or false");
        ap.up = object["up"].get<bool>();
    }
    return ap;
}

ScenarioPhone read_phone(const Reader& reader, const json& object, const std::string& pointer) {
    reader.only_keys(object, pointer,
                     {"name", "address", "random_address", "privacy", "bonding", "data_length_extension",
                      "phy_2m", "confirm_indications"});
    ScenarioPhone phone;
    // The name is the only required field.
    if (!object.contains("name")) reader.fail(pointer, "a phone needs a \"name\"");
    phone.name = reader.text(object["name"], pointer + "/name");
    if (phone.name.empty() || phone.name.size() > 32 ||
        phone.name.find_first_of(" \t\r\n") != std::string::npos)
        reader.fail(pointer + "/name", "a phone's name is 1-32 characters without spaces");
    if (object.contains("address"))
        phone.address = reader.field(object["address"], pointer + "/address", scenario_parse_mac);
    // Absent flags keep the ScenarioPhone defaults; present ones must be JSON booleans.
    const auto flag = [&](const char* key, bool& out) {
        if (!object.contains(key)) return;
        if (!object[key].is_boolean()) reader.fail(pointer + "/" + key, "expected true or false");
        out = object[key].get<bool>();
    };
    flag("random_address", phone.random_address);
    flag("privacy", phone.privacy);
    flag("bonding", phone.bonding);
    flag("data_length_extension", phone.data_length_extension);
    flag("phy_2m", phone.phy_2m);
    flag("confirm_indications", phone.confirm_indications);
    return phone;
}

}  // namespace

// Exact, case-sensitive match against kSecurityNames.
std::uint16_t scenario_parse_security(const std::string& text) {
    for (std::uint16_t i = 0; i <= kNwpSecurityMax; i++)
        if (text == kSecurityNames[i]) return i;
    throw std::invalid_argument("unknown security \"" + text +
                                "\" (open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition, wpa-enterprise, "
                                "wpa2-enterprise, wpa3-enterprise, wpa3-transition-enterprise)");
}

std::string scenario_security_name(std::uint16_t security) {
    // Codes past the table print as their number, for example "42".
    return security <= kNwpSecurityMax ? kSecurityNames[security] : std::to_string(security);
}

NwpMacAddress scenario_parse_mac(const std::string& text) {
    NwpMacAddress mac{};
    unsigned bytes[6];
    char tail;
    // %c catches any trailing character, making seven conversions and a failure. The length of 17
    // forces two characters per field, since %2x also takes one digit.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &tail) != 6 ||
        text.size() != 17)
        throw std::invalid_argument("\"" + text + "\" is not a MAC address like 02:00:5e:10:00:01");
    for (int i = 0; i < 6; i++) mac[i] = static_cast<std::uint8_t>(bytes[i]);
    return mac;
}

std::string scenario_format_mac(const NwpMacAddress& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

NwpJoinOutcome scenario_parse_join(const std::string& text) {
    if (text == "accept") return NwpJoinOutcome::Accept;
    if (text == "reject") return NwpJoinOutcome::Reject;
    if (text == "ignore") return NwpJoinOutcome::Ignore;
    throw std::invalid_argument("unknown join outcome \"" + text + "\" (accept, reject or ignore)");
}

std::string scenario_join_name(NwpJoinOutcome join) {
    switch (join) {
        case NwpJoinOutcome::Accept:
            return "accept";
        case NwpJoinOutcome::Reject:
            return "reject";
        case NwpJoinOutcome::Ignore:
            return "ignore";
    }
    return "?";
}

// A 64-bit FNV-1a hash of the SSID's bytes, whose low six bytes become the address, lowest first.
NwpMacAddress scenario_default_bssid(const std::string& ssid) {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : ssid) hash = (hash ^ c) * 0x100000001b3ull;
    NwpMacAddress mac{};
    for (int i = 0; i < 6; i++) mac[i] = static_cast<std::uint8_t>(hash >> (8 * i));
    // Clears the multicast bit and sets the locally administered bit of the first octet.
    mac[0] = static_cast<std::uint8_t>((mac[0] & 0xFC) | 0x02);
    return mac;
}

Scenario scenario_parse(const std::string& text, const std::string& name, const ScenarioButtonCheck& check) {
    json document;
    std::map<std::string, int> lines;
    // The shared mark both iterators advance and LineTrackingSax reads.
    const char* furthest = text.data();
    LineTrackingSax sax(document, text.data(), &furthest, lines);
    try {
        json::sax_parse(CountingIterator(text.data(), &furthest),
                        CountingIterator(text.data() + text.size(), &furthest), &sax);
    } catch (const json::parse_error& e) {
        // Clamped to the text's length. Newlines are counted before the byte in question, giving a
        // 1-based line.
        const std::size_t at = std::min<std::size_t>(e.byte, text.size());
        const int line = 1 + static_cast<int>(std::count(
                                 text.begin(), text.begin() + static_cast<long>(at > 0 ? at - 1 : 0), '\n'));
        std::string reason = e.what();
        // The library's message ends in its reason after the last ": "; only that part is kept.
        if (const auto colon = reason.rfind(": "); colon != std::string::npos)
            reason = reason.substr(colon + 2);
        throw ScenarioError(name + ":" + std::to_string(line) + ": not valid JSON: " + reason);
    }
    const Reader reader(name, std::move(lines));
    // Also makes sure the document is an object.
    reader.only_keys(document, "", {"seed", "mac", "hold", "access_points", "phones", "boot_record"});
    Scenario scenario;
    if (document.contains("seed"))
        scenario.seed = static_cast<std::uint64_t>(reader.integer(document["seed"], "/seed", 0, INT64_MAX));
    if (document.contains("mac")) scenario.mac = reader.field(document["mac"], "/mac", scenario_parse_mac);
    if (document.contains("hold")) {
        if (!document["hold"].is_array()) reader.fail("/hold", "expected a list of button names");
        for (std::size_t i = 0; i < document["hold"].size(); i++) {
            const std::string pointer = "/hold/" + std::to_string(i);
            std::string label = reader.text(document["hold"][i], pointer);
            // An empty check accepts every label; a non-empty string from it becomes the error at
            // this entry.
            if (check) {
                if (const std::string problem = check(label); !problem.empty()) reader.fail(pointer, problem);
            }
            scenario.held_buttons.push_back(std::move(label));
        }
    }
    if (document.contains("access_points")) {
        const json& list = document["access_points"];
        if (!list.is_array()) reader.fail("/access_points", "expected a list of access points");
        for (std::size_t i = 0; i < list.size(); i++) {
            const std::string pointer = "/access_points/" + std::to_string(i);
            NwpAccessPoint ap = read_access_point(reader, list[i], pointer);
            // Compared by exact SSID bytes; the later duplicate is the one reported.
            for (const auto& other : scenario.access_points)
                if (other.ssid == ap.ssid) reader.fail(pointer, "a second access point with the same SSID");
            scenario.access_points.push_back(std::move(ap));
        }
    }
    if (document.contains("phones")) {
        const json& list = document["phones"];
        if (!list.is_array()) reader.fail("/phones", "expected a list of phones");
        for (std::size_t i = 0; i < list.size(); i++) {
            const std::string pointer = "/phones/" + std::to_string(i);
            ScenarioPhone phone = read_phone(reader, list[i], pointer);
            for (const auto& other : scenario.phones)
                if (other.name == phone.name) reader.fail(pointer, "a second phone with the same name");
            scenario.phones.push_back(std::move(phone));
        }
    }
    // Left empty when absent, so scenario_apply_world falls back to soc_boot_record_default.
    if (document.contains("boot_record"))
        scenario.boot_record = read_boot_record(reader, document["boot_record"]);
    return scenario;
}

Scenario scenario_load(const std::string& path, const ScenarioButtonCheck& check) {
    // Binary mode hands the bytes to the parser unchanged, so lines are counted by '\n' alone.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ScenarioError(path + ": cannot read the scenario file");
    std::ostringstream text;
    text << file.rdbuf();
    return scenario_parse(text.str(), path, check);
}

// The built-in world has two access points: an open one on channel 1 and one with security code 2
// ("wpa2" in kSecurityNames) and a passphrase on channel 6.
Scenario scenario_default() {
    Scenario scenario;
    NwpAccessPoint cafe;
    cafe.ssid = "ZorvCafe";
    cafe.bssid = scenario_default_bssid(cafe.ssid);
    cafe.channel = 1;
    cafe.rssi_dbm = -48;
    NwpAccessPoint home;
    home.ssid = "ZorvHome";
    home.bssid = scenario_default_bssid(home.ssid);
    home.channel = 6;
    home.security = 2;
    home.passphrase = "zorv-home-net";
    home.rssi_dbm = -61;
    scenario.access_points = {cafe, home};
    return scenario;
}

void scenario_apply_world(const Scenario& scenario) {
    // Cleared first, so applying a scenario replaces the access points instead of adding to them.
    nwp_wifi_world_clear();
    for (const auto& ap : scenario.access_points) nwp_wifi_world_add(ap);
    if (scenario.mac) nwp_wifi_world_set_mac(*scenario.mac);
    soc_boot_record_set(scenario.boot_record ? *scenario.boot_record : soc_boot_record_default());
}
