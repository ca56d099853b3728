// The input thread: debouncing, the absolute state and event delivery. Pin and encoder
// interrupts only set an event or queue one message.
#include "input.h"

#include <atomic>
#include <cstdlib>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/state.h"
#include "input_debounce.h"
#include "intercom.h"
#include "vorn_hal_gpio.h"
#include "vorn_hal_qei.h"

namespace {

constexpr const char* kTag = "Input";
// Puts never wait, so a full queue of 32 costs events, counted in events_lost, and never blocks an
// interrupt.
constexpr std::uint32_t kInputQueueLength = 32;
constexpr std::uint32_t kInputDebouncePeriodMs = 2;
constexpr std::uint32_t kInputSendTimeoutMs = 100;
// Custom event of the loop: a pin changed.
constexpr std::uint32_t kInputEventPinChanged = 1;

}  // namespace

// Shared by the input thread, the pin and encoder callbacks and the intercom status callback. The
// queue and the two atomics carry data between them.
struct Input {
    VornPubSub* event_pubsub;
    VornEventLoop* event_loop;
    VornMessageQueue* input_queue;
    VornEventLoopTimer* debounce_timer;
    InputKeyState key_states[kInputPinsMax];
    VornState* absolute_state;
    IntercomChannel* intercom_ch;
    // Written by the intercom status callback, read by the loop before each forward to the host.
    std::atomic<std::uint8_t> intercom_status;
    // Events that found the queue full (also from interrupts); reported by the thread.
    std::atomic<std::uint32_t> events_lost;
};

namespace {

void input_queue_event(Input* input, const InputCommonEvent& event) {
    if (vorn_message_queue_put(input->input_queue, &event, 0) != VornStatusOk) input->events_lost++;
}

// The absolute state changes before the event is queued, so it stays right even when the queue is
// full. Example: pressing button 3 ORs 0x08 into buttons, and releasing it clears that bit.
void input_send(Input* input, const InputPin* row, InputAction action) {
    InputCommonEvent event{};
    event.device = row->device;
    if (row->device == InputDeviceButton) {
        event.button_event = {row->button, action};
        auto* state = static_cast<InputAbsoluteState*>(vorn_state_acquire(input->absolute_state));
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << row->button);
        state->buttons = action == InputActionPress ? (state->buttons | bit) : (state->buttons & ~bit);
        vorn_state_release(input->absolute_state);
    } else {
        // Only the newly selected position reports; leaving one says nothing.
        if (action != InputActionPress) return;
        event.switch_position = row->pos;
        auto* state = static_cast<InputAbsoluteState*>(vorn_state_acquire(input->absolute_state));
        state->switch_position = row->pos;
        vorn_state_release(input->absolute_state);
    }
    input_queue_event(input, event);
}

// Each tick reports the rows whose level settled. Once no row is still counting the timer stops,
// and the next pin interrupt starts it again.
void input_on_debounce_timer(void* context) {
    auto* input = static_cast<Input*>(context);
    InputDebounceReport report{};
    const bool counting = input_debounce_pass(input->key_states, input_pins_count, &report);
    for (std::size_t i = 0; i < report.count; i++)
        input_send(input, input->key_states[report.rows[i]].pin,
                   report.pressed[i] ? InputActionPress : InputActionRelease);
    if (!counting) vorn_event_loop_timer_stop(input->debounce_timer);
}

void input_on_pin_interrupt(void* context) {
    vorn_event_loop_set_custom_event(static_cast<Input*>(context)->event_loop, kInputEventPinChanged);
}

void input_on_custom_event(std::uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    // Many interrupts collapse into one custom event bit, and a running timer is left alone, so a
    // bounce burst starts at most one debounce run.
    if ((events & kInputEventPinChanged) && !vorn_event_loop_timer_is_running(input->debounce_timer))
        vorn_event_loop_timer_start(input->debounce_timer, kInputDebouncePeriodMs);
}

void input_on_encoder_delta(std::int32_t delta, void* context) {
    InputCommonEvent event{};
    event.device = InputDeviceEncoder;
    // The delta is narrowed to 16 bits to fit the event.
    event.encoder_delta = static_cast<std::int16_t>(delta);
    input_queue_event(static_cast<Input*>(context), event);
}

// A link that failed, or a host that never opened the channel (intercom_tx has waited
// its timeout for that), drops the event: retrying would stall local subscribers for ever.
void input_forward_to_host(Input* input, const InputCommonEvent& event) {
    // Retries only while the link reports Ok and the channel is still ready. Any other status
    // skips the host without waiting.
    while (input->intercom_status.load() == IntercomStatusOk) {
        if (intercom_tx(input->intercom_ch, &event, sizeof event, kInputSendTimeoutMs) == sizeof event)
            return;
        if (!intercom_channel_wait_until_ready(input->intercom_ch, 0)) return;
    }
}

// Handles one event per call. The lost count is reported first, then local subscribers get the
// event before the host.
void input_on_queue(void* object, void* context) {
    auto* input = static_cast<Input*>(context);
    InputCommonEvent event;
    vorn_check(vorn_message_queue_get(static_cast<VornMessageQueue*>(object), &event, 0) == VornStatusOk);
    const std::uint32_t lost = input->events_lost.exchange(0);
    if (lost) VORN_LOG_W(kTag, "%lu events lost to a full queue", static_cast<unsigned long>(lost));
    vorn_pubsub_publish(input->event_pubsub, &event);
    input_forward_to_host(input, event);
}

void input_on_intercom_status(const void* value, void* context) {
    static_cast<Input*>(context)->intercom_status.store(*static_cast<const IntercomStatus*>(value));
}

// Queues a Press again for each row read as held at start-up, now that the channel and the status
// subscription exist.
void input_queue_held_controls(Input* input) {
    for (std::size_t i = 0; i < input_pins_count; i++)
        if (input->key_states[i].level) input_send(input, &input_pins[i], InputActionPress);
}

// Zeroed memory clears key_states and events_lost. Status starts Unknown, so nothing is forwarded
// until the status callback reports Ok.
Input* input_alloc(void) {
    auto* input = static_cast<Input*>(std::calloc(1, sizeof(Input)));
    input->intercom_status.store(IntercomStatusUnknown);
    input->event_pubsub = vorn_pubsub_alloc();
    input->input_queue = vorn_message_queue_alloc(kInputQueueLength, sizeof(InputCommonEvent));
    input->event_loop = vorn_event_loop_alloc();
    input->debounce_timer = vorn_event_loop_timer_alloc(input->event_loop, input_on_debounce_timer,
                                                        VornEventLoopTimerTypePeriodic, input);
    input->absolute_state = vorn_state_alloc(sizeof(InputAbsoluteState));
    return input;
}

}  // namespace

// Returns a copy taken through the state, not a live view.
InputAbsoluteState input_get_absolute_state(Input* input) {
    vorn_check(input);
    InputAbsoluteState state;
    vorn_state_get(input->absolute_state, &state);
    return state;
}

std::int32_t input_srv(void*) {
    Input* input = input_alloc();
    vorn_check(input_pins_count <= kInputPinsMax);

    // The first reading comes before the records, so whoever opens "input" sees the
    // controls held at power-on (the start-up update hook looks for Start).
    for (std::size_t i = 0; i < input_pins_count; i++) {
        const InputPin* row = &input_pins[i];
        input->key_states[i].pin = row;
        // Pins read active-low: a low reading counts as held.
        input->key_states[i].level = !vorn_hal_gpio_read(row->gpio);
        if (input->key_states[i].level) input_send(input, row, InputActionPress);
        // The interrupt is added after the first reading, so that reading does not also trigger a
        // debounce run.
        vorn_hal_gpio_add_int_callback(row->gpio, row->cond, input_on_pin_interrupt, input);
    }
    vorn_record_create(kInputRecordName, input);
    vorn_record_create(kInputEventsRecordName, input->event_pubsub);

    // Until the link operates nothing is handled: interrupts only mark work for the loop.
    auto* intercom = static_cast<Intercom*>(vorn_record_open(kIntercomRecordName));
    input->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr);
    vorn_state_subscribe(intercom_get_state(intercom), input_on_intercom_status, input);
    input_queue_held_controls(input);

    vorn_event_loop_set_custom_event_callback(input->event_loop, input_on_custom_event, input);
    vorn_event_loop_subscribe_message_queue(input->event_loop, input->input_queue, VornEventLoopEventIn,
                                            input_on_queue, input);

    // The encoder starts last, after the queue subscription, so its first deltas reach a
    // subscribed queue.
    vorn_hal_qei_init();
    vorn_hal_qei_set_delta_pos_callback(input_on_encoder_delta, input);

    vorn_event_loop_run(input->event_loop);
    // If the loop ever returns, the thread crashes with the fatal check message.
    vorn_crash(VORN_CHECK_MESSAGE_FATAL);
}
