// Shell session messages from the host, as the Cli channel's receive callback takes them.
// The input is a run of transfers, each led by one byte: bits 6-0 its size (0 is a
// transfer of no bytes), bit 7 set: the service thread takes the queued events first.
// Between transfers the keystrokes are taken out of the stream, as the session would:
// keystrokes beyond the stream's room wait in the receive thread.
#include <cstdlib>

#include "cli_intercom/cli_intercom_i.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/stream_buffer.h"
#include "fuzz_chip.h"

namespace {

constexpr std::uint32_t kQueueLength = 4;
constexpr std::size_t kRxStreamSize = 4096;

CliIntercom* g_instance;

void setup() {
    g_instance = static_cast<CliIntercom*>(calloc(1, sizeof(CliIntercom)));
    g_instance->event_loop = vorn_event_loop_alloc();
    g_instance->msg_queue = vorn_message_queue_alloc(kQueueLength, sizeof(CliIntercomInternalEvent));
    g_instance->intercom_rx_stream = vorn_stream_buffer_alloc(kRxStreamSize, 1);
    g_instance->overflow_protocol.store(kCliIntercomNoEvent);
    g_instance->overflow_desync.store(false);
}

void take_events() {
    CliIntercomInternalEvent event;
    while (vorn_message_queue_get(g_instance->msg_queue, &event, 0) == VornStatusOk) {
    }
    g_instance->overflow_protocol.store(kCliIntercomNoEvent);
    g_instance->overflow_desync.store(false);
}

void take_keystrokes() {
    std::uint8_t keys[64];
    while (vorn_stream_buffer_receive(g_instance->intercom_rx_stream, keys, sizeof keys, 0) > 0) {
    }
}

void run(const std::uint8_t* data, std::size_t size) {
    take_events();
    take_keystrokes();
    while (size > 0) {
        const std::uint8_t lead = data[0];
        data++;
        size--;
        if (lead & 0x80) take_events();
        std::size_t length = lead & 0x7F;
        if (length > size) length = size;
        cli_intercom_intercom_rx_callback(data, length, g_instance);
        take_keystrokes();
        data += length;
        size -= length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_chip_run({setup, run}, data, size);
    return 0;
}
