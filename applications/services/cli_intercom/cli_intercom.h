// Command-line sessions for the host over the Cli channel: the host spawns a session,
// streams keystrokes and reads the shell's output; one session at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Every transfer on the Cli channel is one message: a status byte (type in bits 7-6,
// payload length in bits 5-0) and that many payload bytes.
enum CliIntercomMessageType : std::uint8_t {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
    CliIntercomMessageTypeMAX = 3,
};

constexpr std::size_t kCliIntercomMessagePayloadMax = 63;

constexpr std::uint8_t cli_intercom_message_status(CliIntercomMessageType type, std::size_t length) {
    return static_cast<std::uint8_t>((type << 6) | (length & kCliIntercomMessagePayloadMax));
}

// The record under which the service publishes itself.
constexpr const char* kCliIntercomRecordName = "cli_intercom";

// Service thread "CliIntercomSrv".
std::int32_t cli_intercom_srv(void* context);
