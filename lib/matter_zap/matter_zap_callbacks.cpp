/*
 * Maps a cluster id to the init routine of that cluster's server. emberAfClusterInitCallback
 * switches on the id and calls the matching per-cluster callback, which passes the endpoint on to
 * that cluster's ServerInit. The per-cluster callbacks hold no state and can also be called on
 * their own. Eleven clusters are wired this way; any other id gets no initialisation.
 */
#include "matter_zap_callbacks.h"

#include "matter/matter_data_model_ids.h"

namespace Clusters = chip::app::Clusters;

// Each callback forwards its endpoint unchanged. Serving another cluster needs a declaration in
// the header, a callback here and a case in the switch below.
void emberAfAccessControlClusterInitCallback(chip::EndpointId endpoint) { Clusters::AccessControl::ServerInit(endpoint); }
void emberAfAdministratorCommissioningClusterInitCallback(chip::EndpointId endpoint) {
    Clusters::AdministratorCommissioning::ServerInit(endpoint);
}
void emberAfBasicInformationClusterInitCallback(chip::EndpointId endpoint) { Clusters::BasicInformation::ServerInit(endpoint); }
void emberAfDescriptorClusterInitCallback(chip::EndpointId endpoint) { Clusters::Descriptor::ServerInit(endpoint); }
void emberAfGeneralCommissioningClusterInitCallback(chip::EndpointId endpoint) {
    Clusters::GeneralCommissioning::ServerInit(endpoint);
}
void emberAfGeneralDiagnosticsClusterInitCallback(chip::EndpointId endpoint) {
    Clusters::GeneralDiagnostics::ServerInit(endpoint);
}
void emberAfGroupKeyManagementClusterInitCallback(chip::EndpointId endpoint) {
    Clusters::GroupKeyManagement::ServerInit(endpoint);
}
void emberAfGroupsClusterInitCallback(chip::EndpointId endpoint) { Clusters::Groups::ServerInit(endpoint); }
void emberAfIdentifyClusterInitCallback(chip::EndpointId endpoint) { Clusters::Identify::ServerInit(endpoint); }
void emberAfOnOffClusterInitCallback(chip::EndpointId endpoint) { Clusters::OnOff::ServerInit(endpoint); }
void emberAfOperationalCredentialsClusterInitCallback(chip::EndpointId endpoint) {
    Clusters::OperationalCredentials::ServerInit(endpoint);
}

// The endpoint selects the instance: the same cluster on two endpoints arrives as two calls with
// different endpoints.
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId cluster) {
    switch (cluster) {
        case MatterIdsAccessControl::kCluster: emberAfAccessControlClusterInitCallback(endpoint); break;
        case MatterIdsAdministratorCommissioning::kCluster: emberAfAdministratorCommissioningClusterInitCallback(endpoint); break;
        case MatterIdsBasicInformation::kCluster: emberAfBasicInformationClusterInitCallback(endpoint); break;
        case MatterIdsDescriptor::kCluster: emberAfDescriptorClusterInitCallback(endpoint); break;
        case MatterIdsGeneralCommissioning::kCluster: emberAfGeneralCommissioningClusterInitCallback(endpoint); break;
        case MatterIdsGeneralDiagnostics::kCluster: emberAfGeneralDiagnosticsClusterInitCallback(endpoint); break;
        case MatterIdsGroupKeyManagement::kCluster: emberAfGroupKeyManagementClusterInitCallback(endpoint); break;
        case MatterIdsGroups::kCluster: emberAfGroupsClusterInitCallback(endpoint); break;
        case MatterIdsIdentify::kCluster: emberAfIdentifyClusterInitCallback(endpoint); break;
        case MatterIdsOnOff::kCluster: emberAfOnOffClusterInitCallback(endpoint); break;
        case MatterIdsOperationalCredentials::kCluster: emberAfOperationalCredentialsClusterInitCallback(endpoint); break;
        // Ids without a case are ignored silently, with no log or error.
        default: break;
    }
}
