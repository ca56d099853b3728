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

// The shell session on a chip some other fixture may own too: attach before the chip boots,
// spawn the session once it runs.
class ChipShell {
   public:
    static constexpr std::string_view kMainPrompt = "917>: ";

    explicit ChipShell(SystemChip& chip) : chip_(chip) {}

    // Listens on the Cli channel; before the chip boots.
    void attach() {
        chip_.host.open_channel(IntercomChannelIdCli, [this](std::span<const std::uint8_t> payload) {
            if (!payload.empty() && (payload[0] >> 6) == 2)
                output_.append(payload.begin() + 1, payload.end());
        });
    }

    // Opens the session and waits for the main shell's prompt.
    void spawn() {
        run_until(
            [&] { return chip_.host.link().channel_open_on_chip(IntercomChannelIdCli) && nwp_boot_is_up(); });
        engine_post([this] { chip_.host.send(IntercomChannelIdCli, zoz::host::host_cli_spawn_message()); });
        run_until([&] { return output_.ends_with(kMainPrompt); });
    }

    // Boots and waits for the main shell's prompt.
    void start(std::function<void()> body = {}) {
        attach();
        chip_.boot(std::move(body));
        spawn();
    }

    // Types `line` and Enter; returns what the shell printed until `prompt` ended the output.
    std::string type(std::string_view line, std::string_view prompt, SimTime limit = sim_s(60)) {
        const std::size_t before = output_.size();
        send_keys(std::string(line) + "\r");
        const EngineRunResult result = chip_.run_until(
            [&] { return output_.size() > before + line.size() && output_.ends_with(prompt); }, limit);
        EXPECT_EQ(result, EngineRunResult::PredicateHeld) << "after \"" << line << "\"\n"
                                                          << engine_halt_message() << "\noutput:\n"
                                                          << output_.substr(before) << "\nlog:\n"
                                                          << chip_.log();
        return output_.substr(before);
    }

    void send_keys(const std::string& keys) {
        for (const auto& message :
             zoz::host::host_cli_data_messages(std::vector<std::uint8_t>(keys.begin(), keys.end())))
            engine_post([this, message] { chip_.host.send(IntercomChannelIdCli, message); });
    }

    void run_until(const std::function<bool()>& predicate, SimTime limit = sim_s(30)) {
        ASSERT_EQ(chip_.run_until(predicate, limit), EngineRunResult::PredicateHeld)
            << engine_halt_message() << "\noutput:\n"
            << output_ << "\nlog:\n"
            << chip_.log();
    }

    // Waits until the output holds `text` (after `from`).
    void wait_for(std::string_view text, std::size_t from = 0, SimTime limit = sim_s(30)) {
        run_until([&] { return output_.find(text, from) != std::string::npos; }, limit);
    }

    const std::string& output() const { return output_; }

   private:
    SystemChip& chip_;
    std::string output_;
};

// The chip and the shell together.
struct DiagShellChip {
    SystemChip chip;
};

class DiagShell : private DiagShellChip, public ChipShell {
   public:
    DiagShell() : ChipShell(DiagShellChip::chip) {}
    using DiagShellChip::chip;
};
