// `zoz-host backup`: the key-store area of the chip's flash read into a file, written back from one, or
// wiped. The caller owns the link and the CryptoBackup channel, whose messages go to the client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host_backup.h"
#include "host_channel_link.h"

namespace CLI {
class App;
}

namespace zoz::host {

struct HostBackupOptions {
    std::string file;
    bool yes = false;  // wipe without asking
    double timeout_s = 30;
    CLI::App* read = nullptr;
    CLI::App* write = nullptr;
    CLI::App* wipe = nullptr;
};

void host_backup_add_commands(CLI::App& backup, HostBackupOptions& options);
// Checks done before the link is touched (image size, confirmation): 0 to go on, else the exit status after
// one line on standard error. `confirm` asks the question and returns the answer line.
int host_backup_prepare(const HostBackupOptions& options,
                        const std::function<std::string(const std::string&)>& confirm,
                        std::vector<std::uint8_t>& image);
int host_backup_command(HostChannelLink& link, HostBackupClient& client, const HostBackupOptions& options,
                        const std::vector<std::uint8_t>& image);

// "[#####-----] 10240/20480 bytes".
std::string host_backup_progress_bar(std::size_t done, std::size_t total);

}  // namespace zoz::host
