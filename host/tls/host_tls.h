// The TlsCrypto channel from the host's side, sans-IO: 812-byte requests out, 808-byte answers in,
// matched by the id each request carries.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zoz::host {

inline constexpr std::uint8_t kHostTlsChannelId = 7;
inline constexpr std::size_t kHostTlsRequestSize = 812;
inline constexpr std::size_t kHostTlsResponseSize = 808;
inline constexpr std::size_t kHostTlsMessageMax = 800;
inline constexpr std::size_t kHostTlsCertificateMax = 800;
inline constexpr std::size_t kHostTlsSignatureMax = 80;

enum class HostTlsRequestType : std::uint8_t { GetCertificate = 0, SignMessage = 1 };
enum class HostTlsKey : std::uint8_t { Intermediate = 0, Device = 1 };

// "intermediate" or "device" (or 0, 1); throws std::invalid_argument naming them.
HostTlsKey host_tls_parse_key(const std::string& text);
// "ok", "timeout", "internal error"; a number for others.
std::string host_tls_status_name(std::uint8_t status);

struct HostTlsAnswer {
    HostTlsRequestType type;
    std::uint16_t id;
    std::uint8_t status;              // 0 ok
    std::vector<std::uint8_t> bytes;  // the DER certificate or signature; empty on failure
};

struct HostTlsMalformed {
    std::string detail;
};

using HostTlsEvent = std::variant<HostTlsAnswer, HostTlsMalformed>;

// The request as the chip reads it; `message` only for SignMessage (at most 800 bytes, else
// std::invalid_argument).
std::vector<std::uint8_t> host_tls_request(HostTlsRequestType type, std::uint16_t id, std::uint8_t key_id,
                                           std::span<const std::uint8_t> message = {});

class HostTlsClient {
   public:
    std::vector<std::uint8_t> request_certificate(HostTlsKey key);
    std::vector<std::uint8_t> request_sign(HostTlsKey key, std::span<const std::uint8_t> message);

    // A message from the chip; an answer to no request of ours, or of the wrong size, is malformed.
    void feed(std::span<const std::uint8_t> payload);
    std::optional<HostTlsEvent> poll_event();
    std::size_t pending() const { return pending_.size(); }

   private:
    std::vector<std::uint8_t> track(HostTlsRequestType type, std::vector<std::uint8_t> message);

    std::uint16_t next_id_ = 1;
    std::map<std::uint16_t, HostTlsRequestType> pending_;
    std::deque<HostTlsEvent> events_;
};

}  // namespace zoz::host
