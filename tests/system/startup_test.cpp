// Power-on to "Startup complete": the version block, every service in table order,
// every start-up hook, and no hook thread left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applications.h"
#include "core/thread.h"
#include "core/thread_list.h"
#include "system_chip.h"

namespace {

std::vector<std::string> expected_startup_lines() {
    std::vector<std::string> lines = {"Firmware version:\t1.1", "Boot mode 0",
                                      "Starting " + std::to_string(QUORLIN_SERVICES_COUNT) + " services"};
    for (std::size_t i = 0; i < QUORLIN_SERVICES_COUNT; i++)
        lines.push_back(std::string("Starting service ") + QUORLIN_SERVICES[i].name);
    lines.push_back("Running " + std::to_string(QUORLIN_ON_SYSTEM_START_COUNT) + " startup hooks");
    lines.push_back("Startup complete");
    return lines;
}

TEST(Startup, LogsTheVersionBlockServicesAndHooksInOrder) {
    SystemChip chip;
    chip.boot({}, false);
    chip.run_until([&] { return chip.log_has("Startup complete"); }, sim_s(1));
    std::size_t at = 0;
    for (const std::string& line : expected_startup_lines()) {
        const std::size_t found = chip.log().find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: \"" << line << "\" in\n"
                                            << chip.log();
        at = found + line.size();
    }
    EXPECT_TRUE(chip.log_has(std::string("Git Commit:\t\t") + version_get()->git_hash + " (0)"));
}

TEST(Startup, FinishedHooksLeaveNoThreadBehind) {
    SystemChip chip;
    std::vector<std::string> names;
    // The chip information hook sends its report once the host opens the channel.
    chip.host.open_channel(9);
    chip.boot(
        [&] {
            // The NVM and information hooks are the last to finish: they wait for the NWP boot.
            while (!chip.log_has("Startup complete") || !chip.log_has("[Nvm] \x1b[0mInit OK") ||
                   !chip.log_has("[SlInfo] \x1b[0mInfo sent"))
                kernel_task_delay(1);
            kernel_task_delay(50);  // the scrub loop reaps the hook threads
            VornThreadList* list = vorn_thread_list_alloc();
            ASSERT_TRUE(vorn_thread_enumerate(list));
            for (std::size_t i = 0; i < vorn_thread_list_size(list); i++) {
                EngineHostScope host;
                names.push_back(vorn_thread_list_get_at(list, i)->name);
            }
            vorn_thread_list_free(list);
        },
        true);  // with a host: the Wi-Fi service boots the NWP once the link is up
    chip.run_for(sim_s(3));
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), "Init"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Hook thread"), names.end());
    EXPECT_GT(QUORLIN_ON_SYSTEM_START_COUNT, 0u);
}

}  // namespace
