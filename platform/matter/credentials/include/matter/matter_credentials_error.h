// Results of certificate, fabric and session-establishment checks, in the stack's error
// space beside the core's codes (the numbers are chosen from the range the core leaves free).
#pragma once

#include "matter/matter_error.h"

inline constexpr MatterError MatterErrorCertNotTrusted = static_cast<MatterError>(0x50);
inline constexpr MatterError MatterErrorWrongNodeId = static_cast<MatterError>(0x51);
inline constexpr MatterError MatterErrorInvalidSignature = static_cast<MatterError>(0x52);
inline constexpr MatterError MatterErrorFabricExists = static_cast<MatterError>(0x54);
inline constexpr MatterError MatterErrorInvalidFabricIndex = static_cast<MatterError>(0x55);
inline constexpr MatterError MatterErrorInvalidPublicKey = static_cast<MatterError>(0x56);
