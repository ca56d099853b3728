/*
 * Runs the On/Off cluster for every endpoint that carries it, keeping all of its state in a
 * MatterAttributeStore rather than in members. init binds the store and a timer service to the one
 * shared instance and applies StartUpOnOff to each such endpoint; it has to run before the other
 * methods, which return Failure or do nothing while the store is unset. invoke parses the
 * cluster's commands and hands each change of the light to setOnOffValue, which also updates
 * OnTime, OffWaitTime and GlobalSceneControl. OnWithTimedOff arms off_timer, which turns the light
 * off later. The free StartUpOnOff setters write through the same instance's store.
 */
#include "matter/matter_on_off_server.h"

#include "matter/matter_data_model_ids.h"

namespace {

namespace ids = MatterIdsOnOff;

// setOnOffValue switches on these numbers; invoke casts the cluster's Off, On and Toggle command
// ids straight into that parameter.
constexpr std::uint8_t kCommandOff = 0, kCommandOn = 1, kCommandToggle = 2;
// OnWithTimedOff's control bit: only act while the light is on.
constexpr std::uint8_t kAcceptOnlyWhenOn = 0x01;

// Builds an attribute path in this cluster, so callers name only the endpoint and the attribute.
MatterAttributePath path(std::uint16_t endpoint, std::uint32_t attribute) {
    return {endpoint, ids::kCluster, attribute};
}

}  // namespace

// A function-local static, built on first use; every caller, including the StartUpOnOff setters
// below, shares this one object and whatever store it was last bound to.
OnOffServer& OnOffServer::Instance() {
    static OnOffServer instance;
    return instance;
}

// Only the pointers are kept, so the store and timer service must outlive the server. Calling init
// again rebinds it, and the start-up rule runs again against the new store, which is how a restart
// is simulated.
void OnOffServer::init(MatterAttributeStore& store, MatterTimerService& timers) {
    m_store = &store;
    m_timers = &timers;
    // Each entry in the endpoint table that lists this cluster gets its start-up value applied
    // once per init.
    for (std::size_t e = 0; e < kMatterEndpointCount; e++)
        if (kMatterEndpoints[e].find_cluster(ids::kCluster) != nullptr) start_up(kMatterEndpoints[e].id);
}

void OnOffServer::shutdown() {
    // A pending off timer is cancelled before the pointers are cleared; off_timer also returns
    // early once the store is unset.
    if (m_timers != nullptr) m_timers->cancel_timer(&OnOffServer::off_timer, this);
    m_store = nullptr;
    m_timers = nullptr;
}

// The light comes up as StartUpOnOff says; null keeps the state it had before the reboot.
void OnOffServer::start_up(std::uint16_t endpoint) {
    // A failed read or a null StartUpOnOff returns before OnOff is touched, so the light keeps the
    // value already in storage.
    std::uint64_t mode = 0;
    bool is_null = false;
    if (m_store->get_unsigned(path(endpoint, ids::kAttributeStartUpOnOff), mode, &is_null) !=
            MatterImStatusSuccess ||
        is_null)
        return;
    bool on = false;
    (void)m_store->get_bool(path(endpoint, ids::kAttributeOnOff), on);
    // With mode 0 the light starts off and with 1 it starts on. Any other value inverts the stored
    // state: with mode 2 and a stored On, it starts off.
    const bool next = mode == 0 ? false : mode == 1 ? true : !on;
    (void)m_store->set_bool(path(endpoint, ids::kAttributeOnOff), next);
}

// The third parameter is ignored. Before init this returns Failure, and if OnOff cannot be read it
// returns that read's status without writing.
MatterImStatus OnOffServer::setOnOffValue(std::uint16_t endpoint, std::uint8_t command, bool) {
    if (m_store == nullptr) return MatterImStatusFailure;
    bool on = false;
    const MatterImStatus status = m_store->get_bool(path(endpoint, ids::kAttributeOnOff), on);
    if (status != MatterImStatusSuccess) return status;
    bool next = on;
    switch (command) {
        case kCommandOff:
            next = false;
            break;
        case kCommandOn:
            next = true;
            break;
        case kCommandToggle:
            next = !on;
            break;
        // An unknown command is refused before anything in the store changes.
        default:
            return MatterImStatusUnsupportedCommand;
    }
    // Each turn-on sets GlobalSceneControl to true. OffWaitTime is cleared only when OnTime is 0,
    // so a turn-on from OnWithTimedOff, which writes OnTime first, keeps its own OffWaitTime.
    if (next) {
        // Turned on without a timed-off request: a pending OffWaitTime no longer applies.
        std::uint64_t on_time = 0;
        (void)m_store->get_unsigned(path(endpoint, ids::kAttributeOnTime), on_time);
        if (on_time == 0) (void)m_store->set_unsigned(path(endpoint, ids::kAttributeOffWaitTime), 0);
        (void)m_store->set_bool(path(endpoint, ids::kAttributeGlobalSceneControl), true);
    } else {
        (void)m_store->set_unsigned(path(endpoint, ids::kAttributeOnTime), 0);
        if (m_timers != nullptr) m_timers->cancel_timer(&OnOffServer::off_timer, this);
    }
    // OnOff is written last, after the side attributes, and only this write's status is returned
    // to the caller.
    return m_store->set_bool(path(endpoint, ids::kAttributeOnOff), next);
}

MatterImStatus OnOffServer::getOnOffValue(std::uint16_t endpoint, bool* value) {
    if (m_store == nullptr || value == nullptr) return MatterImStatusFailure;
    return m_store->get_bool(path(endpoint, ids::kAttributeOnOff), *value);
}

// Timer callback. Its context is the instance passed to start_timer, and it acts on the one
// endpoint recorded by the last OnWithTimedOff.
void OnOffServer::off_timer(void* context) {
    auto* self = static_cast<OnOffServer*>(context);
    if (self->m_store == nullptr) return;
    (void)self->m_store->set_unsigned(path(self->m_timed_endpoint, ids::kAttributeOnTime), 0);
    (void)self->setOnOffValue(self->m_timed_endpoint, kCommandOff, false);
}

MatterImStatus OnOffServer::invoke(const MatterCommandContext& context, MatterTlvReader& fields) {
    const std::uint16_t endpoint = context.endpoint;
    switch (context.command) {
        case ids::kCommandOff:
        case ids::kCommandOn:
        case ids::kCommandToggle:
            return setOnOffValue(endpoint, static_cast<std::uint8_t>(context.command), false);
        // Clearing GlobalSceneControl here means a later OnWithRecallGlobalScene is not discarded
        // and turns the light back on.
        case ids::kCommandOffWithEffect: {
            // The effect is a dimming animation this light does not have; it just goes off.
            (void)m_store->set_bool(path(endpoint, ids::kAttributeGlobalSceneControl), false);
            MatterImStatus status = setOnOffValue(endpoint, kCommandOff, false);
            return status;
        }
        case ids::kCommandOnWithRecallGlobalScene: {
            // If GlobalSceneControl cannot be read, the default of true makes the command a no-op.
            bool global_scene = true;
            (void)m_store->get_bool(path(endpoint, ids::kAttributeGlobalSceneControl), global_scene);
            if (global_scene) return MatterImStatusSuccess;  // discarded, as the command defines
            return setOnOffValue(endpoint, kCommandOn, false);
        }
        case ids::kCommandOnWithTimedOff: {
            std::uint8_t control = 0;
            std::uint16_t on_time = 0, off_wait = 0;
            bool has_control = false, has_on = false, has_off = false;
            // If the command carries no structure of fields, it is answered InvalidCommand before
            // anything is read.
            if (fields.type() != MatterTlvTypeStructure || fields.enter_container() != MatterErrorOk)
                return MatterImStatusInvalidCommand;
            MatterError error = MatterErrorOk;
            // The loop stops at the first error from next. Only a clean end of the structure
            // counts as success, and each of the three fields must also decode into its variable;
            // a repeated tag overwrites the earlier value.
            while (error == MatterErrorOk && (error = fields.next()) == MatterErrorOk) {
                if (fields.tag() == matter_tlv_context(0)) has_control = fields.get(control) == MatterErrorOk;
                if (fields.tag() == matter_tlv_context(1)) has_on = fields.get(on_time) == MatterErrorOk;
                if (fields.tag() == matter_tlv_context(2)) has_off = fields.get(off_wait) == MatterErrorOk;
            }
            if (error != MatterErrorEndOfTlv || !has_control || !has_on || !has_off)
                return MatterImStatusInvalidCommand;
            // The value 0xFFFF is refused for both times, so the largest accepted value is 0xFFFE.
            if (on_time > 0xFFFE || off_wait > 0xFFFE) return MatterImStatusConstraintError;
            bool on = false;
            (void)getOnOffValue(endpoint, &on);
            // If the accept-only-when-on bit is set while the light is off, the command reports
            // success but changes nothing.
            if ((control & kAcceptOnlyWhenOn) && !on) return MatterImStatusSuccess;
            std::uint64_t current = 0;
            (void)m_store->get_unsigned(path(endpoint, ids::kAttributeOnTime), current);
            // The larger of the stored and requested OnTime wins. With 50 stored and 30 requested,
            // OnTime stays 50; with 0 stored, 30 is used and the timer below runs for 3000 ms.
            const std::uint16_t effective = current > on_time ? static_cast<std::uint16_t>(current) : on_time;
            (void)m_store->set_unsigned(path(endpoint, ids::kAttributeOnTime), effective);
            (void)m_store->set_unsigned(path(endpoint, ids::kAttributeOffWaitTime), off_wait);
            const MatterImStatus status = setOnOffValue(endpoint, kCommandOn, false);
            // OnTime counts in tenths of a second; the light goes off when it runs out.
            if (status == MatterImStatusSuccess && m_timers != nullptr && effective > 0) {
                m_timed_endpoint = endpoint;
                (void)m_timers->start_timer(static_cast<std::uint32_t>(effective) * 100,
                                            &OnOffServer::off_timer, this);
            }
            return status;
        }
        default:
            return MatterImStatusUnsupportedCommand;
    }
}

namespace chip::app::Clusters::OnOff::Attributes::StartUpOnOff {

// Stores the enum's numeric value, which start_up then reads at the next init; before init this
// returns Failure.
MatterImStatus Set(std::uint16_t endpoint, StartUpOnOffEnum value) {
    MatterAttributeStore* store = OnOffServer::Instance().store();
    if (store == nullptr) return MatterImStatusFailure;
    return store->set_unsigned(path(endpoint, ids::kAttributeStartUpOnOff), static_cast<std::uint8_t>(value));
}

// A null StartUpOnOff makes start_up leave the stored On/Off state as it is.
MatterImStatus SetNull(std::uint16_t endpoint) {
    MatterAttributeStore* store = OnOffServer::Instance().store();
    if (store == nullptr) return MatterImStatusFailure;
    return store->set_null(path(endpoint, ids::kAttributeStartUpOnOff));
}

}  // namespace chip::app::Clusters::OnOff::Attributes::StartUpOnOff
