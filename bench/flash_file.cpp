/*
 * Keeps the chip's NWP flash image in a file. flash_file_prepare checks the file or creates it
 * erased. flash_file_attach loads the image into the flash model and installs a persist callback
 * that writes each change at its own offset through g_fd. The "flash" console command arms fault
 * injection and a power cut. The power-cut hook sets g_power_cut before halting, and
 * flash_file_power_was_cut reports that flag.
 */
#include "flash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "nwp_flash.h"

namespace {

// Opened by flash_file_attach and left open, because the persist callback writes through it for
// the rest of the run.
int g_fd = -1;
bool g_power_cut = false;

std::string describe(const std::string& path, const char* what) {
    // Reads errno, so call it directly after the call that failed.
    return "--flash " + path + ": " + what + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        // A zero-byte write is also a failure, so the loop cannot spin forever; pwrite leaves the
        // file offset alone, which is why the offset is carried explicitly.
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

}  // namespace

std::string flash_file_prepare(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return describe(path, "cannot be read");
        // O_EXCL makes creation fail rather than overwrite if the file appears between the stat
        // and this open.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return describe(path, "cannot be created");
        // A new file is filled entirely with 0xFF bytes, the erased chip the size error below
        // mentions.
        const std::vector<std::uint8_t> erased(kNwpFlashImageSize, 0xFF);
        const bool ok = write_all(fd, erased.data(), erased.size(), 0);
        ::close(fd);
        if (!ok) return describe(path, "cannot be written");
        return {};
    }
    if (!S_ISREG(info.st_mode)) return "--flash " + path + ": not a regular file; give the path of a flash file";
    // The size must match exactly; a file even one byte short is refused, not padded.
    if (static_cast<std::size_t>(info.st_size) != kNwpFlashImageSize) {
        return "--flash " + path + ": is " + std::to_string(info.st_size) + " bytes, a flash file has " +
               std::to_string(kNwpFlashImageSize) +
               "; give another path, or remove the file to start with an erased chip";
    }
    // Opened only to prove it can be read and written, then closed again.
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return describe(path, "cannot be opened for reading and writing");
    ::close(fd);
    return {};
}

std::string flash_file_attach(const std::string& path) {
    // Runs the checks itself, so attach works even without a separate prepare.
    if (const std::string error = flash_file_prepare(path); !error.empty()) return error;
    g_fd = ::open(path.c_str(), O_RDWR);
    if (g_fd < 0) return describe(path, "cannot be opened");
    std::vector<std::uint8_t> image(kNwpFlashImageSize);
    if (::pread(g_fd, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size()))
        return describe(path, "cannot be read");
    nwp_flash_world_load_image(image.data(), image.size());
    // The path is captured by value for the error text; a failed write is only reported on stderr,
    // and the simulation carries on.
    nwp_flash_world_set_persist([path](std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
        if (!write_all(g_fd, bytes, size, static_cast<off_t>(offset)))
            std::fprintf(stderr, "zoz-sim: %s\n", describe(path, "lost a flash write").c_str());
    });
    return {};
}

void flash_file_add_commands(BenchConsole& console) {
    console.add({"flash", "fail read|program|erase [COUNT] | cut STEPS [torn]",
                 "fail the next flash commands, or cut the power after STEPS program/erase steps",
                 [](const std::vector<std::string>& args) -> std::string {
                     const std::string usage =
                         "usage: flash fail read|program|erase [COUNT] | flash cut STEPS [torn]";
                     // COUNT defaults to 1; for "cut" the same variable holds STEPS.
                     std::uint32_t count = 1;
                     // For example "fail program 3" makes the next three program commands fail,
                     // and "fail erase" fails just one.
                     if (args.size() >= 2 && args[0] == "fail" && args.size() <= 3) {
                         NwpFlashOp op;
                         if (args[1] == "read") op = NwpFlashOp::Read;
                         else if (args[1] == "program") op = NwpFlashOp::Program;
                         else if (args[1] == "erase") op = NwpFlashOp::Erase;
                         else return usage;
                         if (args.size() == 3 && !bench_console_parse_count(args[2], &count)) return usage;
                         nwp_flash_world_fail(op, count);
                         return "the next " + std::to_string(count) + " flash " + args[1] + " command(s) fail";
                     }
                     // For example "cut 5 torn" cuts the power after five more program or erase
                     // steps, tearing the last one.
                     if (args.size() >= 2 && args[0] == "cut" && args.size() <= 3 && bench_console_parse_count(args[1], &count)) {
                         const bool torn = args.size() == 3 && args[2] == "torn";
                         // A third word other than "torn" is a usage error rather than being
                         // ignored.
                         if (args.size() == 3 && !torn) return usage;
                         // The flag is set before the halt so the caller can tell a bench power
                         // cut apart from any other halt.
                         nwp_flash_world_set_power_cut_hook([] {
                             g_power_cut = true;
                             engine_halt("power cut by the bench during a flash command");
                         });
                         nwp_flash_world_cut_power_after(count, torn);
                         return "the power goes after " + std::to_string(count) + " more flash step(s)";
                     }
                     return usage;
                 }});
}

bool flash_file_power_was_cut() {
    return g_power_cut;
}
