// Tab completion of command words, with a three-column menu under the input line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_shell_i.h"
#include "core/check.h"
#include "core/vorn_string.h"

namespace {

// Offers the command names that start with the word before the cursor, and lets the user pick one
// from a menu drawn below the input line. Key handlers turn Tab, the arrows, Enter and Esc into
// actions for cli_shell_completions_process. That function fills the variants list from the
// shell's registries, draws the menu, moves the highlight, or writes the chosen name into the
// line. The variants, the selected index and is_displaying are shared between these steps: render
// sets is_displaying, close clears it, and every handler except Tab does nothing while it is
// false. Each redraw puts the terminal cursor back on the input line, using the shell's
// prompt_length and the line editor's text and position.
constexpr std::size_t kCliShellCompletionsColumns = 3;
// This width matches the literal %-30s padding in render and draw_cell, and draw_cell places
// column c at screen column c*30+1.
constexpr std::size_t kCliShellCompletionsColumnWidth = 30;

void cli_shell_completions_clear(CliShellCompletions* completions) {
    // Frees each copied name but keeps the array and its capacity, so the next fill reuses them.
    for (std::size_t i = 0; i < completions->variants_count; i++) vorn_string_free(completions->variants[i]);
    completions->variants_count = 0;
}

void cli_shell_completions_add(CliShellCompletions* completions, VornString* word) {
    if (completions->variants_count == completions->variants_capacity) {
        // Capacity starts at 8 and doubles (8, 16, 32…), and the existing pointers are copied into
        // the new zeroed array before the old one is released.
        const std::size_t capacity = completions->variants_capacity ? completions->variants_capacity * 2 : 8;
        VornString** variants = static_cast<VornString**>(calloc(capacity, sizeof(VornString*)));
        if (completions->variants_count) {
            std::memcpy(variants, completions->variants, completions->variants_count * sizeof(VornString*));
        }
        free(completions->variants);
        completions->variants = variants;
        completions->variants_capacity = capacity;
    }
    // Stores a copy of the name, so the list owns every entry and clear frees them.
    completions->variants[completions->variants_count++] = vorn_string_alloc_set(word);
}

void cli_shell_completions_fill(CliShellCompletions* completions) {
    cli_shell_completions_clear(completions);
    const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    // Only the first word is completed: once a space lies between the word and the cursor, the
    // list stays empty.
    if (segment.type != CliShellCompletionSegmentTypeCommand) return;

    VornString* prefix = vorn_string_alloc();
    // The prefix ends at the cursor, so text after it is ignored: with he|lp only "he" is matched.
    vorn_string_set_n(prefix, cli_shell_line_get_selected(completions->line), segment.start, segment.length);
    for (CliRegistry* registry : completions->registries) {
        // Each registry is locked only while its command list is read.
        cli_registry_lock(registry);
        CliCommandDict* commands = cli_registry_get_commands(registry);
        for (std::size_t i = 0; i < commands->count; i++) {
            if (vorn_string_start_with(commands->items[i].name, vorn_string_get_cstr(prefix))) {
                cli_shell_completions_add(completions, commands->items[i].name);
            }
        }
        cli_registry_unlock(registry);
    }
    vorn_string_free(prefix);
}

std::size_t cli_shell_completions_prompt_length(CliShellCompletions* completions) {
    return completions->shell->prompt_length;
}

void cli_shell_completions_render(CliShellCompletions* completions) {
    // Draws the variants row by row, three per row, with the selected one in reverse video. It
    // then returns the cursor to the input line.
    printf("\n\r");
    const std::size_t count = completions->variants_count;
    for (std::size_t i = 0; i < count; i++) {
        const char* word = vorn_string_get_cstr(completions->variants[i]);
        if (i == completions->selected) {
            printf("\x1b[7m%-30s\x1b[0m", word);
        } else {
            printf("%-30s", word);
        }
        if ((i + 1) % kCliShellCompletionsColumns == 0) printf("\r\n");
    }
    if (count == 0) printf("\x1b[31mno completions\x1b[0m");
    // Rises count/3+1 lines, which matches what was printed. Seven names fill rows of 3, 3 and 1,
    // so the cursor rises 3. With six names, the trailing \r\n leaves the cursor on an empty third
    // line, again 3. With no names it rises 1 from the notice. ESC[0J first clears any leftover
    // rows of an earlier, taller menu.
    printf("\x1b[0J\x1b[%zuA\x1b[%zuG", count / kCliShellCompletionsColumns + 1,
           cli_shell_completions_prompt_length(completions) + cli_shell_line_get_position(completions->line) +
               1);
    completions->is_displaying = true;
}

void cli_shell_completions_close(CliShellCompletions* completions) {
    const std::size_t prompt_length = cli_shell_completions_prompt_length(completions);
    // Clears from just past the end of the typed text to the end of the screen, which erases the
    // menu but keeps the line. It then puts the cursor back at the edit position.
    printf("\x1b[%zuG\x1b[0J\x1b[%zuG",
           prompt_length + vorn_string_size(cli_shell_line_get_selected(completions->line)) + 1,
           prompt_length + cli_shell_line_get_position(completions->line) + 1);
    completions->is_displaying = false;
}

void cli_shell_completions_select(CliShellCompletions* completions) {
    if (completions->variants_count == 0) return;
    const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    VornString* candidate = completions->variants[completions->selected];
    // Taking the editing string first copies a recalled history entry into slot 0, so the stored
    // history is not changed.
    VornString* text = cli_shell_line_get_editing(completions->line);
    // Replaces the typed part of the word with the whole name, then reprints the line after the
    // prompt and clears anything left past its new end.
    vorn_string_replace_at(text, segment.start, segment.length, vorn_string_get_cstr(candidate));
    printf("\x1b[%zuG%s\x1b[0K", cli_shell_completions_prompt_length(completions) + 1,
           vorn_string_get_cstr(text));

    const std::size_t position = cli_shell_line_get_position(completions->line);
    const std::size_t grown = vorn_string_size(candidate);
    // The segment ends at the cursor, so the new position is the end of the inserted name: "he|"
    // with candidate "help" gives 2 + 4 - 2 = 4.
    std::size_t moved = position + grown >= segment.length ? position + grown - segment.length : 0;
    cli_shell_line_set_position(completions->line, moved);
}

// Rows of column `column` when `count` words fill the menu row by row.
std::size_t cli_shell_completions_rows(std::size_t count, std::size_t column) {
    // With 7 names, count/3 is 2 and the remainder is 1, so column 0 has 3 rows and columns 1 and
    // 2 have 2 rows each.
    return count / kCliShellCompletionsColumns + (column < count % kCliShellCompletionsColumns ? 1 : 0);
}

// Starts from column 1 of the menu's first row. A plain cell returns to that row afterwards, but a
// highlighted cell leaves the cursor on its own row, so move must draw the highlighted cell last.
void cli_shell_completions_draw_cell(CliShellCompletions* completions, std::size_t index, bool highlighted) {
    const std::size_t row = index / kCliShellCompletionsColumns;
    const std::size_t column = index % kCliShellCompletionsColumns;
    if (row > 0) printf("\x1b[%zuB", row);
    printf("\x1b[%zuG", column * kCliShellCompletionsColumnWidth + 1);
    const char* word = vorn_string_get_cstr(completions->variants[index]);
    if (highlighted) {
        printf("\x1b[7m%-30s\x1b[0m", word);
    } else {
        printf("%-30s", word);
        if (row > 0) printf("\x1b[%zuA", row);
    }
}

void cli_shell_completions_move(CliShellCompletions* completions, CliShellCompletionsAction action) {
    const std::size_t count = completions->variants_count;
    if (count == 0) return;
    const std::size_t old_index = completions->selected;
    // The number of columns in use, which is below 3 only when there are fewer than 3 names.
    const std::int64_t columns =
        static_cast<std::int64_t>(count < kCliShellCompletionsColumns ? count : kCliShellCompletionsColumns);
    const std::int64_t row = static_cast<std::int64_t>(old_index / kCliShellCompletionsColumns);
    const std::int64_t column = static_cast<std::int64_t>(old_index % kCliShellCompletionsColumns);
    std::int64_t index = static_cast<std::int64_t>(old_index);

    switch (action) {
        case CliShellCompletionsActionLeft:
            index--;
            break;
        case CliShellCompletionsActionRight:
            index++;
            break;
        case CliShellCompletionsActionUp:
            if (row > 0) {
                index -= kCliShellCompletionsColumns;
            } else {
                // From the top row, Up jumps to the bottom of the column to the left, wrapping
                // from column 0 to the last used column. With 7 names, index 1 goes to 6 and index
                // 0 goes to 5.
                const std::int64_t target = column == 0 ? columns - 1 : column - 1;
                const std::int64_t rows =
                    static_cast<std::int64_t>(cli_shell_completions_rows(count, target));
                index = (rows - 1) * kCliShellCompletionsColumns + target;
            }
            break;
        case CliShellCompletionsActionDown: {
            const std::int64_t rows = static_cast<std::int64_t>(cli_shell_completions_rows(count, column));
            if (row + 1 < rows) {
                index += kCliShellCompletionsColumns;
            } else {
                // From the bottom of a column, Down goes to the top of the next column, or back to
                // 0 after the last. With 7 names, index 6 goes to 1 and index 5 goes to 0.
                index = column + 1 >= columns ? 0 : column + 1;
            }
            break;
        }
        default:
            return;
    }
    // Left from the first name wraps to the last, and Right from the last wraps to the first.
    if (index > static_cast<std::int64_t>(count) - 1) index = 0;
    if (index < 0) index = static_cast<std::int64_t>(count) - 1;

    const std::size_t new_index = static_cast<std::size_t>(index);
    // Nothing is redrawn when the highlight cannot move, as with a single name.
    if (new_index == old_index) return;
    completions->selected = new_index;

    // Steps from the input line to column 1 of the menu's first row, where draw_cell expects to
    // start.
    printf("\n\r");
    cli_shell_completions_draw_cell(completions, old_index, false);
    printf("\x1b[1G");
    cli_shell_completions_draw_cell(completions, new_index, true);
    // The highlighted cell leaves the cursor on its own row, so rising row + 1 lines reaches the
    // input line. The column is then set just after the end of the shown text.
    printf("\x1b[%zuA", new_index / kCliShellCompletionsColumns + 1);
    printf("\x1b[%zuG", cli_shell_completions_prompt_length(completions) +
                            vorn_string_size(cli_shell_line_get_selected(completions->line)) + 1);
}

CliShellCompletions* cli_shell_completions_of(void* component) {
    return static_cast<CliShellCompletions*>(component);
}

bool cli_shell_completions_on_cr(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = cli_shell_completions_of(component);
    // Enter is taken only while the menu is shown; otherwise returning false leaves the key
    // unconsumed.
    if (!completions->is_displaying) return false;
    cli_shell_completions_process(completions, CliShellCompletionsActionSelect);
    return true;
}

bool cli_shell_completions_on_arrow(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = cli_shell_completions_of(component);
    if (!completions->is_displaying) return false;
    switch (combo.key) {
        case CliKeyUp:
            cli_shell_completions_process(completions, CliShellCompletionsActionUp);
            break;
        case CliKeyDown:
            cli_shell_completions_process(completions, CliShellCompletionsActionDown);
            break;
        case CliKeyLeft:
            cli_shell_completions_process(completions, CliShellCompletionsActionLeft);
            break;
        // Only the four arrows are bound to this handler, so the default branch handles Right.
        default:
            cli_shell_completions_process(completions, CliShellCompletionsActionRight);
            break;
    }
    return true;
}

bool cli_shell_completions_on_tab(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = cli_shell_completions_of(component);
    // Tab is always consumed: the first press opens the menu, and later presses move the highlight
    // one step right, wrapping to the first name.
    cli_shell_completions_process(completions, completions->is_displaying ? CliShellCompletionsActionRight
                                                                          : CliShellCompletionsActionOpen);
    return true;
}

bool cli_shell_completions_on_esc(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = cli_shell_completions_of(component);
    if (!completions->is_displaying) return false;
    cli_shell_completions_process(completions, CliShellCompletionsActionClose);
    return true;
}

bool cli_shell_completions_on_other(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = cli_shell_completions_of(component);
    // Fallback for keys not in the table: it closes an open menu and still returns false, so the
    // key is not consumed here.
    if (completions->is_displaying)
        cli_shell_completions_process(completions, CliShellCompletionsActionClose);
    return false;
}

// Every entry requires no modifier key.
constexpr CliShellKeyComboRecord kCliShellCompletionsKeyCombos[] = {
    {{CliModKeyNo, CliKeyCR}, cli_shell_completions_on_cr},
    {{CliModKeyNo, CliKeyUp}, cli_shell_completions_on_arrow},
    {{CliModKeyNo, CliKeyDown}, cli_shell_completions_on_arrow},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_completions_on_arrow},
    {{CliModKeyNo, CliKeyRight}, cli_shell_completions_on_arrow},
    {{CliModKeyNo, CliKeyTab}, cli_shell_completions_on_tab},
    {{CliModKeyNo, CliKeyEsc}, cli_shell_completions_on_esc},
};

}  // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    cli_shell_completions_on_other,
    sizeof(kCliShellCompletionsKeyCombos) / sizeof(kCliShellCompletionsKeyCombos[0]),
    kCliShellCompletionsKeyCombos,
};

CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line) {
    CliShellCompletions* completions =
        static_cast<CliShellCompletions*>(calloc(1, sizeof(CliShellCompletions)));
    for (std::size_t i = 0; i < kCliShellRegistryCount; i++)
        completions->registries[i] = shell->registries[i];
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    cli_shell_completions_clear(completions);
    free(completions->variants);
    free(completions);
}

bool cli_shell_completions_is_displaying(CliShellCompletions* completions) {
    return completions->is_displaying;
}

CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
    VornString* text = cli_shell_line_get_selected(completions->line);
    const std::size_t cursor = cli_shell_line_get_position(completions->line);
    std::size_t start = 0;
    while (start < cursor && vorn_string_get_char(text, start) == ' ') start++;
    for (std::size_t i = start; i < cursor; i++) {
        if (vorn_string_get_char(text, i) == ' ') {
            return CliShellCompletionSegment{CliShellCompletionSegmentTypeArguments, start, cursor - start};
        }
    }
    return CliShellCompletionSegment{CliShellCompletionSegmentTypeCommand, start, cursor - start};
}

void cli_shell_completions_process(CliShellCompletions* completions, CliShellCompletionsAction action) {
    switch (action) {
        case CliShellCompletionsActionOpen:
            cli_shell_completions_fill(completions);
            completions->selected = 0;
            // A single match is written straight into the line and the menu is never drawn, so
            // is_displaying stays false. Zero or several matches draw the menu, showing either the
            // notice or the list.
            if (completions->variants_count == 1) {
                cli_shell_completions_select(completions);
            } else {
                cli_shell_completions_render(completions);
            }
            break;
        case CliShellCompletionsActionClose:
            cli_shell_completions_close(completions);
            break;
        case CliShellCompletionsActionUp:
        case CliShellCompletionsActionDown:
        case CliShellCompletionsActionLeft:
        case CliShellCompletionsActionRight:
            cli_shell_completions_move(completions, action);
            break;
        case CliShellCompletionsActionSelect:
            // Enter reaches this case: the name goes into the line, then the menu below it is
            // erased.
            cli_shell_completions_select(completions);
            cli_shell_completions_close(completions);
            break;
        case CliShellCompletionsActionSelectNoClose:
            cli_shell_completions_select(completions);
            break;
        case CliShellCompletionsActionFullRerender:
            // Draws the menu again and keeps the current selection.
            cli_shell_completions_render(completions);
            break;
    }
}
