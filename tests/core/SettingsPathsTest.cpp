/*
 * Checks how SettingsPaths turns a profile folder, a machine-wide folder and a module path into a
 * product name, settings file, log path and user folder. The fixture supplies the two folders, and
 * the tests pass all three strings to ResolveFrom, so results don't depend on the real account or
 * executable. A settings file in the machine-wide folder can redirect the user paths, so a test
 * that needs one must write it before resolving.
 */
#include "core/SettingsPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/core/TempFolder.h"

namespace {

struct PathsFixture : ::testing::Test {
  // Must stay declared before the two paths, whose initialisers use it.
  TempFolder temp;
  std::string profile = temp / "home";
  std::string common = temp / "etc";
  PathsFixture() {
    ::mkdir(profile.c_str(), 0755);
    ::mkdir(common.c_str(), 0755);
  }
  SettingsPaths Resolve(const std::string& module) {
    SettingsPaths paths;
    paths.ResolveFrom({profile, common, module});
    return paths;
  }
};

TEST_F(PathsFixture, ProductNameFromTheExecutableName) {
  struct Case {
    const char* module;
    const char* product;
  };
  const Case cases[] = {
      {"/opt/travox/travox_decoder", "Travox_Decoder"},   // the standard name
      {"/opt/travox/Decoder 176400", "Decoder 176400"},   // a copy is its own product
      {"/opt/travox/Decoder 176.4", "Decoder 176.4"},     // no extension is cut on Linux
      {"/opt/my.tools/decoder", "decoder"},
      {"/opt/travox/", "Travox_Decoder"},                 // empty file name
      {"", "Travox_Decoder"},                              // path not readable
  };
  // No machine-wide file is written in this test, so each path follows from the profile and
  // product name alone.
  for (const Case& c : cases) {
    const SettingsPaths paths = Resolve(c.module);
    EXPECT_STREQ(paths.productName, c.product) << c.module;
    EXPECT_EQ(std::string(paths.userSettingsFile), profile + "/" + c.product + ".ini");
    EXPECT_EQ(std::string(paths.commonSettingsFile), common + "/" + c.product + ".ini");
    EXPECT_EQ(std::string(paths.logFolder), profile + "/" + c.product + ".log");
    EXPECT_EQ(std::string(paths.userFolder), profile);
  }
  // A module path that does not fit its field counts as unreadable.
  EXPECT_STREQ(Resolve("/" + std::string(300, 'x')).productName, "Travox_Decoder");
}

TEST_F(PathsFixture, TheMachineWideFileCanMoveTheUserSettings) {
  const std::string machineFile = common + "/Travox_Decoder.ini";
  struct Case {
    std::string content;
    std::string settingsFile;  // empty: not moved
    std::string userFolder;
  };
  const std::string moved = temp / "settings/decoder.cfg";
  const Case cases[] = {
      {"UserPath=" + moved + "\r\n", moved, temp / "settings"},
      {"UserPath=decoder.ini\n", "decoder.ini", "decoder.ini"},
      {"UserPath=x\n", "", ""},                       // too short
      {"userpath=" + moved + "\n", "", ""},           // other case
      {" UserPath=" + moved + "\n", "", ""},          // not at the first byte
      {"\xEF\xBB\xBFUserPath=" + moved + "\n", "", ""},  // byte-order mark
      {"UserPath=" + moved + "\nSecond=1\n", moved + "\nSecond=1", temp / "settings"},
      {"UserPath=" + moved + "\xC3\xA9\r\n", moved, temp / "settings"},  // trailing non-ASCII bytes go
      {"UserPath=" + profile + "/Travox_Decoder.ini\n", "", ""},  // the same file
  };
  for (const Case& c : cases) {
    TempFolder::Write(machineFile, c.content);
    const SettingsPaths paths = Resolve("/opt/travox/travox_decoder");
    // An empty expectation means the line was not accepted or changed nothing, so the profile's
    // own file stays in use.
    const std::string expected = c.settingsFile.empty() ? profile + "/Travox_Decoder.ini" : c.settingsFile;
    EXPECT_EQ(std::string(paths.userSettingsFile), expected) << c.content;
    // The folder is what precedes the last slash; a value without a slash, such as decoder.ini, is
    // expected back whole.
    EXPECT_EQ(std::string(paths.userFolder), c.userFolder.empty() ? profile : c.userFolder) << c.content;
    // The log name swaps the last three characters, whatever they are: decoder.cfg gives
    // decoder.log, and a value ending in "Second=1" gives "Seconlog".
    const std::string log = expected.substr(0, expected.size() - 3) + "log";
    EXPECT_EQ(std::string(paths.logFolder), log) << c.content;
  }
}

TEST_F(PathsFixture, WithoutAProfileNamesAreRelativeAndCopiesKeepTheirProductName) {
  SettingsPaths paths;
  paths.ResolveFrom({"", common, "/opt/travox/Decoder 176400"});
  // An empty profile adds no slash, which would otherwise point at the root folder.
  EXPECT_STREQ(paths.userSettingsFile, "Decoder 176400.ini");
  EXPECT_STREQ(paths.logFolder, "Decoder 176400.log");
  EXPECT_STREQ(paths.userFolder, "");
  const SettingsPaths copy = paths;
  EXPECT_STREQ(copy.productName, "Decoder 176400");
  // productName points into the object's own moduleNameCopy, so a copy has to re-aim it; a plain
  // memberwise copy would still point into the source object.
  EXPECT_GE(copy.productName, copy.moduleNameCopy);
  EXPECT_LT(copy.productName, copy.moduleNameCopy + sizeof copy.moduleNameCopy);
}

TEST_F(PathsFixture, LongProfilesAreCutToTheirFields) {
  const std::string longProfile = "/" + std::string(600, 'p');
  SettingsPaths paths;
  paths.ResolveFrom({longProfile, common, "/opt/travox/travox_decoder"});
  EXPECT_EQ(std::strlen(paths.userFolder), 255u);
  // Built from the full 601-character profile, not from the folder already cut to 255: 255 plus
  // "/Travox_Decoder.ini" would give only 274.
  EXPECT_EQ(std::strlen(paths.userSettingsFile), 511u);
  // The ending is swapped after the cut, so the log path still differs from the settings path
  // although ".ini" was lost.
  EXPECT_EQ(std::string(paths.logFolder).substr(508), "log");
}

}  // namespace
