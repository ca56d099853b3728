// zoz-sim as its users run it: the command line, determinism, exit statuses, and the
// chip held in reset until a host connects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_options.h"
#include "version_info.h"

namespace {

// Status is -1 if the run did not end in time; out and err hold both streams in full.
struct SimRun {
    int status = -1;
    std::string out;
    std::string err;
};

// zoz-sim running beside the test, its output read as it comes, so the test waits on
// what zoz-sim says instead of on the wall clock.
class WatchedSim {
   public:
    // Starts the simulator with stdout and stderr on two pipes and stdin closed; argv[0] is the
    // binary's path.
    explicit WatchedSim(const std::vector<std::string>& args) {
        int out_pipe[2], err_pipe[2];
        EXPECT_EQ(pipe(out_pipe), 0);
        EXPECT_EQ(pipe(err_pipe), 0);
        pid_ = fork();
        // In the child, the pipe write ends become fds 1 and 2; a failed exec exits with 127.
        if (pid_ == 0) {
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            close(0);
            std::vector<char*> argv{const_cast<char*>(ZOZ_SIM_PATH)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(ZOZ_SIM_PATH, argv.data());
            _exit(127);
        }
        // Closing the parent's write ends lets read() see end-of-file once every writer has closed
        // its copy.
        close(out_pipe[1]);
        close(err_pipe[1]);
        // Slot 0 is standard output and slot 1 standard error; read_some appends by that order.
        fds_[0] = {out_pipe[0], POLLIN, 0};
        fds_[1] = {err_pipe[0], POLLIN, 0};
    }
    // A run with no status yet is killed, and up to 5 s go to reaping it.
    ~WatchedSim() {
        if (pid_ > 0 && status < 0) {
            kill(pid_, SIGKILL);
            wait_for_exit(5);
        }
        for (pollfd& fd : fds_)
            if (fd.fd >= 0) close(fd.fd);
    }

    // Reads until `text` appears in standard output (`in_err` false) or standard error, at
    // or after `from`, or `limit_s` seconds pass. Returns where it appeared, or npos.
    std::size_t wait_for(bool in_err, const std::string& text, std::size_t from = 0, int limit_s = 30) {
        // A reference to the member, so text that read_some appends is seen on the next find.
        const std::string& stream = in_err ? err : out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        for (;;) {
            // Searches before reading, so text already captured is found at once; e.g. after a
            // match at 120, passing 121 finds only a later one.
            if (const std::size_t at = stream.find(text, from); at != std::string::npos) return at;
            // Gives up at the deadline or once both streams are closed; each read waits at most
            // 100 ms.
            if (std::chrono::steady_clock::now() >= deadline || !read_some(100)) return std::string::npos;
        }
    }

    // Sends `signal`, then reads to the end; the exit status, or -1 after `limit_s` seconds.
    int stop(int signal, int limit_s = 10) {
        kill(pid_, signal);
        return wait_for_exit(limit_s);
    }

    // Reads everything until zoz-sim ends; its exit status, or -1 after `limit_s` seconds.
    int wait_for_exit(int limit_s = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        // Drains output until both pipes close or the deadline passes, so out and err are complete
        // before reaping.
        while (read_some(100) && std::chrono::steady_clock::now() < deadline) {
        }
        int raw = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Polls without blocking every 10 ms; a death by signal reports 128 plus its number,
            // as a shell does, so SIGKILL gives 137.
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Stays -1 if the process did not end before the deadline.
        return status;
    }

    pid_t pid() const { return pid_; }

    std::string out;
    std::string err;
    int status = -1;

   private:
    // False once both streams are closed.
    bool read_some(int timeout_ms) {
        if (fds_[0].fd < 0 && fds_[1].fd < 0) return false;
        // A timeout or poll error returns true, so callers keep waiting until their own deadline.
        if (poll(fds_, 2, timeout_ms) <= 0) return true;
        for (int i = 0; i < 2; i++) {
            // POLLHUP is included so a closed pipe is still read, returns 0 and gets closed below.
            if (fds_[i].fd < 0 || !(fds_[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = read(fds_[i].fd, buffer, sizeof buffer);
            // End-of-file or a read error closes the stream and sets its slot to -1, which poll
            // ignores.
            if (n <= 0) {
                close(fds_[i].fd);
                fds_[i].fd = -1;
            } else {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    pollfd fds_[2] = {};
};

// Runs zoz-sim with `args` to its end; gives up (and kills it) after `limit_s` seconds.
SimRun run_sim(const std::vector<std::string>& args, int limit_s = 30) {
    // If wait_for_exit gives up, the destructor kills the process.
    WatchedSim sim(args);
    SimRun run;
    run.status = sim.wait_for_exit(limit_s);
    run.out = sim.out;
    run.err = sim.err;
    return run;
}

TEST(ZozSimOptions, DurationsTakeTheirUnits) {
    struct Case {
        const char* text;
        SimTime expected;
    };
    // Units s, ms, us and m are taken, fractions too, and a bare number counts as seconds: "3"
    // gives sim_s(3).
    for (const Case& c : {Case{"60s", sim_s(60)}, Case{"1.5s", sim_ms(1500)}, Case{"500ms", sim_ms(500)},
                          Case{"250us", sim_us(250)}, Case{"2m", sim_s(120)}, Case{"3", sim_s(3)}}) {
        EXPECT_EQ(sim_parse_duration(c.text), c.expected) << c.text;
    }
    // Empty text, no number, an unknown unit and a negative value must each throw
    // invalid_argument.
    for (const char* bad : {"", "fast", "5 parsecs", "-1s"}) {
        EXPECT_THROW(sim_parse_duration(bad), std::invalid_argument) << bad;
    }
}

// Virtual pacing, a fixed seed and no UART0 host must make the output byte-identical across two
// runs.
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
    // The only errors: the enclave check naming every expected key missing from the erased key store, and
    // the Matter node that never starts because this host sends no Initialization.
    std::size_t errors = 0;
    std::size_t enclave = 0;
    // Visits every "[E]" marker; each must be a CryptoBackupVerify error or a MatterSrv "Failed to
    // start: 0x32" whose text lies before the end of the same line.
    for (std::size_t at = run.out.find("[E]"); at != std::string::npos; at = run.out.find("[E]", at + 1)) {
        errors++;
        if (run.out.compare(at, 23, "[E][CryptoBackupVerify]") == 0) enclave++;
        if (run.out.compare(at, 14, "[E][MatterSrv]") == 0 &&
            run.out.find("Failed to start: 0x32", at) < run.out.find('\n', at))
            enclave++;
    }
    // Any other error leaves the total above the matched count.
    EXPECT_EQ(errors, enclave) << run.out;
}

TEST(ZozSim, BadOptionsExitWithTheUsageStatusAndSayWhatIsWrong) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--uart0", "serial:/dev/ttyS0"}, "expected unix:PATH, pty, tcp:127.0.0.1:PORT, builtin or none"},
        {{"--uart0", "unix:"}, "unix: needs a path"},
        {{"--heap-size", "-1"}, "--heap-size: must be a whole number from 131072 to 67108864, not \"-1\""},
        {{"--heap-size", "18446744073709551616"}, "from 131072 to 67108864"},
        {{"--heap-size", "131071"}, "from 131072 to 67108864"},
        {{"--heap-size", "1e6"}, "from 131072 to 67108864"},
        {{"--seed", "-1"}, "--seed: must be a whole number from 0 to 18446744073709551615, not \"-1\""},
        {{"--seed", "18446744073709551616"}, "from 0 to 18446744073709551615"},
        {{"--for", "soon"}, "not a duration"},
    };
    // Every bad option must end with status 2 and the expected text on standard error.
    for (const auto& c : cases) {
        const SimRun run = run_sim(c.args);
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args[1];
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// The lowest heap size and the highest seed must both be accepted.
TEST(ZozSim, LimitsAtTheEdgesOfTheirRangesAreTaken) {
    const SimRun run = run_sim(
        {"--uart0", "builtin", "--for", "3s", "--heap-size", "131072", "--seed", "18446744073709551615"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Startup complete"), std::string::npos) << run.out;
}

TEST(ZozSim, VersionNamesTheBuildsCommitAndHelpListsTheExitStatuses) {
    const SimRun version = run_sim({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(std::string("zoz-sim ") + VERSION_GIT_HASH, 0), 0u) << version.out;
    const SimRun help = run_sim({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* line : {"Exit status:", "  2 ", "  3 ", "  125 ", "counted from power-on"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
}

TEST(ZozSim, EveryRunEndsWithOneLineSayingHowFarItGotAndHowItEnded) {
    const SimRun done = run_sim({"--uart0", "none", "--pacing", "virtual", "--for", "60s"});
    EXPECT_EQ(done.status, 0);
    // size() - 2 skips the final newline, so rfind finds the one before it and `last` is the final
    // line.
    const std::string last = done.err.substr(done.err.rfind('\n', done.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("zoz-sim: stopped after 60.000 s simulated (", 0), 0u) << done.err;
    EXPECT_NE(last.find(" s wall), exit 0\n"), std::string::npos) << last;
}

// The process that runs the chip's power-on: zoz-sim's only child.
pid_t chip_process(pid_t sim) {
    // The kernel's children list for the main thread; the first pid in it is taken as the chip's
    // process.
    const std::string path = "/proc/" + std::to_string(sim) + "/task/" + std::to_string(sim) + "/children";
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return -1;
    int child = -1;
    // An empty list yields -1.
    if (fscanf(file, "%d", &child) != 1) child = -1;
    fclose(file);
    return child;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Overlapping matches count too, since each search resumes one past the previous start.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The chip's process stopped for 1.2 s: the supervisor's check every second keeps simulated time
// moving, so at least 200 ms of the stop shows as lag. One line says so, one that it caught up; a
// second stop soon after is not told again.
TEST(ZozSimPacing, AStalledChipIsToldOnceWhenBehindAndOnceWhenCaughtUp) {
    // Realtime pacing, so a stopped chip process falls behind the wall clock.
    WatchedSim sim({"--uart0", "builtin", "--pacing", "realtime"});
    ASSERT_NE(sim.wait_for(false, "Startup complete"), std::string::npos) << sim.err;
    const pid_t chip = chip_process(sim.pid());
    ASSERT_GT(chip, 0);
    // SIGSTOP freezes the chip's process for 1.2 s, then SIGCONT resumes it.
    const auto stall = [chip] {
        kill(chip, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        kill(chip, SIGCONT);
    };
    stall();
    // Its position is where the search for the catch-up line starts.
    const std::size_t behind = sim.wait_for(true, "zoz-sim: simulated time fell ");
    ASSERT_NE(behind, std::string::npos) << sim.err;
    EXPECT_NE(sim.err.find(" behind the wall clock at ", behind), std::string::npos) << sim.err;
    ASSERT_NE(sim.wait_for(true, "zoz-sim: caught up with the wall clock after ", behind), std::string::npos)
        << sim.err;
    stall();
    // Long enough to catch up from the second stop (at most 1 s at 1.25 times: 4 s) and say so if it would.
    sim.wait_for(true, "no such line", 0, 6);
    EXPECT_EQ(sim.stop(SIGINT), 0);
    EXPECT_EQ(count(sim.err, "zoz-sim: simulated time fell "), 1u) << sim.err;
    EXPECT_EQ(count(sim.err, "zoz-sim: caught up with the wall clock"), 1u) << sim.err;
    EXPECT_NE(sim.err.find("zoz-sim: stopped after "), std::string::npos) << sim.err;
}

TEST(ZozSim, LogFileGetsAHeaderLineAtEveryPowerOn) {
    // The pid in the name keeps concurrent test runs apart; any old file is removed first so the
    // log holds only these two runs.
    const std::string path = "/tmp/zoz-sim-test-log-" + std::to_string(getpid()) + ".txt";
    unlink(path.c_str());
    for (const char* seed : {"7", "8"}) {
        const SimRun run = run_sim({"--uart0", "none", "--for", "1s", "--log", path, "--seed", seed});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::string log;
    {
        FILE* file = fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) log.append(buffer, n);
        fclose(file);
    }
    unlink(path.c_str());
    // The first header must open the file and the second must follow a newline, so each power-on
    // starts its own line.
    const std::size_t first = log.find("==== zoz-sim power-on, ");
    const std::size_t second = log.find("==== zoz-sim power-on, ", first + 1);
    ASSERT_EQ(first, 0u) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_EQ(log[second - 1], '\n');
    EXPECT_NE(log.find(", seed 7 ====\n"), std::string::npos);
    EXPECT_NE(log.find(", seed 8 ====\n", second), std::string::npos);
    // Searching from the second header checks that the second run logged after its own header.
    EXPECT_NE(log.find("Startup complete", second), std::string::npos);
}

TEST(ZozSimSocket, RefusesAPathThatIsNotASocketAndLeavesItAlone) {
    const std::string path = "/tmp/zoz-sim-test-file-" + std::to_string(getpid());
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("keep me", file);
    fclose(file);
    // The regular file must survive unchanged: 7 bytes, the length of "keep me".
    const SimRun run = run_sim({"--uart0", "unix:" + path});
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 7);
    unlink(path.c_str());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(path + " exists and is not a socket"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--uart0 unix:PATH"), std::string::npos) << run.err;
}

// The second zoz-sim on a live socket refuses and the first keeps it; a leftover socket of a run that is
// gone is replaced; the socket goes away when zoz-sim stops.
TEST(ZozSimSocket, ASecondZozSimRefusesALiveSocketAndEachRemovesItsOwnOnExit) {
    const std::string path = "/tmp/zoz-sim-test-live-" + std::to_string(getpid()) + ".sock";
    {
        // A socket nobody listens on any more, as a killed run leaves it.
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }
    WatchedSim first({"--uart0", "unix:" + path, "--for", "1s"});
    // The first run gets this far only after replacing the leftover socket.
    ASSERT_NE(first.wait_for(true, "holding the chip in reset", 0, 10), std::string::npos) << first.err;
    // A second run on the same live path must be refused with status 2.
    const SimRun second = run_sim({"--uart0", "unix:" + path});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("another zoz-sim is listening on " + path +
                              "; stop it, or give this one another socket with --uart0 unix:PATH"),
              std::string::npos)
        << second.err;
    // --for counts from power-on: while no host comes, zoz-sim says that it waits.
    EXPECT_NE(
        first.wait_for(true, "still waiting for a host on unix:" + path + "; --for 1 s counts from power-on",
                       0, 8),
        std::string::npos)
        << first.err;
    struct stat st {};
    // The first run's socket must still exist after the second run's refusal.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "the refused zoz-sim removed the first one's socket";
    EXPECT_EQ(first.stop(SIGTERM), 0) << first.err;
    EXPECT_NE(first.err.find("zoz-sim: stopped before power-on, no host connected ("), std::string::npos)
        << first.err;
    // After SIGTERM the first run must have removed its socket.
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the socket outlived zoz-sim";
}

int connect_unix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not inherited by zoz-sim
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Returns the connected fd, or closes the socket and returns -1.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

std::string test_socket_path() {
    // The pid in the path keeps concurrent test processes on different sockets.
    return "/tmp/zoz-sim-test-" + std::to_string(getpid()) + ".sock";
}

TEST(ZozSim, HoldsTheChipInResetUntilAHostConnectsAndPowerCyclesOnANewOne) {
    const std::string path = test_socket_path();
    WatchedSim sim({"--uart0", "unix:" + path, "--for", "3s"});
    const std::size_t held = sim.wait_for(true, "holding the chip in reset until a host connects");
    ASSERT_NE(held, std::string::npos) << sim.err;
    const int first = connect_unix(path);
    ASSERT_GE(first, 0);
    const std::size_t powered = sim.wait_for(true, "host connected; powering on");
    ASSERT_NE(powered, std::string::npos) << sim.err;
    const std::size_t boot = sim.wait_for(false, "Startup complete");
    ASSERT_NE(boot, std::string::npos) << sim.out;
    // Closing the first connection alone does not power-cycle the chip.
    close(first);
    // The chip notices the hang-up only when a new host comes; connect once it listens again.
    int second = -1;
    // Up to three immediate tries, for the moment the simulator is not yet listening again.
    for (int attempt = 0; attempt < 3 && second < 0; attempt++) second = connect_unix(path);
    ASSERT_GE(second, 0);
    const std::size_t cycled = sim.wait_for(true, "new host connection; power-cycling the chip");
    ASSERT_NE(cycled, std::string::npos) << sim.err;
    // Two power-ons, two boots.
    EXPECT_NE(sim.wait_for(false, "Startup complete", boot + 1), std::string::npos) << sim.out;
    // --for 3s counts from power-on, so the run ends on its own with status 0.
    EXPECT_EQ(sim.wait_for_exit(), 0) << sim.err;
    close(second);
    unlink(path.c_str());
    // The three messages must appear on standard error in this order.
    EXPECT_LT(held, powered);
    EXPECT_LT(powered, cycled);
}

// A halt shows, on standard error, the halted firmware thread's stack as a debugger
// attached to the chip would: the crashing command's function and its source line.
TEST(ZozSim, AHaltPrintsTheHaltedThreadsBacktrace) {
    const std::string path = test_socket_path();
    WatchedSim sim({"--uart0", "unix:" + path, "--for", "60s"});
    ASSERT_NE(sim.wait_for(true, "holding the chip in reset until a host connects"), std::string::npos)
        << sim.err;
    // Runs the host tool's "shell -c crash" against the socket, discarding its own output.
    const std::string command =
        std::string(ZOZ_HOST_PATH) + " --port unix:" + path + " shell -c crash >/dev/null 2>&1";
    // On a thread, since the host tool stays connected while the simulator halts; joined after the
    // simulator exits.
    std::thread host([&] { std::system(command.c_str()); });
    const int status = sim.wait_for_exit(60);
    host.join();
    unlink(path.c_str());

    // A halt ends the run with status 3.
    EXPECT_EQ(status, 3) << sim.err;
    EXPECT_NE(sim.out.find("Crash CLI command invoked"), std::string::npos) << sim.out;
    const std::size_t trace = sim.err.find("zoz-sim: backtrace of the halted thread \"crash\":");
    ASSERT_NE(trace, std::string::npos) << sim.err;
    EXPECT_NE(sim.err.find(" crash_cli_command(PipeSide*, VornString*, void*) at "
                           "applications/services/crash/crash_cli.cpp:",
                           trace),
              std::string::npos)
        << sim.err;
}

}  // namespace

namespace {

TEST(ZozSimFlash, AMissingFileIsCreatedErasedAndABadOneIsRefusedAtStart) {
    char dir_template[] = "/tmp/zoz-flash-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string fresh = dir + "/fresh.bin";
    // A --flash path that does not exist must be created, 65536 bytes, all 0xFF.
    const SimRun created = run_sim({"--uart0", "none", "--for", "100ms", "--flash", fresh});
    EXPECT_EQ(created.status, 0) << created.err;
    FILE* file = std::fopen(fresh.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Room for more than 65536 bytes, so a larger file would show as a size mismatch.
    std::vector<unsigned char> image(70000);
    const std::size_t size = std::fread(image.data(), 1, image.size(), file);
    std::fclose(file);
    EXPECT_EQ(size, 65536u);
    EXPECT_TRUE(std::all_of(image.begin(), image.begin() + static_cast<long>(size),
                            [](unsigned char b) { return b == 0xFF; }));

    const std::string small = dir + "/small.bin";
    file = std::fopen(small.c_str(), "wb");
    std::fputs("not a flash image", file);
    std::fclose(file);
    const SimRun refused = run_sim({"--uart0", "none", "--for", "100ms", "--flash", small});
    EXPECT_EQ(refused.status, 2);
    // "not a flash image" is 17 characters, the size the message must report.
    EXPECT_NE(refused.err.find("--flash " + small + ": is 17 bytes, a flash file has 65536"),
              std::string::npos)
        << refused.err;
    // A refused flash file must stop the run before the chip prints anything.
    EXPECT_EQ(refused.out, "") << "the chip must not start";

    // A directory given as the flash path is refused too.
    const SimRun directory = run_sim({"--uart0", "none", "--for", "100ms", "--flash", dir});
    EXPECT_EQ(directory.status, 2);
    EXPECT_NE(directory.err.find("not a regular file"), std::string::npos) << directory.err;
    std::remove(fresh.c_str());
    std::remove(small.c_str());
    rmdir(dir.c_str());
}

}  // namespace
