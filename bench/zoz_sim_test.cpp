// zoz-sim as its users run it: the command line, determinism, exit statuses, and the
// chip held in reset until a host connects.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_options.h"

namespace {

struct SimRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs zoz-sim with `args`, standard input closed; gives up after `limit_s` seconds.
SimRun run_sim(const std::vector<std::string>& args, int limit_s = 30) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(0);
        std::vector<char*> argv{const_cast<char*>(ZOZ_SIM_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZOZ_SIM_PATH, argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    SimRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;
                open_fds--;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (open_fds > 0) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
}

TEST(ZozSimOptions, DurationsTakeTheirUnits) {
    struct Case {
        const char* text;
        SimTime expected;
    };
    for (const Case& c : {Case{"60s", sim_s(60)}, Case{"1.5s", sim_ms(1500)}, Case{"500ms", sim_ms(500)},
                          Case{"250us", sim_us(250)}, Case{"2m", sim_s(120)}, Case{"3", sim_s(3)}}) {
        EXPECT_EQ(sim_parse_duration(c.text), c.expected) << c.text;
    }
    for (const char* bad : {"", "fast", "5 parsecs", "-1s"}) {
        EXPECT_THROW(sim_parse_duration(bad), std::invalid_argument) << bad;
    }
}

TEST(ZozSim, SameSeedPrintsTheSameBytes) {
    const std::vector<std::string> args = {"--pacing", "virtual", "--for",   "60s",
                                           "--seed",   "1",       "--uart0", "none"};
    const SimRun first = run_sim(args);
    const SimRun second = run_sim(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(first.out.find("Startup complete"), std::string::npos) << first.out;
    EXPECT_EQ(first.out, second.out);
    // Standard output is a pipe here: the log comes without colour codes.
    EXPECT_EQ(first.out.find('\x1b'), std::string::npos);
}

TEST(ZozSim, BuiltinHostKeepsTheLinkUpInVirtualTime) {
    const SimRun run = run_sim({"--uart0", "builtin", "--for", "12s"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("OTHER side ready: Debug"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Other side is not responding"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[E]"), std::string::npos) << run.out;
}

TEST(ZozSim, BadOptionsSayWhatIsWrong) {
    const SimRun run = run_sim({"--uart0", "serial:/dev/ttyS0"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("expected unix:PATH, pty, tcp:127.0.0.1:PORT, builtin or none"), std::string::npos)
        << run.err;
}

int connect_unix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not inherited by zoz-sim
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (int attempt = 0; attempt < 100; attempt++) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(fd);
    return -1;
}

TEST(ZozSim, HoldsTheChipInResetUntilAHostConnectsAndPowerCyclesOnANewOne) {
    const std::string path = "/tmp/zoz-sim-test-" + std::to_string(getpid()) + ".sock";
    SimRun run;
    std::thread sim([&] { run = run_sim({"--uart0", "unix:" + path, "--for", "3s"}); });
    const int first = connect_unix(path);
    ASSERT_GE(first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int second = connect_unix(path);
    ASSERT_GE(second, 0);
    sim.join();
    close(second);
    unlink(path.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t held = run.err.find("holding the chip in reset until a host connects");
    const std::size_t powered = run.err.find("host connected; powering on");
    const std::size_t cycled = run.err.find("new host connection; power-cycling the chip");
    ASSERT_NE(held, std::string::npos) << run.err;
    ASSERT_NE(powered, std::string::npos) << run.err;
    ASSERT_NE(cycled, std::string::npos) << run.err;
    EXPECT_LT(held, powered);
    EXPECT_LT(powered, cycled);
    // Two power-ons, two boots.
    const std::size_t boot = run.out.find("Startup complete");
    ASSERT_NE(boot, std::string::npos);
    EXPECT_NE(run.out.find("Startup complete", boot + 1), std::string::npos) << run.out;
}

}  // namespace

namespace {

TEST(ZozSimFlash, AMissingFileIsCreatedErasedAndABadOneIsRefusedAtStart) {
    char dir_template[] = "/tmp/zoz-flash-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string fresh = dir + "/fresh.bin";
    const SimRun created = run_sim({"--uart0", "none", "--for", "100ms", "--flash", fresh});
    EXPECT_EQ(created.status, 0) << created.err;
    FILE* file = std::fopen(fresh.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> image(70000);
    const std::size_t size = std::fread(image.data(), 1, image.size(), file);
    std::fclose(file);
    EXPECT_EQ(size, 65536u);
    EXPECT_TRUE(std::all_of(image.begin(), image.begin() + static_cast<long>(size), [](unsigned char b) { return b == 0xFF; }));

    const std::string small = dir + "/small.bin";
    file = std::fopen(small.c_str(), "wb");
    std::fputs("not a flash image", file);
    std::fclose(file);
    const SimRun refused = run_sim({"--uart0", "none", "--for", "100ms", "--flash", small});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--flash " + small + ": is 17 bytes, a flash file has 65536"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "") << "the chip must not start";

    const SimRun directory = run_sim({"--uart0", "none", "--for", "100ms", "--flash", dir});
    EXPECT_EQ(directory.status, 2);
    EXPECT_NE(directory.err.find("not a regular file"), std::string::npos) << directory.err;
    std::remove(fresh.c_str());
    std::remove(small.c_str());
    rmdir(dir.c_str());
}

}  // namespace
