#include "idnames/ParamIdName.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace {

constexpr int32_t kIdCount = 14649;
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

bool Named(int32_t id) { return std::strcmp(ParamIdName(id), "Unknown ID") != 0; }

TEST(ParamIdName, EdgeIds) {
  struct Case {
    int32_t id;
    const char* name;
  };
  const Case cases[] = {
      {kMin, "Unknown ID"},
      {-2, "Unknown ID"},
      {-1, "ID_NONE"},
      {0, "PARAM_CpuQuality"},
      {1, "PARAM_ScreenUpdate"},
      {525, "PARAM_WebserverPort"},
      {565, "PARAM_Singleband2_peq"},
      {566, "Unknown ID"},
      {819, "Unknown ID"},
      {820, "PARAM_Singleband2_peq_END"},
      {2163, "DISABLED__PARAM_clipper_brenvikmask_x16"},
      {2827, "PARAM_StereoDelay_KORVANTE_method"},
      {5916, "PARAM_RDS_AFB_SAME_875"},
      {5917, "Unknown ID"},
      {6121, "PARAM_RDS_AFB_SAME_1079"},
      {6122, "PARAM_RDS_AFB_LOCAL_875"},
      {8836, "PARAM_END"},
      {8837, "Unknown ID"},
      {8999, "Unknown ID"},
      {9000, "PARAM_FM_Calibrate_VolTone_0"},
      {9041, "NOSAVEPARAM_RdsPS"},
      {9155, "Unknown ID"},
      {9999, "Unknown ID"},
      {10000, "ID_BAND1"},
      {10178, "ID_SUBLEVEL_GLOBAL"},
      {10387, "ID_SAVE_TOTALINI"},
      {14647, "ID_ACTIVE_NETWORK_SETTINGS"},
      {14648, "ID_WANTED_NETWORK_SETTINGS"},
      {14649, "ID_IDCOUNT"},
      {14650, "Unknown ID"},
      {kMax, "Unknown ID"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ParamIdName(c.id), c.name) << c.id;
    EXPECT_STREQ(PopupParamIdName(c.id), c.name) << c.id;
  }
}

// Counts of the identifier families over the whole id space, as the
// identifier list states them.
TEST(ParamIdName, IdentifiersPerPrefix) {
  // Longer prefixes first where one starts another.
  const char* const prefixes[] = {"NOSAVEPARAM_", "NOSAFEPARAM_", "HERBRUIKBAAR_", "FMOUTPUT_", "DISABLED_",
                                  "OBSOLETE_",    "NOPARAM_",     "OUTPUT_",       "UNUSED_",   "PARAM_",
                                  "INPUT_",       "DUMMY_",       "DEBUG_",        "LOCK_",     "SELF_",
                                  "ID_"};
  std::map<std::string, int> counts;
  std::set<std::string> withoutPrefix;
  int named = 0;
  for (int32_t id = 0; id < kIdCount; ++id) {
    if (!Named(id)) continue;
    ++named;
    const std::string name = ParamIdName(id);
    bool matched = false;
    for (const char* prefix : prefixes) {
      if (name.rfind(prefix, 0) == 0) {
        ++counts[prefix];
        matched = true;
        break;
      }
    }
    if (!matched) withoutPrefix.insert(name);
  }
  EXPECT_EQ(named, 11724);
  const std::map<std::string, int> expected = {
      {"PARAM_", 7581}, {"ID_", 2222},         {"NOSAVEPARAM_", 1529}, {"NOSAFEPARAM_", 200}, {"OUTPUT_", 78},
      {"NOPARAM_", 52}, {"HERBRUIKBAAR_", 20}, {"INPUT_", 12},         {"LOCK_", 12},         {"DUMMY_", 5},
      {"DEBUG_", 3},    {"FMOUTPUT_", 2},      {"DISABLED_", 1},       {"UNUSED_", 1},        {"SELF_", 1},
      {"OBSOLETE_", 1},
  };
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(withoutPrefix,
            (std::set<std::string>{"intrasonics_on", "INPUT2_WAVE2", "INPUT2_WAVE_DETILTED", "obsolete__ID_TOPLEVEL"}));
}

// Every identifier is its own: no two ids share one, none is empty or odd.
TEST(ParamIdName, IdentifiersAreDistinctAndWellFormed) {
  std::set<std::string> seen;
  for (int32_t id = -1; id <= kIdCount; ++id) {
    if (!Named(id)) continue;
    const std::string name = ParamIdName(id);
    EXPECT_TRUE(seen.insert(name).second) << id << " " << name;
    EXPECT_GE(name.size(), 7u) << id;  // "ID_NONE" is the shortest
    EXPECT_LE(name.size(), 78u) << id;
    for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << id << " " << name;
  }
  EXPECT_EQ(seen.size(), 11724u + 2);
}

// The runs without identifier: the inner ids of the five equaliser curves,
// the two RDS method-B frequency blocks and the two gaps of the id space.
TEST(ParamIdName, RunsWithoutIdentifier) {
  const std::pair<int32_t, int32_t> runs[] = {{566, 819},   {1005, 1258}, {1276, 1529}, {1549, 1802}, {1896, 2149},
                                              {5917, 6120}, {6123, 6326}, {8837, 8999}, {9155, 9999}};
  for (auto [first, last] : runs) {
    EXPECT_TRUE(Named(first - 1)) << first - 1;
    for (int32_t id = first; id <= last; ++id) EXPECT_FALSE(Named(id)) << id;
    EXPECT_TRUE(Named(last + 1)) << last + 1;
  }
  EXPECT_STREQ(ParamIdName(1004), "PARAM_equalizer_peq");
  EXPECT_STREQ(ParamIdName(1259), "PARAM_equalizer_peq_END");
  EXPECT_STREQ(ParamIdName(1895), "PARAM_phaseequalizer_peq");
  EXPECT_STREQ(ParamIdName(2150), "PARAM_phaseequalizer_peq_END");
  EXPECT_STREQ(ParamIdName(6327), "PARAM_RDS_AFB_LOCAL_1079");
}

// The pop-up lookup hands out the very same stored texts, and a text is the
// same pointer at every call.
TEST(ParamIdName, OneStoredTextPerId) {
  for (int32_t id = -3; id <= kIdCount + 2; ++id) {
    EXPECT_EQ(PopupParamIdName(id), ParamIdName(id)) << id;
    EXPECT_EQ(ParamIdName(id), ParamIdName(id)) << id;
  }
  EXPECT_EQ(ParamIdName(566), ParamIdName(kMax));
  EXPECT_EQ(PopupParamIdName(kMin), ParamIdName(9999));
}

}  // namespace
