// The Descriptor cluster of every endpoint, read straight from the data model's tables:
// device types, server clusters, no client clusters, and the parts list (the root endpoint
// lists every other endpoint).
#pragma once

#include "matter/matter_cluster_server.h"

class MatterDescriptorServer final : public MatterClusterServer {
   public:
    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
};
