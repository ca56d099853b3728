// The device's data model as constant tables: endpoints, device types, cluster instances,
// attributes with their types, flags and access, accepted and generated commands, events.
// The tables and the command lookup are generated at build time from zoz_device.json
// (tools/matter_data_model_gen.py); this header is what the rest of the stack reads.
#pragma once

#include <cstddef>
#include <cstdint>

// Access privileges, numbered as the Access Control cluster numbers them.
enum MatterPrivilege : std::uint8_t {
    MatterPrivilegeNone = 0,
    MatterPrivilegeView = 1,
    MatterPrivilegeProxyView = 2,
    MatterPrivilegeOperate = 3,
    MatterPrivilegeManage = 4,
    MatterPrivilegeAdminister = 5,
};

enum MatterAttributeType : std::uint8_t {
    MatterAttributeTypeBool,
    MatterAttributeTypeUnsigned,  // also enumerations and bitmaps
    MatterAttributeTypeSigned,
    MatterAttributeTypeString,
    MatterAttributeTypeOctets,
    MatterAttributeTypeList,
    MatterAttributeTypeStruct,
};

enum MatterAttributeFlag : std::uint16_t {
    MatterAttributeFlagWritable = 0x0001,
    MatterAttributeFlagPersisted = 0x0002,
    MatterAttributeFlagExternal = 0x0004,  // held by the cluster server, not the attribute store
    MatterAttributeFlagSingleton = 0x0008,
    MatterAttributeFlagNullable = 0x0010,
    MatterAttributeFlagRangeChecked = 0x0020,
    MatterAttributeFlagMustBeTimed = 0x0040,
    MatterAttributeFlagFabricScoped = 0x0080,
    MatterAttributeFlagGlobal = 0x0100,  // FeatureMap, ClusterRevision and the id lists
};

// Global attributes every cluster has.
inline constexpr std::uint32_t kMatterAttributeGeneratedCommandList = 0xFFF8;
inline constexpr std::uint32_t kMatterAttributeAcceptedCommandList = 0xFFF9;
inline constexpr std::uint32_t kMatterAttributeAttributeList = 0xFFFB;
inline constexpr std::uint32_t kMatterAttributeFeatureMap = 0xFFFC;
inline constexpr std::uint32_t kMatterAttributeClusterRevision = 0xFFFD;

struct MatterAttributeMetadata {
    std::uint32_t id;
    MatterAttributeType type;
    std::uint8_t size;         // integers: width in bytes
    std::uint16_t max_length;  // strings: longest value
    std::uint16_t flags;       // MatterAttributeFlag
    MatterPrivilege read_privilege;
    MatterPrivilege write_privilege;
    std::int64_t min;  // with MatterAttributeFlagRangeChecked
    std::int64_t max;
    std::uint16_t storage;  // offset in the attribute store's pool (store-held attributes)
    std::uint16_t storage_size;

    bool has(MatterAttributeFlag flag) const { return (flags & flag) != 0; }
};

struct MatterCommandMetadata {
    std::uint32_t id;
    MatterPrivilege privilege;
    bool timed;
    std::int32_t response_id;  // the command it answers with; -1: a status only
};

struct MatterEventMetadata {
    std::uint32_t id;
    MatterPrivilege read_privilege;
};

enum MatterClusterHook : std::uint8_t {
    MatterClusterHookInit = 0x01,
    MatterClusterHookAttributeChanged = 0x02,
    MatterClusterHookShutdown = 0x04,
};

struct MatterClusterMetadata {
    std::uint32_t id;
    const char* name;
    std::uint32_t feature_map;
    std::uint16_t revision;
    const MatterAttributeMetadata* attributes;
    std::uint8_t attribute_count;
    const MatterCommandMetadata* commands;
    std::uint8_t command_count;
    const std::uint32_t* generated_commands;
    std::uint8_t generated_command_count;
    const MatterEventMetadata* events;
    std::uint8_t event_count;
    std::uint8_t hooks;  // MatterClusterHook

    const MatterAttributeMetadata* find_attribute(std::uint32_t attribute_id) const;
    const MatterEventMetadata* find_event(std::uint32_t event_id) const;
};

struct MatterDeviceType {
    std::uint32_t id;
    std::uint16_t revision;
};

struct MatterEndpointMetadata {
    std::uint16_t id;
    const MatterDeviceType* device_types;
    std::uint8_t device_type_count;
    const MatterClusterMetadata* const* clusters;
    std::uint8_t cluster_count;
    std::uint8_t first_instance;  // index of its first cluster instance (data versions)

    const MatterClusterMetadata* find_cluster(std::uint32_t cluster_id) const;
};

// Generated tables.
extern const MatterEndpointMetadata kMatterEndpoints[];
extern const std::size_t kMatterEndpointCount;
extern const std::size_t kMatterClusterInstanceCount;
// The attribute store's pool with every store-held attribute at its default: integers
// little-endian, strings as a length byte followed by the text.
extern const std::uint8_t kMatterAttributeDefaults[];
extern const std::size_t kMatterAttributePoolSize;

const MatterEndpointMetadata* matter_data_model_find_endpoint(std::uint16_t endpoint_id);
// The cluster instance's index (0 .. kMatterClusterInstanceCount-1), or -1 when absent.
int matter_data_model_instance(std::uint16_t endpoint_id, std::uint32_t cluster_id);
// The accepted command of a cluster, null when the cluster does not accept it (generated
// as a switch on cluster and command id).
const MatterCommandMetadata* matter_data_model_find_command(std::uint32_t cluster_id,
                                                            std::uint32_t command_id);
