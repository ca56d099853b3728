// A test engineer at the host's shell: boots the whole firmware with the host library on
// USART0, opens a shell session over the Cli channel and types lines, each answered once
// the expected prompt is back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "host_cli_session.h"
#include "intercom.h"
#include "nwp/nwp_boot.h"
#include "system_chip.h"

class DiagShell {
   public:
    static constexpr std::string_view kMainPrompt = "917>: ";

    // Boots and waits for the main shell's prompt.
    void start(std::function<void()> body = {}) {
        chip.host.open_channel(IntercomChannelIdCli, [this](std::span<const std::uint8_t> payload) {
            if (!payload.empty() && (payload[0] >> 6) == 2)
                output_.append(payload.begin() + 1, payload.end());
        });
        chip.boot(std::move(body));
        run_until(
            [&] { return chip.host.link().channel_open_on_chip(IntercomChannelIdCli) && nwp_boot_is_up(); });
        engine_post([this] { chip.host.send(IntercomChannelIdCli, zoz::host::host_cli_spawn_message()); });
        run_until([&] { return output_.ends_with(kMainPrompt); });
    }

    // Types `line` and Enter; returns what the shell printed until `prompt` ended the output.
    std::string type(std::string_view line, std::string_view prompt, SimTime limit = sim_s(60)) {
        const std::size_t before = output_.size();
        send_keys(std::string(line) + "\r");
        const EngineRunResult result = chip.run_until(
            [&] { return output_.size() > before + line.size() && output_.ends_with(prompt); }, limit);
        EXPECT_EQ(result, EngineRunResult::PredicateHeld) << "after \"" << line << "\"\n"
                                                          << engine_halt_message() << "\noutput:\n"
                                                          << output_.substr(before) << "\nlog:\n"
                                                          << chip.log();
        return output_.substr(before);
    }

    void send_keys(const std::string& keys) {
        for (const auto& message :
             zoz::host::host_cli_data_messages(std::vector<std::uint8_t>(keys.begin(), keys.end())))
            engine_post([this, message] { chip.host.send(IntercomChannelIdCli, message); });
    }

    void run_until(const std::function<bool()>& predicate, SimTime limit = sim_s(30)) {
        ASSERT_EQ(chip.run_until(predicate, limit), EngineRunResult::PredicateHeld)
            << engine_halt_message() << "\noutput:\n"
            << output_ << "\nlog:\n"
            << chip.log();
    }

    const std::string& output() const { return output_; }

    SystemChip chip;

   private:
    std::string output_;
};
