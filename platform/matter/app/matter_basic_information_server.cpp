/*
 * Serves the Basic Information cluster's attributes and its start-up and shut-down events. A read
 * is resolved in a fixed order: first the text table, then the number table, then a switch for
 * constants and the locally held location. The two tables fetch their values from the injected
 * provider on every read. Location is the only writable attribute; it is kept as two uppercase
 * letters in the object's own state, and later reads return it through location(). The emit
 * methods encode event data and hand it to the caller's event log; the start-up one reads the
 * software version from the provider first.
 */
#include "matter/matter_basic_information_server.h"

#include "matter/matter_data_model_ids.h"

namespace {

namespace ids = MatterIdsBasicInformation;

// Pairs a cluster attribute id with the provider text field it is read from; read searches kTexts
// linearly.
struct TextAttribute {
    std::uint32_t attribute;
    MatterBasicInformationText field;
};
constexpr TextAttribute kTexts[] = {
    {ids::kAttributeVendorName, MatterBasicInformationTextVendorName},
    {ids::kAttributeProductName, MatterBasicInformationTextProductName},
    {ids::kAttributeHardwareVersionString, MatterBasicInformationTextHardwareVersion},
    {ids::kAttributeSoftwareVersionString, MatterBasicInformationTextSoftwareVersion},
    {ids::kAttributeManufacturingDate, MatterBasicInformationTextManufacturingDate},
    {ids::kAttributePartNumber, MatterBasicInformationTextPartNumber},
    {ids::kAttributeProductURL, MatterBasicInformationTextProductUrl},
    {ids::kAttributeProductLabel, MatterBasicInformationTextProductLabel},
    {ids::kAttributeSerialNumber, MatterBasicInformationTextSerialNumber},
    {ids::kAttributeUniqueID, MatterBasicInformationTextUniqueId},
};

struct NumberAttribute {
    std::uint32_t attribute;
    MatterBasicInformationNumber field;
};
// Attribute ids read as unsigned 32-bit values from the provider, so no length check is needed for
// them.
constexpr NumberAttribute kNumbers[] = {
    {ids::kAttributeVendorID, MatterBasicInformationNumberVendorId},
    {ids::kAttributeProductID, MatterBasicInformationNumberProductId},
    {ids::kAttributeHardwareVersion, MatterBasicInformationNumberHardwareVersion},
    {ids::kAttributeSoftwareVersion, MatterBasicInformationNumberSoftwareVersion},
};

// ASCII-only test: lowercase letters, digits and non-ASCII bytes all fail, so set_location rejects
// "us" and "U1".
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

}  // namespace

MatterImStatus MatterBasicInformationServer::read(const MatterAttributeReadContext& context,
                                                  MatterTlvWriter& w, MatterTlvTag tag) {
    const std::uint32_t attribute = context.path.attribute;
    for (const TextAttribute& text : kTexts) {
        if (text.attribute != attribute) continue;
        // The provider fills at most this buffer. The length it reports is checked against the
        // buffer size before use, so a provider reporting 300 characters yields Failure.
        char buffer[256];
        std::size_t length = 0;
        if (m_provider.get_text(text.field, buffer, length) != MatterErrorOk || length > sizeof buffer)
            return MatterImStatusFailure;
        (void)w.put_string(tag, {buffer, length});
        return MatterImStatusSuccess;
    }
    for (const NumberAttribute& number : kNumbers) {
        if (number.attribute != attribute) continue;
        std::uint32_t value = 0;
        // Any provider error becomes a generic Failure status, and the attribute still counts as
        // supported.
        if (m_provider.get_number(number.field, value) != MatterErrorOk) return MatterImStatusFailure;
        (void)w.put_unsigned(tag, value);
        return MatterImStatusSuccess;
    }
    // Attributes in neither table: constants from the data model headers, plus the location kept
    // by this object.
    switch (attribute) {
        case ids::kAttributeDataModelRevision:
            (void)w.put_unsigned(tag, kMatterDataModelRevision);
            return MatterImStatusSuccess;
        case ids::kAttributeLocation:
            (void)w.put_string(tag, location());
            return MatterImStatusSuccess;
        // Written as a structure whose context tags 0 and 1 hold the per-fabric CASE session and
        // subscription minima; it is closed before returning.
        case ids::kAttributeCapabilityMinima:
            (void)w.start_structure(tag);
            (void)w.put_unsigned(matter_tlv_context(0), kMatterCaseSessionsPerFabric);
            (void)w.put_unsigned(matter_tlv_context(1), kMatterSubscriptionsPerFabric);
            (void)w.end_container();
            return MatterImStatusSuccess;
        case ids::kAttributeSpecificationVersion:
            (void)w.put_unsigned(tag, kMatterSpecificationVersion);
            return MatterImStatusSuccess;
        case ids::kAttributeMaxPathsPerInvoke:
            (void)w.put_unsigned(tag, kMatterMaxPathsPerInvoke);
            return MatterImStatusSuccess;
        // Any id not matched above reports UnsupportedAttribute rather than Failure.
        default:
            return MatterImStatusUnsupportedAttribute;
    }
}

MatterImStatus MatterBasicInformationServer::write(const MatterAttributeWriteContext& context,
                                                   MatterTlvReader& reader) {
    // Writes to every other id, including the readable text attributes, are refused before the
    // payload is read.
    if (context.path.attribute != ids::kAttributeLocation) return MatterImStatusUnsupportedWrite;
    std::string_view code;
    // A payload the reader cannot return as a string is a type error, distinct from a string that
    // fails the constraint below.
    if (reader.get(code) != MatterErrorOk) return MatterImStatusInvalidDataType;
    return set_location(code) ? MatterImStatusSuccess : MatterImStatusConstraintError;
}

bool MatterBasicInformationServer::set_location(std::string_view code) {
    // Only exactly two ASCII uppercase letters pass: "DE" is stored, while "de", "D" or "DEU"
    // return false and leave the previous code in place.
    if (code.size() != 2 || !is_upper(code[0]) || !is_upper(code[1])) return false;
    m_location[0] = code[0];
    m_location[1] = code[1];
    return true;
}

MatterError MatterBasicInformationServer::emit_start_up(MatterEventLog& log) {
    std::uint32_t version = 0;
    // The version is fetched first, so a provider error is returned unchanged and no event is
    // logged.
    MatterError error = m_provider.get_number(MatterBasicInformationNumberSoftwareVersion, version);
    if (error != MatterErrorOk) return error;
    // Sixteen bytes hold the one-field structure. If the writer runs out of room, finalize reports
    // it and that error is returned instead of emitting.
    std::uint8_t fields[16];
    MatterTlvWriter w(fields);
    (void)w.start_structure(matter_tlv_anonymous());
    (void)w.put_unsigned(matter_tlv_context(0), version);
    (void)w.end_container();
    error = w.finalize();
    return error == MatterErrorOk
               ? log.emit(0, ids::kCluster, ids::kEventStartUp, MatterEventPriorityCritical, 0, w.written())
               : error;
}

MatterError MatterBasicInformationServer::emit_shut_down(MatterEventLog& log) {
    // A fixed two-byte payload; with no provider call, the only possible failure is the log's own.
    const std::uint8_t empty_structure[] = {0x15, 0x18};
    return log.emit(0, ids::kCluster, ids::kEventShutDown, MatterEventPriorityCritical, 0, empty_structure);
}
