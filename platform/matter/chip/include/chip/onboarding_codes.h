// The onboarding codes over the commissionable data and the product's identity: what the
// host shows the user to commission the device.
#pragma once

#include <cstdint>

#include "chip/chip_error.h"

namespace chip {

enum class RendezvousInformationFlag : std::uint8_t {
    kNone = 0,
    kSoftAP = 0x01,
    kBLE = 0x02,
    kOnNetwork = 0x04,
};
using RendezvousInformationFlags = RendezvousInformationFlag;

// Zero-terminated texts; the span's size shrinks to the text's length.
CHIP_ERROR GetQRCode(MutableCharSpan& out, RendezvousInformationFlags flags);
CHIP_ERROR GetManualPairingCode(MutableCharSpan& out, RendezvousInformationFlags flags);

}  // namespace chip
