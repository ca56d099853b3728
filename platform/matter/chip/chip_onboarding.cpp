// The onboarding codes from the installed providers: passcode and discriminator from the
// commissionable data, vendor and product from the instance info.
#include "chip/onboarding_codes.h"

#include "chip/providers.h"
#include "matter/matter_onboarding.h"

namespace chip {

namespace {

// Fills a standard-flow payload from both providers. If either provider is missing, it returns
// MatterErrorIncorrectState. The first failing getter's error skips the remaining getters.
CHIP_ERROR payload_of(RendezvousInformationFlags flags, MatterSetupPayload& payload) {
    DeviceLayer::CommissionableDataProvider* data = DeviceLayer::GetCommissionableDataProvider();
    DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
    if (data == nullptr || info == nullptr) return MatterErrorIncorrectState;
    payload = {};
    payload.commissioning_flow = MatterCommissioningFlowStandard;
    payload.rendezvous = static_cast<std::uint8_t>(flags);
    CHIP_ERROR error = data->GetSetupDiscriminator(payload.discriminator);
    if (error == MatterErrorOk) error = data->GetSetupPasscode(payload.passcode);
    if (error == MatterErrorOk) error = info->GetVendorId(payload.vendor_id);
    if (error == MatterErrorOk) error = info->GetProductId(payload.product_id);
    return error;
}

// On success, out shrinks to the text before the first NUL, or keeps its full size if none is
// found. On error, out is left untouched.
CHIP_ERROR finish(CHIP_ERROR error, MutableCharSpan& out) {
    if (error != MatterErrorOk) return error;
    std::size_t length = 0;
    while (length < out.size() && out.data()[length] != '\0') length++;
    out.reduce_size(length);
    return MatterErrorOk;
}

}  // namespace

// Encodes into out's whole capacity, then finish trims out to the written length.
CHIP_ERROR GetQRCode(MutableCharSpan& out, RendezvousInformationFlags flags) {
    MatterSetupPayload payload;
    CHIP_ERROR error = payload_of(flags, payload);
    if (error == MatterErrorOk) error = matter_qr_code_encode(payload, {out.data(), out.size()});
    // Zeroes the passcode in this stack copy after encoding, whether or not encoding succeeded.
    payload.passcode = 0;
    return finish(error, out);
}

// Same steps as GetQRCode, with the manual-code encoder.
CHIP_ERROR GetManualPairingCode(MutableCharSpan& out, RendezvousInformationFlags flags) {
    MatterSetupPayload payload;
    CHIP_ERROR error = payload_of(flags, payload);
    if (error == MatterErrorOk) error = matter_manual_code_encode(payload, {out.data(), out.size()});
    payload.passcode = 0;
    return finish(error, out);
}

}  // namespace chip
