// Labels and locales for the stack: no fixed labels, user labels per endpoint in the stack's
// persistent storage, three locales and the Gregorian calendar.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/providers.h"

namespace chip::DeviceLayer::ZYK {

class DeviceInfoProviderImpl final : public DeviceInfoProvider {
   public:
    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;
    SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

   protected:
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, std::size_t& length) override;
    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, std::size_t length) override;
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, std::size_t index, const LabelType& label) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, std::size_t index) override;

   private:
    class UserLabelIteratorImpl;
    // One stored label, decoded into the iterator's buffers.
    CHIP_ERROR GetUserLabelAt(EndpointId endpoint, std::size_t index, char (&label)[kMaxLabelNameLength + 1],
                              char (&value)[kMaxLabelValueLength + 1]);
};

}  // namespace chip::DeviceLayer::ZYK
