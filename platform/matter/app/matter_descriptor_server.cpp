/*
 * Serves the Descriptor cluster's list attributes for one endpoint. It looks the endpoint up in
 * the static data model table and writes one TLV array under the caller's tag. Device types become
 * structures holding the id (tag 0) and revision (tag 1). The server list holds the endpoint's
 * cluster ids and the client list stays empty. Only endpoint 0 gets a parts list, which names
 * every other endpoint.
 */
#include "matter/matter_descriptor_server.h"

#include "matter/matter_data_model_ids.h"

MatterImStatus MatterDescriptorServer::read(const MatterAttributeReadContext& context, MatterTlvWriter& w,
                                            MatterTlvTag tag) {
    const MatterEndpointMetadata* endpoint = matter_data_model_find_endpoint(context.path.endpoint);
    // An endpoint missing from the data model fails before anything is written.
    if (endpoint == nullptr) return MatterImStatusUnsupportedEndpoint;
    // List elements carry anonymous tags; only the outer array uses the caller's tag.
    const MatterTlvTag item = matter_tlv_anonymous();
    (void)w.start_array(tag);
    switch (context.path.attribute) {
        case MatterIdsDescriptor::kAttributeDeviceTypeList:
            for (std::uint8_t i = 0; i < endpoint->device_type_count; i++) {
                (void)w.start_structure(item);
                (void)w.put_unsigned(matter_tlv_context(0), endpoint->device_types[i].id);
                (void)w.put_unsigned(matter_tlv_context(1), endpoint->device_types[i].revision);
                (void)w.end_container();
            }
            break;
        case MatterIdsDescriptor::kAttributeServerList:
            for (std::uint8_t i = 0; i < endpoint->cluster_count; i++)
                (void)w.put_unsigned(item, endpoint->clusters[i]->id);
            break;
        case MatterIdsDescriptor::kAttributeClientList:
            // The client list is always an empty array.
            break;
        case MatterIdsDescriptor::kAttributePartsList:
            // Every endpoint is a direct part of the root node; the others have no parts.
            if (endpoint->id == 0) {
                // Endpoint 0 is skipped while scanning the table, so the root never lists itself.
                for (std::size_t i = 0; i < kMatterEndpointCount; i++)
                    if (kMatterEndpoints[i].id != 0) (void)w.put_unsigned(item, kMatterEndpoints[i].id);
            }
            break;
        default:
            return MatterImStatusUnsupportedAttribute;
    }
    (void)w.end_container();
    return MatterImStatusSuccess;
}
