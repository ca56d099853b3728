// The heart of `zoz-host up`, sans-IO: one link to the chip shared by any number of zoz-host clients. Each
// client opens the channels it needs (the link announces each to the chip once, and readiness is never
// withdrawn), sends on them, and gets the frames of its channels, the chip's channel announcements and
// heartbeats, and, when it asks, every frame's trace. The server knows nothing of what a channel carries.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host_link.h"
#include "host_up_protocol.h"

namespace zoz::host {

struct HostUpServerInfo {
    std::string build;  // what clients must match
    std::string port;
    std::uint32_t pid = 0;
    // Exit statuses the clients are told to end with.
    std::uint8_t exit_busy = 0;       // a channel another client holds exclusively
    std::uint8_t exit_mismatch = 0;   // a client from another build
    std::uint8_t exit_link_lost = 0;  // up stopped (zoz-host down)
};

class HostUpServer {
   public:
    using ClientId = int;

    // `link` must be up and must trace frames; the server installs its own receive callbacks.
    HostUpServer(HostLink& link, HostUpServerInfo info);

    ClientId add_client();
    void receive(ClientId id, std::span<const std::uint8_t> bytes);
    // The client went away (or was dropped): what it held is released.
    void remove_client(ClientId id);

    // Bytes to write to the client, in order.
    std::vector<std::uint8_t> take_output(ClientId id);
    // True once the client is done with (refused, said goodbye, broke the protocol): close it after
    // writing what take_output() gives.
    bool finished(ClientId id) const;

    // Every event of the link, in order.
    void on_link_event(const HostLinkEvent& event);
    // The link failed for good: every client hears the same exit status and line.
    void link_lost(std::uint8_t exit_code, const std::string& line);

    // A client asked up to stop (zoz-host down); every other client has been told.
    bool shutdown_requested() const { return shutdown_; }

    // Lines for up's own log: clients coming and going, refusals.
    std::optional<std::string> poll_note();

   private:
    struct Client {
        HostUpReader reader;
        std::vector<std::uint8_t> output;
        bool greeted = false;
        bool finished = false;
        bool trace = false;
        std::string command;
        std::bitset<kIntercomChannelCount> channels;
        std::bitset<kIntercomChannelCount> exclusive;
    };

    void handle(ClientId id, Client& client, const HostUpMessage& message);
    void open(ClientId id, Client& client, const HostUpOpen& open);
    void deliver(std::uint8_t channel, std::span<const std::uint8_t> payload);
    void send_to(Client& client, const HostUpMessage& message);
    void refuse(Client& client, std::uint8_t exit_code, const std::string& line);
    void note(std::string line) { notes_.push_back(std::move(line)); }
    std::string label(ClientId id, const Client& client) const;

    HostLink& link_;
    HostUpServerInfo info_;
    std::map<ClientId, Client> clients_;
    ClientId next_id_ = 1;
    std::bitset<kIntercomChannelCount> opened_on_link_;
    bool shutdown_ = false;
    std::deque<std::string> notes_;
};

}  // namespace zoz::host
