#include "model/FrequencyLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingStore final : public EonAfStore {
 public:
  void SetAfCount(int32_t count) override { counts.push_back(count); }
  void SetAfEntry(int32_t index, int32_t variant, int32_t first, int32_t second) override {
    if (index >= static_cast<int32_t>(entries.size())) entries.resize(static_cast<size_t>(index) + 1);
    entries[static_cast<size_t>(index)] = {variant, first, second};
  }
  // The records the generator would send: as many as the last count says.
  std::vector<EonAfRecord> Sent() const {
    const size_t n = counts.empty() ? 0 : static_cast<size_t>(counts.back());
    return {entries.begin(), entries.begin() + static_cast<long>(n)};
  }
  std::vector<int32_t> counts;
  std::vector<EonAfRecord> entries;
};

TEST(FrequencyLists, EonListRecordsAndErrors) {
  struct Case {
    std::string text;
    int result;
    std::vector<EonAfRecord> records;
  };
  std::string twentySix = "40";
  for (int i = 0; i < 26; ++i) twentySix += " " + std::to_string(88 + i % 10) + ".0";
  const Case cases[] = {
      {"", 0, {}},
      {"40", 1, {{4, 224, 205}}},
      {"40 87.6 88.0 88.5", 4, {{4, 227, 1}, {4, 5, 10}}},
      {"40 87.6 88.0", 3, {{4, 226, 1}, {4, 5, 205}}},
      {"40.0;87.6,,88.0 : 50 87.5 107.9 ", 6, {{4, 226, 1}, {4, 5, 205}, {5, 0, 204}}},
      {"90 88.1 88.2 40", 4, {{9, 6, 7}, {4, 224, 205}}},
      {"50 87.6", kEonAfPairMissing, {}},
      {"50 87.6 120", kEonAfBadPairFrequency, {}},
      {"30", kEonAfBadVariant, {}},
      {"45", kEonAfBadVariant, {}},
      {"4", kEonAfBadVariant, {}},
      {twentySix, kEonAfBadVariant, {}},
      {"40 108.0", kEonAfBadVariant, {}},  // not a frequency: starts a group, which is no variant
      {"87.6x", -5, {}},
      {"8.7.6", -4, {}},
      {"87.65", -6, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingStore store;
    EXPECT_EQ(ParseFrequencyList(c.text.c_str(), store), c.result);
    ASSERT_FALSE(store.counts.empty());
    EXPECT_EQ(store.counts.front(), 0);  // cleared first, always
    EXPECT_EQ(store.Sent(), c.records);
  }
}

TEST(FrequencyLists, LexicalRules) {
  std::vector<int32_t> values;
  EXPECT_EQ(ReadFrequencyValues("87,6", 10, values), 0);
  EXPECT_EQ(values, (std::vector<int32_t>{870, 60}));
  EXPECT_EQ(ReadFrequencyValues(" ;87.05:: .5 ", 10, values), 0);  // point before digits ignored
  EXPECT_EQ(values, (std::vector<int32_t>{875, 50}));
  EXPECT_EQ(ReadFrequencyValues("1 2 3", 2, values), -6);  // the third value closes at the NUL
  EXPECT_EQ(ReadFrequencyValues("99999999999999999999", 1, values), 0);  // held, not overflowed
  EXPECT_EQ(values.size(), 1u);
  EXPECT_EQ(ReadFrequencyValues(nullptr, 1, values), 0);
  EXPECT_TRUE(values.empty());

  std::string many;
  for (int i = 0; i < kMaxEonAfValues; ++i) many += "40 ";
  RecordingStore store;
  EXPECT_EQ(ParseFrequencyList(many.c_str(), store), kMaxEonAfValues);
  many += "40";
  EXPECT_EQ(ParseFrequencyList(many.c_str(), store), -static_cast<int>(many.size() + 1));
}

TEST(FrequencyLists, AfMethodBLists) {
  EXPECT_EQ(AfBTuningCode("87.6"), 1);
  EXPECT_EQ(AfBTuningCode("107.9"), 204);
  EXPECT_EQ(AfBTuningCode("87.5"), -1);
  EXPECT_EQ(AfBTuningCode("87.6 88.0"), -1);
  EXPECT_EQ(AfBTuningCode("x"), -1);
  EXPECT_EQ(AfBTuningCode(""), -1);

  uint8_t flags[kAfCodeCount];
  AfBFlags("87.5 108.0 88", flags);
  for (int code = 0; code < kAfCodeCount; ++code) EXPECT_EQ(flags[code], code == 0 || code == 5) << code;
  AfBFlags("88.0 8x", flags);
  for (uint8_t f : flags) EXPECT_EQ(f, 0);
}

}  // namespace
