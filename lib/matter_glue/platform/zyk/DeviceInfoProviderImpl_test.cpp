/*
 * Tests the label and locale provider against MapStorage, an in-memory storage delegate. User
 * label lists are written through the provider's list calls, and the test then compares both the
 * raw stored keys and what the iterator reads back. The UserLabels fixture hands its storage to
 * the provider before each test, and the tests without it run with no delegate.
 */
#include "DeviceInfoProviderImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chip/storage.h"

namespace {

using chip::CharSpan;
using chip::DeviceLayer::DeviceInfoProvider;
using chip::DeviceLayer::ZYK::DeviceInfoProviderImpl;
using Bytes = std::vector<std::uint8_t>;

// The stack's storage as a map; a missing key answers as the key-value store does.
class MapStorage final : public chip::PersistentStorageDelegate {
   public:
    // A buffer that is too small fails before anything is copied; on success size becomes the
    // stored length.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, std::uint16_t& size) override {
        const auto it = values.find(key);
        if (it == values.end()) return MatterErrorPersistedStorageValueNotFound;
        if (it->second.size() > size) return MatterErrorBufferTooSmall;
        std::memcpy(buffer, it->second.data(), it->second.size());
        size = static_cast<std::uint16_t>(it->second.size());
        return MatterErrorOk;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, std::uint16_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        values[key] = Bytes(bytes, bytes + size);
        return MatterErrorOk;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        // erase returns how many keys it removed, so deleting an absent key reports NotFound.
        return values.erase(key) == 1 ? MatterErrorOk : MatterErrorPersistedStorageValueNotFound;
    }

    std::map<std::string, Bytes> values;
};

CharSpan text(const char* value) {
    return {value, std::strlen(value)};
}

// A label's record as the stack's TLV encodes it: an anonymous structure (0x15) with two
// context-tagged UTF-8 strings of 1-byte length (0x2C, tag, length, text) and its end (0x18).
Bytes label_record(const std::string& label, const std::string& value) {
    // The framing is 8 bytes: for room and office the record is 1 + 3 + 4 + 3 + 6 + 1 = 18 bytes.
    Bytes out{0x15, 0x2C, 0x00, static_cast<std::uint8_t>(label.size())};
    out.insert(out.end(), label.begin(), label.end());
    out.insert(out.end(), {0x2C, 0x01, static_cast<std::uint8_t>(value.size())});
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0x18);
    return out;
}

std::vector<std::pair<std::string, std::string>> user_labels(DeviceInfoProvider& provider,
                                                             chip::EndpointId endpoint) {
    std::vector<std::pair<std::string, std::string>> out;
    DeviceInfoProvider::UserLabelIterator* it = provider.IterateUserLabel(endpoint);
    EXPECT_NE(it, nullptr);
    // Read first so it can be checked against the labels Next actually yields.
    const std::size_t count = it->Count();
    DeviceInfoProvider::LabelType label;
    while (it->Next(label))
        out.emplace_back(std::string(label.label.data(), label.label.size()),
                         std::string(label.value.data(), label.value.size()));
    EXPECT_EQ(out.size(), count);
    // Every iterator is handed back through Release once drained.
    it->Release();
    return out;
}

class UserLabels : public ::testing::Test {
   protected:
    void SetUp() override { provider.SetStorageDelegate(&storage); }
    // Declared before provider, so it outlives the provider that points at it.
    MapStorage storage;
    DeviceInfoProviderImpl provider;
};

TEST_F(UserLabels, ListsAreStoredAsACountAndOneRecordPerLabel) {
    const DeviceInfoProvider::LabelType labels[] = {{text("room"), text("office")},
                                                    {text("floor"), text("2")}};
    ASSERT_EQ(provider.SetUserLabelList(0x1A, labels), MatterErrorOk);
    // Endpoint 0x1A gives the key suffix 1a; the list key holds the count 2 as four bytes, low
    // byte first, and each label sits under the list key plus its index.
    EXPECT_EQ(storage.values, (std::map<std::string, Bytes>{
                                  {"g/userlbl/1a", {2, 0, 0, 0}},
                                  {"g/userlbl/1a/0", label_record("room", "office")},
                                  {"g/userlbl/1a/1", label_record("floor", "2")},
                              }));
    using Labels = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(user_labels(provider, 0x1A), (Labels{{"room", "office"}, {"floor", "2"}}));
    // An endpoint without keys reads as an empty list.
    EXPECT_TRUE(user_labels(provider, 1).empty());

    ASSERT_EQ(provider.AppendUserLabel(0x1A, {text("desk"), text("left")}), MatterErrorOk);
    EXPECT_EQ(user_labels(provider, 0x1A), (Labels{{"room", "office"}, {"floor", "2"}, {"desk", "left"}}));

    // A shorter list deletes the records past its end.
    const DeviceInfoProvider::LabelType one[] = {{text("only"), text("one")}};
    ASSERT_EQ(provider.SetUserLabelList(0x1A, one), MatterErrorOk);
    EXPECT_EQ(user_labels(provider, 0x1A), (Labels{{"only", "one"}}));
    // Only the count and record 0 remain; records 1 and 2 were deleted.
    EXPECT_EQ(storage.values.size(), 2u);

    ASSERT_EQ(provider.ClearUserLabelList(0x1A), MatterErrorOk);
    EXPECT_TRUE(user_labels(provider, 0x1A).empty());
    // Clearing keeps the list key with a zero count.
    EXPECT_EQ(storage.values, (std::map<std::string, Bytes>{{"g/userlbl/1a", {0, 0, 0, 0}}}));
}

// With 8 bytes of framing, 42 bytes allow 34 characters in all: 17 + 16 = 33 fits, while 20 + 16 =
// 36 would take 44 bytes.
TEST_F(UserLabels, RecordsAreAtMost42BytesAndReadBackAtMost16Characters) {
    // 17 + 16 characters encode in 41 bytes: stored, and read back cut to 16.
    ASSERT_EQ(provider.AppendUserLabel(2, {text("seventeen-chars-x"), text("sixteen-chars-yz")}),
              MatterErrorOk);
    EXPECT_EQ(user_labels(provider, 2),
              (std::vector<std::pair<std::string, std::string>>{{"seventeen-chars-", "sixteen-chars-yz"}}));
    // 20 + 16 do not fit: refused, nothing changes.
    const auto before = storage.values;
    EXPECT_EQ(provider.AppendUserLabel(2, {text("twenty-characters-xy"), text("sixteen-chars-yz")}),
              MatterErrorBufferTooSmall);
    // A refused append leaves the count and every record as they were.
    EXPECT_EQ(storage.values, before);
}

TEST(DeviceInfoProviderImplTest, WithoutStorageUserLabelsAreUnavailable) {
    DeviceInfoProviderImpl provider;
    // With no delegate, writes fail with IncorrectState while reads still get an iterator that
    // yields nothing.
    EXPECT_EQ(provider.AppendUserLabel(1, {text("a"), text("b")}), MatterErrorIncorrectState);
    EXPECT_TRUE(user_labels(provider, 1).empty());
}

TEST(DeviceInfoProviderImplTest, NoFixedLabelsThreeLocalesAndTheGregorianCalendar) {
    DeviceInfoProviderImpl provider;
    auto* fixed = provider.IterateFixedLabel(1);
    DeviceInfoProvider::LabelType label;
    EXPECT_EQ(fixed->Count(), 0u);
    EXPECT_FALSE(fixed->Next(label));
    fixed->Release();

    auto* locales = provider.IterateSupportedLocales();
    EXPECT_EQ(locales->Count(), 3u);
    std::vector<std::string> names;
    CharSpan locale;
    while (locales->Next(locale)) names.emplace_back(locale.data(), locale.size());
    // Next keeps failing once the locales are exhausted.
    EXPECT_FALSE(locales->Next(locale));
    locales->Release();
    EXPECT_EQ(names, (std::vector<std::string>{"en-US", "zh-CN", "ru-RU"}));

    auto* calendars = provider.IterateSupportedCalendarTypes();
    EXPECT_EQ(calendars->Count(), 1u);
    DeviceInfoProvider::CalendarType calendar{};
    ASSERT_TRUE(calendars->Next(calendar));
    // The one calendar type, compared by its integer value.
    EXPECT_EQ(static_cast<int>(calendar), 4);
    EXPECT_FALSE(calendars->Next(calendar));
    calendars->Release();
}

}  // namespace
