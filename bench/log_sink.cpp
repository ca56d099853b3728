/*
 * Sends the log's bytes either to standard output or to a file opened for appending. log_sink_open
 * must run before log_sink_write, because it sets both the descriptor and whether colour escapes
 * survive. On a file, each open first ends an unterminated last line and then writes a header
 * carrying the UTC date and the seed. When colours are not kept, log_sink_write strips ESC '['
 * digits-and-semicolons final-byte sequences, keeping the parse state in g_escape between calls.
 */
#include "log_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim_exit.h"

namespace {

// Standard output until log_sink_open opens a file; a failed open exits instead of leaving this
// negative.
int g_fd = STDOUT_FILENO;
bool g_keep_colours = false;
// Colour escapes may be split across writes: remember where a sequence stands.
enum class Escape { None, Started, Bracket } g_escape = Escape::None;

// Loops until every byte is out, retrying on EINTR; any other error, or a write of zero bytes,
// gives up on the rest without reporting it.
void write_all(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(g_fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void log_sink_open(const std::string& path, std::uint64_t seed) {
    if (!path.empty()) {
        // Read-write rather than write-only because the last byte is read back with pread below;
        // O_APPEND keeps every write at the end.
        g_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (g_fd < 0) {
            std::fprintf(stderr, "zoz-sim: cannot open the log file %s: %s\n", path.c_str(),
                         std::strerror(errno));
            std::exit(kSimExitUsage);
        }
        // A run that stopped mid-line leaves the line open: the header starts on its own line.
        const off_t size = ::lseek(g_fd, 0, SEEK_END);
        char last = '\n';
        // An empty file has size 0, so nothing is read and `last` stays '\n'; a failed lseek gives
        // -1 and is skipped the same way.
        if (size > 0 && ::pread(g_fd, &last, 1, size - 1) == 1 && last != '\n') write_all("\n", 1);
        char date[32];
        const std::time_t now = std::time(nullptr);
        // gmtime, so the "UTC" in the pattern holds.
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
        char header[128];
        const int n = std::snprintf(header, sizeof header, "==== zoz-sim power-on, %s, seed %llu ====\n",
                                    date, static_cast<unsigned long long>(seed));
        write_all(header, static_cast<std::size_t>(n));
    }
    // Colours pass through only on standard output when it is a terminal; a file or a pipe gets
    // plain text.
    g_keep_colours = path.empty() && ::isatty(STDOUT_FILENO);
}

void log_sink_write(const char* data, std::size_t size) {
    if (g_keep_colours) {
        write_all(data, size);
        return;
    }
    // Plain bytes gather here and go out in chunks of 512, with the remainder written at the end.
    char plain[512];
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; i++) {
        const char c = data[i];
        switch (g_escape) {
            case Escape::None:
                if (c == '\x1b') {
                    g_escape = Escape::Started;
                    continue;
                }
                break;
            case Escape::Started:
                // ESC followed by anything but '[' drops both bytes.
                g_escape = c == '[' ? Escape::Bracket : Escape::None;
                continue;
            case Escape::Bracket:
                if ((c >= '0' && c <= '9') || c == ';') continue;
                g_escape = Escape::None;
                // For example, "\x1b[1;31mred" comes out as "red": 'm' ends the sequence and is
                // dropped with it.
                continue;  // the final byte of the sequence
        }
        plain[n++] = c;
        if (n == sizeof plain) {
            write_all(plain, n);
            n = 0;
        }
    }
    write_all(plain, n);
}
