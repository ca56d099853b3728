// Power cuts during commissioning: a reference run counts the flash's program and erase steps
// from the commissioner's first PASE message until the host has seen the fabric count, then the
// power is cut after every one of those steps in turn, both cleanly and with the step torn in
// half. After each cut the chip powers on from the flash it left and must be either commissioned
// (the fabric count says 1 and CASE works) or cleanly commissionable (the count says 0 and a
// whole commissioning works), never anything in between.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "matter_commissioning.h"

namespace {

using namespace zoz::host;

// Each step is cut twice (clean and torn) and each cut costs two power-ons: about half a second
// of host time per step. A run with more steps than this would outgrow the case's time limit and
// must be split into several cases, never sampled.
constexpr std::uint32_t kMostStepsInOneCase = 100;

enum class CutOutcome : int { Commissioned = 10, Commissionable = 11, NotReached = 12 };

class MatterPowerCutSystem : public MatterCommissioningFixture {
   protected:
    // Runs `body` in a child process (one power-on each); returns its exit status.
    static int in_child(const std::function<int()>& body) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) std::_Exit(body());
        int status = 0;
        if (child == -1 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    // Child: commissions from a fresh flash; with `cut`, the power goes after that many steps
    // and the flash is written to `image_path`. Without it, the steps are written there.
    int commissioning_run(std::optional<std::uint32_t> cut, bool torn, const std::string& path) {
        if (cut) {
            nwp_flash_world_set_power_cut_hook([path] {
                EngineHostScope host;
                std::_Exit(matter_test_write_file(path, matter_test_flash_image()) ? 0 : 1);
            });
        }
        std::uint32_t steps = 0;
        run([&] {
            ASSERT_NO_FATAL_FAILURE(bring_up({&alice}));
            {
                EngineHostScope host;
                nwp_flash_world_reset_steps();
                if (cut) nwp_flash_world_cut_power_after(*cut, torn);
            }
            ASSERT_NO_FATAL_FAILURE(commission(alice, 1));
            // Whatever the stack still writes once the count went out belongs to the run.
            kernel_task_delay(2000);
            EngineHostScope host;
            steps = nwp_flash_world_steps();
        });
        if (::testing::Test::HasFailure()) return 1;
        if (cut) return static_cast<int>(CutOutcome::NotReached);
        return matter_test_write_file(path, {reinterpret_cast<const std::uint8_t*>(&steps),
                                             reinterpret_cast<const std::uint8_t*>(&steps) + sizeof steps})
                   ? 0
                   : 1;
    }

    // Child: powers on from `image` and tells which state the chip is in, failing on any other.
    int restart(const std::vector<std::uint8_t>& image) {
        bool commissioned = false;
        run(
            [&] {
                ASSERT_NO_FATAL_FAILURE(bring_up({&alice}, false));
                commissioned = saw("fabrics 1");
                ASSERT_TRUE(commissioned || saw("fabrics 0")) << "the node reports no fabric count";
                if (commissioned) {
                    ASSERT_TRUE(alice.case_session()) << "counted as commissioned, yet CASE fails";
                    EXPECT_EQ(alice.controller.invoke(1, kMatterOnOff, 2).status, MatterImStatusSuccess)
                        << "CASE works, yet the fabric's administrator may not switch";
                    return;
                }
                EXPECT_FALSE(alice.case_session()) << "counted as not commissioned, yet CASE works";
                ASSERT_NO_FATAL_FAILURE(open_commissioning_window());
                ASSERT_NO_FATAL_FAILURE(commission(alice, 1));
            },
            &image);
        if (::testing::Test::HasFailure()) return 1;
        return static_cast<int>(commissioned ? CutOutcome::Commissioned : CutOutcome::Commissionable);
    }

    std::uint32_t reference_steps() {
        const std::string path = ::testing::TempDir() + "matter_power_cut_steps_" + std::to_string(getpid());
        EXPECT_EQ(in_child([&] { return commissioning_run(std::nullopt, false, path); }), 0)
            << "the uninterrupted commissioning failed";
        const std::vector<std::uint8_t> bytes = matter_test_read_file(path);
        std::remove(path.c_str());
        std::uint32_t steps = 0;
        if (bytes.size() == sizeof steps) std::memcpy(&steps, bytes.data(), sizeof steps);
        return steps;
    }

    MatterTestCommissioner alice{0x99, 0x2906C908D115D362, 0x000000000001B669, 0x0000000012344321,
                                 "CACACACA00000001"};
};

TEST_F(MatterPowerCutSystem, EveryCutLeavesTheChipCommissionedOrCommissionable) {
    const std::uint32_t steps = reference_steps();
    ASSERT_GT(steps, 0u) << "commissioning writes nothing to flash";
    ASSERT_LE(steps, kMostStepsInOneCase) << "too many flash steps for one case: split the cut points";

    const std::string image_path =
        ::testing::TempDir() + "matter_power_cut_image_" + std::to_string(getpid());
    int commissioned = 0, commissionable = 0;
    for (std::uint32_t cut = 0; cut < steps; cut++) {
        for (const bool torn : {false, true}) {
            SCOPED_TRACE((torn ? "torn" : "clean") + std::string(" cut after step ") + std::to_string(cut) +
                         " of " + std::to_string(steps));
            const int cut_status = in_child([&] { return commissioning_run(cut, torn, image_path); });
            ASSERT_NE(cut_status, static_cast<int>(CutOutcome::NotReached))
                << "the run ended before the cut: runs are not deterministic";
            ASSERT_EQ(cut_status, 0) << "the run up to the cut failed";
            const std::vector<std::uint8_t> image = matter_test_read_file(image_path);
            ASSERT_EQ(image.size(), kNwpFlashImageSize);
            const int outcome = in_child([&] { return restart(image); });
            if (outcome == static_cast<int>(CutOutcome::Commissioned))
                commissioned++;
            else if (outcome == static_cast<int>(CutOutcome::Commissionable))
                commissionable++;
            else
                ADD_FAILURE()
                    << "after the restart the chip is neither commissioned nor cleanly commissionable";
        }
    }
    std::remove(image_path.c_str());
    std::printf("cuts after each of the %u flash steps, clean and torn: %d commissioned, %d commissionable\n",
                steps, commissioned, commissionable);
}

}  // namespace
