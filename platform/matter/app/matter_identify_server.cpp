/*
 * Runs the Identify cluster for every Identify object the application constructs. Each object
 * links itself into a global list; bind_all later attaches all of them to the attribute store,
 * timer service and interaction model, and unbind_all detaches them. IdentifyTime in the attribute
 * store is the single source of state: the Identify command, an effect, a write or the one-second
 * countdown all change it, and on_attribute_changed reacts by firing the start and stop callbacks
 * and keeping the timer running. Commands and the countdown do nothing until bind_all has run,
 * since both need the store.
 */
#include "matter/matter_identify_server.h"

#include "matter/matter_data_model_ids.h"

namespace {

namespace ids = MatterIdsIdentify;
using chip::app::Clusters::Identify::EffectIdentifierEnum;
using chip::app::Clusters::Identify::EffectVariantEnum;

// Every Identify the application constructed; the stack binds them at server start.
Identify* g_identifies = nullptr;

}  // namespace

// New objects go at the head of the list, so bind_all visits them newest first.
Identify::Identify(std::uint16_t endpoint, onIdentifyStartCb on_start, onIdentifyStopCb on_stop,
                   chip::app::Clusters::Identify::IdentifyTypeEnum identify_type,
                   onEffectIdentifierCb on_effect, EffectIdentifierEnum effect, EffectVariantEnum variant)
    : mEndpoint(endpoint),
      mIdentifyType(identify_type),
      mCurrentEffectIdentifier(effect),
      mEffectVariant(variant),
      m_on_start(on_start),
      m_on_stop(on_stop),
      m_on_effect(on_effect),
      m_next(g_identifies) {
    g_identifies = this;
}

Identify::~Identify() {
    if (m_timers != nullptr) m_timers->cancel_timer(&Identify::tick, this);
    if (m_store != nullptr) m_store->remove_listener(this);
    // Walks the links by address, so the head node and a middle node unlink the same way.
    for (Identify** p = &g_identifies; *p != nullptr; p = &(*p)->m_next) {
        if (*p == this) {
            *p = m_next;
            break;
        }
    }
}

// Stops at the first listener or registration failure and returns it; objects bound before that
// stay bound. IdentifyType is published only after registration succeeds.
MatterError Identify::bind_all(MatterAttributeStore& store, MatterTimerService& timers,
                               MatterInteractionModel& engine) {
    for (Identify* i = g_identifies; i != nullptr; i = i->m_next) {
        i->m_store = &store;
        i->m_timers = &timers;
        MatterError error = store.add_listener(i);
        if (error == MatterErrorOk) error = engine.register_server(i->mEndpoint, ids::kCluster, i);
        if (error != MatterErrorOk) return error;
        (void)store.set_unsigned({i->mEndpoint, ids::kCluster, ids::kAttributeIdentifyType},
                                 static_cast<std::uint8_t>(i->mIdentifyType));
    }
    return MatterErrorOk;
}

// Clears mActive without calling the stop callback, and leaves the objects in the list for a later
// bind_all.
void Identify::unbind_all() {
    for (Identify* i = g_identifies; i != nullptr; i = i->m_next) {
        if (i->m_timers != nullptr) i->m_timers->cancel_timer(&Identify::tick, i);
        if (i->m_store != nullptr) i->m_store->remove_listener(i);
        i->m_store = nullptr;
        i->m_timers = nullptr;
        i->mActive = false;
    }
}

// Returns Failure before bind_all; otherwise the store write is what reaches on_attribute_changed
// and its callbacks.
MatterImStatus Identify::set_identify_time(std::uint16_t seconds) {
    if (m_store == nullptr) return MatterImStatusFailure;
    return m_store->set_unsigned({mEndpoint, ids::kCluster, ids::kAttributeIdentifyTime}, seconds);
}

// IdentifyTime changed (a write, a command, or the countdown): start or stop identifying.
void Identify::on_attribute_changed(const MatterAttributePath& path) {
    // Only this object's IdentifyTime is acted on; any other path returns at once.
    if (path.endpoint != mEndpoint || path.cluster != ids::kCluster ||
        path.attribute != ids::kAttributeIdentifyTime)
        return;
    std::uint64_t remaining = 0;
    (void)m_store->get_unsigned(path, remaining);
    // Callbacks run only on transitions, so a new time set while already identifying calls
    // neither.
    if (remaining > 0 && !mActive) {
        mActive = true;
        if (m_on_start != nullptr) m_on_start(this);
    } else if (remaining == 0 && mActive) {
        mActive = false;
        if (m_on_stop != nullptr) m_on_stop(this);
    }
    // Each nonzero change restarts the one-second timer, so each tick comes a second after the
    // last change. Example: Identify 3 starts, ticks set 2 and 1, and the third tick sets 0,
    // stopping at 3000 ms.
    if (remaining > 0) {
        (void)m_timers->start_timer(1000, &Identify::tick, this);
    } else {
        m_timers->cancel_timer(&Identify::tick, this);
    }
}

// Timer callback that lowers IdentifyTime by one through the store, which re-enters
// on_attribute_changed; once unbound it does nothing.
void Identify::tick(void* context) {
    auto* self = static_cast<Identify*>(context);
    if (self->m_store == nullptr) return;
    std::uint64_t remaining = 0;
    (void)self->m_store->get_unsigned({self->mEndpoint, ids::kCluster, ids::kAttributeIdentifyTime},
                                      remaining);
    if (remaining > 0) (void)self->set_identify_time(static_cast<std::uint16_t>(remaining - 1));
}

MatterImStatus Identify::invoke(const MatterCommandContext& context, MatterTlvReader& fields) {
    // values and present hold context tags 0 and 1; any other tag is skipped.
    std::uint64_t values[2] = {};
    bool present[2] = {};
    if (fields.type() != MatterTlvTypeStructure || fields.enter_container() != MatterErrorOk)
        return MatterImStatusInvalidCommand;
    MatterError error = MatterErrorOk;
    while (error == MatterErrorOk && (error = fields.next()) == MatterErrorOk) {
        if (fields.tag().form != MatterTlvTagFormContext || fields.tag().number > 1) continue;
        // A failed get ends the loop with that error, so the command is refused below.
        error = fields.get(values[fields.tag().number]);
        present[fields.tag().number] = error == MatterErrorOk;
    }
    if (error != MatterErrorEndOfTlv) return MatterImStatusInvalidCommand;
    switch (context.command) {
        case ids::kCommandIdentify:
            if (!present[0]) return MatterImStatusInvalidCommand;
            // A value wider than 16 bits would be truncated by the cast, so it is refused.
            if (values[0] > 0xFFFF) return MatterImStatusConstraintError;
            return set_identify_time(static_cast<std::uint16_t>(values[0]));
        case ids::kCommandTriggerEffect: {
            // Both fields are required and the variant must be 0; a missing field is a constraint
            // error here, not an invalid command.
            if (!present[0] || !present[1] || values[1] != 0) return MatterImStatusConstraintError;
            const auto effect = static_cast<EffectIdentifierEnum>(values[0]);
            switch (effect) {
                case EffectIdentifierEnum::kBlink:
                case EffectIdentifierEnum::kBreathe:
                case EffectIdentifierEnum::kOkay:
                case EffectIdentifierEnum::kChannelChange:
                    break;
                // These two end identifying by setting IdentifyTime to 0.
                case EffectIdentifierEnum::kFinishEffect:
                case EffectIdentifierEnum::kStopEffect:
                    return set_identify_time(0);
                default:
                    return MatterImStatusConstraintError;
            }
            mCurrentEffectIdentifier = effect;
            mEffectVariant = EffectVariantEnum::kDefault;
            if (m_on_effect != nullptr) {
                m_on_effect(this);
                return MatterImStatusSuccess;
            }
            // Without an effect of its own the device shows it by identifying briefly.
            return set_identify_time(kMatterIdentifyEffectSeconds);
        }
        default:
            return MatterImStatusUnsupportedCommand;
    }
}
