#include "tables/OptionTables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kNoRow = -9999;

// How a stored text finds its row: whole key, case-sensitive, the last
// matching row of the offered ones wins, no match gives the not-set value.
int ValueForKey(std::span<const EnumOption> rows, const std::string& text) {
  int value = kNoRow;
  for (const EnumOption& row : rows) {
    if (row.key == text) value = row.value;
  }
  return value;
}

const EnumOption* RowOfValue(std::span<const EnumOption> rows, int value) {
  for (const EnumOption& row : rows) {
    if (row.value == value) return &row;
  }
  return nullptr;
}

struct NamedTable {
  const char* name;
  std::span<const EnumOption> rows;
};

const std::vector<NamedTable>& AllTables() {
  static const std::vector<NamedTable> tables = {
      {"AdminRights", AdminRightsOptions},   {"SettingsRights", SettingsRightsOptions},
      {"Deemphasis", DeemphasisOptions},     {"GpsDevice", GpsDeviceOptions},
      {"GpsBaudRate", GpsBaudRateOptions},   {"TestTone", TestToneOptions},
      {"PinDay", PinDayOptions},             {"PinHour", PinHourOptions},
      {"PinMinute", PinMinuteOptions},       {"EonPsn", EonPsnOptions},
      {"RdsAfMethod", RdsAfMethodOptions},   {"RdsAfCode9k", RdsAfCodeOptions9k},
      {"RdsAfCode10k", RdsAfCodeOptions10k}, {"RdsPty", RdsPtyOptions},
      {"RbdsPty", RbdsPtyOptions},
  };
  return tables;
}

// Every row reads back through its own key, every value names one row, and
// web clients get a flat list of selectable rows.
TEST(OptionTables, EveryRowRoundTripsThroughItsKeyAndValue) {
  for (const NamedTable& table : AllTables()) {
    SCOPED_TRACE(table.name);
    std::set<std::string> keys;
    std::set<int> values;
    for (const EnumOption& row : table.rows) {
      EXPECT_TRUE(keys.insert(row.key).second) << "key " << row.key;
      EXPECT_TRUE(values.insert(row.value).second) << "value " << row.value;
      EXPECT_EQ(ValueForKey(table.rows, row.key), row.value);
      ASSERT_NE(RowOfValue(table.rows, row.value), nullptr);
      EXPECT_EQ(RowOfValue(table.rows, row.value)->label, row.label);
      EXPECT_FALSE(row.key.empty());
      EXPECT_FALSE(row.label.empty());
      EXPECT_EQ(row.level, 0);
      EXPECT_TRUE(row.selectable);
      EXPECT_EQ(row.extra, 0);
      EXPECT_NE(row.value, kNoRow);
    }
  }
}

TEST(OptionTables, RowCountsAndSeparateRightsArrays) {
  EXPECT_EQ(AdminRightsOptions.size(), 3u);
  EXPECT_EQ(GpsDeviceOptions.size(), 17u);
  EXPECT_EQ(GpsBaudRateOptions.size(), 11u);
  EXPECT_EQ(TestToneOptions.size(), 12u);
  EXPECT_EQ(EonPsnOptions.size(), 256u);
  EXPECT_EQ(RdsAfCodeOptions9k.size(), 341u);
  EXPECT_EQ(RdsPtyOptions.size(), 32u);
  // Equal rows, two arrays: each kind of rights setting holds its own.
  EXPECT_NE(AdminRightsOptions.data(), SettingsRightsOptions.data());
  for (std::size_t i = 0; i < AdminRightsOptions.size(); ++i) {
    EXPECT_EQ(AdminRightsOptions[i].value, SettingsRightsOptions[i].value);
    EXPECT_EQ(AdminRightsOptions[i].key, SettingsRightsOptions[i].key);
    EXPECT_EQ(AdminRightsOptions[i].label, SettingsRightsOptions[i].label);
  }
}

// Texts read from a settings file: keys find their rows, labels and near
// misses find none.
TEST(OptionTables, StoredTextsFindTheirRows) {
  struct Case {
    const char* table;
    std::span<const EnumOption> rows;
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"rights", AdminRightsOptions, "Edit", 3},
      {"rights", AdminRightsOptions, "Modify", kNoRow},
      {"rights", SettingsRightsOptions, "No", 0},
      {"rights", SettingsRightsOptions, "Hide", kNoRow},
      {"rights", SettingsRightsOptions, "edit", kNoRow},
      {"deemphasis", DeemphasisOptions, "50", 1},
      {"deemphasis", DeemphasisOptions, "75", 2},
      {"deemphasis", DeemphasisOptions, "50 \xC2\xB5s", kNoRow},
      {"gps device", GpsDeviceOptions, "COM1", 1},
      {"gps device", GpsDeviceOptions, "COM15", 15},
      {"gps device", GpsDeviceOptions, "COM16", kNoRow},
      {"gps device", GpsDeviceOptions, "System clock", -2},
      {"gps device", GpsDeviceOptions, "Other input", -1},
      {"gps device", GpsDeviceOptions, "Custom device name", kNoRow},
      {"gps device", GpsDeviceOptions, "Use system clock (must be accurate within 0.5 seconds)", kNoRow},
      {"baud rate", GpsBaudRateOptions, "9600", 9600},
      {"baud rate", GpsBaudRateOptions, "9600 baud", kNoRow},
      {"test tone", TestToneOptions, "Sweep 10 - 80 000 Hz", 12},
      {"test tone", TestToneOptions, "Sweep 10-80000 Hz", kNoRow},
      {"test tone", TestToneOptions, "Sawtooth w. pause (AM)", kNoRow},
      {"pin day", PinDayOptions, "0", kNoRow},
      {"pin day", PinDayOptions, "31", 31},
      {"pin day", PinDayOptions, "32", kNoRow},
      {"pin hour", PinHourOptions, "0", 0},
      {"pin hour", PinHourOptions, "07", kNoRow},
      {"pin hour", PinHourOptions, "24", kNoRow},
      {"pin minute", PinMinuteOptions, "0", 0},
      {"pin minute", PinMinuteOptions, "60", kNoRow},
      {"eon psn", EonPsnOptions, "OFF", -1},
      {"eon psn", EonPsnOptions, "-", kNoRow},
      {"eon psn", EonPsnOptions, "0", kNoRow},
      {"eon psn", EonPsnOptions, "255", 255},
      {"eon psn", EonPsnOptions, "256", kNoRow},
      {"af method", RdsAfMethodOptions, "A", 0},
      {"af method", RdsAfMethodOptions, "B multiple", 2},
      {"af method", RdsAfMethodOptions, "B", kNoRow},
      {"af code", RdsAfCodeOptions9k, "0", -1},
      {"af code", RdsAfCodeOptions9k, "87.5", 0},
      {"af code", RdsAfCodeOptions9k, "96.4", 89},
      {"af code", RdsAfCodeOptions9k, "531", 220},
      {"af code", RdsAfCodeOptions10k, "531", kNoRow},
      {"af code", RdsAfCodeOptions10k, "530", 220},
      {"af code", RdsAfCodeOptions9k, "--.-", kNoRow},
      {"af tuning", std::span(RdsAfCodeOptions9k).first(kRdsAfFmRowCount), "107.9", 204},
      {"af tuning", std::span(RdsAfCodeOptions9k).first(kRdsAfFmRowCount), "153", kNoRow},
      {"pty", RdsPtyOptions, "31", 31},
      {"pty", RbdsPtyOptions, "0", 0},
      {"pty", RdsPtyOptions, "News", kNoRow},
      {"pty", RdsPtyOptions, "32", kNoRow},
      {"pty", RdsPtyOptions, "03", kNoRow},
      {"pty", RdsPtyOptions, " 3", kNoRow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueForKey(c.rows, c.text), c.value) << c.table << " \"" << c.text << "\"";
  }
  // No text at all gives a rights value 2 (change without see), an AF method
  // 1 or a test tone 2.
  EXPECT_EQ(RowOfValue(AdminRightsOptions, 2), nullptr);
  EXPECT_EQ(RowOfValue(RdsAfMethodOptions, 1), nullptr);
  EXPECT_EQ(RowOfValue(TestToneOptions, 2), nullptr);
  EXPECT_EQ(RowOfValue(EonPsnOptions, 0), nullptr);
}

TEST(OptionTables, RowsInTheOrderUsersSeeThem) {
  EXPECT_EQ(GpsDeviceOptions.front().value, -1);
  EXPECT_EQ(GpsDeviceOptions.back().value, -2);
  for (int port = 1; port <= 15; ++port) {
    EXPECT_EQ(GpsDeviceOptions[port].value, port);
    EXPECT_EQ(GpsDeviceOptions[port].label, "COM" + std::to_string(port));
  }
  const int toneValues[] = {0, 1, 3, 11, 12, 4, 5, 6, 7, 8, 9, 10};
  for (std::size_t i = 0; i < TestToneOptions.size(); ++i) EXPECT_EQ(TestToneOptions[i].value, toneValues[i]);
  EXPECT_EQ(TestToneOptions[4].label, "Sweep 10-80000 Hz");
  EXPECT_EQ(TestToneOptions[3].key, "Sweep 30 - 60 000 Hz");
  EXPECT_EQ(DeemphasisOptions[1].label, "50 \xC2\xB5s");  // micro sign in UTF-8
  EXPECT_EQ(EonPsnOptions[0].label, "-");
  EXPECT_EQ(EonPsnOptions[1].value, 1);
  EXPECT_EQ(PinDayOptions.front().value, 1);
  EXPECT_EQ(PinHourOptions.back().key, "23");
  EXPECT_EQ(PinMinuteOptions.back().label, "59");
  const int rates[] = {2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
  for (std::size_t i = 0; i < GpsBaudRateOptions.size(); ++i) {
    EXPECT_EQ(GpsBaudRateOptions[i].value, rates[i]);
    EXPECT_EQ(GpsBaudRateOptions[i].label, std::to_string(rates[i]));
  }
}

// Each AF row against the code tables of the RDS standard (IEC 62106): FM
// code n is 87.5 + 0.1 n MHz, LF/MF code 1..15 is long wave from 153 kHz and
// code 16..135 medium wave from 531 kHz, 9 kHz apart; the 10 kHz raster puts
// medium wave at 530 kHz + 10 kHz steps. An LF/MF code c is held as 204 + c.
TEST(OptionTables, AfCodesFollowTheStandardCodeTables) {
  struct Raster {
    const std::array<EnumOption, 341>& rows;
    int mediumWaveStartKhz;
    int mediumWaveStepKhz;
  };
  for (const Raster& raster : {Raster{RdsAfCodeOptions9k, 531, 9}, Raster{RdsAfCodeOptions10k, 530, 10}}) {
    SCOPED_TRACE(raster.mediumWaveStepKhz);
    ASSERT_EQ(raster.rows.size(), 341u);
    EXPECT_EQ(raster.rows[0].value, -1);
    EXPECT_EQ(raster.rows[0].key, "0");
    EXPECT_EQ(raster.rows[0].label, "--.-");
    EXPECT_EQ(raster.rows[1].key, "87.5");
    EXPECT_EQ(raster.rows[1].label, "87.5 (unsupported)");
    for (int code = 0; code <= 204; ++code) {
      const EnumOption& row = raster.rows[code + 1];
      char mhz[16];
      std::snprintf(mhz, sizeof mhz, "%.1f", 87.5 + 0.1 * code);
      EXPECT_EQ(row.value, code);
      EXPECT_EQ(row.key, mhz);
      if (code > 0) {
        EXPECT_EQ(row.label, row.key);
      }
    }
    for (int code = 1; code <= 135; ++code) {
      const EnumOption& row = raster.rows[code + 205];
      const int khz = code <= 15 ? 153 + 9 * (code - 1)
                                 : raster.mediumWaveStartKhz + raster.mediumWaveStepKhz * (code - 16);
      EXPECT_EQ(row.value, 204 + code);
      EXPECT_EQ(row.key, std::to_string(khz));
      EXPECT_EQ(row.label, row.key);
    }
  }
  EXPECT_EQ(RdsAfCodeOptions9k.back().key, "1602");
  EXPECT_EQ(RdsAfCodeOptions10k.back().key, "1720");
  EXPECT_EQ(RdsAfCodeOptions9k[126].key, "100.0");
  EXPECT_EQ(RdsAfCodeOptions9k[kRdsAfFmRowCount - 1].key, "107.9");
  EXPECT_EQ(RdsAfCodeOptions9k[kRdsAfFmRowCount].key, "153");
  // Only the medium-wave rows differ between the rasters.
  for (std::size_t i = 0; i < 341; ++i) {
    EXPECT_EQ(RdsAfCodeOptions9k[i].key == RdsAfCodeOptions10k[i].key, i < 221 || i == 222) << i;
  }
}

TEST(OptionTables, ProgrammeTypesOfBothLists) {
  for (int code = 0; code < 32; ++code) {
    EXPECT_EQ(RdsPtyOptions[code].value, code);
    EXPECT_EQ(RbdsPtyOptions[code].value, code);
    EXPECT_EQ(RdsPtyOptions[code].key, std::to_string(code));
    EXPECT_EQ(RbdsPtyOptions[code].key, std::to_string(code));
  }
  struct Case {
    int code;
    const char* rds;
    const char* rbds;
  };
  const Case cases[] = {
      {0, "None", "None"},
      {2, "Current Affairs (Affairs)", "Information"},
      {3, "Information (Info)", "Sports"},
      {16, "Weather & Metr (Weather)", "Rhythm and blues"},
      {18, "Children's Progs (Children)", "Language"},
      {27, "Oldies Music (Oldies)", "Unassigned (27)"},
      {28, "Folk Music (Folk M)", "Unassigned (28)"},
      {31, "Alarm - Alarm ! (Alarm !)", "Emergency"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RdsPtyOptions[c.code].label, c.rds);
    EXPECT_EQ(RbdsPtyOptions[c.code].label, c.rbds);
  }
}

}  // namespace
