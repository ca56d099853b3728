// The hook every waitable object carries so that an event loop can watch it.
#pragma once

#include <cstdint>

struct VornEventLoopItem;

enum VornEventLoopEvent : std::uint32_t {
    VornEventLoopEventIn = 1,
    VornEventLoopEventOut = 2,
    VornEventLoopEventMask = 3,
    VornEventLoopEventFlagEdge = 4,
    VornEventLoopEventFlagOnce = 8,
    VornEventLoopEventFlagMask = ~3u,
    VornEventLoopEventReserved = 0xFFFFFFFFu,
};

// The subscriptions watching one object, one per direction in the whole system.
struct VornEventLoopLink {
    VornEventLoopItem* item_in;
    VornEventLoopItem* item_out;
};

// How a loop reaches an object of one type: its link and whether it is readable or
// writable now.
struct VornEventLoopContract {
    VornEventLoopLink* (*get_link)(void* object);
    bool (*get_level)(void* object, VornEventLoopEvent event);
};

// Tells the subscriber of `event`'s direction, if any, that the object changed. Safe
// from any thread or interrupt; never allocates.
void vorn_event_loop_link_notify(VornEventLoopLink* link, VornEventLoopEvent event);

// True when nobody watches the object; objects refuse to be freed otherwise.
inline bool vorn_event_loop_link_is_free(const VornEventLoopLink* link) {
    return link->item_in == nullptr && link->item_out == nullptr;
}
