#include "zoz_host_provision.h"

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "host_backup.h"
#include "host_cli_session.h"
#include "host_provision.h"
#include "host_session.h"
#include "host_tls.h"
#include "zoz_host_exit.h"
#include "zoz_host_shell.h"

namespace zoz::host {
namespace {

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

class Provisioner {
   public:
    Provisioner(const ZozHostOptions& options, const HostPort& port, const ProvisionOptions& provision,
                const ZozHostWaitForChannel& wait_for_channel)
        : link_(host_link_access(options, port, false, "provision")),
          provision_(provision),
          wait_for_channel_(wait_for_channel) {}

    int run(double ready_s) {
        link_->open_channel(
            kHostCliChannelId,
            [&](std::span<const std::uint8_t> p) { cli_inbox_.emplace_back(p.begin(), p.end()); }, true);
        link_->open_channel(kHostTlsChannelId, [&](std::span<const std::uint8_t> p) { tls_.feed(p); });
        link_->open_channel(kHostBackupChannelId, [&](std::span<const std::uint8_t> p) {
            backup_inbox_.emplace_back(p.begin(), p.end());
        });
        int code = link_->open();
        for (std::uint8_t channel : {kHostCliChannelId, kHostTlsChannelId, kHostBackupChannelId})
            if (code == kExitOk) code = wait_for_channel_(*link_, channel, ready_s);
        if (code != kExitOk) return code;

        step(1, "is the chip provisioned already?");
        std::vector<std::uint8_t> present;
        if ((code = certificate(present)) != kExitOk) return code;
        if (!present.empty()) {
            step(7, "the chip has a device certificate (" + std::to_string(present.size()) +
                        " bytes); nothing changed (a provisioned chip is not re-keyed)");
            return kExitOk;
        }
        step(2, "making the device key and its CSR on the chip");
        std::string out;
        if ((code = shell("crypto gen_csr 0 11 0 " + provision_.subject, out)) != kExitOk &&
            out.find("Duplicate key") == std::string::npos)
            return code;
        if (out.find("Key 0:8:11 write private key SUCCESS") == std::string::npos &&
            out.find("Duplicate key") == std::string::npos)
            return zoz_host_fail(kExitFailed, "the chip could not make the device key:\n" + out);
        if ((code = shell("crypto read 0 11 11", out)) != kExitOk) return code;
        const std::vector<std::uint8_t> csr = host_provision_key_data(out);
        if (csr.empty()) return zoz_host_fail(kExitFailed, "the chip gave no CSR for key 0x11:\n" + out);

        step(3, "signing the CSR with the CA " + provision_.ca_cert);
        std::string error;
        const std::vector<std::uint8_t> der =
            host_provision_sign_csr(csr, provision_.ca_key, provision_.ca_cert, provision_.days, error);
        if (der.empty()) return zoz_host_fail(kExitFailed, error + "; check --ca-key and --ca-cert");

        step(4, "writing the certificate (" + std::to_string(der.size()) + " bytes) into the key store");
        std::vector<std::uint8_t> image;
        if ((code = read_image(image)) != kExitOk) return code;
        const auto record = host_provision_record(image, kHostProvisionCertificateType,
                                                  kHostProvisionDeviceKeyId, der, error);
        if (!record) return zoz_host_fail(kExitFailed, error);
        // The record goes into erased flash after the last one: programming alone writes it, nothing is
        // wiped.
        for (std::size_t at = 0; at < record->bytes.size(); at += kHostBackupChunkSize) {
            const std::size_t n = std::min(kHostBackupChunkSize, record->bytes.size() - at);
            const auto address = record->address + static_cast<std::uint32_t>(at);
            std::uint32_t reply = 0;
            code = backup(
                host_backup_command(HostBackupCmd::Write, address, std::span(record->bytes).subspan(at, n)),
                1, &reply);
            if (code != kExitOk) return code;
            if (reply != static_cast<std::uint32_t>(HostBackupCmd::Ask))
                return zoz_host_fail(kExitFailed,
                                     "the chip refused the certificate's write; is the key store read-only?");
        }

        step(5, "checking the certificate through the TLS channel");
        if ((code = certificate(present)) != kExitOk) return code;
        if (present != der)
            return zoz_host_fail(kExitFailed, "the chip answers with another certificate than written");

        step(6, "making the key store read-only");
        if ((code = shell("crypto protect 1", out)) != kExitOk) return code;
        if (out.find("read-only") == std::string::npos)
            return zoz_host_fail(kExitFailed, "the key store did not become read-only:\n" + out);
        step(7, "provisioned");
        return kExitOk;
    }

   private:
    static void step(int n, const std::string& what) {
        zoz_host_progress("provision " + std::to_string(n) + "/7: " + what);
    }

    // The device certificate, or empty when the chip has none.
    int certificate(std::vector<std::uint8_t>& out) {
        link_->send(kHostTlsChannelId, tls_.request_certificate(HostTlsKey::Device));
        std::optional<HostTlsEvent> event;
        const int code = link_->run([&] { return (event = tls_.poll_event()).has_value(); }, seconds(30));
        if (code != kExitOk) return code;
        if (!event) return zoz_host_fail(kExitFailed, "no answer on the TLS channel within 30 s");
        const auto* answer = std::get_if<HostTlsAnswer>(&*event);
        if (!answer) return zoz_host_fail(kExitBadFrame, "the chip's TLS answer is malformed");
        out = answer->status == 0 ? answer->bytes : std::vector<std::uint8_t>{};
        return kExitOk;
    }

    // Sends a backup command and waits for `replies` replies; the first one's command into `first`.
    int backup(const std::vector<std::uint8_t>& command, std::size_t replies, std::uint32_t* first) {
        backup_inbox_.clear();
        link_->send(kHostBackupChannelId, command);
        const int code = link_->run([&] { return backup_inbox_.size() >= replies; }, seconds(60));
        if (code != kExitOk) return code;
        if (backup_inbox_.size() < replies)
            return zoz_host_fail(kExitFailed, "the backup channel did not answer");
        if (first) *first = backup_inbox_[0][0] | backup_inbox_[0][1] << 8;
        return kExitOk;
    }

    int read_image(std::vector<std::uint8_t>& image) {
        const int code = backup(host_backup_command(HostBackupCmd::Read), 41, nullptr);
        if (code != kExitOk) return code;
        for (std::size_t i = 1; i < backup_inbox_.size(); i++)
            image.insert(image.end(), backup_inbox_[i].begin() + 12, backup_inbox_[i].end());
        if (image.size() != kHostBackupImageSize)
            return zoz_host_fail(kExitFailed, "the key store's image is incomplete");
        return kExitOk;
    }

    // Runs one shell line on the chip; what it printed into `out`.
    int shell(const std::string& line, std::string& out) {
        HostShellDriver driver{
            .send = [&](std::span<const std::uint8_t> message) { link_->send(kHostCliChannelId, message); },
            .inbox = cli_inbox_,
            .run = [&](const std::function<bool()>& done,
                       std::chrono::nanoseconds slice) { return link_->run(done, slice); },
            .watch = [&](int fd) { link_->watch(fd); },
            .exit_no_session = kExitChannelNotOpened,
            .exit_refused = kExitFailed,
            .plain = true,
            .timeout = seconds(60),
            .exit_interrupted = kExitInterrupted,
            .clear_interrupt = host_session_clear_interrupt,
        };
        // The session prints to standard output; here it goes to a file that is read back.
        std::fflush(stdout);
        std::FILE* capture = std::tmpfile();
        if (!capture) return zoz_host_fail(kExitFailed, "cannot make a temporary file");
        const int saved = dup(STDOUT_FILENO);
        dup2(fileno(capture), STDOUT_FILENO);
        const int code = host_shell_commands(driver, {line});
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::rewind(capture);
        out.clear();
        for (int c; (c = std::fgetc(capture)) != EOF;) out.push_back(static_cast<char>(c));
        std::fclose(capture);
        return code;
    }

    std::unique_ptr<HostLinkAccess> link_;
    const ProvisionOptions& provision_;
    const ZozHostWaitForChannel& wait_for_channel_;
    HostTlsClient tls_;
    std::deque<std::vector<std::uint8_t>> cli_inbox_;
    std::deque<std::vector<std::uint8_t>> backup_inbox_;
};

}  // namespace

int zoz_host_provision(const ZozHostOptions& options, const HostPort& port, const ProvisionOptions& provision,
                       double ready_s, const ZozHostWaitForChannel& wait_for_channel) {
    return Provisioner(options, port, provision, wait_for_channel).run(ready_s);
}

}  // namespace zoz::host
