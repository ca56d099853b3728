/*
 * Provisions a chip's key store over one link. It opens the CLI channel exclusively and the backup
 * channel, plus the TLS channel when a CA key is given. For Matter and then TLS, it first checks
 * whether the identity is already there. If not, it has the chip make a key pair and CSR through
 * shell commands, issues the certificate on the host, programs the new records through
 * backup-channel writes and verifies them. The store is made read-only only if something was
 * written. Shell output is captured by pointing standard output at a temporary file, and the
 * backup and CLI replies arrive in queues filled by the channel callbacks.
 */
#include "zoz_host_provision.h"

#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "host_backup.h"
#include "host_cli_session.h"
#include "host_matter_attestation.h"
#include "host_matter_setup.h"
#include "host_provision.h"
#include "host_session.h"
#include "host_tls.h"
#include "zoz_host_exit.h"
#include "zoz_host_shell.h"

namespace zoz::host {
namespace {

// Key-store record types and ids of the Matter identity.
constexpr std::uint32_t kTypeEcdsaPriv256 = 8;
constexpr std::uint32_t kTypeAttestation = 13;
// Bit tested in a key record's flags to see whether the chip wrapped the key.
constexpr std::uint32_t kFlagWrap = 1;
// The id under which the chip's crypto command makes the attestation key pair and its CSR; the private
// key's record is then copied, wrapped as it is, to the attestation key's place. No other user reads it.
constexpr const char* kDacKeyIdText = "DAC";
// The numeric id under which the key made with kDacKeyIdText is looked up in the read-back image.
constexpr std::uint32_t kDacKeyId = 0xDAC;

// For example, seconds(30) is 30,000,000,000 ns.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// Four uppercase digits with zero padding: 0x800 gives "0800". Callers truncate addresses to 16
// bits before passing them.
std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// YYYY-MM-DD as the record keeps it: year (16-bit), month, day.
std::optional<std::vector<std::uint8_t>> manufacturing_date(const std::string& text) {
    // sscanf must return exactly 3. A trailing character would fill `end` and return 4, and the
    // exact length of 10 rules out other shapes. The year is stored low byte first, then month and
    // day, 4 bytes in all.
    unsigned year = 0, month = 0, day = 0;
    char end = 0;
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &end) != 3 ||
        year < 2000 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(year), static_cast<std::uint8_t>(year >> 8)};
    bytes.push_back(static_cast<std::uint8_t>(month));
    bytes.push_back(static_cast<std::uint8_t>(day));
    return bytes;
}

// The device information texts with their record ids and the longest the node's attributes take.
struct Text {
    std::string MatterProvisionOptions::*member;
    std::uint32_t id;
    const char* option;
    std::size_t max;
};
constexpr Text kTexts[] = {
    {&MatterProvisionOptions::vendor_name, 2, "--vendor-name", 32},
    {&MatterProvisionOptions::product_name, 3, "--product-name", 32},
    {&MatterProvisionOptions::part_number, 4, "--part-number", 32},
    {&MatterProvisionOptions::product_url, 5, "--product-url", 256},
    {&MatterProvisionOptions::product_label, 6, "--product-label", 64},
    {&MatterProvisionOptions::serial_number, 7, "--serial-number", 32},
};

class Provisioner {
   public:
    Provisioner(const ZozHostOptions& options, const HostPort& port, const ProvisionOptions& provision,
                const ZozHostWaitForChannel& wait_for_channel)
        : link_(host_link_access(options, port, false, "provision")),
          provision_(provision),
          tls_wanted_(!provision.ca_key.empty()),
          wait_for_channel_(wait_for_channel) {
        // Matter takes 6 steps, TLS 5, and the closing two are "read-only" and "provisioned", so
        // both together give 13. A skipped section advances step_ past its remaining steps to keep
        // the numbering consistent.
        total_ = (provision.matter.enabled ? 6 : 0) + (tls_wanted_ ? 5 : 0) + 2;
    }

    int run(double ready_s) {
        // The CLI channel is requested as exclusive. Each callback copies its payload into a queue
        // or feeds the TLS client, and all are registered before open().
        link_->open_channel(
            kHostCliChannelId,
            [&](std::span<const std::uint8_t> p) { cli_inbox_.emplace_back(p.begin(), p.end()); }, true);
        if (tls_wanted_)
            link_->open_channel(kHostTlsChannelId, [&](std::span<const std::uint8_t> p) { tls_.feed(p); });
        link_->open_channel(kHostBackupChannelId, [&](std::span<const std::uint8_t> p) {
            backup_inbox_.emplace_back(p.begin(), p.end());
        });
        int code = link_->open();
        // Each wait happens only if everything before it succeeded. TLS is waited for only when it
        // is wanted.
        for (std::uint8_t channel : {kHostCliChannelId, kHostBackupChannelId})
            if (code == kExitOk) code = wait_for_channel_(*link_, channel, ready_s);
        if (code == kExitOk && tls_wanted_) code = wait_for_channel_(*link_, kHostTlsChannelId, ready_s);
        if (code != kExitOk) return code;

        bool wrote = false;
        if (provision_.matter.enabled && (code = matter(wrote)) != kExitOk) return code;
        if (tls_wanted_ && (code = tls(wrote)) != kExitOk) return code;
        // When nothing was written, the counter jumps so the note prints as the last step, and the
        // store is left as it was.
        if (!wrote) {
            step_ = total_ - 1;
            step("nothing changed (a provisioned chip is not re-keyed)");
            return kExitOk;
        }
        step("making the key store read-only");
        std::string out;
        if ((code = shell("crypto protect 1", out)) != kExitOk) return code;
        // The shell's exit code alone is not trusted; the output must say "read-only".
        if (out.find("read-only") == std::string::npos)
            return zoz_host_fail(kExitFailed, "the key store did not become read-only:\n" + out);
        step("provisioned");
        // Printed only when Matter records were written, and to standard output, apart from the
        // progress lines.
        if (codes_) std::printf("%s", codes_->c_str());
        std::fflush(stdout);
        return kExitOk;
    }

   private:
    void step(const std::string& what) {
        zoz_host_progress("provision " + std::to_string(++step_) + "/" + std::to_string(total_) + ": " +
                          what);
    }

    // The Matter identity: attestation key on the chip, DAC from the PAI, setup data, device information.
    int matter(bool& wrote) {
        const MatterProvisionOptions& m = provision_.matter;
        step("is the chip's Matter identity provisioned already?");
        std::vector<std::uint8_t> image;
        int code = read_image(image);
        if (code != kExitOk) return code;
        // An attestation record (type 13, id 1) means Matter was provisioned before, so the
        // section is skipped. The one step used plus 5 keeps the count right.
        if (host_provision_find(image, kTypeAttestation, 1)) {
            zoz_host_progress(
                "the chip has a device attestation certificate: its Matter records are left as they are "
                "(zoz-host matter commission shows its pairing codes)");
            step_ += 5;
            return kExitOk;
        }
        if ((code = require_writable()) != kExitOk) return code;

        step("making the attestation key and its CSR on the chip (the private key stays there, wrapped)");
        std::string out;
        // A "Duplicate key" answer means the key already exists on the chip. It is then reused
        // instead of being treated as a failure.
        if ((code = shell(std::string("crypto gen_csr 0 ") + kDacKeyIdText + " 0 CN=Matter DAC", out)) !=
                kExitOk &&
            out.find("Duplicate key") == std::string::npos)
            return code;
        if (out.find("write private key SUCCESS") == std::string::npos &&
            out.find("Duplicate key") == std::string::npos)
            return zoz_host_fail(kExitFailed, "the chip could not make the attestation key:\n" + out);
        if ((code = shell(std::string("crypto read 0 11 ") + kDacKeyIdText, out)) != kExitOk) return code;
        // An empty result means no CSR could be taken from the shell output.
        const std::vector<std::uint8_t> csr = host_provision_key_data(out);
        if (csr.empty())
            return zoz_host_fail(kExitFailed, "the chip gave no CSR for the attestation key:\n" + out);

        step("issuing the device attestation certificate from the PAI " + m.pai_cert + " (vendor " +
             hex4(m.vendor_id) + ", product " + hex4(m.product_id) + ")");
        std::string error;
        const HostMatterDac dac = host_matter_issue_dac({.csr_der = csr,
                                                         .pai_cert_file = m.pai_cert,
                                                         .pai_key_file = m.pai_key,
                                                         .vendor_id = m.vendor_id,
                                                         .product_id = m.product_id,
                                                         .days = m.days},
                                                        error);
        // The issuer signals failure with an empty DAC and its reason in `error`.
        if (dac.dac_der.empty())
            return zoz_host_fail(kExitFailed, error + "; check --pai-cert, --pai-key and the ids");

        step("computing the SPAKE2+ verifier (" + std::to_string(m.iterations) + " iterations)");
        // Options given on the command line win. Otherwise values are random, and any random
        // source returning nullopt stops the run before anything is written.
        const std::optional<std::uint32_t> passcode = m.passcode ? m.passcode : host_matter_random_passcode();
        const std::optional<std::uint16_t> discriminator =
            m.discriminator ? m.discriminator : host_matter_random_discriminator();
        const std::optional<std::vector<std::uint8_t>> salt = host_matter_random_salt();
        if (!passcode || !discriminator || !salt)
            return zoz_host_fail(kExitFailed, "OpenSSL's random generator failed; nothing was written");
        const std::vector<std::uint8_t> verifier =
            host_matter_spake2p_verifier(*passcode, *salt, m.iterations);
        if (verifier.empty()) return zoz_host_fail(kExitFailed, "computing the SPAKE2+ verifier failed");

        step("writing the Matter records into the key store");
        // The image is read again because making the key changed the store. The private key record
        // must hold exactly 32 bytes.
        if ((code = read_image(image)) != kExitOk) return code;
        const auto key = host_provision_find(image, kTypeEcdsaPriv256, kDacKeyId);
        if (!key || key->data.size() != 32)
            return zoz_host_fail(kExitFailed, "the attestation key the chip made is not in its key store");
        // An unwrapped key only warns; provisioning goes on.
        if (!(key->flags & kFlagWrap))
            zoz_host_progress(
                "warning: this chip cannot wrap keys, so its attestation key is stored unwrapped");
        HostMatterIdentity identity{
            .attestation_key = key->data,
            .attestation_key_flags = key->flags,
            .dac_der = dac.dac_der,
            .pai_der = dac.pai_der,
            .salt = *salt,
            .verifier = verifier,
            .iterations = m.iterations,
            .discriminator = *discriminator,
            .passcode = *passcode,
            .vendor_id = m.vendor_id,
            .product_id = m.product_id,
            .texts = {},
            .manufacturing_date = std::nullopt,
        };
        // Only non-empty texts become records. The date was already validated by
        // zoz_host_provision_check.
        for (const Text& text : kTexts)
            if (!(m.*text.member).empty()) identity.texts.emplace_back(text.id, m.*text.member);
        if (!m.manufacturing_date.empty())
            identity.manufacturing_date = manufacturing_date(m.manufacturing_date);
        const std::vector<HostProvisionItem> records = host_matter_identity_records(identity);
        // The image is passed by value, so append() can lay records into its copy without touching
        // this one.
        if ((code = append(image, records)) != kExitOk) return code;

        step("checking the records read back");
        std::vector<std::uint8_t> stored;
        if ((code = read_image(stored)) != kExitOk) return code;
        // Every record must match in both data and flags. One mismatch fails the run with a hint
        // for inspecting the store.
        for (const HostProvisionItem& record : records) {
            const auto found = host_provision_find(stored, record.type, record.id);
            if (!found || found->data != record.data || found->flags != record.flags)
                return zoz_host_fail(kExitFailed, "record " + std::to_string(record.type) + ":" +
                                                      std::to_string(record.id) +
                                                      " did not read back as written; the key store needs a "
                                                      "look (zoz-host shell -c 'crypto list 0')");
        }
        wrote = true;
        codes_ = "Matter discriminator: " + std::to_string(*discriminator) + "\nQR code:     " +
                 host_matter_qr_code(m.vendor_id, m.product_id, kHostMatterRendezvousOnNetwork,
                                     *discriminator, *passcode) +
                 "\nManual code: " + host_matter_manual_code_hyphenated(*discriminator, *passcode) + "\n";
        return kExitOk;
    }

    // Appends `records` after the last record of `image` in one programmed range.
    int append(std::vector<std::uint8_t> image, const std::vector<HostProvisionItem>& records) {
        std::optional<std::uint32_t> first;
        std::vector<std::uint8_t> bytes;
        for (const HostProvisionItem& r : records) {
            std::string error;
            const auto record = host_provision_record(image, r.type, r.id, r.data, error, r.flags);
            if (!record) return zoz_host_fail(kExitFailed, error + "; nothing was written");
            if (!first) first = record->address;
            std::copy(record->bytes.begin(), record->bytes.end(), image.begin() + record->address);
            bytes.insert(bytes.end(), record->bytes.begin(), record->bytes.end());
        }
        zoz_host_progress(std::to_string(records.size()) + " records, " + std::to_string(bytes.size()) +
                          " bytes at 0x" + hex4(static_cast<std::uint16_t>(*first)));
        return program(*first, bytes);
    }

    // The device certificate for TLS, made from a key pair on the chip and signed with the CA.
    int tls(bool& wrote) {
        step("is the chip's TLS device certificate provisioned already?");
        std::vector<std::uint8_t> present;
        int code = certificate(present);
        if (code != kExitOk) return code;
        if (!present.empty()) {
            zoz_host_progress("the chip has a device certificate (" + std::to_string(present.size()) +
                              " bytes); it is left as it is");
            // One step used plus 4 keeps the 5-step count.
            step_ += 4;
            return kExitOk;
        }
        if ((code = require_writable()) != kExitOk) return code;
        step("making the device key and its CSR on the chip");
        std::string out;
        if ((code = shell("crypto gen_csr 0 11 0 " + provision_.subject, out)) != kExitOk &&
            out.find("Duplicate key") == std::string::npos)
            return code;
        // Unlike the Matter step, this one looks for the exact success line naming key 0:8:11.
        if (out.find("Key 0:8:11 write private key SUCCESS") == std::string::npos &&
            out.find("Duplicate key") == std::string::npos)
            return zoz_host_fail(kExitFailed, "the chip could not make the device key:\n" + out);
        if ((code = shell("crypto read 0 11 11", out)) != kExitOk) return code;
        const std::vector<std::uint8_t> csr = host_provision_key_data(out);
        if (csr.empty()) return zoz_host_fail(kExitFailed, "the chip gave no CSR for key 0x11:\n" + out);

        step("signing the CSR with the CA " + provision_.ca_cert);
        std::string error;
        const std::vector<std::uint8_t> der =
            host_provision_sign_csr(csr, provision_.ca_key, provision_.ca_cert, provision_.days, error);
        if (der.empty()) return zoz_host_fail(kExitFailed, error + "; check --ca-key and --ca-cert");

        step("writing the certificate (" + std::to_string(der.size()) + " bytes) into the key store");
        std::vector<std::uint8_t> image;
        if ((code = read_image(image)) != kExitOk) return code;
        const auto record = host_provision_record(image, kHostProvisionCertificateType,
                                                  kHostProvisionDeviceKeyId, der, error);
        if (!record) return zoz_host_fail(kExitFailed, error);
        if ((code = program(record->address, record->bytes)) != kExitOk) return code;

        step("checking the certificate through the TLS channel");
        if ((code = certificate(present)) != kExitOk) return code;
        // The certificate must come back byte for byte as written.
        if (present != der)
            return zoz_host_fail(kExitFailed, "the chip answers with another certificate than written");
        wrote = true;
        return kExitOk;
    }

    // Writes and wipes need a writable store; a read-only one was provisioned before.
    int require_writable() {
        std::string out;
        const int code = shell("crypto protect", out);
        if (code != kExitOk) return code;
        if (out.find("read-write") != std::string::npos) return kExitOk;
        return zoz_host_fail(
            kExitFailed,
            "the key store is read-only: this chip was provisioned before. Provision Matter and "
            "TLS in one run (zoz-host provision --matter ... --ca-key ... --ca-cert ...), or, "
            "to add to a provisioned chip on purpose, make the store writable first with "
            "zoz-host shell -c 'crypto protect 0'");
    }

    // Programs `bytes` at `address` of erased flash; nothing is wiped.
    int program(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        // The data goes in kHostBackupChunkSize pieces at address + offset, each waiting for one
        // reply. With a chunk size of 128, 300 bytes go as 128, 128 and 44 at offsets 0, 128 and
        // 256.
        for (std::size_t at = 0; at < bytes.size(); at += kHostBackupChunkSize) {
            const std::size_t n = std::min(kHostBackupChunkSize, bytes.size() - at);
            std::uint32_t reply = 0;
            const int code =
                backup(host_backup_command(HostBackupCmd::Write, address + static_cast<std::uint32_t>(at),
                                           std::span(bytes).subspan(at, n)),
                       1, &reply);
            if (code != kExitOk) return code;
            // Only a reply whose command is Ask counts as accepted.
            if (reply != static_cast<std::uint32_t>(HostBackupCmd::Ask))
                return zoz_host_fail(kExitFailed, "the chip refused to program its key store at 0x" +
                                                      hex4(static_cast<std::uint16_t>(address + at)));
        }
        return kExitOk;
    }

    // The device certificate, or empty when the chip has none.
    int certificate(std::vector<std::uint8_t>& out) {
        link_->send(kHostTlsChannelId, tls_.request_certificate(HostTlsKey::Device));
        std::optional<HostTlsEvent> event;
        // run() returns kExitOk on its 30 s deadline too, so the event is checked separately
        // below.
        const int code = link_->run([&] { return (event = tls_.poll_event()).has_value(); }, seconds(30));
        if (code != kExitOk) return code;
        if (!event) return zoz_host_fail(kExitFailed, "no answer on the TLS channel within 30 s");
        const auto* answer = std::get_if<HostTlsAnswer>(&*event);
        if (!answer) return zoz_host_fail(kExitBadFrame, "the chip's TLS answer is malformed");
        // A non-zero status is read as "no certificate" and gives an empty vector.
        out = answer->status == 0 ? answer->bytes : std::vector<std::uint8_t>{};
        return kExitOk;
    }

    // Sends a backup command and waits for `replies` replies; the first one's command into `first`.
    int backup(const std::vector<std::uint8_t>& command, std::size_t replies, std::uint32_t* first) {
        // Clearing the queue first makes only replies to this command count.
        backup_inbox_.clear();
        link_->send(kHostBackupChannelId, command);
        const int code = link_->run([&] { return backup_inbox_.size() >= replies; }, seconds(60));
        if (code != kExitOk) return code;
        if (backup_inbox_.size() < replies)
            return zoz_host_fail(kExitFailed, "the backup channel did not answer");
        // The first reply's first two bytes, low byte first, form the reply's command code.
        if (first) *first = backup_inbox_[0][0] | backup_inbox_[0][1] << 8;
        return kExitOk;
    }

    int read_image(std::vector<std::uint8_t>& image) {
        image.clear();
        // The Read command must yield 41 replies. The first carries no image data, and each later
        // one contributes what follows its 12-byte header. The total must be exactly one image.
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
        // The driver's hooks route the shell session through this link's CLI channel and
        // cli_inbox_, with a 60 s timeout.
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
        // Descriptor 1 is saved and pointed at the temporary file. After the flush, it is
        // restored, so the session's output lands in the file and nowhere else.
        const int saved = dup(STDOUT_FILENO);
        dup2(fileno(capture), STDOUT_FILENO);
        const int code = host_shell_commands(driver, {line});
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::rewind(capture);
        // Callers reuse `out` across calls, so it is cleared before the capture is read back.
        out.clear();
        for (int c; (c = std::fgetc(capture)) != EOF;) out.push_back(static_cast<char>(c));
        std::fclose(capture);
        return code;
    }

    std::unique_ptr<HostLinkAccess> link_;
    // References to the caller's objects; zoz_host_provision keeps them alive for the whole run.
    const ProvisionOptions& provision_;
    const bool tls_wanted_;
    const ZozHostWaitForChannel& wait_for_channel_;
    int step_ = 0;
    int total_ = 0;
    // The commissioning codes, set only after Matter records verify.
    std::optional<std::string> codes_;
    HostTlsClient tls_;
    std::deque<std::vector<std::uint8_t>> cli_inbox_;
    std::deque<std::vector<std::uint8_t>> backup_inbox_;
};

// A vendor or product id in hexadecimal ("FFF1" or "0xFFF1"), handed on in decimal.
CLI::Validator hex16() {
    // A transform validator that accepts 1-4 hex digits, with an optional 0x or 0X. It rewrites
    // the text in decimal for the integer option, so "0xFFF1" becomes "65521". A non-empty return
    // is CLI11's error message.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::string digits =
                text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
            if (digits.empty() || digits.size() > 4 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return "a 16-bit id in hexadecimal, e.g. FFF1";
            text = std::to_string(std::stoul(digits, nullptr, 16));
            return "";
        },
        "HEX");
}

}  // namespace

void zoz_host_provision_add_matter_options(CLI::App& provision, MatterProvisionOptions& m) {
    provision.add_flag(
        "--matter", m.enabled,
        "Provision the Matter identity (needs --pai-cert, --pai-key, --vendor-id, --product-id)");
    provision
        .add_option("--pai-cert", m.pai_cert,
                    "Matter: the product attestation intermediate's certificate (PEM)")
        ->check(CLI::ExistingFile);
    provision.add_option("--pai-key", m.pai_key, "Matter: the PAI's private key (PEM)")
        ->check(CLI::ExistingFile);
    provision.add_option("--vendor-id", m.vendor_id, "Matter: vendor id, hexadecimal (e.g. FFF1)")
        ->transform(hex16());
    provision.add_option("--product-id", m.product_id, "Matter: product id, hexadecimal (e.g. 8000)")
        ->transform(hex16());
    provision.add_option("--passcode", m.passcode,
                         "Matter: setup passcode, 1-99999998 and not a trivial one (default: random)");
    provision
        .add_option("--discriminator", m.discriminator, "Matter: discriminator 0-4095 (default: random)")
        ->check(CLI::Range(0, 4095));
    provision.add_option("--iterations", m.iterations, "Matter: SPAKE2+ PBKDF2 iterations, 1000-100000")
        ->check(CLI::Range(kHostMatterIterationsMin, kHostMatterIterationsMax))
        ->capture_default_str();
    provision.add_option("--dac-days", m.days, "Matter: days the device attestation certificate is valid")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // Lengths are not checked at parse time; zoz_host_provision_check enforces each text's
    // maximum.
    for (const Text& text : kTexts)
        provision.add_option(text.option, m.*text.member,
                             "Matter device information, at most " + std::to_string(text.max) + " bytes");
    provision.add_option("--manufacturing-date", m.manufacturing_date,
                         "Matter device information, YYYY-MM-DD");
}

// Returns an empty string when the options are consistent, or the first problem found as a message
// for the user.
std::string zoz_host_provision_check(const ProvisionOptions& provision) {
    const MatterProvisionOptions& m = provision.matter;
    // The CA key and certificate must be given together or not at all.
    if (provision.ca_key.empty() != provision.ca_cert.empty())
        return "--ca-key and --ca-cert go together (the TLS device certificate's CA)";
    if (!m.enabled && provision.ca_key.empty())
        return "nothing to provision: give --matter (with its PAI and ids), --ca-key and --ca-cert (TLS), or "
               "both";
    if (!m.enabled) {
        // Ids count as given when non-zero, and the passcode and discriminator when engaged.
        // Without --matter, any of them is an error.
        if (!m.pai_cert.empty() || !m.pai_key.empty() || m.vendor_id || m.product_id || m.passcode ||
            m.discriminator)
            return "the Matter options go with --matter";
        return "";
    }
    if (m.pai_cert.empty() || m.pai_key.empty()) return "--matter needs --pai-cert and --pai-key";
    // A zero id counts as missing.
    if (m.vendor_id == 0 || m.product_id == 0)
        return "--matter needs --vendor-id and --product-id (non-zero)";
    if (m.passcode && !host_matter_passcode_valid(*m.passcode))
        return "--passcode must be 1-99999998 and not 11111111, 22222222, ..., 12345678 or 87654321";
    for (const Text& text : kTexts)
        if ((m.*text.member).size() > text.max)
            return std::string(text.option) + " has at most " + std::to_string(text.max) + " bytes";
    if (!m.manufacturing_date.empty() && !manufacturing_date(m.manufacturing_date))
        return "--manufacturing-date is YYYY-MM-DD";
    return "";
}

int zoz_host_provision(const ZozHostOptions& options, const HostPort& port, const ProvisionOptions& provision,
                       double ready_s, const ZozHostWaitForChannel& wait_for_channel) {
    // The Provisioner lives until run() returns, so its references to `provision` and
    // `wait_for_channel` stay valid.
    return Provisioner(options, port, provision, wait_for_channel).run(ready_s);
}

}  // namespace zoz::host
