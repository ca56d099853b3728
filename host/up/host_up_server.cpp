/*
 * Keeps one record per client in an ordered map keyed by ids that count up from 1. A client's
 * bytes pass through its own HostUpReader, each decoded message goes through handle, and each
 * reply is encoded into that client's output buffer for the caller to drain with take_output.
 * Nothing is written or closed here: a client is marked finished, and the caller closes it after
 * flushing its output, then calls remove_client. Link events fan out through on_link_event, and
 * channel payloads arrive through the callback that open installs on the link. Log lines queue up
 * until poll_note takes them.
 */
#include "host_up_server.h"

#include <utility>
#include <variant>

namespace zoz::host {

HostUpServer::HostUpServer(HostLink& link, HostUpServerInfo info) : link_(link), info_(std::move(info)) {}

HostUpServer::ClientId HostUpServer::add_client() {
    // Ids are never reused, so a call that still carries a removed id finds no client.
    const ClientId id = next_id_++;
    clients_.emplace(id, Client{});
    return id;
}

void HostUpServer::remove_client(ClientId id) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return;
    // Only greeted clients get a note when they leave. A client refused at Hello or dropped before
    // it greeted leaves silently.
    if (it->second.greeted) note(label(id, it->second) + " left");
    clients_.erase(it);
}

std::string HostUpServer::label(ClientId id, const Client& client) const {
    return "client " + std::to_string(id) + (client.command.empty() ? "" : " (" + client.command + ")");
}

void HostUpServer::receive(ClientId id, std::span<const std::uint8_t> bytes) {
    const auto it = clients_.find(id);
    // Bytes that arrive after a client is finished are ignored, including messages sent in the
    // same batch as its refusal.
    if (it == clients_.end() || it->second.finished) return;
    Client& client = it->second;
    client.reader.feed(bytes);
    // The loop stops as soon as a message finishes the client, so later messages in the same batch
    // are not handled.
    while (!client.finished) {
        std::optional<HostUpMessage> message = client.reader.next();
        if (!message) break;
        handle(id, client, *message);
    }
    // The !finished test keeps a client from getting a second note after it was already ended for
    // another reason.
    if (!client.reader.problem().empty() && !client.finished) {
        note(label(id, client) + " dropped: it sent " + client.reader.problem());
        client.finished = true;
    }
}

void HostUpServer::handle(ClientId id, Client& client, const HostUpMessage& message) {
    // A second Hello runs the build check again and, if the build matches, sends another Welcome.
    if (const auto* hello = std::get_if<HostUpHello>(&message)) {
        client.command = hello->command;
        // On a mismatch, greeted stays false, but command is kept so that labels still name the
        // client.
        if (hello->build != info_.build) {
            refuse(client, info_.exit_mismatch,
                   "zoz-host up (pid " + std::to_string(info_.pid) + ") comes from build " + info_.build +
                       " and this zoz-host from build " + hello->build +
                       ": run zoz-host down, then zoz-host up from this build");
            note(label(id, client) + " refused: build " + hello->build);
            return;
        }
        client.greeted = true;
        std::uint16_t chip_channels = 0;
        // Bit c is set for each channel the chip reports open. For example, channels 0 and 4 give
        // 0x0011.
        for (std::uint8_t c = 0; c < kIntercomChannelCount; c++) {
            if (link_.channel_open_on_chip(c)) chip_channels |= static_cast<std::uint16_t>(1u << c);
        }
        send_to(client,
                HostUpWelcome{info_.build, info_.port, link_.control_string(), chip_channels, info_.pid});
        note(label(id, client) + " joined");
        return;
    }
    // zoz-host down needs no hello: whatever build it comes from, it may stop an up of this user.
    if (std::holds_alternative<HostUpShutdown>(message)) {
        // This is handled before the greeted check. Only greeted clients are told and finished;
        // clients that have not yet greeted are left as they are.
        shutdown_ = true;
        note(label(id, client) + " asked zoz-host up to stop");
        for (auto& [other_id, other] : clients_) {
            if (other_id == id || !other.greeted) continue;
            send_to(other, HostUpLinkLost{info_.exit_link_lost,
                                          "link lost: zoz-host down stopped zoz-host up; run zoz-host up "
                                          "again, or run this command without it"});
            other.finished = true;
        }
        send_to(client, HostUpBye{});
        client.finished = true;
        return;
    }
    // Any message other than Hello or Shutdown from a client that has not greeted ends that
    // client.
    if (!client.greeted) {
        note(label(id, client) + " dropped: it did not say hello first");
        client.finished = true;
        return;
    }
    if (const auto* open_request = std::get_if<HostUpOpen>(&message)) {
        open(id, client, *open_request);
    } else if (const auto* send = std::get_if<HostUpSend>(&message)) {
        // A channel out of range and an empty send are both treated like a channel that was not
        // opened, and get the same note.
        if (send->channel >= kIntercomChannelCount || !client.channels.test(send->channel) ||
            send->data.empty()) {
            note(label(id, client) + " dropped: it sent on a channel it had not opened");
            client.finished = true;
            return;
        }
        link_.send(send->channel, send->data);
    } else if (std::holds_alternative<HostUpTraceOn>(message)) {
        client.trace = true;
    } else {
        note(label(id, client) + " dropped: it sent a message only zoz-host up sends");
        client.finished = true;
    }
}

void HostUpServer::open(ClientId id, Client& client, const HostUpOpen& request) {
    const std::uint8_t c = request.channel;
    if (c >= kIntercomChannelCount) {
        note(label(id, client) + " dropped: it opened channel " + std::to_string(c));
        client.finished = true;
        return;
    }
    // Only other clients' exclusive bits are checked. A client may reopen its own exclusive
    // channel, and opens that are not exclusive are never refused and never block anyone.
    if (request.exclusive) {
        for (const auto& [other_id, other] : clients_) {
            // A finished client keeps its exclusive bits until remove_client erases it, so it
            // still blocks others until the caller removes it.
            if (other_id == id || !other.exclusive.test(c)) continue;
            refuse(client, info_.exit_busy,
                   "another zoz-host (" + (other.command.empty() ? "?" : other.command) +
                       ") is using the chip's " + std::string(intercom_channel_get_name(c)) +
                       " channel through zoz-host up; wait for it to end, or end it");
            note(label(id, client) + " refused: " + label(other_id, other) + " holds channel " +
                 std::string(intercom_channel_get_name(c)));
            return;
        }
        client.exclusive.set(c);
    }
    client.channels.set(c);
    // This ensures the link opens each channel once. A second client that opens the same channel
    // only sets its own bit.
    if (!opened_on_link_.test(c)) {
        // Announced once for the whole life of the link: the chip's readiness is never withdrawn.
        opened_on_link_.set(c);
        // The callback captures this, so the link calls back into this server for every payload on
        // c.
        link_.open_channel(c, [this, c](std::span<const std::uint8_t> payload) { deliver(c, payload); });
    }
}

void HostUpServer::deliver(std::uint8_t channel, std::span<const std::uint8_t> payload) {
    for (auto& [id, client] : clients_) {
        // Greeting is not checked here: a client can only set a channel bit after greeting.
        if (!client.finished && client.channels.test(channel)) {
            send_to(client, HostUpFrame{channel, {payload.begin(), payload.end()}});
        }
    }
}

void HostUpServer::on_link_event(const HostLinkEvent& event) {
    for (auto& [id, client] : clients_) {
        // Event kinds other than these three are ignored. Traces go only to clients that sent
        // TraceOn.
        if (!client.greeted || client.finished) continue;
        if (const auto* opened = std::get_if<ChannelOpened>(&event)) {
            send_to(client, HostUpChannelOpened{opened->channel_id});
        } else if (std::holds_alternative<HeartbeatReceived>(event)) {
            send_to(client, HostUpHeartbeat{});
        } else if (const auto* trace = std::get_if<FrameTrace>(&event); trace && client.trace) {
            send_to(client, HostUpFrameTrace{trace->direction == HostLinkDirection::FromChip,
                                             trace->channel_id, trace->payload});
        }
    }
}

void HostUpServer::link_lost(std::uint8_t exit_code, const std::string& line) {
    for (auto& [id, client] : clients_) {
        // Unlike on_link_event and Shutdown, this reaches clients that have not greeted too.
        // Already finished clients are skipped, so no client hears LinkLost twice.
        if (client.finished) continue;
        send_to(client, HostUpLinkLost{exit_code, line});
        client.finished = true;
    }
}

std::vector<std::uint8_t> HostUpServer::take_output(ClientId id) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return {};
    // The buffer is handed over and emptied, so each byte is given to the caller once.
    return std::exchange(it->second.output, {});
}

bool HostUpServer::finished(ClientId id) const {
    const auto it = clients_.find(id);
    // An unknown or removed id counts as finished.
    return it == clients_.end() || it->second.finished;
}

std::optional<std::string> HostUpServer::poll_note() {
    if (notes_.empty()) return std::nullopt;
    std::string line = std::move(notes_.front());
    notes_.pop_front();
    return line;
}

void HostUpServer::send_to(Client& client, const HostUpMessage& message) {
    // Each recipient gets its own encoding of the message.
    const std::vector<std::uint8_t> bytes = host_up_encode(message);
    client.output.insert(client.output.end(), bytes.begin(), bytes.end());
}

void HostUpServer::refuse(Client& client, std::uint8_t exit_code, const std::string& line) {
    send_to(client, HostUpRefused{exit_code, line});
    // Refused is always the last message a client gets, because finished stops all later input and
    // output to it.
    client.finished = true;
}

}  // namespace zoz::host
