// The Identify cluster: the application constructs one `Identify` per endpoint with its start
// and stop callbacks (as the firmware's Matter service does for endpoint 1); the stack binds
// them to the attribute store when the server starts. Writing IdentifyTime, the Identify
// command or TriggerEffect starts identifying; the time counts down once a second.
#pragma once

#include <cstdint>

#include "matter/matter_cluster_server.h"
#include "matter/matter_interaction_model.h"
#include "matter/matter_system.h"

namespace chip::app::Clusters::Identify {

enum class IdentifyTypeEnum : std::uint8_t {
    kNone = 0,
    kLightOutput = 1,
    kVisibleIndicator = 2,
    kAudibleBeep = 3,
    kDisplay = 4,
    kActuator = 5,
};
enum class EffectIdentifierEnum : std::uint8_t {
    kBlink = 0x00,
    kBreathe = 0x01,
    kOkay = 0x02,
    kChannelChange = 0x0B,
    kFinishEffect = 0xFE,
    kStopEffect = 0xFF,
};
enum class EffectVariantEnum : std::uint8_t { kDefault = 0 };

}  // namespace chip::app::Clusters::Identify

class Identify;
using onIdentifyStartCb = void (*)(Identify* identify);
using onIdentifyStopCb = void (*)(Identify* identify);
using onEffectIdentifierCb = void (*)(Identify* identify);

// How long an effect is shown by identifying when no effect callback is given (chosen).
inline constexpr std::uint16_t kMatterIdentifyEffectSeconds = 2;

class Identify final : public MatterClusterServer, public MatterAttributeChangeListener {
   public:
    Identify(std::uint16_t endpoint, onIdentifyStartCb on_start, onIdentifyStopCb on_stop,
             chip::app::Clusters::Identify::IdentifyTypeEnum identify_type,
             onEffectIdentifierCb on_effect = nullptr,
             chip::app::Clusters::Identify::EffectIdentifierEnum effect =
                 chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
             chip::app::Clusters::Identify::EffectVariantEnum variant =
                 chip::app::Clusters::Identify::EffectVariantEnum::kDefault);
    ~Identify();
    Identify(const Identify&) = delete;
    Identify& operator=(const Identify&) = delete;

    // Binds every Identify to the stack (the cluster's init hook): registers it with the
    // engine and sets IdentifyType.
    static MatterError bind_all(MatterAttributeStore& store, MatterTimerService& timers,
                                MatterInteractionModel& engine);
    static void unbind_all();

    MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) override;
    void on_attribute_changed(const MatterAttributePath& path) override;

    std::uint16_t mEndpoint;
    chip::app::Clusters::Identify::IdentifyTypeEnum mIdentifyType;
    chip::app::Clusters::Identify::EffectIdentifierEnum mCurrentEffectIdentifier;
    chip::app::Clusters::Identify::EffectVariantEnum mEffectVariant;
    bool mActive = false;

   private:
    MatterImStatus set_identify_time(std::uint16_t seconds);
    static void tick(void* context);

    onIdentifyStartCb m_on_start;
    onIdentifyStopCb m_on_stop;
    onEffectIdentifierCb m_on_effect;
    MatterAttributeStore* m_store = nullptr;
    MatterTimerService* m_timers = nullptr;
    Identify* m_next = nullptr;
};
