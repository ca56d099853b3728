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

#include "host_frame.h"

namespace zoz::host {
namespace {

constexpr std::string_view kRevision = "c0ffee1";

void write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;  // zoz-host went away; the test judges by what it printed
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void send_frame(int fd, std::uint8_t channel_id, std::vector<std::uint8_t> payload) {
    IntercomFrame frame;
    intercom_build_frame(frame, channel_id, payload);
    write_all(fd, frame.bytes);
}

// Reads one frame from the host, skipping nothing: after sync every 1024 bytes are a frame.
std::optional<IntercomFrame> read_frame(int fd) {
    IntercomFrame frame;
    std::size_t got = 0;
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
    void SetUp() override {
        char dir[] = "/tmp/zoz-host-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        socket_ = dir_ + "/uart0.sock";
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    HostRun zoz_host(const std::string& args) {
        const std::string command = std::string(ZOZ_HOST_PATH) + " --port unix:" + socket_ +
                                    " --control-string " + std::string(kRevision) + " " + args + " >" + dir_ +
                                    "/out 2>" + dir_ + "/err";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ + "/out"), slurp(dir_ + "/err")};
    }

    std::string dir_;
    std::string socket_;
};

TEST_F(ZozHostTest, SendShowsTheFramesBothWaysAndSucceeds) {
    ScriptedChipServer chip(socket_, std::string(kRevision), [](int fd) {
        send_frame(fd, IntercomChannelIdMax, {IntercomMetaFrameTypeChannelReady, IntercomChannelIdCli});
        // Answer the first Cli frame by echoing it back with a prefix; then wait for the host to leave.
        while (auto frame = read_frame(fd)) {
            if (frame->channel_id() != IntercomChannelIdCli) continue;
            std::vector<std::uint8_t> reply = {'o', 'k', ':'};
            reply.insert(reply.end(), frame->payload().begin(), frame->payload().end());
            send_frame(fd, IntercomChannelIdCli, reply);
        }
    });
    const HostRun run = zoz_host("send cli 6869 --listen 0.3");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("-> Cli             2  68 69"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<- Cli             5  6f 6b 3a 68 69"), std::string::npos) << run.out;
}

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
    const auto last_line = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    EXPECT_EQ(last_line.rfind(std::string("zoz-host: ") + GetParam().line, 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ZozHostFailure,
    ::testing::Values(
        FailureCase{"NobodyListening", "", nullptr, "link --wait 0", 2, "no presence from the chip"},
        FailureCase{"OtherRevision", "c0ffee2", [](int fd) { read_frame(fd); }, "link", 3,
                    "handshake failed: version mismatch"},
        FailureCase{"CorruptFrame", std::string(kRevision),
                    [](int fd) {
                        IntercomFrame frame;
                        const std::uint8_t payload[] = {'h', 'i'};
                        intercom_build_frame(frame, IntercomChannelIdCli, payload);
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
                        while (read_frame(fd)) {
                        }
                    },
                    "send Ble 01 --ready-timeout 0.2", 6, "the chip did not open channel Ble (5)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zoz::host
