/*
 * Implements a netstat command. It parses -c, -s and -h, then prints either the TCP and UDP
 * endpoint table or per-pool buffer statistics. Each table is gathered into a VornString while the
 * lwIP core lock is held and printed only after unlocking, so console output never runs under the
 * lock. In continuous mode it homes the cursor, redraws and clears the rest of the screen,
 * repeating every second until the pipe breaks or Ctrl+C arrives.
 */
#include "netstat_cli.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "cli/cli_args.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "core/vorn_string.h"
#include "lwip/ip_addr.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "lwip_glue.h"

namespace {

constexpr std::uint32_t kNetstatRefreshMs = 1000;
// Indexed by lwIP's tcp_state value, from CLOSED = 0 to TIME_WAIT = 10; larger values print as
// UNKNOWN.
constexpr const char* kNetstatTcpStates[] = {
    "CLOSED",     "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT",
};
// "[address]:port" never exceeds this.
constexpr std::size_t kNetstatAddressTextMax = IPADDR_STRLEN_MAX + 8;

void netstat_cli_print_usage() {
    printf("Usage: netstat [options]\r\n");
    printf("Print network stack state.\r\n");
    printf("Options:\r\n");
    printf("  -c, --continuous    Continuous output mode (refresh every 1s)\r\n");
    printf("  -s, --stats         Show lwIP buffer statistics\r\n");
    printf("  -h, --help          Show this help message\r\n");
}

// A null or wildcard address prints as *, and so does port 0. For example, port 80 on any address
// gives *:80.
void netstat_address(char (&text)[kNetstatAddressTextMax], const ip_addr_t* address, u16_t port) {
    char host[IPADDR_STRLEN_MAX] = "*";
    if (address && !ip_addr_isany(address)) ipaddr_ntoa_r(address, host, sizeof host);
    if (port == 0) {
        std::snprintf(text, sizeof text, "%s:*", host);
    } else {
        std::snprintf(text, sizeof text, "%s:%hu", host, port);
    }
}

// Sums the payload bytes of a segment list and adds one for each SYN or FIN, since each uses a
// sequence number: a 100-byte segment carrying FIN counts 101.
unsigned long netstat_send_queue(const struct tcp_seg* seg) {
    unsigned long bytes = 0;
    for (; seg; seg = seg->next) {
        bytes += seg->len;
        if (TCPH_FLAGS(seg->tcphdr) & (TCP_SYN | TCP_FIN)) bytes++;
    }
    return bytes;
}

void netstat_tcp_line(VornString* out, const struct tcp_pcb* pcb) {
    char local[kNetstatAddressTextMax];
    char remote[kNetstatAddressTextMax];
    netstat_address(local, &pcb->local_ip, pcb->local_port);
    unsigned long receive_queue = 0;
    unsigned long send_queue = 0;
    // A listener has no peer and no queues, and its record only shares the leading fields, so only
    // those are read for it.
    if (pcb->state == LISTEN) {
        netstat_address(remote, nullptr, 0);
    } else {
        netstat_address(remote, &pcb->remote_ip, pcb->remote_port);
        // CLOSED and TIME-WAIT endpoints report empty queues.
        if (pcb->state != CLOSED && pcb->state != TIME_WAIT) {
            // Recv-Q is data lwIP holds because the application refused it, measured by the pbuf
            // chain's tot_len.
            receive_queue = pcb->refused_data ? pcb->refused_data->tot_len : 0;
            send_queue = netstat_send_queue(pcb->unsent) + netstat_send_queue(pcb->unacked);
        }
    }
    const auto state = static_cast<std::size_t>(pcb->state);
    const char* name = state < std::size(kNetstatTcpStates) ? kNetstatTcpStates[state] : "UNKNOWN";
    // \x1b[0K clears the rest of the line, so a redraw leaves no stale characters.
    vorn_string_cat_printf(out, "TCP    %-6lu %-6lu %-22s %-22s %s\x1b[0K\r\n", receive_queue, send_queue,
                           local, remote, name);
}

void netstat_cli_print_pcb_table() {
    printf("%-6s %-6s %-6s %-22s %-22s %s\x1b[0K\r\n", "Proto", "Recv-Q", "Send-Q", "Local Address",
           "Foreign Address", "State");
    VornString* out = vorn_string_alloc();
    LOCK_TCPIP_CORE();
    // Listening endpoints are smaller records that share the leading fields.
    for (const struct tcp_pcb_listen* pcb = tcp_listen_pcbs.listen_pcbs; pcb; pcb = pcb->next)
        netstat_tcp_line(out, reinterpret_cast<const struct tcp_pcb*>(pcb));
    // Walks the bound, active and TIME-WAIT lists in turn, printing each endpoint as TCP.
    for (struct tcp_pcb* const* list : {&tcp_bound_pcbs, &tcp_active_pcbs, &tcp_tw_pcbs})
        for (const struct tcp_pcb* pcb = *list; pcb; pcb = pcb->next) netstat_tcp_line(out, pcb);
    for (const struct udp_pcb* pcb = udp_pcbs; pcb; pcb = pcb->next) {
        char local[kNetstatAddressTextMax];
        char remote[kNetstatAddressTextMax];
        netstat_address(local, &pcb->local_ip, pcb->local_port);
        netstat_address(remote, &pcb->remote_ip, pcb->remote_port);
        // UDP has no queues here, so both columns print 0 and no state is shown.
        vorn_string_cat_printf(out, "UDP    %-6lu %-6lu %-22s %-22s\x1b[0K\r\n", 0ul, 0ul, local, remote);
    }
    UNLOCK_TCPIP_CORE();
    printf("%s", vorn_string_get_cstr(out));
    vorn_string_free(out);
}

void netstat_cli_print_memp_stats() {
    printf("%-20s %6s %6s %9s %6s %6s\x1b[0K\r\n", "Pool", "Used", "Total", "Watermark", "Errors", "%Util");
    VornString* out = vorn_string_alloc();
    LOCK_TCPIP_CORE();
    for (std::uint32_t i = 0; i < lwip_glue_pool_count(); i++) {
        const LwipGluePoolStats pool = lwip_glue_pool_stats(i);
        // Whole percent: 3 used of 8 gives 37. A pool with no entries shows 0 instead of dividing
        // by zero.
        const unsigned long utilisation = pool.available ? pool.used * 100ul / pool.available : 0;
        vorn_string_cat_printf(out, "%-20s %6u %6u %9u %6hu %6lu\x1b[0K\r\n", pool.name,
                               static_cast<unsigned>(pool.used), static_cast<unsigned>(pool.available),
                               static_cast<unsigned>(pool.max), pool.err, utilisation);
    }
    UNLOCK_TCPIP_CORE();
    printf("%s", vorn_string_get_cstr(out));
    vorn_string_free(out);
}

// Keys typed meanwhile are not input: look at every waiting one, so a Ctrl+C behind stray
// keys is seen at once.
bool netstat_cli_should_stop(PipeSide* pipe) {
    do {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
    } while (pipe_bytes_available(pipe) > 0);
    return false;
}

}  // namespace

void netstat_cli_command_entry(PipeSide* pipe, VornString* args, void* context) {
    bool continuous = false;
    bool stats = false;
    VornString* word = vorn_string_alloc();
    // Options are read word by word. An unknown one prints usage and ends the command without
    // printing a table.
    while (args_read_string_and_trim(args, word)) {
        const char* option = vorn_string_get_cstr(word);
        if (!std::strcmp(option, "-c") || !std::strcmp(option, "--continuous")) {
            continuous = true;
        } else if (!std::strcmp(option, "-s") || !std::strcmp(option, "--stats")) {
            stats = true;
        } else if (!std::strcmp(option, "-h") || !std::strcmp(option, "--help")) {
            netstat_cli_print_usage();
            vorn_string_free(word);
            return;
        } else {
            printf("Unknown argument: %s\r\n", option);
            netstat_cli_print_usage();
            vorn_string_free(word);
            return;
        }
    }
    vorn_string_free(word);

    do {
        // Moves the cursor to the top left so each refresh overwrites the previous one.
        if (continuous) printf("\x1b[1;1H");
        if (stats) {
            netstat_cli_print_memp_stats();
        } else {
            netstat_cli_print_pcb_table();
        }
        if (!continuous) break;
        // Clears from the cursor to the end of the screen, removing rows left over from a longer
        // earlier table.
        printf("\x1b[0J");
        vorn_thread_stdout_flush();
        // Flushed before the one-second pause so the redraw shows during the wait.
        vorn_delay_ms(kNetstatRefreshMs);
    } while (!netstat_cli_should_stop(pipe));
}
