/*
 * Wires the backup client into the command line. host_backup_add_commands declares the read, write
 * and wipe subcommands into HostBackupOptions. host_backup_prepare does the checks that need no
 * chip: it loads and sizes a write image and asks before a wipe. host_backup_command sends the
 * first command and lets the link run until the client reports done or the timeout passes, drawing
 * progress and sending each further write chunk along the way. prepare has to run first, because
 * command writes from the image that prepare loaded.
 */
#include "zoz_host_backup.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "zoz_host_exit.h"

namespace zoz::host {
namespace {

// Chosen: the width of the progress bar in characters.
constexpr std::size_t kProgressWidth = 40;

// Prints one prefixed line on standard error and returns the code, so callers can write return
// fail(...).
int fail(int code, const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
    return code;
}

// Accepts fractional seconds, so 0.5 becomes 500000000 ns.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// last is true when the count reaches the whole image; it ends the bar's line. In a log, only that
// final bar is printed.
void show_progress(std::size_t done, bool last) {
    const bool terminal = isatty(STDERR_FILENO);
    // On a terminal the bar redraws in place; in a log every line stands.
    if (terminal || last)
        std::fprintf(stderr, "%s%s%s", terminal ? "\r" : "",
                     host_backup_progress_bar(done, kHostBackupImageSize).c_str(), last ? "\n" : "");
    std::fflush(stderr);
}

}  // namespace

std::string host_backup_progress_bar(std::size_t done, std::size_t total) {
    // With 10240 of 20480 bytes, filled is 10240 × 40 / 20480 = 20, giving 20 '#' and 20 '-'. A
    // total of 0 draws a full bar instead of dividing by zero.
    const std::size_t filled = total ? done * kProgressWidth / total : kProgressWidth;
    return "[" + std::string(filled, '#') + std::string(kProgressWidth - filled, '-') + "] " +
           std::to_string(done) + "/" + std::to_string(total) + " bytes";
}

void host_backup_add_commands(CLI::App& backup, HostBackupOptions& options) {
    // Exactly one of read, write or wipe must be given.
    backup.require_subcommand(1);
    backup.add_option("--timeout", options.timeout_s, "Seconds the whole operation may take")
        ->check(CLI::PositiveNumber);
    // The subcommand pointers are kept so later code can tell which one was parsed.
    options.read = backup.add_subcommand("read", "Copy the key-store area (20480 bytes) into FILE");
    options.read->add_option("FILE", options.file, "The image to write")->required();
    options.write = backup.add_subcommand(
        "write", "Program FILE (an image from backup read) into the key-store area; wipe it first");
    options.write->add_option("FILE", options.file, "The image to program")->required();
    options.wipe = backup.add_subcommand("wipe", "Erase the whole key-store area: every key and certificate");
    options.wipe->add_flag("--yes", options.yes, "Do not ask (for scripts)");
}

int host_backup_prepare(const HostBackupOptions& options,
                        const std::function<std::string(const std::string&)>& confirm,
                        std::vector<std::uint8_t>& image) {
    // The pointer is checked first because it stays null until add_commands runs; the dereference
    // then asks CLI11 whether this subcommand was parsed.
    if (options.write && *options.write) {
        std::ifstream in(options.file, std::ios::binary);
        if (!in) return fail(kExitUsage, "cannot read " + options.file);
        // Reads the whole file as raw bytes.
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The size is checked here, before the link is used, so a wrong file never reaches the
        // chip.
        if (image.size() != kHostBackupImageSize)
            return fail(kExitUsage,
                        options.file + " has " + std::to_string(image.size()) +
                            " bytes; a key-store image from zoz-host backup read has exactly 20480");
    }
    // A wipe asks first unless --yes was given.
    if (options.wipe && *options.wipe && !options.yes) {
        const std::string answer = confirm(
            "Erase every key and certificate in the chip's key store? This cannot be undone "
            "(keep an image from zoz-host backup read). Type yes to go on: ");
        // Only the exact answer "yes" goes on. "y", "YES" or an empty line all stop with nothing
        // sent.
        if (answer != "yes") return fail(kExitFailed, "nothing wiped (answer yes, or pass --yes in scripts)");
    }
    return 0;
}

int host_backup_command(HostChannelLink& link, HostBackupClient& client, const HostBackupOptions& options,
                        const std::vector<std::uint8_t>& image) {
    const bool reading = options.read && *options.read;
    const bool writing = options.write && *options.write;
    // When neither read nor write was parsed, the code takes it as a wipe, since the CLI demands
    // exactly one subcommand.
    if (reading)
        link.send(client.request_read());
    else if (writing)
        link.send(client.request_write(image));
    else
        link.send(client.request_wipe());

    std::optional<HostBackupDone> done;
    // The callback runs on each pass of the link. It returns true once a done event has been seen,
    // which ends run.
    const int code = link.run(
        [&] {
            while (auto event = client.poll_event()) {
                if (auto* progress = std::get_if<HostBackupProgress>(&*event)) {
                    // A write also reports progress, so both reads and writes draw the bar and
                    // finish its line at 20480 bytes.
                    show_progress(progress->bytes, progress->bytes == kHostBackupImageSize);
                } else {
                    done = std::get<HostBackupDone>(*event);
                }
            }
            // Gives a chunk only right after an acknowledgement, so calling it on every pass sends
            // each chunk exactly once.
            if (auto next = client.write_next(); !next.empty()) link.send(next);
            return done.has_value();
        },
        seconds(options.timeout_s));
    // Any nonzero code from the link is returned as it is.
    if (code != 0) return code;
    // run returned 0 without a done event, which the code reports as the chip not finishing in
    // time.
    if (!done)
        return fail(kExitFailed, "the chip did not finish within " +
                                     std::to_string(static_cast<int>(options.timeout_s)) +
                                     " s; look at zoz-sim's log, or allow longer with --timeout");
    if (!done->ok)
        return fail(kExitFailed, std::string(reading   ? "read"
                                             : writing ? "write"
                                                       : "wipe") +
                                     " failed: " + done->detail +
                                     (reading ? "" : "; is the key store read-only (crypto command)?"));
    if (reading) {
        // The file is only written after the read has succeeded, so a failed read leaves any
        // existing file untouched.
        std::ofstream out(options.file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(client.image().data()),
                  static_cast<std::streamsize>(client.image().size()));
        // The stream state is checked after writing, which catches both an open failure and a
        // write failure.
        if (!out) return fail(kExitFailed, "cannot write " + options.file);
        std::printf("read %zu bytes into %s\n", client.image().size(), options.file.c_str());
    } else if (writing) {
        std::printf("wrote %zu bytes from %s\n", image.size(), options.file.c_str());
    } else {
        std::printf("key store wiped\n");
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace zoz::host
