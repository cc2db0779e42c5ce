/*
 * Fills the constant option tables, each row made of a value, a key and a label. Short or
 * irregular tables are written out row by row, while regular ones come from a rule that turns a
 * row index into a row. The rules share no state and read no other table, so the order of the
 * definitions here does not matter. The header must be included: its extern declarations give
 * these const arrays external linkage, and the row counts there and here must agree or the build
 * fails.
 */
#include "tables/OptionTables.h"

#include <cstddef>
#include <string>
#include <utility>

namespace {

// Builds a table whose rows follow a rule: row i is rowAt(i).
template <std::size_t N, typename RowAt>
std::array<EnumOption, N> RowsByRule(RowAt rowAt) {
  // The index sequence expands into one rowAt call per index, in ascending order. Each row is
  // constructed directly in the array, so EnumOption needs no default constructor and no row is
  // assigned afterwards.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<EnumOption, N>{rowAt(static_cast<int>(I))...};
  }(std::make_index_sequence<N>{});
}

// A row whose key and label are both the number in decimal.
EnumOption NumberRow(int value) {
  const std::string text = std::to_string(value);
  return EnumOption(value, text, text);
}

// Row i of an AF code table; mediumWaveStepKhz is 9 or 10.
EnumOption AfCodeRow(int row, int mediumWaveStepKhz) {
  // Values start at -1, so a row's index is its value plus one: row 0 gives -1 and row 340 gives
  // 339.
  const int value = row - 1;
  if (value == -1) return EnumOption(-1, "0", "--.-");
  if (value == 0) return EnumOption(0, "87.5", "87.5 (unsupported)");
  if (value <= 204) {
    // Counting in tenths of a MHz keeps the text exact, with no floating-point rounding. Value 5
    // gives 880 and so "88.0"; value 204 gives 1079 and so "107.9".
    const int tenthsMhz = 875 + value;
    const std::string text = std::to_string(tenthsMhz / 10) + "." + std::to_string(tenthsMhz % 10);
    return EnumOption(value, text, text);
  }
  const int code = value - 204;
  const int firstMediumWaveKhz = mediumWaveStepKhz == 9 ? 531 : 530;
  // Codes 1..15 are long wave and 16..135 medium wave. Code 15 gives 153 + 9 * 14 = 279 kHz; code
  // 135 gives 531 + 9 * 119 = 1602 kHz or 530 + 10 * 119 = 1720 kHz.
  const int khz = code <= 15 ? 153 + 9 * (code - 1) : firstMediumWaveKhz + mediumWaveStepKhz * (code - 16);
  const std::string text = std::to_string(khz);
  return EnumOption(value, text, text);
}

// The rows of both rights tables.
std::array<EnumOption, 3> RightsRows() {
  return {{
      {0, "No", "Hide"},
      {1, "View", "View"},
      {3, "Edit", "Modify"},
  }};
}

}  // namespace

// Each call returns its own array, so the two tables have different row addresses despite equal
// contents.
const std::array<EnumOption, 3> AdminRightsOptions = RightsRows();
const std::array<EnumOption, 3> SettingsRightsOptions = RightsRows();

const std::array<EnumOption, 3> DeemphasisOptions{{
    {0, "None", "None"},
    {1, "50", "50 \u00B5s"},
    {2, "75", "75 \u00B5s"},
}};

// The two special rows sit at the ends and take negative values, which cannot collide with a port
// number; row 3 becomes value 3, "COM3".
const std::array<EnumOption, 17> GpsDeviceOptions = RowsByRule<17>([](int row) {
  if (row == 0) return EnumOption(-1, "Other input", "Custom device name");
  if (row == 16) return EnumOption(-2, "System clock", "Use system clock (must be accurate within 0.5 seconds)");
  const std::string port = "COM" + std::to_string(row);
  return EnumOption(row, port, port);
});

// The rates follow no even step, so each is listed.
const std::array<EnumOption, 11> GpsBaudRateOptions{{
    NumberRow(2400),
    NumberRow(4800),
    NumberRow(9600),
    NumberRow(14400),
    NumberRow(19200),
    NumberRow(38400),
    NumberRow(56000),
    NumberRow(57600),
    NumberRow(115200),
    NumberRow(128000),
    NumberRow(256000),
}};

// A value is not a row index here: value 11 stands in row 3, and no row has the value 2. Find a
// row by comparing values. Key and label also differ in some rows, so one cannot replace the
// other.
const std::array<EnumOption, 12> TestToneOptions{{
    {0, "Sine", "Sine"},
    {1, "Square", "Square"},
    {3, "400 Hz Sine", "400 Hz Sine"},
    {11, "Sweep 30 - 60 000 Hz", "Sweep 30 - 60 000 Hz"},
    {12, "Sweep 10 - 80 000 Hz", "Sweep 10-80000 Hz"},
    {4, "5023.1 Hz Bessel null", "5023.1 Hz Bessel null"},
    {5, "6360.8 Hz Bessel null", "6360.8 Hz Bessel null"},
    {6, "8665.6 Hz Bessel null", "8665.6 Hz Bessel null"},
    {7, "13587.0 Hz Bessel null", "13587.0 Hz Bessel null"},
    {8, "31189.4 Hz Bessel null", "31189.4 Hz Bessel null"},
    {9, "Sawtooth with pause", "Sawtooth w. pause (AM)"},
    {10, "Sawtooth flat bottom", "Sawtooth flat bottom (AM)"},
}};

// Days start at 1, so day 31 is in row 30. Hours and minutes below start at 0 and match their row
// index; none is padded, so minute 5 reads "5".
const std::array<EnumOption, 31> PinDayOptions = RowsByRule<31>([](int row) { return NumberRow(row + 1); });
const std::array<EnumOption, 24> PinHourOptions = RowsByRule<24>(NumberRow);
const std::array<EnumOption, 60> PinMinuteOptions = RowsByRule<60>(NumberRow);

// "OFF" takes the place of 0, which leaves each number from 1 to 255 at the row of the same index.
const std::array<EnumOption, 256> EonPsnOptions =
    RowsByRule<256>([](int row) { return row == 0 ? EnumOption(-1, "OFF", "-") : NumberRow(row); });

const std::array<EnumOption, 2> RdsAfMethodOptions{{
    {0, "A", "A"},
    {2, "B multiple", "B"},
}};

// Both tables agree up to row 220 (279 kHz) and first differ in row 221, value 220: 531 against
// 530 kHz.
const std::array<EnumOption, 341> RdsAfCodeOptions9k = RowsByRule<341>([](int row) { return AfCodeRow(row, 9); });
const std::array<EnumOption, 341> RdsAfCodeOptions10k = RowsByRule<341>([](int row) { return AfCodeRow(row, 10); });

const std::array<EnumOption, 32> RdsPtyOptions{{
    {0, "0", "None"},
    {1, "1", "News"},
    {2, "2", "Current Affairs (Affairs)"},
    {3, "3", "Information (Info)"},
    {4, "4", "Sport"},
    {5, "5", "Education (Educate)"},
    {6, "6", "Drama"},
    {7, "7", "Cultures (Culture)"},
    {8, "8", "Science"},
    {9, "9", "Varied Speech (Varied)"},
    {10, "10", "Pop Music (Pop M)"},
    {11, "11", "Rock Music (Rock M)"},
    {12, "12", "Easy Listening (Easy M)"},
    {13, "13", "Light Classics M (Light M)"},
    {14, "14", "Serious Classical (Classics)"},
    {15, "15", "Other Music (Other M)"},
    {16, "16", "Weather & Metr (Weather)"},
    {17, "17", "Finance"},
    {18, "18", "Children's Progs (Children)"},
    {19, "19", "Social Affairs (Social)"},
    {20, "20", "Religion"},
    {21, "21", "Phone In"},
    {22, "22", "Travel & Touring (Travel)"},
    {23, "23", "Leasure & Hobby (Leasure)"},
    {24, "24", "Jazz Music (Jazz)"},
    {25, "25", "Country Music (Country)"},
    {26, "26", "National Music (Nation M)"},
    {27, "27", "Oldies Music (Oldies)"},
    {28, "28", "Folk Music (Folk M)"},
    {29, "29", "Documentary (Document)"},
    {30, "30", "Alarm Test (TEST)"},
    {31, "31", "Alarm - Alarm ! (Alarm !)"},
}};

// Keys match those of the table above but the meanings differ: "5" is Rock here and Education
// there, so a key must be read with the list it was chosen from.
const std::array<EnumOption, 32> RbdsPtyOptions{{
    {0, "0", "None"},
    {1, "1", "News"},
    {2, "2", "Information"},
    {3, "3", "Sports"},
    {4, "4", "Talk"},
    {5, "5", "Rock"},
    {6, "6", "Classic Rock"},
    {7, "7", "Adult Hits"},
    {8, "8", "Soft rock"},
    {9, "9", "Top 40"},
    {10, "10", "Country"},
    {11, "11", "Oldies"},
    {12, "12", "Soft"},
    {13, "13", "Nostalgia"},
    {14, "14", "Jazz"},
    {15, "15", "Classical"},
    {16, "16", "Rhythm and blues"},
    {17, "17", "Soft rhythm and blues"},
    {18, "18", "Language"},
    {19, "19", "Religious music"},
    {20, "20", "Religious talk"},
    {21, "21", "Personality"},
    {22, "22", "Public"},
    {23, "23", "College"},
    {24, "24", "Spanish Talk"},
    {25, "25", "Spanish Music"},
    {26, "26", "Hip Hop"},
    {27, "27", "Unassigned (27)"},
    {28, "28", "Unassigned (28)"},
    {29, "29", "Weather"},
    {30, "30", "Emergency test"},
    {31, "31", "Emergency"},
}};
