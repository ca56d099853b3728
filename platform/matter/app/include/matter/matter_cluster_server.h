// What a cluster server gives the interaction model: reads and writes of the attributes it
// holds itself (flag E), and the commands of its cluster. Servers register per endpoint and
// cluster with the engine; a cluster instance without a server answers its own attributes
// from the attribute store and has no command handler.
#pragma once

#include <cstdint>

#include "matter/matter_access_control.h"
#include "matter/matter_attribute_store.h"
#include "matter/matter_exchange.h"
#include "matter/matter_im_status.h"
#include "matter/matter_tlv.h"

struct MatterAttributeReadContext {
    const MatterImSubject& subject;
    MatterAttributePath path;
    bool fabric_filtered;
};

struct MatterAttributeWriteContext {
    const MatterImSubject& subject;
    MatterAttributePath path;
    bool append;  // a list item to add (ListIndex null) rather than the whole list
};

// Collects what a command answers: a response command with fields, or a status (with an
// optional cluster-specific status).
class MatterCommandResponder {
   public:
    // A writer positioned inside the response's fields structure; the handler writes the
    // fields and returns MatterImStatusSuccess. Null when the response does not fit.
    virtual MatterTlvWriter* start_response(std::uint32_t response_command_id) = 0;
    virtual void set_cluster_status(std::uint8_t cluster_status) = 0;

   protected:
    ~MatterCommandResponder() = default;
};

struct MatterCommandContext {
    const MatterImSubject& subject;
    MatterSessionRef session;  // the secure session the command came on
    std::uint16_t endpoint;
    std::uint32_t cluster;
    std::uint32_t command;
    MatterCommandResponder& responder;
};

class MatterClusterServer {
   public:
    virtual MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                                MatterTlvTag tag) {
        return MatterImStatusUnsupportedRead;
    }
    // `reader` is on the value.
    virtual MatterImStatus write(const MatterAttributeWriteContext& context, MatterTlvReader& reader) {
        return MatterImStatusUnsupportedWrite;
    }
    // `fields` is on the command's fields structure (or MatterTlvTypeNone when it carried none).
    virtual MatterImStatus invoke(const MatterCommandContext& context, MatterTlvReader& fields) {
        return MatterImStatusUnsupportedCommand;
    }

   protected:
    ~MatterClusterServer() = default;
};
