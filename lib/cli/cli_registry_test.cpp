/*
 * Tests the registry on a booted chip. Lookups must return copies of what was registered, the
 * default stack depth must apply, and exclusive commands must carry a one-token semaphore. Adding
 * a name again must replace its record while keeping its place, and a miss must leave the output
 * untouched. A parameterized suite checks that each invalid registration halts the chip through a
 * failed check.
 */
#include "cli_registry.h"

#include <ostream>
#include <string>
#include <vector>

#include "cli/shell/cli_shell_test_support.h"
#include "core/semaphore.h"
#include "core/vorn_string.h"
#include "core/vorn_test_support.h"

namespace {

// Two distinct no-op callbacks, so a replaced record can be told apart by its callback pointer.
void first(PipeSide*, VornString*, void*) {}
void second(PipeSide*, VornString*, void*) {}

TEST(CliRegistry, LookupCopiesRecordsAndANameAddedAgainReplacesTheOld) {
    VornTestChip chip;
    bool done = false;
    chip.boot([&] {
        cli_test_log_to_stderr();
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        cli_registry_add_command(registry, "alpha", CliCommandFlagParallelSafe, first, &context);
        cli_registry_add_command_ex(registry, "beta", CliCommandFlagExclusive, second, nullptr, 1024);
        cli_registry_add_command(registry, "gamma", CliCommandFlagDefault, first, nullptr);

        VornString* name = vorn_string_alloc_set_str("alpha");
        CliRegistryCommand command = {};
        ASSERT_TRUE(cli_registry_get_command(registry, name, &command));
        EXPECT_EQ(command.execute_callback, first);
        EXPECT_EQ(command.context, &context);
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(command.stack_depth, 4096u);
        EXPECT_EQ(command.run_semaphore, nullptr);

        vorn_string_set_str(name, "beta");
        ASSERT_TRUE(cli_registry_get_command(registry, name, &command));
        EXPECT_EQ(command.stack_depth, 1024u);
        ASSERT_NE(command.run_semaphore, nullptr);
        EXPECT_EQ(vorn_semaphore_get_count(command.run_semaphore), 1u);

        // Adds alpha again with new values. The listing below still shows alpha first, so
        // replacing an entry keeps its position.
        cli_registry_add_command_ex(registry, "alpha", CliCommandFlagDefault, second, nullptr, 2048);
        vorn_string_set_str(name, "alpha");
        ASSERT_TRUE(cli_registry_get_command(registry, name, &command));
        EXPECT_EQ(command.execute_callback, second);
        EXPECT_EQ(command.stack_depth, 2048u);

        CliRegistryCommand untouched = {};
        untouched.stack_depth = 7;
        // A prefix of a stored name must not match, because lookup compares whole names.
        vorn_string_set_str(name, "alph");
        EXPECT_FALSE(cli_registry_get_command(registry, name, &untouched));
        EXPECT_EQ(untouched.stack_depth, 7u);

        std::vector<std::string> words;
        cli_registry_lock(registry);
        CliCommandDict* commands = cli_registry_get_commands(registry);
        for (std::size_t i = 0; i < commands->count; i++)
            words.push_back(vorn_string_get_cstr(commands->items[i].name));
        cli_registry_unlock(registry);
        EXPECT_EQ(words, (std::vector<std::string>{"alpha", "beta", "gamma"}));

        vorn_string_free(name);
        cli_registry_free(registry);
        done = true;
    });
    chip.run_until(done);
}

struct BadRegistration {
    const char* case_name;
    const char* word;
    std::uint8_t flags;
    CliCommandExecuteCallback callback;
};

// Gives each parameter its case name in test output instead of a raw byte dump.
void PrintTo(const BadRegistration& bad, std::ostream* out) {
    *out << bad.case_name;
}

// One case for each registration check: a space in the word, a null callback, and the shell-thread
// flag combined with no stdio.
const BadRegistration kBadRegistrations[] = {
    {"NameWithASpace", "two words", CliCommandFlagDefault, first},
    {"NullCallback", "word", CliCommandFlagDefault, nullptr},
    {"ShellThreadWithoutStdio", "word", CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio, first},
};

class CliRegistryBadRegistration : public ::testing::TestWithParam<BadRegistration> {};

TEST_P(CliRegistryBadRegistration, Halts) {
    const BadRegistration bad = GetParam();
    VornTestChip chip;
    chip.boot([bad] {
        CliRegistry* registry = cli_registry_alloc();
        // The registry is never freed because the chip is expected to halt inside this call.
        cli_registry_add_command(registry, bad.word, bad.flags, bad.callback, nullptr);
    });
    chip.expect_halt("vorn_check failed");
}

INSTANTIATE_TEST_SUITE_P(CliRegistry, CliRegistryBadRegistration, ::testing::ValuesIn(kBadRegistrations),
                         [](const auto& info) { return std::string(info.param.case_name); });

}  // namespace
