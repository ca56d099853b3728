/*
 * Turns typed lines into calls on a table of named commands. execute splits a line into words and
 * runs the first command whose name matches the first word, with the rest as arguments; help
 * formats that table. bench_console_start reads standard input on a detached thread and posts each
 * line to the engine, so every command runs on the simulation's side and its output is printed
 * with a trailing newline.
 */
#include "bench_console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "engine/engine.h"

std::string BenchConsole::execute(const std::string& line) const {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // A blank or whitespace-only line yields "", which the reader prints nothing for.
    if (words.empty()) return "";
    const std::string name = words.front();
    words.erase(words.begin());
    if (name == "help" || name == "?") return help();
    // With duplicate names the first added command wins; help and ? are checked first and cannot
    // be replaced.
    for (const auto& command : commands_) {
        if (name == command.name) return command.run(words);
    }
    return "unknown command \"" + name + "\"; type help for the list";
}

std::string BenchConsole::help() const {
    std::string text = "bench commands:\n  help                     this list\n";
    for (const auto& command : commands_) {
        char line[160];
        // Name and arguments are padded to 24 columns; a line over 159 characters is cut short by
        // snprintf.
        std::snprintf(line, sizeof line, "  %-24s %s\n",
                      (std::string(command.name) + " " + command.arguments).c_str(), command.help);
        text += line;
    }
    return text;
}

void bench_console_start(const BenchConsole& console) {
    if (!::isatty(STDIN_FILENO)) return;
    // The console is captured by reference in the detached thread and in each posted task, so it
    // must outlive all input reading.
    std::thread([&console] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // The line is copied into the task because the next getline overwrites it.
            engine_post([&console, line] {
                const std::string out = console.execute(line);
                if (!out.empty()) std::printf("%s%s", out.c_str(), out.back() == '\n' ? "" : "\n");
                std::fflush(stdout);
            });
        }
    }).detach();
}

bool bench_console_parse_count(const std::string& text, std::uint32_t* out) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // "42" gives 42; "12a" stops at 'a' and "" has no digits, so both fail; with a 64-bit long
    // "4294967296" exceeds UINT32_MAX and fails.
    if (text.empty() || *end != '\0' || value > UINT32_MAX) return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
}
