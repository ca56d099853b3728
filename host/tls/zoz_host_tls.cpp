/*
 * Runs the `tls` command. cert and sign each build one request with HostTlsClient, send it over
 * the link and wait for the answer with host_tls_ask. They then print the certificate as hex DER
 * or PEM, or the signature as hex or as DER into a file. connect is handed to host_tls_connect.
 * Failures come back as exit statuses: usage errors as kExitUsage, refusals and bad answers from
 * the chip as kExitFailed.
 */
#include "zoz_host_tls.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "zoz_host_exit.h"

namespace zoz::host {
namespace {

int fail(int code, const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
    return code;
}

// Fractional seconds become the nanosecond duration the link's run takes, e.g. 0.5 becomes
// 500000000 ns.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// Reads the whole message, from standard input for "-", with no size limit here; the caller
// applies the 800-byte limit.
bool read_message(const std::string& file, std::vector<std::uint8_t>& out, std::string& error) {
    if (file == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file;
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int host_tls_ask(HostChannelLink& link, HostTlsClient& client, const std::vector<std::uint8_t>& request,
                 double timeout_s, HostTlsAnswer& answer) {
    // Sends first, then runs the link. The predicate drains every queued event from the client and
    // stops the run once an answer or a malformed frame has been seen. If several answers come in
    // one drain, the last one is kept.
    link.send(request);
    std::optional<HostTlsAnswer> got;
    std::optional<std::string> malformed;
    const int code = link.run(
        [&] {
            while (auto event = client.poll_event()) {
                if (auto* a = std::get_if<HostTlsAnswer>(&*event))
                    got = *a;
                else
                    malformed = std::get<HostTlsMalformed>(*event).detail;
            }
            return got.has_value() || malformed.has_value();
        },
        seconds(timeout_s));
    // A nonzero code from the link is passed on as it stands.
    if (code != 0) return code;
    // A malformed frame is reported even if an answer came in the same drain.
    if (malformed)
        return fail(kExitFailed, "the chip sent " + *malformed +
                                     "; build zoz-host and the firmware from the same revision");
    // The run returned 0 with neither, which here means the time ran out. The seconds are
    // truncated in the text, so 2.5 shows as 2.
    if (!got)
        return fail(kExitFailed, "no answer from the chip within " +
                                     std::to_string(static_cast<int>(timeout_s)) +
                                     " s; look at zoz-sim's log, or allow longer with --timeout");
    answer = *got;
    return 0;
}

// Lower-case hex, high nibble first, e.g. {0x30, 0x0a} gives "300a".
std::string host_tls_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

// Base64 turns three bytes into four characters. A last group of one byte gets two '=' and one of
// two bytes gets one '='. E.g. 4 bytes give four characters for the first three, then two plus
// "==".
std::string host_tls_pem_certificate(const std::vector<std::uint8_t>& der) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::uint32_t n = static_cast<std::uint32_t>(der[i]) << 16 |
                                (i + 1 < der.size() ? static_cast<std::uint32_t>(der[i + 1]) << 8 : 0) |
                                (i + 2 < der.size() ? der[i + 2] : 0);
        base64.push_back(kAlphabet[n >> 18 & 63]);
        base64.push_back(kAlphabet[n >> 12 & 63]);
        base64.push_back(i + 1 < der.size() ? kAlphabet[n >> 6 & 63] : '=');
        base64.push_back(i + 2 < der.size() ? kAlphabet[n & 63] : '=');
    }
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    // The base64 text is cut into lines of 64 characters, the last one shorter when needed, each
    // ending in a newline.
    for (std::size_t i = 0; i < base64.size(); i += 64) out += base64.substr(i, 64) + "\n";
    return out + "-----END CERTIFICATE-----\n";
}

void host_tls_add_commands(CLI::App& tls, HostTlsOptions& options) {
    // Exactly one of cert, sign and connect must be given; --timeout belongs to `tls` itself and
    // serves all three.
    tls.require_subcommand(1);
    tls.add_option("--timeout", options.timeout_s, "Seconds to wait for the chip's answer")
        ->check(CLI::PositiveNumber);
    options.cert = tls.add_subcommand("cert", "Print the certificate stored for KEY (hex DER, or --pem)");
    // All three subcommands write the key name into the same options.key, which keeps "device"
    // when connect's --key is not given.
    options.cert->add_option("KEY", options.key, "device or intermediate")->required();
    options.cert->add_flag("--pem", options.pem, "PEM text instead of hex DER");
    options.sign =
        tls.add_subcommand("sign", "Sign a message (at most 800 bytes) with KEY: ECDSA P-256, SHA-256");
    options.sign->add_option("KEY", options.key, "device or intermediate")->required();
    options.sign->add_option("FILE", options.file, "The message; - reads standard input")->required();
    options.sign->add_option("--out", options.out, "Write the DER signature to this file instead of hex");
    auto& connect = options.connect_options;
    options.connect = tls.add_subcommand(
        "connect",
        "A TLS 1.3 client with the chip's certificate, its CertificateVerify signed on the chip (the key "
        "never "
        "leaves it). Checks the server's certificate and name, shows the version, cipher and both subjects "
        "on "
        "standard error, then relays standard input to the server and its replies to standard output until "
        "standard input ends (or, with --send, sends TEXT and shows the replies)");
    options.connect->add_option("HOST:PORT", connect.address, "The server; an IPv6 address in brackets")
        ->required();
    options.connect->add_option("--key", options.key, "The chip's key: device or intermediate")
        ->capture_default_str();
    options.connect
        ->add_option("--ca-file", connect.ca_file,
                     "The CA certificates (PEM) that the server's certificate must chain to; default: the "
                     "system's trust store")
        ->check(CLI::ExistingFile);
    options.connect->add_option("--send", connect.send,
                                "Send TEXT as it stands (no newline added), show the replies, close");
    options.connect
        ->add_option("--listen", connect.listen_s,
                     "Seconds of quiet after --send (or the end of standard input) before closing")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
}

// The key name is parsed first, so a bad name is a usage error for every subcommand, connect
// included.
int host_tls_command(HostChannelLink& link, HostTlsClient& client, const HostTlsOptions& options) {
    HostTlsKey key;
    try {
        key = host_tls_parse_key(options.key);
    } catch (const std::invalid_argument& e) {
        return fail(kExitUsage, e.what());
    }
    if (options.connect && *options.connect) {
        // A copy, because `options` is const and the timeout has to be set in the connect options
        // from --timeout.
        HostTlsConnectOptions connect = options.connect_options;
        connect.timeout_s = options.timeout_s;
        return host_tls_connect(link, client, key, options.key, connect);
    }
    std::vector<std::uint8_t> request;
    if (options.sign && *options.sign) {
        std::vector<std::uint8_t> message;
        std::string error;
        if (!read_message(options.file, message, error)) return fail(kExitUsage, error);
        // Checked before request_sign, which throws std::invalid_argument for a longer message;
        // this way the user gets a usage line instead.
        if (message.size() > kHostTlsMessageMax)
            return fail(kExitUsage,
                        "the message has " + std::to_string(message.size()) +
                            " bytes; the chip signs at most 800 (sign a digest or a shorter text)");
        request = client.request_sign(key, message);
    } else {
        // With one subcommand required, and connect and sign handled above, this branch is cert.
        request = client.request_certificate(key);
    }
    HostTlsAnswer answer;
    if (const int code = host_tls_ask(link, client, request, options.timeout_s, answer); code != 0)
        return code;
    // The answer's type, not the subcommand, decides how the bytes are printed.
    const bool sign = answer.type == HostTlsRequestType::SignMessage;
    if (answer.status != 0)
        return fail(kExitFailed,
                    std::string(sign ? "signing" : "reading the certificate") + " with key " + options.key +
                        " failed on the chip (" + host_tls_status_name(answer.status) +
                        "); is the key provisioned? (zoz-host provision, or the chip's crypto command)");
    if (sign && !options.out.empty()) {
        std::ofstream out(options.out, std::ios::binary);
        out.write(reinterpret_cast<const char*>(answer.bytes.data()),
                  static_cast<std::streamsize>(answer.bytes.size()));
        // The stream state after the write covers both a failed open and a failed write.
        if (!out) return fail(kExitFailed, "cannot write " + options.out);
        std::fprintf(stderr, "zoz-host: %zu-byte signature written to %s\n", answer.bytes.size(),
                     options.out.c_str());
        return 0;
    }
    // PEM is only for a certificate. The hex line gets its newline here, while the PEM text
    // already ends in one.
    const std::string text =
        !sign && options.pem ? host_tls_pem_certificate(answer.bytes) : host_tls_hex(answer.bytes) + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace zoz::host
