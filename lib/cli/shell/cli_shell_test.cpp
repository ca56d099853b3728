/*
 * Tests for a command shell driven over a pipe, seen only through the bytes it writes back. Each
 * test boots a simulated chip and builds a registry holding "say", "where" and "mark". It then
 * opens a session on Bob's side of a pipe and reads off the greeting. Its body types keys into
 * Alice's side and compares the echoed bytes, cursor moves, command output and prompts against
 * exact terminal text. A body ends the session, by closing it or by joining and freeing the shell
 * itself, so the chip run can finish.
 */
#include "cli_shell.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_shell_test_support.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr_heap.h"
#include "core/thread.h"
#include "core/vorn_string.h"
#include "core/vorn_test_support.h"

namespace {

// The session is opened with the prompt "917", which the shell shows after a CRLF as "917>: ", six
// columns wide. Column 7 is therefore the first character of the line in the cursor moves below.
const std::string kPrompt = "\r\n917>: ";
const std::string kGreeting = "Hello from the test";

// Printed once before the first prompt; the greeting test expects exactly this text followed by
// kPrompt.
void test_motd(void* context) {
    printf("%s", kGreeting.c_str());
}

// The expected outputs show that one separator after the word is consumed and trailing blanks are
// trimmed. "say  two words " arrives here as " two words".
void command_say(PipeSide* pipe, VornString* args, void* context) {
    printf("said:%s", vorn_string_get_cstr(args));
}

// The tests expect "where", so this prints the name of the thread the shell runs the command on.
void command_where(PipeSide* pipe, VornString* args, void* context) {
    printf("thread:%s", vorn_thread_get_name(vorn_thread_get_current()));
}

// Counts runs through the context pointer, here the fixture's `marks`, so a test can tell whether
// a line ran without parsing output.
void command_mark(PipeSide* pipe, VornString* args, void* context) {
    *static_cast<int*>(context) += 1;
}

// A shell over a registry with "say", "where" and "mark", opened as the test begins.
class CliShellTest : public ::testing::Test {
   protected:
    // Runs everything inside the chip's boot thread. The log handler comes first so failures are
    // visible, and the registry is filled before the session opens. `done` marks the end for
    // run_until.
    void run(std::function<void(CliShellTestSession&)> body) {
        chip.boot([&] {
            cli_test_log_to_stderr();
            registry = cli_registry_alloc();
            cli_registry_add_command(registry, "say", CliCommandFlagDefault, command_say, nullptr);
            cli_registry_add_command(registry, "where", CliCommandFlagDefault, command_where, nullptr);
            cli_registry_add_command(registry, "mark", CliCommandFlagDefault, command_mark, &marks);
            session.open(registry, test_motd);
            // Consuming the greeting here leaves each test's first type() seeing only the bytes
            // its own keys cause.
            greeting = session.read();
            body(session);
            done = true;
        });
        // A body that blocks stops the run after 60 simulated seconds instead of hanging the host.
        chip.run_until(done, sim_s(60));
    }

    VornTestChip chip;
    CliRegistry* registry = nullptr;
    CliShellTestSession session;
    std::string greeting;
    // Passed as the context of "mark", so it counts how many times that command ran.
    int marks = 0;
    // Set only after the body returns; run_until waits on it.
    bool done = false;
};

TEST_F(CliShellTest, SessionStartsWithGreetingLineBreakAndPrompt) {
    run([&](CliShellTestSession& s) {
        EXPECT_EQ(greeting, kGreeting + kPrompt);
        s.close();
    });
}

TEST_F(CliShellTest, CommandsRunOnAThreadNamedAfterTheWordWithThePipeAsStdio) {
    run([&](CliShellTestSession& s) {
        // The shell echoes the Enter as "\r\n", then the command's own output, then a fresh
        // prompt.
        EXPECT_EQ(s.type("where\r"), "where\r\nthread:where" + kPrompt);
        EXPECT_EQ(s.type("say  two words \r"), "say  two words \r\nsaid: two words" + kPrompt);
        // An unknown first word prints a red error naming that word and nothing from its
        // arguments.
        EXPECT_EQ(s.type("nope x\r"),
                  "nope x\r\n\x1b[31mcould not find command `nope`, try `help`\x1b[0m" + kPrompt);
        // A line of only blanks runs nothing: the blanks stay echoed and the prompt follows with
        // no extra line break.
        EXPECT_EQ(s.type("   \r"), "   " + kPrompt);
        EXPECT_EQ(s.type("\r"), kPrompt);
        s.close();
    });
}

// Adding "help" after the shell has started still takes effect, so the registry is consulted on
// each line, and its entry is found before the built-in help.
TEST_F(CliShellTest, SystemRegistryWinsOverTheBuiltIns) {
    run([&](CliShellTestSession& s) {
        cli_registry_add_command(registry, "help", CliCommandFlagDefault, command_say, nullptr);
        // The output comes from command_say with "me", not from the built-in help.
        EXPECT_EQ(s.type("help me\r"), "help me\r\nsaid:me" + kPrompt);
        s.close();
    });
}

TEST_F(CliShellTest, HelpListsBothRegistriesThreeWordsPerLine) {
    run([&](CliShellTestSession& s) {
        const std::string out = s.type("?\r");
        char expected[256];
        snprintf(expected, sizeof(expected),
                 "Available commands:\r\n\x1b[32m%-30s%-30s%-30s\r\n%-30s%-30s%-30s\r\n", "say", "where",
                 "mark", "help", "?", "exit");
        // rfind with position 0 is a prefix test. The listing starts with the registry's words in
        // the order they were added, then the built-ins "help", "?" and "exit", in 30-column cells
        // three to a row.
        EXPECT_EQ(out.rfind("?\r\n" + std::string(expected), 0), 0u) << out;
        EXPECT_NE(out.find("\x1b[0m\r\nFind out more: "), std::string::npos);
        s.close();
    });
}

// Each step sends some keys and checks only the echo. The line starts as "sy", becomes "say" and
// goes back to "sy", while the cursor moves by relative steps and by absolute columns counted from
// 1.
TEST_F(CliShellTest, LineEditingEchoesEachChangeAndRunsTheEditedLine) {
    run([&](CliShellTestSession& s) {
        struct Step {
            std::string keys;
            std::string echo;
        };
        // Ctrl+Right gives 9 = 6 + 2 + 1, the end of "sy". Ctrl+L clears the screen and
        // scrollback, homes the cursor, redraws prompt and line, and puts the cursor back at
        // column 9.
        const std::vector<Step> steps = {
            {"sy", "sy"},
            {"\x1b[D", "\x1b[1D"},     // Left
            {"a", "\x1b[4ha\x1b[4l"},  // insert before the cursor
            {"\x1b[F", "\x1b[10G"},    // End: prompt (6) + 3 + 1
            {"\x1b[C", ""},            // Right at the end moves nothing
            {"\x1b[H", "\x1b[7G"},     // Home
            {"\x7f", "\a"},            // nothing before the cursor
            {"\x1b[C\x1b[C", "\x1b[1C\x1b[1C"},
            {"\b", "\x1b[1Dy\x1b[0K\x1b[1D"},  // "say" -> "sy", one character follows
            {"\x1b[1;5C", "\x1b[9G"},          // Ctrl+Right to the end of the word
            {"\x0c", "\x1b[2J\x1b[3J\x1b[1;1H917>: sy\x1b[9G"},
        };
        // Sending each step on its own keeps its echo apart, and streaming the keys names the
        // failing step.
        for (const Step& step : steps) EXPECT_EQ(s.type(step.keys), step.echo) << step.keys;
        // Left puts the cursor before 'y', then 'a' makes "say", End and " x" make "say x"; this
        // echo is not checked.
        s.type("\x1b[Da\x1b[F x");
        // Enter echoes only the line break, because the line was already on screen, and "say"
        // receives "x".
        EXPECT_EQ(s.type("\r"), "\r\nsaid:x" + kPrompt);
        s.close();
    });
}

// Ctrl+Left stops at a word boundary: from the end of a single word it reaches column 7, and
// pressing it there again still echoes column 7.
TEST_F(CliShellTest, CtrlLeftFromTheEndOfOneWordGoesToTheLineStart) {
    run([&](CliShellTestSession& s) {
        s.type("hello_world");
        EXPECT_EQ(s.type("\x1b[1;5D"), "\x1b[7G");
        EXPECT_EQ(s.type("\x1b[1;5D"), "\x1b[7G");
        // Typed at the line start, this gives "x  hello_world" with the cursor at index 3.
        s.type("x  ");
        // 8 = 6 + 1 + 1 is index 1, just after "x", not its start.
        EXPECT_EQ(s.type("\x1b[1;5D"), "\x1b[8G");  // over the two blanks only
        s.close();
    });
}

TEST_F(CliShellTest, CtrlCDiscardsTheLine) {
    run([&](CliShellTestSession& s) {
        // Ctrl+C echoes "^C" and a fresh prompt at once, without running the line.
        EXPECT_EQ(s.type("say abc\x03"), "say abc^C" + kPrompt);
        // Enter on the now empty line echoes nothing of "say abc", which shows the text was
        // discarded.
        EXPECT_EQ(s.type("\r"), kPrompt);
        s.close();
    });
}

// Line length is capped at 256 characters: the 257th key rings the bell. Moving Home and inserting
// there rings it too, so the cap does not depend on where the cursor is.
TEST_F(CliShellTest, InputLineStopsAt256CharactersWithTheBell) {
    run([&](CliShellTestSession& s) {
        const std::string line(256, 'x');
        EXPECT_EQ(s.type(line), line);
        EXPECT_EQ(s.type("y"), "\a");
        EXPECT_EQ(s.type("\x1b[H"), "\x1b[7G");
        EXPECT_EQ(s.type("z"), "\a");
        s.close();
    });
}

// Cursor Up and Down, used to walk the history.
const char* kUp = "\x1b[A";
const char* kDown = "\x1b[B";

// How a recalled line is redrawn: column 1, prompt, line, then clear to the end of the row.
std::string shown(const std::string& line) {
    return "\x1b[1G917>: " + line + "\x1b[0K";
}

// Leading blanks are dropped before a line is stored, so "  say one" matches the first line and
// moves it to the front instead of adding an entry. Up past the oldest entry and Down past the
// edit line both echo nothing, while Down onto the edit line shows it empty.
TEST_F(CliShellTest, HistoryKeepsOneEntryPerLineNewestFirst) {
    run([&](CliShellTestSession& s) {
        s.type("say one\r");
        s.type("say two\r");
        s.type("  say one\r");
        EXPECT_EQ(s.type(kUp), shown("say one"));
        EXPECT_EQ(s.type(kUp), shown("say two"));
        EXPECT_EQ(s.type(kUp), "");
        EXPECT_EQ(s.type(kDown), shown("say one"));
        EXPECT_EQ(s.type(kDown), shown(""));
        EXPECT_EQ(s.type(kDown), "");
        // Running a recalled line moves it to the front.
        s.type(std::string(kUp) + kUp + "\r");
        EXPECT_EQ(s.type(kUp), shown("say two"));
        EXPECT_EQ(s.type(kUp), shown("say one"));
        s.close();
    });
}

// After eleven lines only "say 10" down to "say 2", nine entries, can be recalled, and one more Up
// is silent.
TEST_F(CliShellTest, EleventhLinePushesOutTheOldest) {
    run([&](CliShellTestSession& s) {
        for (int i = 0; i <= 10; i++) s.type("say " + std::to_string(i) + "\r");
        for (int i = 10; i >= 2; i--) EXPECT_EQ(s.type(kUp), shown("say " + std::to_string(i)));
        EXPECT_EQ(s.type(kUp), "");
        // One more line still leaves nine entries behind the edited line.
        s.type("\x03say 11\r");
        for (int i = 11; i >= 3; i--) EXPECT_EQ(s.type(kUp), shown("say " + std::to_string(i)));
        EXPECT_EQ(s.type(kUp), "");
        s.close();
    });
}

// Up recalls "say one" with the cursor at its end, so "X" appends and the line runs as "say oneX".
TEST_F(CliShellTest, EditingARecalledLineLeavesTheEntryAlone) {
    run([&](CliShellTestSession& s) {
        s.type("say one\r");
        s.type(kUp);
        EXPECT_EQ(s.type("X\r"), "X\r\nsaid:oneX" + kPrompt);
        // The edited line is stored as a new entry, and "say one" stays behind it unchanged.
        EXPECT_EQ(s.type(kUp), shown("say oneX"));
        EXPECT_EQ(s.type(kUp), shown("say one"));
        s.close();
    });
}

// "wh" has one match, so Tab rewrites the line from column 7 as "where" and clears the rest of the
// row without opening a menu.
TEST_F(CliShellTest, TabCompletesASingleMatchInPlace) {
    run([&](CliShellTestSession& s) {
        s.type("wh");
        EXPECT_EQ(s.type("\t"), "\x1b[7Gwhere\x1b[0K");
        EXPECT_EQ(s.type("\r"), "\r\nthread:where" + kPrompt);
        s.close();
    });
}

// With no match, Tab prints a red "no completions" on the next row and clears below it. It then
// moves back up one row to column 9, which is 6 + 2 + 1, the end of "zz".
TEST_F(CliShellTest, TabWithoutMatchShowsNoCompletionsAndLoneEscClosesIt) {
    run([&](CliShellTestSession& s) {
        s.type("zz");
        EXPECT_EQ(s.type("\t"), "\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[9G");
        // A lone Esc closes it: it goes back to column 9, clears everything below and returns the
        // cursor there.
        EXPECT_EQ(s.type("\x1b", 30), "\x1b[9G\x1b[0J\x1b[9G");
        // Closed now: a further Esc reaches nobody.
        EXPECT_EQ(s.type("\x1b", 30), "");
        s.close();
    });
}

// Tab on an empty line opens a menu of all six words in three 30-column cells per row. The
// highlighted cell is drawn in reverse video, and the cursor moves back up to the prompt row at
// column 7 after each redraw.
TEST_F(CliShellTest, MenuHighlightMovesAndEnterSelectsWithoutRunning) {
    run([&](CliShellTestSession& s) {
        char menu[512];
        // All six words: say where mark / help ? exit, "say" highlighted.
        snprintf(menu, sizeof(menu),
                 "\n\r\x1b[7m%-30s\x1b[0m%-30s%-30s\r\n%-30s%-30s%-30s\r\n\x1b[0J\x1b[3A\x1b[7G", "say",
                 "where", "mark", "help", "?", "exit");
        // "\x1b[3A" undoes the newline that opened the menu plus its two rows.
        EXPECT_EQ(s.type("\t"), menu);

        char move[256];
        // Down from "say" to "help": old cell redrawn plain, new one highlighted on row 1.
        snprintf(move, sizeof(move), "\n\r\x1b[1G%-30s\x1b[1G\x1b[1B\x1b[1G\x1b[7m%-30s\x1b[0m\x1b[2A\x1b[7G",
                 "say", "help");
        EXPECT_EQ(s.type(kDown), move);
        // Up from the top row of column 1 goes to the last row of column 0 ("help").
        s.type("\t");      // "?"
        s.type("\x1b[A");  // "where"
        snprintf(move, sizeof(move),
                 "\n\r\x1b[31G%-30s\x1b[1G\x1b[1B\x1b[1G\x1b[7m%-30s\x1b[0m\x1b[2A\x1b[7G", "where", "help");
        EXPECT_EQ(s.type(kUp), move);
        // Left from "help" to "mark", then Enter puts it on the line and closes the menu.
        s.type("\x1b[D");
        // Enter puts "mark" on the line, leaves the cursor at 11 = 6 + 4 + 1 and clears the menu
        // without running it, which marks == 0 confirms.
        EXPECT_EQ(s.type("\r"), "\x1b[7Gmark\x1b[0K\x1b[11G\x1b[0J\x1b[11G");
        EXPECT_EQ(marks, 0);
        // A second Enter runs the chosen line.
        s.type("\r");
        EXPECT_EQ(marks, 1);
        s.close();
    });
}

// Ctrl+D echoes "^D" and ends the session. The test then takes over what close() does, so it can
// check the pipe state between the join and the frees.
TEST_F(CliShellTest, ExitAndCtrlDEndTheSession) {
    run([&](CliShellTestSession& s) {
        EXPECT_EQ(s.type("\x04"), "^D");
        cli_shell_join(s.shell);
        // The session was opened with free-pipe-on-exit, so ending it frees Bob's side and Alice
        // sees the pipe broken.
        EXPECT_EQ(pipe_state(s.alice), PipeStateBroken);
        pipe_free(s.alice);
        cli_shell_free(s.shell);

        CliShellTestSession second;
        second.open(registry, test_motd);
        second.read();
        // "exit" echoes its line break and no prompt follows, because the session ends.
        EXPECT_EQ(second.type("exit\r"), "exit\r\n");
        cli_shell_join(second.shell);
        pipe_free(second.alice);
        cli_shell_free(second.shell);
    });
}

// Alice's side is freed before the shell even starts. The heap must still return to its level from
// before pipe_alloc, so the shell frees Bob's side and with it the pipe's shared state.
TEST_F(CliShellTest, SessionHungUpBeforeItBeginsStillFreesItsEndOfThePipe) {
    run([&](CliShellTestSession&) {
        const std::size_t free_before = xPortGetFreeHeapSize();
        const PipeSideBundle bundle = pipe_alloc(kCliShellTestPipeCapacity, 1);
        pipe_free(bundle.alices_side);
        CliShell* shell = cli_shell_alloc(test_motd, nullptr, bundle.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        cli_shell_join(shell);
        cli_shell_free(shell);
        vorn_delay_ms(10);  // the scrub loop reaps the shell's thread
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
    });
}

// Both lines are queued and Alice hangs up at once. close() joins the shell, and marks == 2 shows
// both lines still ran.
TEST_F(CliShellTest, KeysQueuedBeforeThePipeBreaksAreStillHandled) {
    run([&](CliShellTestSession& s) {
        const std::string keys = "mark\rmark\r";
        pipe_send(s.alice, keys.data(), keys.size());
        s.close();
        EXPECT_EQ(marks, 2);
    });
}

// The shell echoes every queued key into a pipe nobody reads any more; once that fills,
// each echo must not wait for room that will never come.
TEST_F(CliShellTest, ABacklogOfKeysDoesNotDelayTheEndOfASession) {
    // Far more output than the 1024-byte pipe holds, so once the hang-up is seen most echoes land
    // on a full, broken pipe.
    run([&](CliShellTestSession& s) {
        const std::string keys(300, '\r');  // each answered by a fresh prompt: 2.7 KB of output
        pipe_send(s.alice, keys.data(), keys.size());
        const std::uint32_t start = vorn_get_tick();
        s.close();
        // With the broken-pipe shortcut in pipe_send, each echo returns at once instead of waiting
        // a state-check period.
        EXPECT_LE(vorn_get_tick() - start, 10u);
    });
}

// Shared with one notifier thread; `done` is set only once cli_shell_notification_print has
// returned.
struct Notifier {
    CliShell* shell;
    std::string text;
    bool done;
};

std::int32_t notifier_thread(void* context) {
    Notifier* notifier = static_cast<Notifier*>(context);
    cli_shell_notification_print(notifier->shell, notifier->text.c_str());
    notifier->done = true;
    return 0;
}

// Keeps the shell busy for 500 ms so notifications pile up behind it.
void command_pause(PipeSide* pipe, VornString* args, void* context) {
    vorn_delay_ms(500);
}

// A printer thread that reports while its shell ends must get free, or nobody can join it.
TEST_F(CliShellTest, ANotifierWaitingWhenTheSessionEndsGoesFree) {
    run([&](CliShellTestSession& s) {
        cli_registry_add_command(registry, "pause", CliCommandFlagDefault, command_pause, nullptr);
        // The 10 ms settle lets "pause" start before the notifiers do.
        s.type("pause\r", 10);
        std::vector<Notifier> notifiers(6);  // more than the queue holds
        std::vector<VornThread*> threads;
        for (Notifier& n : notifiers) {
            n = {s.shell, "late", false};
            threads.push_back(vorn_thread_alloc_ex("Notifier", 2048, notifier_thread, &n));
            vorn_thread_start(threads.back());
        }
        // Gives every notifier time to start and block in its print before the hang-up.
        vorn_delay_ms(10);
        // The session ends; the shell is freed only once its notifiers are joined.
        pipe_free(s.alice);
        s.alice = nullptr;
        // The shell must end and set its waiting notifiers free before these joins can return.
        cli_shell_join(s.shell);
        for (std::size_t i = 0; i < notifiers.size(); i++) {
            vorn_thread_join(threads[i]);
            vorn_thread_free(threads[i]);
            EXPECT_TRUE(notifiers[i].done) << i;
        }
        // After the end a notification returns at once.
        const std::uint32_t start = vorn_get_tick();
        // Once the session has ended, a print is expected to return within one tick.
        cli_shell_notification_print(s.shell, "after");
        EXPECT_LE(vorn_get_tick() - start, 1u);
        s.close();
    });
}

TEST_F(CliShellTest, NotificationsPrintAboveTheLineAndAFullQueueWaits) {
    run([&](CliShellTestSession& s) {
        // The line "ab" with the cursor between the two letters, which the notification redraw
        // must put back.
        s.type("ab\x1b[D");
        cli_shell_notification_print(s.shell, "first\r\nsecond");
        // Each notification line goes on its own row with a cyan "[917]" tag and a clear to end of
        // row. The prompt and line are then redrawn with the cursor at column 8, which is 6 + 1 +
        // 1.
        EXPECT_EQ(
            s.read(),
            "\x1b[1G\x1b[96m[917]\x1b[0m first\x1b[0m\x1b[0K\r\n\x1b[96m[917]\x1b[0m second\x1b[0m\x1b[0K\r\n"
            "\x1b[1G917>: ab\x1b[0K\x1b[8G");

        // While a command holds the shell, six notifiers queue up behind four slots.
        cli_registry_add_command(registry, "pause", CliCommandFlagDefault, command_pause, nullptr);
        // End and Ctrl+C drop "ab" so that "pause" is the whole line.
        s.type("\x1b[F\x03pause\r", 10);
        std::vector<Notifier> notifiers(6);
        std::vector<VornThread*> threads;
        for (std::size_t i = 0; i < notifiers.size(); i++) {
            notifiers[i] = {s.shell, "note" + std::to_string(i), false};
            threads.push_back(vorn_thread_alloc_ex("Notifier", 2048, notifier_thread, &notifiers[i]));
            vorn_thread_start(threads.back());
        }
        vorn_delay_ms(100);
        // While "pause" holds the shell, none of the six prints has returned.
        for (const Notifier& n : notifiers) EXPECT_FALSE(n.done);
        // The 1000 ms settle outlasts the rest of the pause, so every note has been printed and
        // each notifier has returned.
        const std::string out = s.read(1000);
        for (std::size_t i = 0; i < notifiers.size(); i++) {
            EXPECT_TRUE(notifiers[i].done);
            EXPECT_NE(out.find("[917]\x1b[0m note" + std::to_string(i)), std::string::npos) << i;
            vorn_thread_join(threads[i]);
            vorn_thread_free(threads[i]);
        }
        s.close();
    });
}

// Flushing makes "holding" reach the pipe before the command blocks. It then waits until the test
// sets the bool behind `context`.
void command_hold(PipeSide* pipe, VornString* args, void* context) {
    printf("holding");
    vorn_thread_stdout_flush();
    while (!*static_cast<bool*>(context)) vorn_delay_ms(10);
}

// Registered without stdio, so this printf must not reach the session: the test expects only the
// echo and prompt.
void command_silent(PipeSide* pipe, VornString* args, void* context) {
    printf("not for the pipe\r\n");
}

TEST_F(CliShellTest, ExclusiveCommandRunsOnceAcrossShellsAndNoStdioKeepsThePipeQuiet) {
    run([&](CliShellTestSession& s) {
        bool release = false;
        cli_registry_add_command(registry, "hold", CliCommandFlagExclusive, command_hold, &release);
        cli_registry_add_command(registry, "silent", CliCommandFlagDontAttachStdio, command_silent, nullptr);
        EXPECT_EQ(s.type("silent\r"), "silent\r\n" + kPrompt);

        CliShellTestSession other;
        other.open(registry, test_motd);
        other.read();
        // The first shell runs "hold" and stays in it, so no prompt follows.
        EXPECT_EQ(s.type("hold\r"), "hold\r\nholding");
        // While it holds, the exclusive command is refused in the second shell with a red message
        // and a fresh prompt.
        EXPECT_EQ(
            other.type("hold\r"),
            "hold\r\n\x1b[31mcommand `hold` can only be run once, try closing other instances of the CLI "
            "shell\x1b[0m" +
                kPrompt);
        release = true;
        // Releasing lets the first shell finish and print its prompt.
        EXPECT_EQ(s.read(), kPrompt);
        // Reset before the second shell runs "hold", or it would return at once.
        release = false;
        EXPECT_EQ(other.type("hold\r"), "hold\r\nholding");
        release = true;
        other.read();
        other.close();
        s.close();
    });
}

}  // namespace
