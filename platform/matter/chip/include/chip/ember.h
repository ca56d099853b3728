// Cluster initialisation: when the server starts, the stack calls the application's
// emberAfClusterInitCallback for every cluster instance of the data model; the application's
// per-cluster callbacks hand each instance to the stack's cluster server below.
#pragma once

#include "chip/chip_error.h"

// Defined by the application's data-model code.
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId cluster);

// The stack's cluster servers: each binds its server to the endpoint. Called only from the
// init callbacks, on the Matter thread.
namespace chip::app::Clusters {
namespace AccessControl { void ServerInit(EndpointId endpoint); }
namespace AdministratorCommissioning { void ServerInit(EndpointId endpoint); }
namespace BasicInformation { void ServerInit(EndpointId endpoint); }
namespace Descriptor { void ServerInit(EndpointId endpoint); }
namespace GeneralCommissioning { void ServerInit(EndpointId endpoint); }
namespace GeneralDiagnostics { void ServerInit(EndpointId endpoint); }
namespace GroupKeyManagement { void ServerInit(EndpointId endpoint); }
namespace Groups { void ServerInit(EndpointId endpoint); }
namespace Identify { void ServerInit(EndpointId endpoint); }
namespace OnOff { void ServerInit(EndpointId endpoint); }
namespace OperationalCredentials { void ServerInit(EndpointId endpoint); }
}  // namespace chip::app::Clusters
