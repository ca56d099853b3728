/*
 * Routes semihosted output to a replaceable sink, stdout by default, entering host context for
 * each write.
 */
#include "soc/soc_semihost.h"

#include <unistd.h>

#include "engine/engine.h"

namespace {

void write_stdout(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        // An error or zero-byte write drops the rest rather than retrying.
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

SocSemihostSink g_sink = write_stdout;

}  // namespace

void soc_semihost_write(const char* data, std::size_t size) {
    EngineHostScope host;
    g_sink(data, size);
}

void soc_semihost_set_sink(SocSemihostSink sink) {
    g_sink = sink ? sink : write_stdout;
}
