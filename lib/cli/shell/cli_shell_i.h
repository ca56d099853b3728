// The shell's inner parts, shared by the session, the line editor and the completions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/cli_ansi.h"
#include "cli/cli_registry.h"
#include "cli_shell.h"

struct VornEventFlag;
struct VornEventLoop;
struct VornEventLoopTimer;
struct VornMessageQueue;
struct VornString;
struct VornThread;

constexpr std::size_t kCliShellHistorySize = 10;
// Longest input line; further characters ring the bell.
constexpr std::size_t kCliShellLineMaxLength = 256;
constexpr std::size_t kCliShellPromptMaxLength = 30;
constexpr std::size_t kCliShellRegistryCount = 2;

struct CliShellLine {
    std::size_t history_position;  // 0: the line being edited
    std::size_t line_position;     // cursor within the shown line
    VornString* history[kCliShellHistorySize];
    std::size_t history_entries;  // slots in use, 1 to 10
    CliShell* shell;
    bool about_to_exit;
};

struct CliShellCompletions {
    CliRegistry* registries[kCliShellRegistryCount];
    CliShell* shell;
    CliShellLine* line;
    VornString** variants;
    std::size_t variants_count;
    std::size_t variants_capacity;
    std::size_t selected;
    bool is_displaying;
};

enum CliShellCompletionSegmentType : std::uint8_t {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
};

struct CliShellCompletionSegment {
    CliShellCompletionSegmentType type;
    std::size_t start;
    std::size_t length;
};

enum CliShellCompletionsAction : std::uint8_t {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
};

enum CliCharClass : std::uint8_t {
    CliCharClassWord = 0,
    CliCharClassSpace = 1,
    CliCharClassOther = 2,
};

enum CliSkipDirection : std::uint8_t {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
};

// Returns true when it consumed the key.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component);

struct CliShellKeyComboRecord {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
};

struct CliShellKeyComboSet {
    CliShellKeyComboAction fallback;
    std::size_t count;
    const CliShellKeyComboRecord* records;
};

enum CliShellApiRequestType : std::uint8_t {
    CliShellApiRequestTypeNotification = 0,
};

struct CliShellApiRequest {
    CliShellApiRequestType type;
    VornEventFlag* api_lock;  // the caller waits on it
    const char* text;
};

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[kCliShellRegistryCount];
    const CliShellExtConfig* ext_config;
    VornThread* thread;
    const char* prompt;
    VornMessageQueue* api_queue;
    // Set once the session has ended and answered every queued request: nothing reads
    // the queue any more.
    volatile bool api_closed;
    VornEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    VornEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
    // "<prompt>>: ", fixed for the session.
    char formatted_prompt[kCliShellPromptMaxLength + 1];
    std::size_t prompt_length;
};

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

// Session.
void cli_shell_print_prompt(CliShell* shell);
void cli_shell_execute_command(CliShell* shell, VornString* command_line);
void cli_shell_stop(CliShell* shell);
// The pipe as the shell thread's standard streams and input source, and back.
void cli_shell_install_pipe(CliShell* shell);
void cli_shell_uninstall_pipe(CliShell* shell);
void cli_shell_builtins_register(CliShell* shell, CliRegistry* registry);

// Line editor.
CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);
VornString* cli_shell_line_get_selected(CliShellLine* line);
// The shown line as an editable slot 0: a recalled entry is copied there first.
VornString* cli_shell_line_get_editing(CliShellLine* line);
std::size_t cli_shell_line_get_position(CliShellLine* line);
void cli_shell_line_set_position(CliShellLine* line, std::size_t position);
void cli_shell_line_set_about_to_exit(CliShellLine* line);
bool cli_shell_line_is_about_to_exit(CliShellLine* line);

// Completions.
CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
void cli_shell_completions_process(CliShellCompletions* completions, CliShellCompletionsAction action);
bool cli_shell_completions_is_displaying(CliShellCompletions* completions);
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
