// zoz-sim's control socket and zoz-phone as separate programs: the console's phone command
// through the socket, zoz-phone's answers and exit statuses, and phones that outlive a power
// cycle of the chip.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "control_client.h"

namespace {

struct Result {
    int status = -1;
    std::string out;
};

Result run(const std::string& command) {
    Result result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.out += buffer;
    result.status = WEXITSTATUS(pclose(pipe));
    return result;
}

class ZozPhone : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "zoz_phone_" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
        control_ = dir_ + "/ctl";
        const std::string scenario = dir_ + "/world.json";
        std::ofstream(scenario) << R"({"phones": [{"name": "alice", "address": "02:11:22:33:44:55"}]})";
        sim_ = ::fork();
        if (sim_ == 0) {
            const std::string log = dir_ + "/log.txt";
            ::execl(ZOZ_SIM_PATH, ZOZ_SIM_PATH, "--uart0", "builtin", "--pacing", "realtime", "--for", "60s",
                    "--scenario", scenario.c_str(), "--control", control_.c_str(), "--log", log.c_str(),
                    nullptr);
            std::_Exit(127);
        }
        ASSERT_TRUE(answers()) << "zoz-sim never served " << control_;
    }
    void TearDown() override {
        if (sim_ > 0) {
            ::kill(sim_, SIGTERM);
            ::waitpid(sim_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    // Waits (bounded) until the control socket runs a line.
    bool answers() const {
        for (int i = 0; i < 100; i++) {
            try {
                control_socket_request(control_, "time", 1000);
                return true;
            } catch (const std::runtime_error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return false;
    }
    Result phone(const std::string& args) const {
        return run(std::string(ZOZ_PHONE_PATH) + " --control " + control_ + " " + args);
    }

    std::string dir_;
    std::string control_;
    pid_t sim_ = -1;
};

TEST_F(ZozPhone, VerbsAnswerWithLinesJsonAndExitStatuses) {
    const Result list = phone("list");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("alice             02:11:22:33:44:55  identity  idle"), std::string::npos)
        << list.out;

    // Nothing advertises (BLE is off on the chip): the scan says so and fails.
    const Result scan = phone("--phone alice scan");
    EXPECT_EQ(scan.status, 1);
    EXPECT_NE(scan.out.find("nothing heard"), std::string::npos) << scan.out;

    const Result read = phone("--phone alice read 3");
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.out.find("cannot read: not connected (connect first)"), std::string::npos) << read.out;

    const Result json = phone("--json list");
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out.rfind("{\"ok\":true", 0), 0u) << json.out;

    EXPECT_EQ(phone("--phone alice dance").status, 2);
    const Result away = run(std::string(ZOZ_PHONE_PATH) + " --control " + dir_ + "/nothing list");
    EXPECT_EQ(away.status, 3);
    EXPECT_NE(away.out.find("cannot reach zoz-sim's control socket"), std::string::npos) << away.out;

    // The console's own answer to a bad line comes back through the socket as it would on a terminal.
    EXPECT_EQ(control_socket_request(control_, "phone alice write 3 zz", 2000),
              "error: usage: phone NAME write HANDLE HEX (e.g. write 12 48656c6c6f)");
}

TEST_F(ZozPhone, PhonesOutliveAPowerCycle) {
    EXPECT_EQ(phone("--phone carol forget").status, 0);  // makes carol
    EXPECT_EQ(control_socket_request(control_, "reset", 2000), "power-cycling the chip");
    // The old chip's socket goes away with it; wait for the new one to serve.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(answers());
    const Result list = phone("list");
    EXPECT_NE(list.out.find("alice"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("carol"), std::string::npos) << list.out;
}

}  // namespace
