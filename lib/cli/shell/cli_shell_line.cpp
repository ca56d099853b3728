// The line editor: cursor movement, insertion and deletion, history and line accept.
#include <cstdio>
#include <cstdlib>

#include "cli_shell_i.h"
#include "core/check.h"
#include "core/vorn_string.h"

namespace {

// Edits the shell's input line in response to keys, keeping the text, the cursor and a short
// command history in CliShellLine. Slot 0 of the history is the draft being typed, and higher
// slots hold past commands, newest first. history_position chooses which slot is shown, and any
// edit first copies a shown past command into slot 0 through cli_shell_line_get_editing. Table
// handlers move the cursor, delete, browse the history or accept the line, while the fallback
// inserts printable characters. Each handler updates the text and position, then writes just
// enough ANSI sequences to keep the terminal in step, using the prompt length for absolute
// columns.
constexpr const char* kCliShellLineTrimCharacters = " \n\r\t";

void cli_shell_line_clamp_position(CliShellLine* line) {
    const std::size_t size = vorn_string_size(cli_shell_line_get_selected(line));
    // Keeps line_position within the shown text by moving it to the end when it lies past it.
    if (line->line_position > size) line->line_position = size;
}

std::size_t cli_shell_line_prompt_length(CliShellLine* line) {
    return line->shell->prompt_length;
}

CliCharClass cli_shell_line_char_class(char c) {
    // Only ASCII letters, digits and underscore count as word characters, and only the space
    // counts as space, so a tab falls under Other.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        return CliCharClassWord;
    }
    if (c == ' ') return CliCharClassSpace;
    return CliCharClassOther;
}

// Crosses one run of characters of a single class. In "ab  cd", moving right from 0 stops at 2 and
// right from 2 stops at 4, so a run of spaces is a stop of its own; moving left from 6 stops at 4.
// At either end the position comes back unchanged.
std::size_t cli_shell_line_skip(VornString* text, std::size_t position, CliSkipDirection direction) {
    const std::size_t size = vorn_string_size(text);
    if (direction == CliSkipDirectionRight) {
        if (position >= size) return position;
        const CliCharClass cls = cli_shell_line_char_class(vorn_string_get_char(text, position));
        position++;
        while (position < size && cli_shell_line_char_class(vorn_string_get_char(text, position)) == cls) {
            position++;
        }
        return position;
    }
    if (position == 0) return position;
    const CliCharClass cls = cli_shell_line_char_class(vorn_string_get_char(text, position - 1));
    position--;
    while (position > 0 && cli_shell_line_char_class(vorn_string_get_char(text, position - 1)) == cls) {
        position--;
    }
    return position;
}

void cli_shell_line_reset_edit(CliShellLine* line) {
    // Empties the draft and shows slot 0 again, leaving past entries untouched.
    vorn_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
}

// Moves the accepted line into the history, newest first, and opens a fresh slot 0.
void cli_shell_line_commit(CliShellLine* line, VornString* trimmed) {
    // Freshly typed text goes into slot 0, and an equal past entry is looked up, so a repeated
    // command is moved rather than stored twice.
    if (line->history_position == 0) {
        vorn_string_set(line->history[0], trimmed);
        for (std::size_t i = 1; i < line->history_entries; i++) {
            if (vorn_string_equal(line->history[i], trimmed)) {
                line->history_position = i;
                break;
            }
        }
    }

    // A recalled or repeated entry leaves its slot, the later entries close the gap, and it takes
    // slot 0's place. For example, [draft, "help", "ls"] with "ls" typed becomes ["ls", "help"].
    if (line->history_position > 0) {
        VornString* recalled = line->history[line->history_position];
        for (std::size_t i = line->history_position; i + 1 < line->history_entries; i++) {
            line->history[i] = line->history[i + 1];
        }
        line->history[line->history_entries - 1] = nullptr;
        vorn_string_free(line->history[0]);
        line->history[0] = recalled;
        line->history_entries--;
    }

    // The history holds its ten slots at most: the oldest entry makes room.
    if (line->history_entries == kCliShellHistorySize) {
        // history_entries counts slot 0 as well, so at most nine past commands are kept.
        vorn_string_free(line->history[kCliShellHistorySize - 1]);
        line->history[kCliShellHistorySize - 1] = nullptr;
        line->history_entries--;
    }

    // Shifts every entry down one place to free slot 0 for a new empty draft. The accepted command
    // lands in slot 1, so ["ls", "help"] becomes [empty, "ls", "help"].
    for (std::size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = vorn_string_alloc();
    line->history_entries++;
    line->line_position = 0;
    line->history_position = 0;
}

bool cli_shell_line_on_etx(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    // Ctrl-C drops the draft, echoes ^C and prompts again without running anything.
    cli_shell_line_reset_edit(line);
    printf("^C");
    cli_shell_print_prompt(line->shell);
    return true;
}

bool cli_shell_line_on_eot(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    // Ctrl-D marks the session as ending before running exit, and nothing is added to the history.
    line->about_to_exit = true;
    printf("^D");
    VornString* command = vorn_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    vorn_string_free(command);
    return true;
}

bool cli_shell_line_on_cr(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    // Works on a trimmed copy, so surrounding spaces, tabs and line breaks never reach the history
    // or the command.
    VornString* trimmed = vorn_string_alloc_set(cli_shell_line_get_selected(line));
    vorn_string_trim(trimmed, kCliShellLineTrimCharacters);
    // A blank line only resets and prompts again; it is not recorded.
    if (vorn_string_empty(trimmed)) {
        vorn_string_free(trimmed);
        cli_shell_line_reset_edit(line);
        cli_shell_print_prompt(line->shell);
        return true;
    }

    // The history is updated before the command runs, and the commit leaves an empty slot 0 for
    // the next prompt.
    cli_shell_line_commit(line, trimmed);
    printf("\r\n");
    cli_shell_execute_command(line->shell, trimmed);
    vorn_string_free(trimmed);
    // No new prompt is printed if about_to_exit is set by the time the command returns.
    if (!line->about_to_exit) cli_shell_print_prompt(line->shell);
    return true;
}

bool cli_shell_line_on_history(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    std::size_t position = line->history_position;
    // Up moves to older entries, up to history_entries - 1, and Down moves back toward the draft.
    // Browsing only reads slot 0, so the draft reappears intact.
    if (combo.key == CliKeyUp) {
        if (position + 1 < line->history_entries) position++;
    } else if (position > 0) {
        position--;
    }
    // At either end the key is consumed without redrawing.
    if (position == line->history_position) return true;
    line->history_position = position;
    VornString* shown = cli_shell_line_get_selected(line);
    line->line_position = vorn_string_size(shown);
    // Redraws from column 1 with the prompt and the entry, and clears what remains of the old
    // text. The cursor ends after the entry, matching line_position.
    printf("\x1b[1G%s%s\x1b[0K", line->shell->formatted_prompt, vorn_string_get_cstr(shown));
    return true;
}

bool cli_shell_line_on_left_right(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    cli_shell_line_clamp_position(line);
    const std::size_t old_position = line->line_position;
    const std::size_t size = vorn_string_size(cli_shell_line_get_selected(line));
    if (combo.key == CliKeyLeft) {
        if (line->line_position > 0) line->line_position--;
    } else if (line->line_position < size) {
        line->line_position++;
    }
    // The terminal cursor moves only when the position changed, so it never passes the prompt or
    // the end of the text.
    if (line->line_position != old_position) printf(combo.key == CliKeyLeft ? "\x1b[1D" : "\x1b[1C");
    return true;
}

bool cli_shell_line_on_home_end(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    line->line_position = combo.key == CliKeyHome ? 0 : vorn_string_size(cli_shell_line_get_selected(line));
    // Columns are 1-based, so position 0 maps to the column right after the prompt.
    printf("\x1b[%zuG", cli_shell_line_prompt_length(line) + line->line_position + 1);
    return true;
}

bool cli_shell_line_on_word_skip(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    cli_shell_line_clamp_position(line);
    const CliSkipDirection direction = combo.key == CliKeyLeft ? CliSkipDirectionLeft : CliSkipDirectionRight;
    line->line_position =
        cli_shell_line_skip(cli_shell_line_get_selected(line), line->line_position, direction);
    printf("\x1b[%zuG", cli_shell_line_prompt_length(line) + line->line_position + 1);
    return true;
}

bool cli_shell_line_on_backspace(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    cli_shell_line_clamp_position(line);
    if (line->line_position == 0) {
        printf("\a");
        return true;
    }
    // A recalled entry is copied into slot 0 before it is cut.
    VornString* text = cli_shell_line_get_editing(line);
    vorn_string_replace_at(text, line->line_position - 1, 1, "");
    line->line_position--;
    const char* rest = vorn_string_get_cstr(text) + line->line_position;
    // Repaints from the removed character onward and then steps back. For example, "abcd" with the
    // cursor at 2 becomes "acd": the tail "cd" is printed and the cursor moves back 2, to just
    // after "a".
    printf("\x1b[1D%s\x1b[0K", rest);
    const std::size_t following = vorn_string_size(text) - line->line_position;
    if (following > 0) printf("\x1b[%zuD", following);
    return true;
}

bool cli_shell_line_on_form_feed(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    cli_shell_line_clamp_position(line);
    // Ctrl-L clears the screen and the scrollback, homes the cursor, reprints the prompt and the
    // text, and restores the cursor column.
    printf("\x1b[2J\x1b[3J\x1b[1;1H%s%s\x1b[%zuG", line->shell->formatted_prompt,
           vorn_string_get_cstr(cli_shell_line_get_selected(line)),
           cli_shell_line_prompt_length(line) + line->line_position + 1);
    return true;
}

bool cli_shell_line_on_character(CliKeyCombo combo, void* component) {
    CliShellLine* line = static_cast<CliShellLine*>(component);
    // Modified keys and codes outside printable ASCII 0x20 to 0x7E are swallowed without effect.
    if (combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return true;
    cli_shell_line_clamp_position(line);
    // The length is checked before the edit, so a line never grows past kCliShellLineMaxLength.
    if (vorn_string_size(cli_shell_line_get_selected(line)) >= kCliShellLineMaxLength) {
        printf("\a");
        return true;
    }
    VornString* text = cli_shell_line_get_editing(line);
    const char character = static_cast<char>(combo.key);
    if (line->line_position == vorn_string_size(text)) {
        vorn_string_push_back(text, character);
        printf("%c", character);
    } else {
        const char inserted[2] = {character, '\0'};
        vorn_string_replace_at(text, line->line_position, 0, inserted);
        // Terminal insert mode (ESC[4h) shifts the rest of the line right as the character is
        // echoed, and ESC[4l turns it off again.
        printf("\x1b[4h%c\x1b[4l", character);
    }
    line->line_position++;
    return true;
}

constexpr CliShellKeyComboRecord kCliShellLineKeyCombos[] = {
    {{CliModKeyNo, CliKeyETX}, cli_shell_line_on_etx},
    {{CliModKeyNo, CliKeyEOT}, cli_shell_line_on_eot},
    {{CliModKeyNo, CliKeyCR}, cli_shell_line_on_cr},
    {{CliModKeyNo, CliKeyUp}, cli_shell_line_on_history},
    {{CliModKeyNo, CliKeyDown}, cli_shell_line_on_history},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_line_on_left_right},
    {{CliModKeyNo, CliKeyRight}, cli_shell_line_on_left_right},
    {{CliModKeyNo, CliKeyHome}, cli_shell_line_on_home_end},
    {{CliModKeyNo, CliKeyEnd}, cli_shell_line_on_home_end},
    {{CliModKeyNo, CliKeyBackspace}, cli_shell_line_on_backspace},
    {{CliModKeyNo, CliKeyDEL}, cli_shell_line_on_backspace},
    {{CliModKeyNo, CliKeyFF}, cli_shell_line_on_form_feed},
    {{CliModKeyCtrl, CliKeyLeft}, cli_shell_line_on_word_skip},
    {{CliModKeyCtrl, CliKeyRight}, cli_shell_line_on_word_skip},
};

}  // namespace

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_on_character,
    sizeof(kCliShellLineKeyCombos) / sizeof(kCliShellLineKeyCombos[0]),
    kCliShellLineKeyCombos,
};

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    // calloc leaves both positions and about_to_exit at zero, so the line starts on an empty draft
    // with one slot in use.
    CliShellLine* line = static_cast<CliShellLine*>(calloc(1, sizeof(CliShellLine)));
    line->shell = shell;
    line->history[0] = vorn_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    // Only slots below history_entries hold strings.
    for (std::size_t i = 0; i < line->history_entries; i++) vorn_string_free(line->history[i]);
    free(line);
}

VornString* cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

VornString* cli_shell_line_get_editing(CliShellLine* line) {
    // History entries are never edited in place.
    if (line->history_position > 0) {
        // The earlier draft in slot 0 is overwritten by the recalled text, and line_position is
        // kept as it was.
        vorn_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
    return line->history[0];
}

std::size_t cli_shell_line_get_position(CliShellLine* line) {
    // Clamps first, so callers such as the completions always get a position within the shown
    // text.
    cli_shell_line_clamp_position(line);
    return line->line_position;
}

void cli_shell_line_set_position(CliShellLine* line, std::size_t position) {
    line->line_position = position;
    // Clamping after the store caps an oversized value at the end of the text.
    cli_shell_line_clamp_position(line);
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}

bool cli_shell_line_is_about_to_exit(CliShellLine* line) {
    return line->about_to_exit;
}
