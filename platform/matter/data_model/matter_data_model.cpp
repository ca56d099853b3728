/*
 * Finds things in the generated data model tables by a linear search over each table, returning
 * pointers into the constant tables, or null (or -1 for instances) when absent. A cluster's
 * instance index is its endpoint's first_instance plus the cluster's position in that endpoint's
 * list, so one endpoint's clusters take consecutive instance numbers.
 */
#include "matter/matter_data_model.h"

const MatterAttributeMetadata* MatterClusterMetadata::find_attribute(std::uint32_t attribute_id) const {
    for (std::uint8_t i = 0; i < attribute_count; i++)
        if (attributes[i].id == attribute_id) return &attributes[i];
    return nullptr;
}

const MatterEventMetadata* MatterClusterMetadata::find_event(std::uint32_t event_id) const {
    for (std::uint8_t i = 0; i < event_count; i++)
        if (events[i].id == event_id) return &events[i];
    return nullptr;
}

const MatterClusterMetadata* MatterEndpointMetadata::find_cluster(std::uint32_t cluster_id) const {
    for (std::uint8_t i = 0; i < cluster_count; i++)
        if (clusters[i]->id == cluster_id) return clusters[i];
    return nullptr;
}

const MatterEndpointMetadata* matter_data_model_find_endpoint(std::uint16_t endpoint_id) {
    for (std::size_t i = 0; i < kMatterEndpointCount; i++)
        if (kMatterEndpoints[i].id == endpoint_id) return &kMatterEndpoints[i];
    return nullptr;
}

int matter_data_model_instance(std::uint16_t endpoint_id, std::uint32_t cluster_id) {
    const MatterEndpointMetadata* endpoint = matter_data_model_find_endpoint(endpoint_id);
    if (endpoint == nullptr) return -1;
    for (std::uint8_t i = 0; i < endpoint->cluster_count; i++)
        if (endpoint->clusters[i]->id == cluster_id) return endpoint->first_instance + i;
    return -1;
}
