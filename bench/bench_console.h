// The bench console: lines typed on zoz-sim's terminal act on the board.
#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

struct BenchCommand {
    const char* name;
    const char* arguments;
    const char* help;
    // Runs on the simulated CPU in host context; returns what to print.
    std::function<std::string(const std::vector<std::string>& args)> run;
};

class BenchConsole {
   public:
    void add(BenchCommand command) { commands_.push_back(std::move(command)); }
    // Runs one line; unknown words and wrong arguments come back as a message.
    std::string execute(const std::string& line) const;
    std::string help() const;

   private:
    std::vector<BenchCommand> commands_;
};

// Reads lines from standard input on a thread of its own (when it is a terminal) and
// hands each to the simulation through the engine's inbox.
void bench_console_start(const BenchConsole& console);

// A console argument as a count: decimal digits only, at most 2^32 - 1.
bool bench_console_parse_count(const std::string& text, std::uint32_t* out);
