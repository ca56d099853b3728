#include "applications.h"

#include <array>

namespace {

// In start order. Each row keeps its place, name, id and stack when it lands:
//  1 cli_intercom_srv "CliIntercomSrv" "cli_intercom" 2048    6 wifi_srv          "WifiSrv"         "wifi"
//  4096 2 intercom_srv     "IntercomSrv"    "intercom"     2048    7 status_lights_srv "StatusLightsSrv"
//  "status_lights" 1024 3 input_srv        "InputSrv"       "input"        1024    8 ble_srv "BleSrv" "ble"
//  4096 4 tls_crypto_srv   "TlsCryptoSrv"   "tls_crypto"   1024    9 matter_srv        "MatterSrv" "matter"
//  8192 5 supervisor_srv   "Supervisor"     "supervisor"   2048
constexpr std::array<QuorlinInternalApplication, 0> kServices{};

// In run order, when they land:
//  1 cli_on_system_start 512, 2 startup_dfu_hook_on_system_start 1024, 3 network_on_system_start 512,
//  4 crypto_backup_server_init 1024, 5 nvm_on_system_start 2560, 6 sl_info_on_system_start 1024
constexpr std::array<QuorlinInternalOnStartHook, 0> kHooks{};

}  // namespace

const QuorlinInternalApplication* const QUORLIN_SERVICES = kServices.data();
const std::size_t QUORLIN_SERVICES_COUNT = kServices.size();

const QuorlinInternalOnStartHook* const QUORLIN_ON_SYSTEM_START = kHooks.data();
const std::size_t QUORLIN_ON_SYSTEM_START_COUNT = kHooks.size();
