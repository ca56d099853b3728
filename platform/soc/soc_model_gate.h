// The one way into a model's world side. Firmware calls a model's registers from its own
// context, where allocations go to the firmware's heap; a model's state (queues, events,
// peers) is host state. A model kept behind a gate can only be reached with host context
// entered, so no register function can forget to switch.
#pragma once

#include <utility>

#include "engine/engine.h"

template <typename Model>
class SocModelGate {
   public:
    // `locate` runs in host context too: it may construct the model on first use.
    template <typename Locate>
    explicit SocModelGate(Locate&& locate) : model_(std::forward<Locate>(locate)()) {}
    SocModelGate(const SocModelGate&) = delete;
    SocModelGate& operator=(const SocModelGate&) = delete;

    Model* operator->() const { return &model_; }
    Model& operator*() const { return model_; }

   private:
    EngineHostScope host_;  // first member: entered before `locate` runs, left after the call
    Model& model_;
};
