/*
 * Runs firmware code on a VornTestChip, which boots a lambda and runs until it sets `done`. A
 * Console registered as the thread's stdout or stdin callback captures output and supplies input.
 * Output tests compare both the joined text and the individual writes, which show where flushing
 * splits the output. The last test checks that code inside an EngineHostScope prints to the
 * process's own standard output.
 */
#include "print/print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/vorn_test_support.h"

namespace {

// `out` joins every write, `writes` keeps one entry per callback call, and `in` is consumed from
// the front.
struct Console {
    std::string out;
    std::vector<std::string> writes;
    std::string in;

    static void on_write(const char* data, std::size_t size, void* context) {
        EngineHostScope host;
        auto* self = static_cast<Console*>(context);
        self->out.append(data, size);
        self->writes.emplace_back(data, size);
    }

    // Copies up to `size` bytes and ignores `timeout`; once `in` is empty it returns 0, which
    // getchar reports as EOF.
    static std::size_t on_read(char* buffer, std::size_t size, std::uint32_t timeout, void* context) {
        auto* self = static_cast<Console*>(context);
        std::size_t count = 0;
        while (count < size && !self->in.empty()) {
            buffer[count++] = self->in.front();
            // The front byte is already copied before the scope opens around the erase.
            EngineHostScope host;
            self->in.erase(0, 1);
        }
        return count;
    }
};

TEST(PrintTest, ConsoleFunctionsWriteToTheThreadsStandardOutput) {
    VornTestChip chip;
    Console console;
    bool done = false;
    chip.boot([&] {
        vorn_thread_set_stdout_callback(&Console::on_write, &console);
        printf("%s=%d,", "answer", 42);
        putchar('a');
        putc('b', stdout);
        fflush(stdout);
        puts("line");
        // 300 characters overflow the 128-byte format buffer and force the heap path.
        std::string long_text(300, 'x');  // past any fixed buffer
        printf("[%s]\n", long_text.c_str());
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(console.out, "answer=42,ab" + std::string("line\n") + "[" + std::string(300, 'x') + "]\n");
    // fflush passed the partial line on before puts completed the next one.
    ASSERT_GE(console.writes.size(), 2u);
    // The first write holds the text of printf, putchar and putc together, so output is buffered
    // until fflush.
    EXPECT_EQ(console.writes[0], "answer=42,ab");
}

TEST(PrintTest, ConsoleInputReadsTheThreadsStandardInput) {
    VornTestChip chip;
    Console console;
    console.in = "hi";
    int first = 0, second = 0, third = 0;
    bool done = false;
    chip.boot([&] {
        vorn_thread_set_stdin_callback(&Console::on_read, &console);
        first = getchar();
        second = fgetc(stdin);
        third = getchar();
        done = true;
    });
    chip.run_until(done);
    EXPECT_EQ(first, 'h');
    EXPECT_EQ(second, 'i');
    // The input is used up, so the read returns 0 bytes.
    EXPECT_EQ(third, EOF);
}

TEST(PrintTest, HostCodeKeepsTheProcessConsole) {
    // A firmware thread's printf never reaches the process's standard output.
    VornTestChip chip;
    Console console;
    bool done = false;
    testing::internal::CaptureStdout();
    chip.boot([&] {
        vorn_thread_set_stdout_callback(&Console::on_write, &console);
        printf("firmware\n");
        {
            EngineHostScope host;
            printf("host\n");
            // Flushes the process's stdout while in host scope, so the captured output contains
            // "host\n".
            fflush(stdout);
        }
        done = true;
    });
    chip.run_until(done);
    const std::string process_output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.out, "firmware\n");
    EXPECT_EQ(process_output, "host\n");
}

}  // namespace
