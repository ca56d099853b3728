// netstat through a shell session, against a running lwIP core.
#include "netstat_cli.h"

#include <string>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell_test_support.h"
#include "core/semaphore.h"
#include "core/vorn_test_support.h"
#include "lwip/ip_addr.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "network.h"

namespace {

// An empty endpoint table prints exactly this line; every row ends with ESC[0K, which clears to
// the end of the line, and then CRLF.
const std::string kHeader =
    "Proto  Recv-Q Send-Q Local Address          Foreign Address        State\x1b[0K\r\n";
// output_of cuts the text from the last occurrence of this prompt.
const std::string kPrompt = "\r\n>: ";

class NetstatTest : public ::testing::Test {
   protected:
    // Starts lwIP before netstat is registered with a 2048-byte stack, and drains the session's
    // first prompt so that the body's first type() returns only its own command. `done` lets
    // run_until stop early; otherwise it gives up after 60 simulated seconds.
    void run(std::function<void(CliShellTestSession&)> body) {
        chip.boot([&] {
            cli_test_log_to_stderr();
            network_on_system_start();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command_ex(registry, "netstat", CliCommandFlagDefault, netstat_cli_command_entry,
                                        nullptr, 2048);
            session.open(
                registry, [](void*) {}, nullptr, "");
            session.read();
            body(session);
            session.close();
            cli_registry_free(registry);
            done = true;
        });
        chip.run_until(done, sim_s(60));
    }

    // What one command line printed, without the echoed line and the next prompt.
    static std::string output_of(const std::string& line, const std::string& out) {
        std::string text = out;
        const std::string echo = line + "\r\n";
        // rfind at position 0 tests whether the text starts with the echo. For example,
        // "netstat\r\n" + header + "\r\n>: " leaves only the header.
        if (text.rfind(echo, 0) == 0) text.erase(0, echo.size());
        // The last prompt is used, so earlier text that looks like a prompt is kept.
        const std::size_t prompt = text.rfind(kPrompt);
        if (prompt != std::string::npos) text.erase(prompt);
        return text;
    }

    VornTestChip chip;
    CliShellTestSession session;
    bool done = false;
};

TEST_F(NetstatTest, WithNoEndpointsOnlyTheHeaderIsPrinted) {
    run([](CliShellTestSession& s) { EXPECT_EQ(output_of("netstat", s.type("netstat\r")), kHeader); });
}

TEST_F(NetstatTest, ListsListeningTcpAndBoundUdpEndpoints) {
    run([](CliShellTestSession& s) {
        // These raw lwIP calls run outside the tcpip thread, so they hold the core lock.
        LOCK_TCPIP_CORE();
        struct tcp_pcb* tcp = tcp_new_ip_type(IPADDR_TYPE_V6);
        ASSERT_EQ(tcp_bind(tcp, IP6_ADDR_ANY, 5540), ERR_OK);
        // tcp_listen returns a new pcb and frees the original on success, so only `listening` is
        // closed later.
        struct tcp_pcb* listening = tcp_listen(tcp);
        ASSERT_NE(listening, nullptr);
        struct udp_pcb* udp = udp_new_ip_type(IPADDR_TYPE_V6);
        ip_addr_t peer;
        ASSERT_TRUE(ipaddr_aton("fe80::1", &peer));
        ASSERT_EQ(udp_bind(udp, IP6_ADDR_ANY, 5353), ERR_OK);
        // Connecting to fe80::1 port 7 fills the foreign column; the expected row shows the
        // address in upper case and has no state text. The local "*" stands for the any-address.
        ASSERT_EQ(udp_connect(udp, &peer, 7), ERR_OK);
        UNLOCK_TCPIP_CORE();

        EXPECT_EQ(output_of("netstat", s.type("netstat\r")),
                  kHeader +
                      "TCP    0      0      *:5540                 *:*                    LISTEN\x1b[0K\r\n"
                      "UDP    0      0      *:5353                 FE80::1:7             \x1b[0K\r\n");

        LOCK_TCPIP_CORE();
        tcp_close(listening);
        udp_remove(udp);
        UNLOCK_TCPIP_CORE();
    });
}

// Two UDP pcbs are allocated, so the expected row reads Used 2 of Total 4 with a watermark of 2,
// which gives 2/4 = 50 %Util.
TEST_F(NetstatTest, PoolStatisticsFollowTheUseOfAPool) {
    run([](CliShellTestSession& s) {
        LOCK_TCPIP_CORE();
        struct udp_pcb* first = udp_new();
        struct udp_pcb* second = udp_new();
        UNLOCK_TCPIP_CORE();
        // More than the session's pipe holds: read until the prompt.
        std::string all = s.type("netstat -s\r");
        // At most five extra reads, stopping as soon as the prompt appears.
        for (int i = 0; i < 5 && all.find(kPrompt) == std::string::npos; i++) all += s.read();
        const std::string out = output_of("netstat -s", all);
        // Checks that the output starts with the pool header.
        EXPECT_EQ(out.rfind("Pool                   Used  Total Watermark Errors  %Util\x1b[0K\r\n", 0), 0u)
            << out;
        EXPECT_NE(out.find("\r\nUDP_PCB                   2      4         2      0     50\x1b[0K\r\n"),
                  std::string::npos)
            << out;
        // Only the presence of the PBUF_POOL row is checked, not its counts.
        EXPECT_NE(out.find("\r\nPBUF_POOL "), std::string::npos) << out;
        LOCK_TCPIP_CORE();
        udp_remove(first);
        udp_remove(second);
        UNLOCK_TCPIP_CORE();
    });
}

TEST_F(NetstatTest, AnUnknownOptionPrintsTheErrorAndTheUsageOnly) {
    run([](CliShellTestSession& s) {
        EXPECT_EQ(output_of("netstat -x", s.type("netstat -x\r")),
                  "Unknown argument: -x\r\n"
                  "Usage: netstat [options]\r\n"
                  "Print network stack state.\r\n"
                  "Options:\r\n"
                  "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
                  "  -s, --stats         Show lwIP buffer statistics\r\n"
                  "  -h, --help          Show this help message\r\n");
    });
}

TEST_F(NetstatTest, ContinuousModeRefreshesEverySecondUntilCtrlC) {
    run([](CliShellTestSession& s) {
        // The first frame homes the cursor (ESC[1;1H), prints the table, then clears the rest of
        // the screen (ESC[0J).
        const std::string first = s.type("netstat --continuous\r", 10);
        EXPECT_EQ(first, "netstat --continuous\r\n\x1b[1;1H" + kHeader + "\x1b[0J");
        // Together with the 10 ms read below, this places the second frame about one second after
        // the first.
        EXPECT_EQ(s.read(985), "");  // nothing more before the second has passed
        EXPECT_EQ(s.read(10), "\x1b[1;1H" + kHeader + "\x1b[0J");
        // Byte 0x03 (Ctrl-C) is sent from the test's end of the pipe.
        pipe_send(s.alice, "\x03", 1);
        const std::string last = s.read(1100);
        EXPECT_NE(last.find(kPrompt), std::string::npos) << last;
        // Silence after the prompt shows that the refreshing stopped.
        EXPECT_EQ(s.read(1100), "");
    });
}

}  // namespace
