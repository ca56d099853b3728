#include "applications.h"

#include <array>

#include "ble/ble.h"
#include "cli_commands_common/cli_commands_common.h"
#include "cli_intercom/cli_intercom.h"
#include "crypto_backup/crypto_backup_server.h"
#include "input/input.h"
#include "intercom.h"
#include "matter/matter.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "sl_info/sl_info.h"
#include "startup_dfu_hook/startup_dfu_hook.h"
#include "status_lights/status_lights.h"
#include "supervisor/supervisor.h"
#include "tls_crypto/tls_crypto.h"
#include "wifi/wifi.h"

namespace {

// In start order. Each row keeps its place, name, id and stack when it lands:
//  1 cli_intercom_srv   "CliIntercomSrv"   "cli_intercom"   2048
//  2 intercom_srv       "IntercomSrv"      "intercom"       2048
//  3 input_srv          "InputSrv"         "input"          1024
//  4 tls_crypto_srv     "TlsCryptoSrv"     "tls_crypto"     1024
//  5 supervisor_srv     "Supervisor"       "supervisor"     2048
//  6 wifi_srv           "WifiSrv"          "wifi"           4096
//  7 status_lights_srv  "StatusLightsSrv"  "status_lights"  1024
//  8 ble_srv            "BleSrv"           "ble"            4096
//  9 matter_srv         "MatterSrv"        "matter"         8192
constexpr std::array<QuorlinInternalApplication, 9> kServices{{
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048},
    {intercom_srv, "IntercomSrv", "intercom", 2048},
    {input_srv, "InputSrv", "input", 1024},
    {tls_crypto_srv, "TlsCryptoSrv", "tls_crypto", 1024},
    {supervisor_srv, "Supervisor", "supervisor", 2048},
    {wifi_srv, "WifiSrv", "wifi", 4096},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024},
    {ble_srv, "BleSrv", "ble", 4096},
    {matter_srv, "MatterSrv", "matter", 8192},
}};

// All six hooks, in run order.
constexpr std::array<QuorlinInternalOnStartHook, 6> kHooks{{
    {cli_on_system_start, 512},
    {startup_dfu_hook_on_system_start, 1024},
    {network_on_system_start, 512},
    {crypto_backup_server_init, 1024},
    {nvm_on_system_start, 2560},
    {sl_info_on_system_start, 1024},
}};

}  // namespace

const QuorlinInternalApplication* const QUORLIN_SERVICES = kServices.data();
const std::size_t QUORLIN_SERVICES_COUNT = kServices.size();

const QuorlinInternalOnStartHook* const QUORLIN_ON_SYSTEM_START = kHooks.data();
const std::size_t QUORLIN_ON_SYSTEM_START_COUNT = kHooks.size();
