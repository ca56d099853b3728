// The Basic Information cluster. Vendor, product and version data come from a provider the
// platform installs (the firmware backs it with its identity records); NodeLabel and
// LocalConfigDisabled live in the attribute store; Location is kept here and set by
// writes and by General Commissioning's SetRegulatoryConfig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "matter/matter_cluster_server.h"
#include "matter/matter_error.h"
#include "matter/matter_event_log.h"

enum MatterBasicInformationText : std::uint8_t {
    MatterBasicInformationTextVendorName,
    MatterBasicInformationTextProductName,
    MatterBasicInformationTextHardwareVersion,
    MatterBasicInformationTextSoftwareVersion,
    MatterBasicInformationTextManufacturingDate,  // YYYYMMDD
    MatterBasicInformationTextPartNumber,
    MatterBasicInformationTextProductUrl,
    MatterBasicInformationTextProductLabel,
    MatterBasicInformationTextSerialNumber,
    MatterBasicInformationTextUniqueId,
};

enum MatterBasicInformationNumber : std::uint8_t {
    MatterBasicInformationNumberVendorId,
    MatterBasicInformationNumberProductId,
    MatterBasicInformationNumberHardwareVersion,
    MatterBasicInformationNumberSoftwareVersion,
};

class MatterBasicInformationProvider {
   public:
    // Copies the text (not terminated) and gives its length.
    virtual MatterError get_text(MatterBasicInformationText field, std::span<char> out,
                                 std::size_t& length) = 0;
    virtual MatterError get_number(MatterBasicInformationNumber field, std::uint32_t& value) = 0;

   protected:
    ~MatterBasicInformationProvider() = default;
};

// What this stack implements and announces.
inline constexpr std::uint16_t kMatterDataModelRevision = 17;
inline constexpr std::uint32_t kMatterSpecificationVersion = 0x01030000;
inline constexpr std::uint16_t kMatterMaxPathsPerInvoke = 1;
inline constexpr std::uint16_t kMatterCaseSessionsPerFabric = 3;
inline constexpr std::uint16_t kMatterSubscriptionsPerFabric = 3;

class MatterBasicInformationServer final : public MatterClusterServer {
   public:
    explicit MatterBasicInformationServer(MatterBasicInformationProvider& provider) : m_provider(provider) {}

    MatterImStatus read(const MatterAttributeReadContext& context, MatterTlvWriter& writer,
                        MatterTlvTag tag) override;
    MatterImStatus write(const MatterAttributeWriteContext& context, MatterTlvReader& reader) override;

    // The StartUp event with the running software version; the platform calls it once the
    // server runs.
    MatterError emit_start_up(MatterEventLog& log);
    // The ShutDown event, before an orderly stop.
    MatterError emit_shut_down(MatterEventLog& log);

    // Two upper-case letters ("XX" for anywhere).
    bool set_location(std::string_view country_code);
    std::string_view location() const { return {m_location, 2}; }

   private:
    MatterBasicInformationProvider& m_provider;
    char m_location[2] = {'X', 'X'};
};
