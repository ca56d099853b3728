/*
 * Answers the stack's device-info queries. There are no fixed labels, three supported locales and
 * the Gregorian calendar. User labels are stored per endpoint through mStorage: a 4-byte
 * little-endian count under "g/userlbl/<endpoint>", and one TLV record per label under
 * "g/userlbl/<endpoint>/<index>", both in hex. Every iterator is heap-allocated and deletes itself
 * in Release. The user-label iterator reads the count once when built and fetches each label
 * through GetUserLabelAt as Next is called. Every storage method returns IncorrectState while
 * mStorage is null.
 */
#include "DeviceInfoProviderImpl.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "chip/storage.h"
#include "matter/matter_tlv.h"

namespace chip::DeviceLayer::ZYK {

namespace {

// A label's record: a structure of the label (context tag 0) and its value (tag 1).
constexpr std::size_t kUserLabelRecordMax = 42;
// SetUserLabelAt writes the label and value under these tags, and GetUserLabelAt expects them in
// the same order.
constexpr std::uint8_t kTagLabel = 0;
constexpr std::uint8_t kTagValue = 1;

constexpr const char* kSupportedLocales[] = {"en-US", "zh-CN", "ru-RU"};

struct CountKey {
    // The endpoint is in lowercase hex, so endpoint 31 gives "g/userlbl/1f".
    explicit CountKey(EndpointId endpoint) { std::snprintf(text, sizeof text, "g/userlbl/%x", endpoint); }
    char text[24];
};

struct LabelKey {
    LabelKey(EndpointId endpoint, std::size_t index) {
        // Endpoint 1 with index 10 gives "g/userlbl/1/a".
        std::snprintf(text, sizeof text, "g/userlbl/%x/%lx", endpoint, static_cast<unsigned long>(index));
    }
    char text[32];
};

// Up to `N - 1` characters of `text`, terminated.
template <std::size_t N>
void copy_bounded(std::string_view text, char (&out)[N]) {
    // The text need not be terminated. With N = 33, a 40-character text copies 32 characters plus
    // the terminator.
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Walks a fixed list of values.
template <typename T, std::size_t N>
class ListIterator final : public DeviceInfoProvider::Iterator<T> {
   public:
    // Only a reference to the array is kept, so the items must outlive the iterator; the tables
    // used here are static.
    explicit ListIterator(const T (&items)[N]) : m_items(items) {}
    std::size_t Count() override { return N; }
    bool Next(T& item) override {
        if (m_index >= N) return false;
        item = m_items[m_index++];
        return true;
    }
    // The iterator owns itself, so the caller releases it once through Release and never deletes
    // it directly.
    void Release() override { delete this; }

   private:
    const T (&m_items)[N];
    std::size_t m_index = 0;
};

class EmptyLabelIterator final : public DeviceInfoProvider::FixedLabelIterator {
   public:
    std::size_t Count() override { return 0; }
    bool Next(DeviceInfoProvider::LabelType&) override { return false; }
    void Release() override { delete this; }
};

// The spans are built at static initialization from strlen, so they exclude the terminator.
const CharSpan kLocaleSpans[] = {
    {kSupportedLocales[0], std::strlen(kSupportedLocales[0])},
    {kSupportedLocales[1], std::strlen(kSupportedLocales[1])},
    {kSupportedLocales[2], std::strlen(kSupportedLocales[2])},
};
constexpr DeviceInfoProvider::CalendarType kCalendarTypes[] = {DeviceInfoProvider::CalendarType::kGregorian};

}  // namespace

class DeviceInfoProviderImpl::UserLabelIteratorImpl final : public UserLabelIterator {
   public:
    UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint)
        : m_provider(provider), m_endpoint(endpoint) {
        // Any failure to read the count, including a missing key, gives an empty iteration.
        if (provider.GetUserLabelLength(endpoint, m_total) != MatterErrorOk) m_total = 0;
    }
    std::size_t Count() override { return m_total; }
    bool Next(LabelType& item) override {
        if (m_index >= m_total) return false;
        // A failed read ends the iteration without advancing, so fewer labels than Count may come
        // back.
        if (m_provider.GetUserLabelAt(m_endpoint, m_index, m_label, m_value) != MatterErrorOk) return false;
        // The spans point into this iterator's own buffers, so they are overwritten by the next
        // Next and freed by Release.
        item.label = {m_label, std::strlen(m_label)};
        item.value = {m_value, std::strlen(m_value)};
        m_index++;
        return true;
    }
    void Release() override { delete this; }

   private:
    DeviceInfoProviderImpl& m_provider;
    EndpointId m_endpoint;
    std::size_t m_total = 0;
    std::size_t m_index = 0;
    char m_label[kMaxLabelNameLength + 1] = {};
    char m_value[kMaxLabelValueLength + 1] = {};
};

DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(EndpointId) {
    return new EmptyLabelIterator;
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(EndpointId endpoint) {
    return new UserLabelIteratorImpl(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
    // The reference parameter binds only to an array of exactly 3 items, so this size must match
    // kLocaleSpans.
    return new ListIterator<CharSpan, 3>(kLocaleSpans);
}

DeviceInfoProvider::SupportedCalendarTypesIterator* DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
    return new ListIterator<CalendarType, 1>(kCalendarTypes);
}

CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, std::size_t& length) {
    if (mStorage == nullptr) return MatterErrorIncorrectState;
    std::uint8_t bytes[4] = {};
    std::uint16_t size = sizeof bytes;
    const CHIP_ERROR error = mStorage->SyncGetKeyValue(CountKey(endpoint).text, bytes, size);
    if (error != MatterErrorOk) return error;
    // Only a stored count of exactly four bytes is accepted.
    if (size != sizeof bytes) return MatterErrorIntegrityCheckFailed;
    // Little-endian: the bytes 03 01 00 00 give 259. The top byte is widened before the 24-bit
    // shift.
    length = static_cast<std::size_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                      static_cast<std::uint32_t>(bytes[3]) << 24);
    return MatterErrorOk;
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, std::size_t length) {
    if (mStorage == nullptr) return MatterErrorIncorrectState;
    const auto count = static_cast<std::uint32_t>(length);
    // Split low byte first, the order GetUserLabelLength reads back.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                                   static_cast<std::uint8_t>(count >> 16),
                                   static_cast<std::uint8_t>(count >> 24)};
    return mStorage->SyncSetKeyValue(CountKey(endpoint).text, bytes, sizeof bytes);
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, std::size_t index,
                                                  const LabelType& label) {
    if (mStorage == nullptr) return MatterErrorIncorrectState;
    // The 42-byte buffer bounds the encoded label and value together. The results of the
    // individual writes are ignored, and only finalize's result is checked.
    std::uint8_t record[kUserLabelRecordMax];
    MatterTlvWriter writer(record);
    (void)writer.start_structure(matter_tlv_anonymous());
    (void)writer.put_string(matter_tlv_context(kTagLabel), {label.label.data(), label.label.size()});
    (void)writer.put_string(matter_tlv_context(kTagValue), {label.value.data(), label.value.size()});
    (void)writer.end_container();
    const CHIP_ERROR error = writer.finalize();
    if (error != MatterErrorOk) return error;
    // Only the encoded length is stored, not the whole buffer.
    return mStorage->SyncSetKeyValue(LabelKey(endpoint, index).text, record,
                                     static_cast<std::uint16_t>(writer.length()));
}

CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, std::size_t index) {
    if (mStorage == nullptr) return MatterErrorIncorrectState;
    // The stored count is left unchanged; keeping it in step is up to the caller.
    return mStorage->SyncDeleteKeyValue(LabelKey(endpoint, index).text);
}

CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelAt(EndpointId endpoint, std::size_t index,
                                                  char (&label)[kMaxLabelNameLength + 1],
                                                  char (&value)[kMaxLabelValueLength + 1]) {
    if (mStorage == nullptr) return MatterErrorIncorrectState;
    std::uint8_t record[kUserLabelRecordMax];
    // The size is passed in as the capacity and comes back as the number of bytes read.
    std::uint16_t size = sizeof record;
    CHIP_ERROR error = mStorage->SyncGetKeyValue(LabelKey(endpoint, index).text, record, size);
    if (error != MatterErrorOk) return error;
    MatterTlvReader reader({record, size});
    std::string_view text;
    // The record must be an anonymous structure whose first member is the label under tag 0, and
    // the first step that does not match returns its error.
    if ((error = reader.next(MatterTlvTypeStructure, matter_tlv_anonymous())) != MatterErrorOk ||
        (error = reader.enter_container()) != MatterErrorOk ||
        (error = reader.next(MatterTlvTypeUtf8String, matter_tlv_context(kTagLabel))) != MatterErrorOk ||
        (error = reader.get(text)) != MatterErrorOk)
        return error;
    // The label is cut to kMaxLabelNameLength characters if longer.
    copy_bounded(text, label);
    if ((error = reader.next(MatterTlvTypeUtf8String, matter_tlv_context(kTagValue))) != MatterErrorOk ||
        (error = reader.get(text)) != MatterErrorOk)
        return error;
    // The value is likewise cut to kMaxLabelValueLength characters.
    copy_bounded(text, value);
    return MatterErrorOk;
}

}  // namespace chip::DeviceLayer::ZYK
