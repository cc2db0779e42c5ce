#include "tables/SettingsSections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SettingsSections, FileNamesOfTheSectionsThisProgramUses) {
  struct Case {
    int index;
    const char* fileName;
  };
  const Case cases[] = {
      {kSectionUserRights, "User rights"},
      {kSectionWebInterface, "Web interface"},
      {kSectionDemodulatedOutput, "Demodulated output sound card"},
      {kSectionFmOutput, "FM output sound card"},
      {kSectionDecoder, "Varkel Travox Decoder"},
      {kSectionRdsOverride, "Travox RDS override"},
      {kSectionPresetInfo, "Preset info"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(SettingsSections[c.index].FileName(), c.fileName) << c.index;
    EXPECT_EQ(SettingsSections[c.index].NameCount(), 1) << c.index;
  }
}

// Where an entry has a second name, that is the section the settings file
// uses, so entries with different first names can share a section and
// entries with one first name can use different ones.
TEST(SettingsSections, SecondNamesDecideTheFileSection) {
  struct Case {
    int index;
    const char* name;
    const char* fileName;
  };
  const Case cases[] = {
      {23, "Global processing settings", "Common"},
      {26, "Direct soundcard access", "FM Transmitter"},
      {27, "Direct soundcard access", "Direct soundcard access"},
      {29, "FM Transmitter", "FM Transmitter"},
      {30, "FM Transmitter", "Common"},
      {34, "FM Transmitter", "BS412"},
      {54, "Multiband Compressor 1", "Multiband Compressor 3"},
      {55, "Multiband Compressor 2", "Multiband Compressor 5"},
      {68, "Clipper", "Common"},
      {69, "Clipper", "Lossy compression output optimization"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(SettingsSections[c.index].name, c.name) << c.index;
    EXPECT_STREQ(SettingsSections[c.index].FileName(), c.fileName) << c.index;
  }
  int withSecondName = 0;
  for (const SettingsSection& section : SettingsSections) {
    ASSERT_NE(section.name, nullptr);
    // Both names fit the 100 characters of a section record.
    EXPECT_LE(std::strlen(section.name), 100u);
    if (section.altName) {
      ++withSecondName;
      EXPECT_EQ(section.NameCount(), 2);
      EXPECT_NE(section.altName[0], '\0');
      EXPECT_LE(std::strlen(section.altName), 100u);
    }
  }
  EXPECT_EQ(withSecondName, 17);
  EXPECT_EQ(SettingsSections.size(), 88u);
}

}  // namespace
