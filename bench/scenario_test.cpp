// The scenario file: what a good one sets, and bad ones refused with file, line and reason, by
// the parser and by zoz-sim at start.
#include "scenario.h"
#include "soc/soc_boot_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Traces one file through every access point field: the first entry sets each field by name, the
// second gives only ssid_hex and channel, so its security, BSSID and the rest must come from the
// parser's defaults.
TEST(Scenario, AGoodFileSetsTheWorldAndLeavesDefaultsForWhatItOmits) {
    const Scenario scenario = scenario_parse(R"({
  "seed": 42,
  "mac": "02:00:5e:10:00:01",
  "hold": ["Ok"],
  "access_points": [
    {"ssid": "home", "security": "wpa2", "passphrase": "correct horse", "channel": 11, "rssi": -70,
     "bssid": "0a:0b:0c:0d:0e:0f", "join": "reject", "failing_joins": 2, "up": false},
    {"ssid_hex": "610062", "channel": 3}
  ]
})",
                                             "good.json");
    // seed is an optional, so comparing it with 42u checks both that it was given and its value.
    EXPECT_EQ(scenario.seed, 42u);
    EXPECT_EQ(scenario_format_mac(*scenario.mac), "02:00:5e:10:00:01");
    EXPECT_EQ(scenario.held_buttons, std::vector<std::string>{"Ok"});
    ASSERT_EQ(scenario.access_points.size(), 2u);
    const NwpAccessPoint& home = scenario.access_points[0];
    EXPECT_EQ(home.security, 2);
    EXPECT_EQ(home.channel, 11);
    EXPECT_EQ(home.rssi_dbm, -70);
    EXPECT_EQ(scenario_format_mac(home.bssid), "0a:0b:0c:0d:0e:0f");
    EXPECT_EQ(home.join, NwpJoinOutcome::Reject);
    EXPECT_EQ(home.failing_joins, 2u);
    EXPECT_FALSE(home.up);
    const NwpAccessPoint& odd = scenario.access_points[1];
    // ssid_hex carries bytes a JSON string could not; the hex 610062 gives three bytes with a zero
    // in the middle, so the expected SSID is built with an explicit length of 3 rather than from a
    // C string that would stop at the zero.
    EXPECT_EQ(odd.ssid, std::string("a\0b", 3));  // any bytes
    EXPECT_EQ(odd.security, 0);
    // No bssid was given, so the access point gets the one scenario_default_bssid derives from its
    // SSID.
    EXPECT_EQ(odd.bssid, scenario_default_bssid(odd.ssid));
    // Low two bits equal to binary 10 in the first byte mean unicast and locally administered, as
    // the header promises for default BSSIDs.
    EXPECT_EQ(odd.bssid[0] & 0x03, 0x02);
}

// Each phone sets a few flags; the rest keep ScenarioPhone's defaults, such as
// data_length_extension for alice and bonding for bob.
TEST(Scenario, PhonesComeWithTheirSettingsAndPhoneDefaults) {
    const Scenario scenario = scenario_parse(R"({"phones": [
  {"name": "alice", "address": "02:11:22:33:44:55", "privacy": true, "bonding": false, "phy_2m": false},
  {"name": "bob", "random_address": true, "confirm_indications": false}
]})",
                                             "p.json");
    ASSERT_EQ(scenario.phones.size(), 2u);
    const ScenarioPhone& alice = scenario.phones[0];
    EXPECT_EQ(alice.name, "alice");
    EXPECT_EQ(scenario_format_mac(*alice.address), "02:11:22:33:44:55");
    EXPECT_TRUE(alice.privacy);
    EXPECT_FALSE(alice.bonding);
    EXPECT_FALSE(alice.phy_2m);
    EXPECT_TRUE(alice.data_length_extension);
    const ScenarioPhone& bob = scenario.phones[1];
    // Without an "address" key the optional stays empty even though random_address is set.
    EXPECT_FALSE(bob.address);
    EXPECT_TRUE(bob.random_address);
    EXPECT_FALSE(bob.confirm_indications);
    EXPECT_TRUE(bob.bonding);
}

// Keys are hex flash addresses in either letter case; the map is keyed by number, so the result
// compares equal to a sorted map written in upper case.
TEST(Scenario, TheBootRecordIsTheFilesBytesOrTheDefault) {
    const Scenario scenario =
        scenario_parse(R"({"boot_record": {"0x081F0194": 167, "0x081f0151": 64}})", "w.json");
    ASSERT_TRUE(scenario.boot_record);
    EXPECT_EQ(*scenario.boot_record,
              (std::map<std::uint32_t, std::uint8_t>{{0x081F0151, 64}, {0x081F0194, 167}}));
    // Writes the file's bytes into the world; an address the file leaves out reads as zero, not as
    // the default's byte, so a given boot record replaces the default as a whole.
    scenario_apply_world(scenario);
    EXPECT_EQ(soc_boot_record_read(0x081F0194), 167);
    EXPECT_EQ(soc_boot_record_read(0x081F0152), 0);  // not given: zero
    // A file without boot_record leaves the optional empty, and applying it puts back the default
    // record over what the previous apply wrote.
    scenario_apply_world(scenario_parse("{}", "w.json"));
    EXPECT_EQ(soc_boot_record_read(0x081F0152), soc_boot_record_default().at(0x081F0152));
}

TEST(Scenario, TheDefaultWorldHasAnOpenAndAWpa2AccessPoint) {
    const Scenario scenario = scenario_default();
    ASSERT_EQ(scenario.access_points.size(), 2u);
    EXPECT_EQ(scenario.access_points[0].security, 0);
    EXPECT_EQ(scenario.access_points[1].security, 2);
    EXPECT_FALSE(scenario.access_points[1].passphrase.empty());
    // The check returns an empty reason for both defaults, so the default world is one the world's
    // own check accepts.
    for (const auto& ap : scenario.access_points) EXPECT_EQ(nwp_wifi_world_check(ap), "");
}

// One refused file: the test's name, the file's text, and the exact message expected from the
// parser.
struct BadCase {
    const char* name;
    const char* text;
    const char* error;
};

// gtest calls PrintTo to show a parameter; printing only the name keeps failure output short
// instead of the whole file text.
void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class ScenarioBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioBad, IsRefusedWithFileLineAndReason) {
    try {
        scenario_parse(GetParam().text, "world.json");
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
}

// The last argument names each instantiated test after BadCase::name, so a failure is reported
// under names such as UnknownKey rather than a number.
INSTANTIATE_TEST_SUITE_P(
    Files, ScenarioBad,
    ::testing::Values(
        BadCase{"WrongType",
                "{\n \"access_points\": [\n  {\"ssid\": \"home\",\n   \"channel\": \"six\"}\n ]\n}",
                "world.json:4: access_points[0].channel: expected a whole number, got string"},
        BadCase{
            "UnknownKey", "{\n \"access_points\": [\n  {\"ssid\": \"home\",\n\n   \"colour\": 1}\n ]\n}",
            "world.json:5: access_points[0].colour: unknown key (known here: ssid, ssid_hex, bssid, channel, "
            "security, passphrase, rssi, join, failing_joins, up)"},
        BadCase{"SsidOver32Bytes",
                "{\"access_points\": [\n\n {\"ssid\": \"abcdefghijklmnopqrstuvwxyz0123456\"}]}",
                "world.json:3: access_points[0].ssid: an SSID is 1-32 bytes, this one has 33"},
        BadCase{"UnknownTopLevelKey", "{\n \"seed\": 1,\n \"wrold\": {}\n}",
                "world.json:3: wrold: unknown key (known here: seed, mac, hold, access_points, phones, "
                "boot_record)"},
        BadCase{"BootRecordAddressOutside", "{\"boot_record\": {\n\"0x081F0400\": 1}}",
                "world.json:2: boot_record.0x081F0400: the address is outside the boot record "
                "(0x081F0000-0x081F03FF)"},
        BadCase{"BootRecordNotHex", "{\"boot_record\": {\"mbr\": 1}}",
                "world.json:1: boot_record.mbr: the key must be a hex flash address such as 0x081F0151"},
        BadCase{"BootRecordByteTooBig", "{\"boot_record\": {\"0x081F0194\": 256}}",
                "world.json:1: boot_record.0x081F0194: must be 0 to 255, not 256"},
        BadCase{"ChannelOutOfRange", "{\"access_points\": [{\"ssid\": \"a\", \"channel\": 15}]}",
                "world.json:1: access_points[0].channel: must be 1 to 14, not 15"},
        BadCase{"UnknownSecurity", "{\"access_points\": [{\"ssid\": \"a\",\n \"security\": \"wpa9\"}]}",
                "world.json:2: access_points[0].security: unknown security \"wpa9\" (open, wpa, wpa2, wep, "
                "wpa-wpa2, wpa3, wpa3-transition, wpa-enterprise, wpa2-enterprise, wpa3-enterprise, "
                "wpa3-transition-enterprise)"},
        BadCase{"SecuredWithoutPassphrase",
                "{\"access_points\": [\n{\"ssid\": \"a\", \"security\": \"wpa2\"}]}",
                "world.json:2: access_points[0]: a secured access point needs a \"passphrase\""},
        BadCase{"SameSsidTwice", "{\"access_points\": [{\"ssid\": \"a\"},\n {\"ssid\": \"a\"}]}",
                "world.json:2: access_points[1]: a second access point with the same SSID"},
        BadCase{"SamePhoneTwice", "{\"phones\": [{\"name\": \"a\"},\n {\"name\": \"a\"}]}",
                "world.json:2: phones[1]: a second phone with the same name"},
        BadCase{"PhoneFlagNotBoolean", "{\"phones\": [{\"name\": \"a\",\n \"privacy\": 1}]}",
                "world.json:2: phones[0].privacy: expected true or false"},
        BadCase{"PhoneNameWithSpace", "{\"phones\": [{\"name\": \"my phone\"}]}",
                "world.json:1: phones[0].name: a phone's name is 1-32 characters without spaces"},
        BadCase{"BadMac", "{\n\"mac\": \"02:00\"}",
                "world.json:2: mac: \"02:00\" is not a MAC address like 02:00:5e:10:00:01"},
        BadCase{
            "NotJson", "{\n \"seed\": 1\n \"mac\": \"02:00:5e:10:00:01\"\n}",
            "world.json:3: not valid JSON: syntax error while parsing object - unexpected string literal; "
            "expected '}'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The check decides which names are buttons; its non-empty answer becomes the reason after file,
// line and the path hold[1].
TEST(Scenario, HeldButtonsAreCheckedByTheBoard) {
    const auto check = [](const std::string& label) {
        return label == "Ok" ? "" : "no button \"" + label + "\"";
    };
    // "Ok" gets an empty answer from the check and is kept.
    EXPECT_EQ(scenario_parse("{\"hold\": [\"Ok\"]}", "w.json", check).held_buttons.size(), 1u);
    try {
        scenario_parse("{\"hold\": [\"Ok\",\n \"Menu\"]}", "w.json", check);
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_STREQ(e.what(), "w.json:2: hold[1]: no button \"Menu\"");
    }
}

// zoz-sim itself: one line on standard error, exit 2, before anything else happens.
TEST(ScenarioZozSim, ABadFileStopsZozSimAtStart) {
    const std::string path = ::testing::TempDir() + "bad_world.json";
    std::ofstream(path) << "{\n \"access_points\": [\n  {\"ssid\": \"home\", \"channel\": \"six\"}\n ]\n}\n";
    // --uart0 none opens no host link and --for 1s bounds the run should the file be accepted;
    // 2>&1 sends standard error into the pipe the test reads.
    const std::string command =
        std::string(ZOZ_SIM_PATH) + " --scenario " + path + " --uart0 none --for 1s 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose waits for the shell popen started and returns its wait status; WEXITSTATUS takes the
    // exit code from it, which must be 2.
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // The whole output must be this one line, so nothing may be printed before the scenario is
    // read.
    EXPECT_EQ(output,
              "zoz-sim: " + path + ":3: access_points[0].channel: expected a whole number, got string\n");
}

}  // namespace
