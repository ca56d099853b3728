/*
 * Runs `tls connect`: a TLS 1.3 client over TCP whose certificate comes from the chip and whose
 * CertificateVerify is signed on the chip through HostTlsChipKeys. Connection goes through its
 * steps in order: parse HOST:PORT, fetch the certificate and build the key, connect, shake hands,
 * then exchange data. Each step returns kExitOk or an exit status. Waiter keeps the chip link
 * running while the socket or standard input is awaited, so the chip can answer a signing request
 * made from inside SSL_connect.
 */
#include "zoz_host_tls_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "host_tls_chip_key.h"
#include "zoz_host_exit.h"
#include "zoz_host_tls.h"

namespace zoz::host {
namespace {

using Clock = std::chrono::steady_clock;

// Deleters that let unique_ptr free OpenSSL objects with their own free functions.
struct SslCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// Owns one descriptor and closes it on destruction or when reset replaces it; -1 means none.
class Fd {
   public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

   private:
    int fd_;
};

int fail(int code, const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
    return code;
}

// Like fail, but for progress lines; the flush puts each line out before the next wait.
void note(const std::string& line) {
    std::fprintf(stderr, "zoz-host: %s\n", line.c_str());
    std::fflush(stderr);
}

// Seconds in %g form for messages, e.g. 10 gives "10 s" and 2.5 gives "2.5 s".
std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

std::string one_line(X509_NAME* name) {
    if (name == nullptr) return "(none)";
    BIO* bio = BIO_new(BIO_s_mem());
    // One-line form of the name. Clearing ESC_MSB prints bytes above 0x7F as they are instead of
    // as escapes, so UTF-8 names stay readable.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// Waits on descriptors of our own while the link keeps running: the link's loop watches one epoll
// descriptor that is readable whenever one of ours is ready for what we wait for.
class Waiter {
   public:
    // The epoll descriptor is made once and handed to the link to watch. The destructor hands the
    // link -1 before the descriptor itself is closed.
    explicit Waiter(HostChannelLink& link) : link_(link), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_.get() < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
        link_.watch(epoll_.get());
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() { link_.watch(-1); }

    // Runs the link until one of `fds` is ready or `deadline` passes: kExitOk (look at revents), else the
    // link's exit status. A descriptor epoll cannot watch (a regular file) is always ready, as poll says.
    int wait(std::vector<pollfd>& fds, Clock::time_point deadline) {
        // Registrations from the previous wait are dropped first, so each call watches only the
        // descriptors it is given.
        for (auto& [fd, events] : registered_) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        registered_.clear();
        for (const pollfd& p : fds) {
            epoll_event event{};
            event.events = (p.events & POLLIN ? EPOLLIN : 0u) | (p.events & POLLOUT ? EPOLLOUT : 0u);
            event.data.fd = p.fd;
            if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, p.fd, &event) == 0)
                registered_.emplace_back(p.fd, 0);
        }
        // The link's stop condition: a zero-timeout poll over `fds`, which also fills their
        // revents.
        const auto ready = [&] {
            for (pollfd& p : fds) p.revents = 0;
            return ::poll(fds.data(), fds.size(), 0) > 0;
        };
        // A deadline already past becomes a zero wait, not a negative one.
        const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
        const int code = link_.run(ready, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        // After a successful run the revents are filled again, so a caller that finds them all
        // zero knows the deadline passed.
        if (code == kExitOk) ready();
        return code;
    }

   private:
    HostChannelLink& link_;
    Fd epoll_;
    std::vector<std::pair<int, int>> registered_;
};

// The alerts a server sends when it does not take the client's certificate.
bool refused_certificate(int reason) {
    switch (reason) {
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
        case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
            return true;
        default:
            return false;
    }
}

// Holds what one connection needs. It can be neither copied nor moved, since Waiter cannot. That
// matters because `signer_` captures `this` and its address is handed to the chip key.
class Connection {
   public:
    Connection(HostChannelLink& link, HostTlsClient& client, HostTlsKey key, std::string key_name,
               const HostTlsConnectOptions& options)
        : link_(link),
          client_(client),
          key_id_(key),
          key_name_(std::move(key_name)),
          options_(options),
          waiter_(link) {}

    int run() {
        HostTlsEndpoint endpoint;
        try {
            endpoint = host_tls_parse_endpoint(options_.address);
        } catch (const std::invalid_argument& e) {
            return fail(kExitUsage, e.what());
        }
        // Kept for connect_tcp and set_up_tls, which read its host and port.
        endpoint_ = endpoint;
        if (const int code = load_identity(); code != kExitOk) return code;
        if (const int code = connect_tcp(); code != kExitOk) return code;
        if (const int code = handshake(); code != kExitOk) return code;
        return exchange();
    }

   private:
    std::string where() const { return options_.address; }

    // The chip's certificate, and the key that signs with the chip.
    int load_identity() {
        HostTlsAnswer answer;
        if (const int code = host_tls_ask(link_, client_, client_.request_certificate(key_id_),
                                          options_.timeout_s, answer);
            code != kExitOk)
            return code;
        // An empty certificate counts as missing even with status 0.
        if (answer.status != 0 || answer.bytes.empty())
            return fail(kExitFailed, "the chip has no certificate for key " + key_name_ + " (" +
                                         host_tls_status_name(answer.status) +
                                         "): the chip is not provisioned; run zoz-host provision first");
        std::string error;
        certificate_.reset(keys_.certificate(answer.bytes, error));
        if (!certificate_) return fail(kExitFailed, error);
        // The signer is a member so that the address given to keys_.key stays valid as long as the
        // Connection.
        signer_ = [this](std::span<const std::uint8_t> message, std::vector<std::uint8_t>& signature,
                         std::string& why) { return sign_on_chip(message, signature, why); };
        chip_key_.reset(keys_.key(certificate_.get(), &signer_, error));
        if (!chip_key_) return fail(kExitFailed, error);
        return kExitOk;
    }

    // Called during the handshake with the content to sign; it asks the chip over the link and
    // waits up to the timeout. A false return reaches handshake only as a failed SSL_connect, so
    // the outcome is also left in link_code_, chip_refused_ and signed_.
    bool sign_on_chip(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& signature,
                      std::string& why) {
        // Checked here because request_sign throws for a longer message. Returning false with a
        // reason fails the handshake with that reason instead.
        if (message.size() > kHostTlsMessageMax) {
            why = "the handshake asks the chip to sign " + std::to_string(message.size()) +
                  " bytes; it signs at most 800";
            return false;
        }
        HostTlsAnswer answer;
        // A link failure keeps its exit status, which handshake returns in place of a TLS error.
        link_code_ =
            host_tls_ask(link_, client_, client_.request_sign(key_id_, message), options_.timeout_s, answer);
        if (link_code_ != kExitOk) {
            why = "no signature from the chip";
            return false;
        }
        if (answer.status != 0) {
            why = "the chip did not sign with key " + key_name_ + " (" + host_tls_status_name(answer.status) +
                  "); is its private key provisioned?";
            chip_refused_ = true;
            return false;
        }
        signature = answer.bytes;
        signed_ = true;
        return true;
    }

    int connect_tcp() {
        addrinfo hints{};
        // No family in the hints, so IPv4 and IPv6 addresses are both tried, in getaddrinfo's
        // order.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int rc = ::getaddrinfo(endpoint_.host.c_str(), endpoint_.port.c_str(), &hints, &found);
            rc != 0)
            return fail(kExitFailed, "cannot resolve " + endpoint_.host + ": " + ::gai_strerror(rc));
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
        // One deadline covers every address; once it has passed, each address still left gets a
        // zero wait.
        const auto deadline = Clock::now() + timeout();
        std::string why;
        for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
            socket_.reset(
                ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
            if (socket_.get() < 0) {
                why = std::strerror(errno);
                continue;
            }
            // The socket is non-blocking, so connect usually gives EINPROGRESS and completion is
            // awaited below.
            if (::connect(socket_.get(), ai->ai_addr, ai->ai_addrlen) == 0) return kExitOk;
            if (errno != EINPROGRESS) {
                why = std::strerror(errno);
                continue;
            }
            std::vector<pollfd> fds{{socket_.get(), POLLOUT, 0}};
            if (const int code = waiter_.wait(fds, deadline); code != kExitOk) return code;
            // Not writable by the deadline counts as this address timing out; the loop goes on to
            // the next one.
            if (fds[0].revents == 0) {
                why = "no answer within " + seconds_text(options_.timeout_s);
                continue;
            }
            // SO_ERROR holds the result of the finished attempt: 0 if connected, else the errno it
            // failed with.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0) return kExitOk;
            why = std::strerror(error);
        }
        // The last failed socket is closed; `why` holds the reason from the last address tried.
        socket_.reset(-1);
        return fail(kExitFailed,
                    "cannot connect to " + where() + ": " + why + "; is the server running there?");
    }

    std::chrono::nanoseconds timeout() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(options_.timeout_s));
    }

    bool set_up_tls(std::string& error) {
        // Made in the keys' library context so OpenSSL can use the chip key, and pinned to TLS 1.3
        // by both its minimum and maximum.
        context_.reset(SSL_CTX_new_ex(keys_.libctx(), nullptr, TLS_client_method()));
        if (!context_ || !SSL_CTX_set_min_proto_version(context_.get(), TLS1_3_VERSION) ||
            !SSL_CTX_set_max_proto_version(context_.get(), TLS1_3_VERSION)) {
            error = "OpenSSL cannot make a TLS 1.3 client: " + HostTlsChipKeys::openssl_error();
            return false;
        }
        // With SSL_VERIFY_PEER and no callback, a server certificate that does not chain to the
        // trusted CAs fails the handshake.
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
        const bool trust = options_.ca_file.empty()
                               ? SSL_CTX_set_default_verify_paths(context_.get())
                               : SSL_CTX_load_verify_file(context_.get(), options_.ca_file.c_str());
        if (!trust) {
            error = "cannot load the CA certificates from " +
                    (options_.ca_file.empty() ? std::string("the system's trust store") : options_.ca_file) +
                    ": " + HostTlsChipKeys::openssl_error();
            return false;
        }
        if (!SSL_CTX_use_certificate(context_.get(), certificate_.get()) ||
            !SSL_CTX_use_PrivateKey(context_.get(), chip_key_.get())) {
            error = "OpenSSL refused the chip's certificate as a client certificate: " +
                    HostTlsChipKeys::openssl_error();
            return false;
        }
        ssl_.reset(SSL_new(context_.get()));
        if (!ssl_ || !SSL_set_fd(ssl_.get(), socket_.get())) {
            error = "OpenSSL cannot start a connection: " + HostTlsChipKeys::openssl_error();
            return false;
        }
        // The server must prove the name we connected to: an address, or a host name (also sent as SNI).
        in6_addr address;
        // in6_addr is large enough for either family's result; only whether the text parses as an
        // address is used.
        const bool numeric = ::inet_pton(AF_INET, endpoint_.host.c_str(), &address) == 1 ||
                             ::inet_pton(AF_INET6, endpoint_.host.c_str(), &address) == 1;
        // An address is matched against the certificate's IP entries and sends no SNI, which TLS
        // does not allow for literal addresses. A host name is matched against the certificate's
        // names and also sent as SNI.
        const bool named =
            numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), endpoint_.host.c_str())
                    : SSL_set1_host(ssl_.get(), endpoint_.host.c_str()) &&
                          SSL_set_tlsext_host_name(ssl_.get(), endpoint_.host.c_str());
        if (!named) {
            error = "OpenSSL cannot check the server's name " + endpoint_.host;
            return false;
        }
        return true;
    }

    // Waits for what an SSL call said it wants; kExitOk to retry it, a failure already said otherwise.
    int wait_for(int ssl_error, Clock::time_point deadline, const std::string& doing) {
        // The socket is watched for writing only when OpenSSL asked to write, else for reading.
        std::vector<pollfd> fds{
            {socket_.get(), static_cast<short>(ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0}};
        if (const int code = waiter_.wait(fds, deadline); code != kExitOk) return code;
        // Zero revents means the deadline came first.
        if (fds[0].revents == 0)
            return fail(kExitFailed, "the server at " + where() + " did not answer within " +
                                         seconds_text(options_.timeout_s) + " while " + doing);
        return kExitOk;
    }

    // Says why an SSL call failed, in the terms a person can act on.
    int tls_failure(int ssl_error, const std::string& doing) {
        // The checks run from the most specific cause to the least. First a link failure while
        // signing, then the chip's refusal, or a user-library error before any signature. After
        // that the server certificate's verification, refusal alerts about the client certificate,
        // a protocol mismatch, a closed connection, and last OpenSSL's own text.
        if (link_code_ != kExitOk) return link_code_;
        const unsigned long last = ERR_peek_last_error();
        // Reason codes count only when the last error came from the SSL library; otherwise 0,
        // which matches none of the cases below.
        const int reason = ERR_GET_LIB(last) == ERR_LIB_SSL ? ERR_GET_REASON(last) : 0;
        std::string detail = HostTlsChipKeys::openssl_error();
        if (chip_refused_ || (!signed_ && !detail.empty() && ERR_GET_LIB(last) == ERR_LIB_USER))
            return fail(kExitFailed, "TLS handshake with " + where() + " failed: " + detail);
        if (ssl_ && SSL_get_verify_result(ssl_.get()) != X509_V_OK)
            return fail(kExitFailed, "the server's certificate at " + where() + " did not verify (" +
                                         X509_verify_cert_error_string(SSL_get_verify_result(ssl_.get())) +
                                         (options_.ca_file.empty()
                                              ? "); give the CA that issued it with --ca-file"
                                              : "); is " + options_.ca_file + " the CA that issued it?"));
        if (refused_certificate(reason))
            return fail(kExitFailed, "the server at " + where() + " refused the chip's certificate (" +
                                         detail + "): does it trust the CA that issued it?");
        if (reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || reason == SSL_R_UNSUPPORTED_PROTOCOL)
            return fail(kExitFailed, "the server at " + where() + " does not speak TLS 1.3 (" + detail + ")");
        // errno is shown only for a syscall error; the callers zero it before each SSL call so a
        // stale value is not reported.
        if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN || detail.empty())
            return fail(kExitFailed, "the server at " + where() + " closed the connection while " + doing +
                                         (errno != 0 && ssl_error == SSL_ERROR_SYSCALL
                                              ? std::string(" (") + std::strerror(errno) + ")"
                                              : std::string()));
        return fail(kExitFailed, "TLS failed with " + where() + " while " + doing + ": " + detail);
    }

    int handshake() {
        std::string error;
        if (!set_up_tls(error)) return fail(kExitFailed, error);
        // One deadline bounds all the waits on the socket during the handshake.
        const auto deadline = Clock::now() + timeout();
        // Emptying the error queue first leaves tls_failure only this handshake's errors.
        ERR_clear_error();
        for (;;) {
            errno = 0;
            const int rc = SSL_connect(ssl_.get());
            if (rc == 1) break;
            const int ssl_error = SSL_get_error(ssl_.get(), rc);
            // A link failure inside the signer wins over whatever TLS error it caused.
            if (link_code_ != kExitOk) return link_code_;
            if (ssl_error != SSL_ERROR_WANT_READ && ssl_error != SSL_ERROR_WANT_WRITE)
                return tls_failure(ssl_error, "shaking hands");
            if (const int code = wait_for(ssl_error, deadline, "shaking hands"); code != kExitOk) return code;
        }
        X509* peer = SSL_get0_peer_certificate(ssl_.get());
        note("TLS handshake with " + where() + " done: " + SSL_get_version(ssl_.get()) + ", " +
             SSL_get_cipher_name(ssl_.get()));
        note("server: " + one_line(peer ? X509_get_subject_name(peer) : nullptr) +
             " (issuer: " + one_line(peer ? X509_get_issuer_name(peer) : nullptr) + ")");
        // signed_ stays false when the server asked for no client certificate, in which case the
        // chip was never used.
        note("client: " + one_line(X509_get_subject_name(certificate_.get())) +
             (signed_ ? ", CertificateVerify signed on the chip with key " + key_name_
                      : ", not asked for by the server"));
        return kExitOk;
    }

    // Everything the server has sent so far to standard output. False once the connection has ended; then
    // `code` is the exit status (0: the server closed it cleanly).
    bool drain(int& code) {
        // Reads until OpenSSL would block, so every record already received reaches standard
        // output, flushed, before the next wait.
        for (;;) {
            char buffer[4096];
            errno = 0;
            const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
            if (n > 0) {
                std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
                std::fflush(stdout);
                continue;
            }
            const int ssl_error = SSL_get_error(ssl_.get(), n);
            if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE) return true;
            // ZERO_RETURN is the server's close_notify; anything else goes to tls_failure.
            if (ssl_error == SSL_ERROR_ZERO_RETURN) {
                note("the server closed the connection");
                code = kExitOk;
            } else {
                code = tls_failure(ssl_error, "reading");
            }
            return false;
        }
    }

    int write_all(const char* data, std::size_t size, Clock::time_point deadline) {
        while (size > 0) {
            std::size_t written = 0;
            errno = 0;
            // On success `written` says how far to move on. After WANT_READ or WANT_WRITE the same
            // remaining bytes are tried again once the wait is over.
            if (SSL_write_ex(ssl_.get(), data, size, &written) == 1) {
                data += written;
                size -= written;
                continue;
            }
            const int ssl_error = SSL_get_error(ssl_.get(), 0);
            if (ssl_error != SSL_ERROR_WANT_READ && ssl_error != SSL_ERROR_WANT_WRITE)
                return tls_failure(ssl_error, "writing");
            if (const int code = wait_for(ssl_error, deadline, "writing"); code != kExitOk) return code;
        }
        return kExitOk;
    }

    // Shows replies until the server closes, or `listen_s` of quiet.
    int listen() {
        // The quiet period restarts after every wait that finds data, so the command closes only
        // after `listen_s` with nothing from the server.
        const auto quiet =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.listen_s));
        for (;;) {
            int code = kExitOk;
            if (!drain(code)) return code;
            std::vector<pollfd> fds{{socket_.get(), POLLIN, 0}};
            if ((code = waiter_.wait(fds, Clock::now() + quiet)) != kExitOk) return code;
            // Quiet for the whole period: send close_notify and end with success.
            if (fds[0].revents == 0) return close_notify();
        }
    }

    int close_notify() {
        // Sends close_notify once and does not wait for the server's own.
        SSL_shutdown(ssl_.get());
        return kExitOk;
    }

    int exchange() {
        // With --send, the text is written and then replies are shown until the server closes or
        // stays quiet.
        if (options_.send) {
            if (const int code =
                    write_all(options_.send->data(), options_.send->size(), Clock::now() + timeout());
                code != kExitOk)
                return code;
            return listen();
        }
        note("relaying standard input and output; end standard input (Ctrl+D) to close, Ctrl+C to stop");
        for (;;) {
            int code = kExitOk;
            if (!drain(code)) return code;
            std::vector<pollfd> fds{{socket_.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            // No deadline: the relay waits for the server or standard input as long as it takes.
            if ((code = waiter_.wait(fds, Clock::time_point::max())) != kExitOk) return code;
            // Only the socket was ready; the next turn drains it.
            if (fds[1].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // End of input, or a read error, stops the relay; replies still coming are shown
            // before closing.
            if (n <= 0) return listen();
            if ((code = write_all(buffer, static_cast<std::size_t>(n), Clock::now() + timeout())) != kExitOk)
                return code;
        }
    }

    HostChannelLink& link_;
    HostTlsClient& client_;
    HostTlsKey key_id_;
    std::string key_name_;
    const HostTlsConnectOptions& options_;
    Waiter waiter_;
    HostTlsEndpoint endpoint_;
    HostTlsChipKeys keys_;
    HostTlsChipSigner signer_;
    std::unique_ptr<X509, X509Free> certificate_;
    std::unique_ptr<EVP_PKEY, PkeyFree> chip_key_;
    Fd socket_;
    std::unique_ptr<SSL_CTX, SslCtxFree> context_;
    std::unique_ptr<SSL, SslFree> ssl_;
    int link_code_ = kExitOk;
    bool chip_refused_ = false;
    bool signed_ = false;
};

}  // namespace

// Splits HOST:PORT, with IPv6 in brackets. "[::1]:8443" gives host "::1" and port "8443";
// "localhost:443" gives "localhost" and "443". Without brackets only one colon is allowed, so
// "::1:443" is refused. The port must be 1 to 5 digits within 1–65535, which keeps stoul from
// throwing: "0" and "70000" are refused.
HostTlsEndpoint host_tls_parse_endpoint(const std::string& text) {
    HostTlsEndpoint endpoint;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("\"" + text + "\" is not [ADDRESS]:PORT");
        // For "[::1]:8443" the bracket closes at index 4, so the host is indexes 1 to 3 and the
        // port starts at index 6.
        endpoint.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            throw std::invalid_argument("\"" + text +
                                        "\" is not HOST:PORT (an IPv6 address goes in brackets)");
        endpoint.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const bool digits =
        !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (endpoint.host.empty() || !digits || std::stoul(port) < 1 || std::stoul(port) > 65535)
        throw std::invalid_argument("\"" + text + "\" needs a host and a port of 1-65535");
    endpoint.port = port;
    return endpoint;
}

// Builds a Connection and runs it. A std::runtime_error, such as Waiter throws when epoll cannot
// be made, becomes one line and kExitFailed.
int host_tls_connect(HostChannelLink& link, HostTlsClient& client, HostTlsKey key,
                     const std::string& key_name, const HostTlsConnectOptions& options) {
    try {
        Connection connection(link, client, key, key_name, options);
        return connection.run();
    } catch (const std::runtime_error& e) {
        return fail(kExitFailed, e.what());
    }
}

}  // namespace zoz::host
