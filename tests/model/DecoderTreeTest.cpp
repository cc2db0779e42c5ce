// The program's parameter tree: every node of the decoder builder against
// the catalogue table (tests/model/data), the id tables, the run-time choice
// lists, and the settings load into the decoder settings block.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "core/MessageRing.h"
#include "core/TravoxInstanceConfig.h"
#include "idnames/ParamIdName.h"
#include "model/DecoderParamTree.h"
#include "model/SettingsLoad.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "platform/CommandRunner.h"
#include "tests/core/TempFolder.h"
#include "tests/model/Catalogue.h"
#include "tests/model/ProgramTree.h"

namespace {

// The program's tree with the given adapters and sound cards.
ProgramTree::Options Choices(std::vector<NetworkAdapterEntry> adapters, std::vector<SoundDevice> devices) {
  ProgramTree::Options o;
  o.adapters = std::move(adapters);
  o.devices = std::move(devices);
  return o;
}

struct Program : ProgramTree {
  explicit Program(std::vector<NetworkAdapterEntry> adapters = {}, std::vector<SoundDevice> devices = {})
      : ProgramTree(Choices(std::move(adapters), std::move(devices))) {}
};

// The settings section of a stored node, by its place in the build order.
const char* SectionAt(int32_t position) {
  if (position <= 10) return "Web interface";
  if (position <= 33) return "FM output sound card";
  if (position <= 40) return "Demodulated output sound card";
  if (position <= 137) return "Varkel Travox Decoder";
  return "Travox RDS override";
}

TEST(DecoderCatalogue, EveryNodeStandsWhereTheCatalogueSaysIt) {
  Program p;
  const auto& nodes = p.tree->nodes();
  const std::vector<catalogue::Row> rows = catalogue::Read("DecoderCatalogue.tsv", false);
  ASSERT_EQ(rows.size(), 148u);
  ASSERT_EQ(p.tree->nodeCount(), static_cast<int32_t>(nodes.size()));
  // The other builders add their nodes between positions 145 and end-1.
  ASSERT_EQ(nodes.size(), 148u + DecoderParamTree::kRdsNodeCount + DecoderParamTree::kPasswordNodeCount +
                              DecoderParamTree::kUserAccountNodeCount);
  for (const catalogue::Row& r : rows) {
    const int32_t position = r.position == "end"     ? p.tree->nodeCount() - 1
                             : r.position == "end-1" ? p.tree->nodeCount() - 2
                                                     : std::stoi(r.position);
    SCOPED_TRACE("position " + r.position + " id " + std::to_string(r.id));
    const Param& node = *nodes[static_cast<size_t>(position)];
    EXPECT_EQ(node.id(), r.id);
    EXPECT_EQ(node.kind(), catalogue::KindOf(r.className)) << r.className;
    EXPECT_STREQ(node.GetKey(), r.key.c_str());
    EXPECT_STREQ(node.GetName(0), r.name.c_str());
    EXPECT_EQ(node.IsStored(), r.stored);
    if (r.stored) {
      EXPECT_TRUE(node.IsStoredFor(-1));
      EXPECT_STREQ(node.GetSectionName(), SectionAt(position));
    }
    ASSERT_EQ(node.labels().count, static_cast<int32_t>(r.labels.size()));
    for (size_t n = 0; n < r.labels.size(); ++n) EXPECT_STREQ(node.labels().text[n], r.labels[n].c_str());
    if (r.id >= 0) {
      EXPECT_STREQ(ParamIdName(r.id), r.identifier.c_str());
      EXPECT_EQ(p.tree->PositionOf(r.id), position);
      EXPECT_EQ(p.tree->GetParam(r.id), &node);
    }
  }
}

TEST(DecoderCatalogue, IdTablesAgreeWithTheBuildOrder) {
  Program p;
  const auto& nodes = p.tree->nodes();
  std::vector<bool> seen(kParamIdCount, false);
  int32_t registered = 0;
  for (size_t position = 0; position < nodes.size(); ++position) {
    const Param& node = *nodes[position];
    if (node.id() < 0 || node.kind() == kKindCopy) continue;
    ASSERT_LT(node.id(), kParamIdCount);
    if (seen[static_cast<size_t>(node.id())]) continue;  // the first node keeps the id
    seen[static_cast<size_t>(node.id())] = true;
    ++registered;
    EXPECT_EQ(p.tree->GetParam(node.id()), &node);
    EXPECT_EQ(p.tree->PositionOf(node.id()), static_cast<int32_t>(position));
  }
  // Every node but the line breaks and the placeholders; no id twice.
  int32_t others = 0;
  for (const catalogue::Row& r : catalogue::Read("BuilderNodes.tsv", true))
    others += r.id >= 0 && r.className != "PCopy" ? 1 : 0;
  EXPECT_EQ(registered, 145 + others);
  for (int32_t id = 0; id < kParamIdCount; ++id) {
    if (seen[static_cast<size_t>(id)]) continue;
    EXPECT_EQ(p.tree->GetParam(id), nullptr) << id;
    EXPECT_EQ(p.tree->PositionOf(id), -1) << id;
  }
  EXPECT_EQ(p.tree->GetParam(kParamIdCount), nullptr);
  EXPECT_EQ(p.tree->GetParam(-1), nullptr);
}

TEST(DecoderCatalogue, AdapterChoicesSkipAdaptersWithoutIpv4) {
  {
    Program none;
    ASSERT_EQ(none.tree->adapterOptions().size(), 1u);
    EXPECT_EQ(none.tree->adapterOptions()[0].value, 0);
    EXPECT_EQ(none.tree->adapterOptions()[0].key, "Automatic");
    EXPECT_EQ(none.P<PEnum>(7395).optionCount(), 1);
  }
  Program p({{"eth0", "", "2001:db8::1", 2}, {"eth1", "192.0.2.7", "", 3}, {"eth2", "not an address", "", 4}});
  const auto& options = p.tree->adapterOptions();
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].key, "Automatic");
  EXPECT_EQ(options[1].key, "eth1");
  EXPECT_EQ(options[1].label, "eth1");
  EXPECT_EQ(static_cast<uint32_t>(options[1].value), 0xC0000207u);  // 192.0.2.7 in host order
  EXPECT_EQ(options[2].key, "eth2");
  EXPECT_EQ(options[2].value, 0);  // an address that does not parse
}

TEST(DecoderCatalogue, WithoutSoundCardsBothDeviceSettingsOfferTheNoCardChoiceAndStayStored) {
  Program p;
  for (int32_t id : {9048, 6673}) {
    PEnum& device = p.P<PEnum>(id);
    ASSERT_EQ(device.optionCount(), 1);
    EXPECT_EQ(device.options()[0].value, -1);
    EXPECT_EQ(device.options()[0].key, "No sound cards found");
    EXPECT_TRUE(device.IsStoredFor(-1));
  }
  std::string text;
  p.tree->SerializeSettings(text);
  EXPECT_NE(text.find("[FM output sound card]\r\nDevice ID="), std::string::npos);
  // Both pages offer one shared list.
  Program cards({}, {{5, "Zeta (ALSA)", "Zeta (ALSA)"}, {2, "Alpha (JACK Audio Connection Kit)", "Alpha (JACK)"}});
  EXPECT_EQ(cards.P<PEnum>(9048).options(), cards.P<PEnum>(6673).options());
  EXPECT_EQ(cards.P<PEnum>(9048).options()[0].value, 2);  // sorted by label
}

TEST(DecoderCatalogue, BuildTimeStates) {
  Program p;
  // The GPS source is a named device: its name and baud rate show, the
  // clock offset does not.
  EXPECT_TRUE(p.tree->GetParam(6760)->listed());
  EXPECT_TRUE(p.tree->GetParam(8213)->shown());
  EXPECT_FALSE(p.tree->GetParam(8469)->shown());
  // Port entry 0 is in use, with a listening source; the others are hidden.
  EXPECT_EQ(p.decoder->live.size(), 1u);
  EXPECT_TRUE(p.tree->GetParam(4647)->shown());
  EXPECT_FALSE(p.tree->GetParam(8432)->shown());
  // The silent shares read as seconds of the 180 s window.
  EXPECT_STREQ(p.P<PFloat>(7968).GetLabelText(1, 0), "Force backup player on above|45.0 seconds silence");
  EXPECT_STREQ(p.P<PFloat>(7969).GetLabelText(1, 0), "Allow turning backup player off below|36.0 seconds silence");
  // The software version is the program's own, and clients cannot write it.
  EXPECT_STREQ(p.P<PString>(11078).GetValue(5), "4.2.010.11 BETA013");
  EXPECT_FALSE(p.tree->GetParam(11078)->IsWritableBy(3));
  // The key and the typed secrets are masked; the key only changes by its buttons.
  for (int32_t id : {5350, 11284, 11286}) EXPECT_TRUE(p.P<PString>(id).IsPassword()) << id;
  EXPECT_FALSE(p.tree->GetParam(5350)->IsWritableBy(3));
}

TEST(DecoderCatalogue, AFreshTreeCopiesTheDefaultsBackUnchanged) {
  Program p;
  const std::unique_ptr<DecoderSettings> fresh(new DecoderSettings);
  p.tree->ApplyToParSet();
  EXPECT_EQ(std::memcmp(&p.settings(), fresh.get(), sizeof(DecoderSettings)), 0);
  EXPECT_EQ(p.common.webPort, 8080);
  EXPECT_EQ(p.common.webWhiteList, "");
}

TEST(PortNodes, TakeOnlyPortNumbers) {
  Program p;
  auto& port = p.P<PInt>(4647);
  auto& field = dynamic_cast<ParamTextfield&>(port);
  EXPECT_TRUE(field.ApplyTextInput("9000", true));
  EXPECT_FALSE(field.errorMark());
  for (const char* bad : {"0", "65536", "70000", "none"}) {
    EXPECT_FALSE(field.ApplyTextInput(bad, true)) << bad;
    EXPECT_TRUE(field.errorMark()) << bad;
  }
  EXPECT_EQ(port.GetValue(5), 9000);
  EXPECT_TRUE(field.ApplyTextInput("65535", true));
  EXPECT_FALSE(field.errorMark());
  // The web server's port too.
  EXPECT_FALSE(dynamic_cast<ParamTextfield&>(p.P<PInt>(525)).ApplyTextInput("0", true));
}

TEST(DecoderCatalogue, FileAndDevicePathsNeedAdminEditRights) {
  Program p;
  // Client 3 may see and change settings, client 5 is an administrator.
  p.common.viewRights[3] = p.common.editRights[3] = kRightsBasic | kRightsQuick;
  p.common.viewRights[5] = p.common.editRights[5] = kRightsBasic | kRightsQuick | kRightsAdmin;
  p.tree->RebuildPageAccess();
  for (int32_t id : {4649, 6760}) {
    EXPECT_TRUE(p.tree->GetParam(id)->IsVisibleTo(3)) << id;
    EXPECT_FALSE(p.tree->GetParam(id)->IsWritableBy(3)) << id;
    EXPECT_TRUE(p.tree->GetParam(id)->IsWritableBy(5)) << id;
  }
  EXPECT_TRUE(p.tree->GetParam(4648)->IsWritableBy(3));  // other settings stay open to it
}

// ------------------------------------------------------------------ load --

// Device choices of the load tests.
std::vector<SoundDevice> Cards() {
  return {{3, "Card A (ALSA)", "Card A (ALSA)"}, {7, "Card B (JACK)", "Card B (JACK Audio Connection Kit)"}};
}

TEST(SettingsLoad, AFileLoadsIntoTheDecoderSettings) {
  Program p({{"eth1", "192.0.2.7", "", 3}}, Cards());
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  std::ifstream fixture(std::string(TRAVOX_MODEL_TEST_DATA) + "/Settings.ini", std::ios::binary);
  std::ofstream(path, std::ios::binary) << fixture.rdbuf();

  p.tree->LoadSettings(path.c_str());

  const DecoderSettings& s = p.settings();
  EXPECT_FALSE(p.common.webEnabled);
  EXPECT_EQ(p.common.webPort, 8081);
  EXPECT_EQ(p.common.webWhiteList, "192.0.2.0/24");
  EXPECT_TRUE(p.common.webLowBandwidth);
  EXPECT_EQ(s.fmDevice, 7);
  EXPECT_FLOAT_EQ(s.fmVolume, 0.5f);
  EXPECT_TRUE(s.tiltOn);
  EXPECT_FLOAT_EQ(s.tiltRc, -2.5f);
  EXPECT_TRUE(s.highTiltOn);
  EXPECT_FLOAT_EQ(s.highTiltRc, 1.25f);
  EXPECT_TRUE(s.demodOn);
  EXPECT_EQ(s.demodDeemphasis, 2);
  EXPECT_EQ(s.demodDevice, 3);
  EXPECT_FLOAT_EQ(s.demodVolume, 0.25f);
  EXPECT_FALSE(s.inputEnabled);
  EXPECT_EQ(s.activePortCount, 3);
  EXPECT_EQ(s.ports[0], 9001);
  EXPECT_EQ(s.ports[1], 9002);
  EXPECT_EQ(s.ports[2], 9003);
  EXPECT_EQ(s.ports[7], 8854);  // 70000 in the file is no port: the default, with a log line
  EXPECT_STREQ(s.multicastGroup[1], "239.1.2.3");
  EXPECT_EQ(static_cast<uint32_t>(s.multicastNic[1]), 0xC0000207u);
  EXPECT_STREQ(s.multicastInterface[1], "192.0.2.7");
  EXPECT_STREQ(s.multicastInterface[0], "");
  EXPECT_EQ(s.portPriority[2], 1);
  EXPECT_STREQ(s.description, "Studio \\ A\nB");
  EXPECT_FLOAT_EQ(s.streamDelay, 2.5f);
  EXPECT_TRUE(s.backupOn);
  EXPECT_STREQ(s.backupFile, "/srv/backup.wav");
  EXPECT_FLOAT_EQ(s.backupTimeout, 30.0f);
  EXPECT_FLOAT_EQ(s.backupRewindHours, 0.5f);
  EXPECT_TRUE(s.backupForced);
  EXPECT_TRUE(s.backupSilenceOn);
  EXPECT_FLOAT_EQ(s.backupMeasureTime, 600.0f);
  EXPECT_FLOAT_EQ(s.backupAddSeconds, 10.0f);
  EXPECT_FLOAT_EQ(s.backupOnAbove, 0.3f);
  EXPECT_FLOAT_EQ(s.backupOffBelow, 0.1f);
  EXPECT_FLOAT_EQ(s.backupMinDropouts, 4.0f);
  EXPECT_TRUE(s.gpsEnabled);
  EXPECT_EQ(s.nmeaDevice, 3);
  EXPECT_STREQ(s.nmeaDeviceName, "/dev/ttyUSB0");
  EXPECT_FLOAT_EQ(s.systemClockOffset, 0.25f);
  EXPECT_EQ(s.nmeaBaudRate, 4800);
  EXPECT_FLOAT_EQ(s.gpsPreciseDelay, 0.0005f);
  EXPECT_TRUE(s.measureLoopbackDelay);
  EXPECT_TRUE(s.protectStream);
  EXPECT_STREQ(s.streamKey, "00112233445566778899aabbccddeeff");
  EXPECT_STREQ(s.streamPassword, "");  // never read from a file
  EXPECT_TRUE(s.notifyNoStream);
  EXPECT_TRUE(s.notifyStreamOk);
  EXPECT_TRUE(s.rdsOverrideOn);
  EXPECT_EQ(s.rdsOverrideSource, 5);
  EXPECT_FLOAT_EQ(s.rdsVolume, 6.5f);
  // Settings that are never stored keep their built-in values.
  EXPECT_FALSE(s.testToneOn);
  EXPECT_STREQ(p.P<PString>(11078).GetValue(5), "4.2.010.11 BETA013");

  // The decoder took the key and the settings; three ports have sources.
  ASSERT_EQ(p.decoder->keys.size(), 1u);
  EXPECT_EQ(p.decoder->keys[0], "00112233445566778899aabbccddeeff");
  EXPECT_EQ(p.decoder->applies, 1);
  EXPECT_EQ(p.decoder->live.size(), 3u);
  // The silent shares now read against the 600 s window.
  EXPECT_STREQ(p.P<PFloat>(7968).GetLabelText(1, 0), "Force backup player on above|180.0 seconds silence");

  // Saved and loaded again into a fresh program, every stored value is back.
  std::string saved;
  p.tree->SerializeSettings(saved);
  const std::string again = folder / "again.ini";
  std::ofstream(again, std::ios::binary) << saved;
  Program q({{"eth1", "192.0.2.7", "", 3}}, Cards());
  q.tree->LoadSettings(again.c_str());
  std::string reloaded;
  q.tree->SerializeSettings(reloaded);
  EXPECT_EQ(reloaded, saved);
  EXPECT_EQ(std::memcmp(&q.settings(), &p.settings(), sizeof(DecoderSettings)), 0);
}

TEST(SettingsLoad, TheBakCopyStandsInAndWithoutEitherNothingChanges) {
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  {
    Program p;
    p.tree->LoadSettings(path.c_str());
    EXPECT_EQ(p.decoder->applies, 0);  // no file: no copy, no refresh
    EXPECT_EQ(p.settings().ports[0], 8854);
  }
  std::ofstream(path + ".bak", std::ios::binary) << "[Varkel Travox Decoder]\r\nVarkel Travox Port=9100\r\n";
  Program p;
  p.tree->LoadSettings(path.c_str());
  EXPECT_EQ(p.settings().ports[0], 9100);
  EXPECT_EQ(p.decoder->applies, 1);
  EXPECT_FALSE(p.tree->loading.load());
}

TEST(SettingsLoad, OldFilesKeepTheirTextsAsTheyStand) {
  struct Case {
    const char* version;  // null: no "Preset info" section
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "a\\b\nc"}, {"9.6", "a\\\\b\\nc"}, {"9.7", "a\\b\nc"}, {"10", "a\\b\nc"},
      {"abc", "a\\b\nc"},   {"", "a\\b\nc"},       {"0.5", "a\\\\b\\nc"}, {"nan", "a\\\\b\\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "(none)");
    Program p;
    SettingsMap map;
    map["Varkel Travox Decoder"]["Decoder description"] = "a\\\\b\\nc";
    if (c.version) map["Preset info"]["Software version"] = c.version;
    EXPECT_TRUE(p.tree->ApplyLoadedSettings(map));
    EXPECT_STREQ(p.P<PString>(10855).GetValue(5), c.expected);
  }
}

TEST(SettingsLoad, OnlyTheExactNamesOfStoredNodesAreRead) {
  Program p;
  p.P<PString>(10855).SetValue("kept");
  p.P<PFloat>(4648).SetValue(2.25f);
  SettingsMap map;
  map["Varkel Travox Decoder"]["decoder description"] = "other case";
  map["Varkel Travox Decoder"]["Delay "] = "3";
  map["Varkel Travox Decoder"]["Varkel Travox Port"] = "9001";
  map["Varkel Travox Decoder"]["Varkel Travox Port"] = "9005";  // the later line of a key wins in the map
  map["Web interface"]["Software version"] = "9.9";             // not stored: never read
  map["Varkel Travox Decoder"]["Password (unsaved)"] = "secret";
  p.tree->ApplyLoadedSettings(map);
  EXPECT_STREQ(p.P<PString>(10855).GetValue(5), "kept");
  EXPECT_FLOAT_EQ(p.P<PFloat>(4648).GetValue(5), 2.25f);
  EXPECT_EQ(p.P<PInt>(4647).GetValue(5), 9005);
  EXPECT_STREQ(p.P<PString>(11078).GetValue(5), "4.2.010.11 BETA013");
  EXPECT_STREQ(p.P<PString>(11284).GetValue(5), "");
  // A choice that names no option: the -9999 of no choice.
  map["Travox RDS override"]["RDS source"] = "Replace everything";
  p.tree->ApplyLoadedSettings(map);
  EXPECT_EQ(p.P<PEnum>(8471).GetValue(5), kNoOption);
}

TEST(SettingsLoad, LookupUsesTheSecondNameWhenThereIsOne) {
  SettingsMap map;
  map["Common"]["Second"] = "2";
  map["Global processing settings"]["First"] = "1";
  EXPECT_EQ(*LookupSetting(map, ParamNames("Global processing settings", "Common"), ParamNames("First", "Second")),
            "2");
  EXPECT_EQ(LookupSetting(map, ParamNames("Global processing settings", "Common"), ParamNames("First")), nullptr);
  EXPECT_EQ(*LookupSetting(map, ParamNames("Global processing settings"), ParamNames("First")), "1");
  EXPECT_EQ(LookupSetting(map, ParamNames("global processing settings"), ParamNames("First")), nullptr);
}

TEST(SettingsLoad, PendingAccountEditsAreDroppedAndLoadingIsLoweredHoweverTheApplyEnds) {
  Program p;
  UserAccount& u = p.common.users[3];
  u.name.SetNew("typed");
  u.passwordHash.SetNew(std::string(64, 'a').c_str());
  std::snprintf(u.repeatHash, sizeof u.repeatHash, "%s", std::string(64, 'a').c_str());
  u.masks[kMaskAdmin].newValue = 3;
  u.enabled.newValue = true;
  p.common.protection.newValue = true;
  ASSERT_TRUE(p.common.users[0].enabled.IsChanged());
  p.tree->ApplyLoadedSettings(SettingsMap{});
  EXPECT_FALSE(u.name.IsChanged());
  EXPECT_TRUE(u.passwordHash.EditEmpty());
  EXPECT_STREQ(u.repeatHash, "");
  EXPECT_FALSE(u.HasPendingChange(true));
  EXPECT_FALSE(p.common.protection.IsChanged());
  EXPECT_TRUE(p.common.users[0].enabled.IsChanged());  // account 0 keeps its enabled edit

  // A fault inside the apply is reported and ends it; the flag comes down.
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  std::ofstream(path, std::ios::binary) << "[Varkel Travox Decoder]\r\nVarkel Travox Port=9100\r\n";
  bool loadingSeen = false;
  p.decoder->onApply = [&] {
    loadingSeen = p.tree->loading.load();
    throw std::runtime_error("decoder refused");
  };
  p.tree->LoadSettings(path.c_str());
  EXPECT_TRUE(loadingSeen);
  EXPECT_FALSE(p.tree->loading.load());
  EXPECT_EQ(p.settings().ports[0], 9100);  // what was set before the fault stays
}

// Loads the settings file; what the load logged.
std::shared_ptr<Penwick::LogCapture> LoadLogged(ParamTree& tree, const std::string& path) {
  Penwick::Logger logger;
  auto capture = std::make_shared<Penwick::LogCapture>();
  Penwick::StartCapture(logger, capture);
  Penwick::SetDefaultLogger(&logger);
  tree.LoadSettings(path.c_str());
  Penwick::SetDefaultLogger(nullptr);
  logger.Stop();
  return capture;
}

// A value holding a NUL byte is no value, whatever its kind: the default
// takes its place with a warning that shows where the NUL stands (and a
// secret's warning shows nothing of it), where cutting the text at the NUL
// would have set what stood before it.
TEST(SettingsLoad, AValueHoldingANulByteIsNoValue) {
  Program p;
  const PEnum& mode = p.P<PEnum>(8471);
  std::string otherMode;
  for (int32_t i = 0; i < mode.optionCount() && otherMode.empty(); ++i) {
    if (mode.options()[i].value != mode.GetValue(0)) otherMode = mode.options()[i].key;
  }
  ASSERT_FALSE(otherMode.empty());
  const std::string nul(1, '\0');
  const std::pair<int32_t, std::string> values[] = {
      {4647, "91" + nul + "00"},        // the stream port
      {119, "1" + nul + "234"},         // the RDS PI
      {4646, "0" + nul + "1"},          // the decoder's switch, on by default
      {153, "0.5" + nul},               // the FM output volume
      {8471, otherMode + nul + "x"},    // an enumeration
      {10855, "desk" + nul + "top"},    // a text
      {5350, "0123" + nul + "4567"},    // the stream key, a secret
  };
  std::string file;
  for (const auto& [id, text] : values) {
    const Param& node = *p.tree->GetParam(id);
    file += std::string("[") + node.GetSectionName() + "]\r\n" + node.GetName(0) + "=" + text + "\r\n";
  }
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  std::ofstream(path, std::ios::binary) << file;
  const auto capture = LoadLogged(*p.tree, path);

  for (const auto& [id, text] : values) EXPECT_TRUE(p.tree->GetParam(id)->IsDefault()) << id;
  EXPECT_EQ(p.settings().ports[0], kDefaultStreamPort);
  EXPECT_TRUE(p.settings().inputEnabled);
  EXPECT_TRUE(capture->Contains(
      "Setting \"Varkel Travox Port\" (id 4647) holds the value \"91<NUL>00\", which is not valid; the default is used"));
  EXPECT_TRUE(capture->Contains("Setting \"Decoder description\" (id 10855) holds the value \"desk<NUL>top\""));
  EXPECT_TRUE(capture->Contains("Setting \"Stream hash key\" (id 5350) holds a value that is not valid"));
  EXPECT_FALSE(capture->Contains("0123"));
}

// How many messages of the list hold the text.
int Listed(const MessageRing& messages, const std::string& text) {
  int n = 0;
  for (int i = 0; i < MessageRing::kSlots; ++i) n += std::string(messages.Slot(i).text).find(text) != std::string::npos;
  return n;
}

// A stream key text in the settings file that is no key (34 digits, whose
// first 32 would pass for one; 32 characters that are not all digits) is
// refused as the web interface refuses it, with its message in the log and
// the message list; nothing of it is put in force as a key, the text is
// never logged, and the file keeps it as it was typed.
TEST(SettingsLoad, AStreamKeyTextThatIsNoKeyIsRefusedAndKeptAsTyped) {
  const std::string length = "Failed to decode stream protection key, incorrect length";
  const std::string notHex = "Failed to decode stream protection key: it holds a character that is not a hexadecimal";
  std::string longKey;
  for (int i = 0; i < 13; ++i) longKey += "0123456789abcdef";
  const struct {
    std::string key;
    const std::string& refusal;
  } cases[] = {{"0123456789abcdef0123456789abcdef01", length},
               {"0123456789abcdef0123456789abcdeX", notHex},
               {"0123456789abcdef", length},
               {longKey, length}};
  for (const auto& [key, refusal] : cases) {
    SCOPED_TRACE(key);
    ProgramTree::Options options;
    options.instanceConfig = true;
    ProgramTree p(options);
    const auto listed = [&](const std::string& text) { return Listed(p.common.config->messages, text); };
    TempFolder folder;
    const std::string path = folder / "Travox_Decoder.ini";
    std::ofstream(path, std::ios::binary) << "[Varkel Travox Decoder]\r\nPassword protect stream=1\r\nStream hash key="
                                          << key << "\r\n";
    // The key check reports where the receiver does: the instance's log.
    const auto instanceLog = std::make_shared<Penwick::LogCapture>();
    Penwick::StartCapture(p.common.config->logger, instanceLog);
    const auto capture = LoadLogged(*p.tree, path);
    p.common.config->logger.Stop();
    EXPECT_TRUE(p.settings().protectStream);
    EXPECT_EQ(listed(refusal), 1);
    EXPECT_TRUE(instanceLog->Contains(refusal));
    for (const auto* log : {&capture, &instanceLog}) {
      for (const std::string& line : (*log)->Lines()) EXPECT_EQ(line.find(key.substr(0, 16)), std::string::npos) << line;
    }
    // No key cut from it went to the receiver: the text it has is the one
    // typed, which it cannot take either (protection stays on, and fails
    // closed).
    for (const std::string& given : p.decoder->keys) EXPECT_EQ(given, key);
    // The next save writes what was typed.
    std::string saved;
    p.tree->SerializeSettings(saved);
    EXPECT_NE(saved.find("Stream hash key=" + key + "\r\n"), std::string::npos) << saved;
  }
}

// Values of the settings file that were not taken are in the message list
// as well as in the log, once each, at the load: the first ten one by one
// (a secret's without its value), the rest counted in one line.
TEST(SettingsLoad, ValuesNotTakenAreInTheMessageListOnceEach) {
  ProgramTree::Options options;
  options.instanceConfig = true;
  ProgramTree p(options);
  MessageRing& messages = p.common.config->messages;
  const auto listed = [&](const std::string& text) { return Listed(messages, text); };
  TempFolder folder;
  const std::string path = folder / "Travox_Decoder.ini";
  std::ofstream(path, std::ios::binary) << "[Varkel Travox Decoder]\r\nVarkel Travox Port=ninety\r\n"
                                           "Stream hash key=0123" << std::string(1, '\0') << "\r\nDelay=0.5\r\n";
  p.tree->LoadSettings(path.c_str());
  EXPECT_EQ(listed("Setting \"Varkel Travox Port\" (id 4647) holds the value \"ninety\", which is not valid; the "
                   "default is used"),
            1);
  EXPECT_EQ(listed("Setting \"Stream hash key\" (id 5350) holds a value that is not valid; the default is used"), 1);
  EXPECT_EQ(listed("Setting \""), 2);
  EXPECT_EQ(listed("0123"), 0);

  // A file full of values that are none: ten lines and a count.
  std::string file;
  int written = 0;
  for (const auto& node : p.tree->nodes()) {
    if (written == 14 || !node->IsStored() || node->GetValueCount() != 1 || node->kind() == kKindString) continue;
    file += std::string("[") + node->GetSectionName() + "]\r\n" + node->GetName(0) + "=none\r\n";
    ++written;
  }
  std::ofstream(path, std::ios::binary) << file;
  const auto capture = LoadLogged(*p.tree, path);
  int rejected = 0;
  for (const std::string& line : capture->Lines()) rejected += line.find("which is not valid") != std::string::npos;
  ASSERT_GT(rejected, 10);
  EXPECT_EQ(listed("Setting \""), 2 + 10);
  EXPECT_EQ(listed(std::to_string(rejected - 10) + " more settings hold values that are not valid (see the log)"), 1);
}

}  // namespace
