// zoz-host as a user meets it: the real binary against a scripted chip on a Unix socket, judged by its exit
// status and the one line it prints on failure.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host_link.h"

#include "host_frame.h"

namespace zoz::host {
namespace {

// Given to every zoz-host run as --control-string and sent by the scripted chip by default;
// OtherRevision sends another one.
constexpr std::string_view kRevision = "c0ffee1";

// One write may take only part of the bytes; an error or a zero-byte write ends the loop, leaving
// the rest unsent.
void write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;  // zoz-host went away; the test judges by what it printed
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

// Wraps payload in a whole frame for channel_id and writes all of it.
void send_frame(int fd, std::uint8_t channel_id, std::vector<std::uint8_t> payload) {
    IntercomFrame frame;
    intercom_build_frame(frame, channel_id, payload);
    write_all(fd, frame.bytes);
}

// Reads one frame from the host, skipping nothing: after sync every 1024 bytes are a frame.
std::optional<IntercomFrame> read_frame(int fd) {
    IntercomFrame frame;
    std::size_t got = 0;
    // A read may return part of a frame; end of stream or an error, even midway, gives nullopt,
    // which is what ends the chips' read loops.
    while (got < frame.bytes.size()) {
        const ssize_t n = read(fd, frame.bytes.data() + got, frame.bytes.size() - got);
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return frame;
}

// A chip listening where zoz-host will look: it echoes `control`, then hands the connection to `behaviour`.
class ScriptedChipServer {
   public:
    // Removes any file at path before binding; the thread accepts a single connection, so each
    // scripted chip serves one zoz-host run.
    ScriptedChipServer(std::string path, std::string control, std::function<void(int)> behaviour)
        : path_(std::move(path)) {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        unlink(path_.c_str());
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        thread_ = std::thread([this, control = std::move(control), behaviour = std::move(behaviour)] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            // For each control character: send it, then drop bytes from the host until the same
            // one comes back; if the host closes first, behaviour never runs. An empty control
            // string hands over the connection at once.
            for (char expected : control) {
                write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(&expected), 1));
                std::uint8_t byte = 0;
                do {
                    if (read(fd, &byte, 1) != 1) {
                        close(fd);
                        return;
                    }
                } while (byte != static_cast<std::uint8_t>(expected));
            }
            behaviour(fd);
            close(fd);
        });
    }
    // Shutting the listener down lets a thread still in accept, when zoz-host never connected,
    // return so join can finish; join also waits for behaviour to end.
    ~ScriptedChipServer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        unlink(path_.c_str());
    }

   private:
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
};

// status is the exit code, or -1 when zoz-host did not exit normally.
struct HostRun {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ZozHostTest : public ::testing::Test {
   protected:
    // mkdtemp fills in the XXXXXX of dir itself, giving a fresh directory per test.
    void SetUp() override {
        char dir[] = "/tmp/zoz-host-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        socket_ = dir_ + "/uart0.sock";
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // Runs zoz-host through the shell and waits for it, always with this test's socket and control
    // string, then reads back both output files.
    HostRun zoz_host(const std::string& args) {
        // Its own runtime directory: a zoz-host up of the person running the tests is not found.
        const std::string command = "XDG_RUNTIME_DIR=" + dir_ + " " + std::string(ZOZ_HOST_PATH) +
                                    " --port unix:" + socket_ + " --control-string " +
                                    std::string(kRevision) + " " + args + " >" + dir_ + "/out 2>" + dir_ +
                                    "/err";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ + "/out"), slurp(dir_ + "/err")};
    }

    // zoz-host in the background, its output in files named after `name`.
    pid_t zoz_host_background(const std::string& name, const std::string& args) {
        // sh runs the command behind exec, so the returned pid becomes zoz-host itself and waitpid
        // and kill reach it; _exit(127) runs only when execl fails.
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string command = "exec " + std::string(ZOZ_HOST_PATH) + " --port unix:" + socket_ +
                                        " --control-string " + std::string(kRevision) + " " + args + " >" +
                                        dir_ + "/" + name + ".out 2>" + dir_ + "/" + name + ".err";
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // The exit status of `pid`, waiting at most `limit`; -1 (and the process killed) when it did not end.
    static int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // Polls every 20 ms; a process ended by a signal also gives -1, the same as one that ran
        // past the limit.
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    std::string dir_;
    std::string socket_;
};

// Strips the seconds column of monitor lines: the same frames seen through up come at other times.
std::string without_times(const std::string& lines) {
    std::string out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        out += line.substr(std::min<std::size_t>(line.size(), 11)) + "\n";
    return out;
}

// A chip that opens Cli and answers each Cli frame with "ok:" and the frame.
void echo_chip(int fd) {
    // Announces Cli as ready on the meta channel before anything else; frames that later arrive on
    // other channels get no answer.
    send_frame(fd, IntercomChannelIdMax, {IntercomMetaFrameTypeChannelReady, IntercomChannelIdCli});
    while (auto frame = read_frame(fd)) {
        if (frame->channel_id() != IntercomChannelIdCli) continue;
        std::vector<std::uint8_t> reply = {'o', 'k', ':'};
        reply.insert(reply.end(), frame->payload().begin(), frame->payload().end());
        send_frame(fd, IntercomChannelIdCli, reply);
    }
}

// The reply's length of 5 is the three bytes of "ok:" plus the two sent, 68 69.
TEST_F(ZozHostTest, SendShowsTheFramesBothWaysAndSucceeds) {
    ScriptedChipServer chip(socket_, std::string(kRevision), echo_chip);
    const HostRun run = zoz_host("send cli 6869 --listen 0.3");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("-> Cli             2  68 69"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<- Cli             5  6f 6b 3a 68 69"), std::string::npos) << run.out;
}

// zoz-host up holds the one connection; commands run through it print what they print on a link of their
// own, and the chip sees a single host the whole time; down ends it.
TEST_F(ZozHostTest, CommandsThroughUpPrintWhatTheyPrintOnTheirOwnLink) {
    std::string direct;
    {
        ScriptedChipServer chip(socket_, std::string(kRevision), echo_chip);
        const HostRun run = zoz_host("send cli 6869 --listen 0.3");
        ASSERT_EQ(run.status, 0) << run.err;
        direct = run.out;
    }
    // The scripted chip takes one connection only: every command after up's must go through up.
    ScriptedChipServer chip(socket_, std::string(kRevision), echo_chip);
    const pid_t up = zoz_host_background("up", "up");
    // Waits up to 200 × 25 ms, five seconds, for up to say it is serving, then goes on either way.
    for (int i = 0; i < 200 && slurp(dir_ + "/up.err").find("serving zoz-host commands") == std::string::npos;
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::string through_up[2];
    for (auto& out : through_up) {
        const HostRun run = zoz_host("send cli 6869 --listen 0.3");
        ASSERT_EQ(run.status, 0) << run.err << slurp(dir_ + "/up.err");
        ASSERT_NE(run.err.find("using zoz-host up (pid "), std::string::npos) << run.err;
        out = run.out;
    }
    // With the time column stripped, both runs through up must match the direct run line for line.
    EXPECT_EQ(without_times(through_up[0]), without_times(direct));
    EXPECT_EQ(without_times(through_up[1]), without_times(direct));

    const HostRun down = zoz_host("down");
    EXPECT_EQ(down.status, 0) << down.err;
    EXPECT_NE(down.err.find("stopped zoz-host up on unix:" + socket_), std::string::npos) << down.err;
    // up itself must exit with 0 within ten seconds of down.
    EXPECT_EQ(wait_bounded(up, std::chrono::seconds(10)), 0) << slurp(dir_ + "/up.err");
    const std::string log = slurp(dir_ + "/up.err");
    EXPECT_NE(log.find("up: client 1 (send) joined"), std::string::npos) << log;
    EXPECT_NE(log.find("up: stopped by zoz-host down"), std::string::npos) << log;

    // A second down finds no up running and exits with 1.
    const HostRun again = zoz_host("down");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("no zoz-host up is running for unix:" + socket_), std::string::npos)
        << again.err;
}

TEST_F(ZozHostTest, UsageErrorsAllExitWithTwoAndVersionNamesTheCommit) {
    for (const char* args :
         {"", "frobnicate", "send", "send Cli", "shell --color sometimes", "shell --timeout -1",
          "lights preset blink mauve", "lights preset sparkle red", "lights brightness 101", "send Nope 00",
          "send Cli zz", "--port serial:/dev/ttyS0 link"}) {
        const HostRun run = zoz_host(args);
        EXPECT_EQ(run.status, 2) << args << ": " << run.err;
    }
    const HostRun version = zoz_host("--version");
    EXPECT_EQ(version.status, 0);
    // rfind at position 0 matches only a prefix, so the version output must start with this text.
    EXPECT_EQ(version.out.rfind("zoz-host " + host_link_default_control_string(), 0), 0u) << version.out;
    const HostRun help = zoz_host("--help");
    for (const char* text : {"Exit status:", "  2    bad command line", "  8    busy", "up", "down"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// A null behaviour means nothing listens on the socket; line is the expected start of the last
// standard-error line after "zoz-host: ".
struct FailureCase {
    const char* name;
    std::string chip_control;
    std::function<void(int)> behaviour;
    std::string args;
    int status;
    const char* line;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ZozHostFailure : public ZozHostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ZozHostFailure, ExitsNonZeroWithOneClearLine) {
    std::optional<ScriptedChipServer> chip;
    if (GetParam().behaviour) chip.emplace(socket_, GetParam().chip_control, GetParam().behaviour);
    const HostRun run = zoz_host(GetParam().args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    // Searching back from size() - 2 skips the trailing newline: for "a\nzoz-host: x\n", size 14,
    // the newline at index 1 is found and the text from index 2 kept; with no earlier newline,
    // npos + 1 wraps to 0 and the whole text is kept.
    const auto last_line = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    EXPECT_EQ(last_line.rfind(std::string("zoz-host: ") + GetParam().line, 0), 0u) << run.err;
}

// The last argument names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P(
    Failures, ZozHostFailure,
    ::testing::Values(
        FailureCase{"NobodyListening", "", nullptr, "link --wait 0", 7, "no presence from the chip"},
        FailureCase{"OtherRevision", "c0ffee2", [](int fd) { read_frame(fd); }, "link", 3,
                    "handshake failed: version mismatch"},
        FailureCase{"CorruptFrame", std::string(kRevision),
                    [](int fd) {
                        IntercomFrame frame;
                        const std::uint8_t payload[] = {'h', 'i'};
                        intercom_build_frame(frame, IntercomChannelIdCli, payload);
                        // Flips one bit of a valid frame so the host must reject it; the loop
                        // below keeps the connection open until the host leaves.
                        frame.bytes[4] ^= 0x01;
                        write_all(fd, frame.bytes);
                        while (read_frame(fd)) {
                        }
                    },
                    "link", 5, "corrupt frame from the chip"},
        FailureCase{"ChipHangsUp", std::string(kRevision), [](int) {}, "monitor", 4,
                    "link lost: the chip closed the connection"},
        FailureCase{"ChannelNeverOpened", std::string(kRevision),
                    [](int fd) {
                        // Never announces a channel, so the send on Ble gives up after its 0.2 s
                        // ready timeout.
                        while (read_frame(fd)) {
                        }
                    },
                    "send Ble 01 --ready-timeout 0.2", 6, "the chip did not open channel Ble (5)"},
        // zoz-sim's words on a connection it refuses because another host has the chip.
        FailureCase{
            "AnotherHostHasTheChip", "",
            [](int fd) {
                // With no control string, this text arrives in place of the control exchange;
                // zoz-host must answer it with status 8.
                const std::string notice = "zoz-sim: another host is already connected to this chip\n";
                write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(notice.data()), notice.size()));
            },
            "link", 8, "another host is already connected to the chip on unix:"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zoz::host
