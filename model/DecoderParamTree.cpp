/*
 * Builds the decoder's parameter tree: the pages, headings, settings and displays in the order
 * they are appended, each setting started from the decoder's settings and given steps that carry
 * later changes back. The constructor fixes the order of work: the option lists first, because
 * nodes are built on them, then the nodes, then the rules that reach nodes by id, and the
 * decoder's callback last. While building, `ctx` carries the current section from one node to the
 * next, so a node belongs to the section set last before it. Later the list of output devices can
 * be renewed under the tree's lock, and replaced lists are kept rather than freed.
 */
#include "model/DecoderParamTree.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"
#include "model/AccountPageRules.h"
#include "model/DecoderInterfaceRules.h"
#include "model/RdsPageRules.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/PortParam.h"
#include "model/WalkRules.h"
#include "output/PortaudioWrapper.h"
#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "params/PTrvxReceiver.h"
#include "params/PVarkelKoekError.h"
#include "params/PWave.h"
#include "tables/OptionTables.h"
#include "tables/SettingsSections.h"

// The numbers matter to more than the list: the interface rules treat 2 and above as replacing the
// RDS data, 4 and above as using a level of its own, and 3 and 5 as composite. A new entry has to
// fit these tests, or they have to change with it. There is no entry 1.
const std::vector<EnumOption> RdsOverrideOptions = {
    {0, "Travox", "Use original RDS signal"},
    {2, "Replace using source level",
     "Replace RDS data, using source RDS injection level, for non-composite clipped Travox RDS input"},
    {3, "Replace using source level composite",
     "Replace RDS data, using source RDS injection level, for composite clipped Travox RDS input"},
    {4, "Replace using different level",
     "Replace RDS data, using specified RDS injection level, for non-composite clipped Travox RDS input; add RDS "
     "if there is none"},
    {5, "Replace using different level composite",
     "Replace RDS data, using specified RDS injection level, for composite clipped Travox RDS input"},
};

// The enumerator lives only for this call. The result is a list of its own in the form the tree's
// constructor takes, so the devices can be listed before a tree exists.
std::vector<SoundDevice> OutputDeviceChoices(TravoxParameters& common) {
  SoundcardEnumerator enumerator(common.config.get());
  return SoundcardChoices(enumerator, kDirectionOutput);
}

namespace {

constexpr char kSoftwareVersion[] = "4.2.010.11 BETA013";
constexpr char kAutomatic[] = "Automatic";
constexpr char kRdsWarning[] =
    "Replacing or removing the RDS signal may lead to loss of loudness. ONLY USE THIS IF YOU KNOW WHAT YOU ARE "
    "DOING.";
// The text holds a line feed, which is why node 14498 is built with SetSupportsNewline(true). It
// has a little over 220 characters and the node is built for 256, so a much longer text needs a
// larger number there.
constexpr char kRdsLevelWarning[] =
    "Composite clipping fits audio in gaps in the RDS signal to maximize loudness.\nRemoving or replacing the RDS "
    "signal creates overshoots, so we need to lower the audio level. Expect to lose about 3% (0.3 dBr) modulation "
    "power.";

// Ids of the nodes other nodes refer to.
constexpr int32_t kIdLowBandwidth = 8522;
// The device ids are needed twice, when the nodes are built and when RefreshSoundcardChoices looks
// them up again to read the chosen devices and hand out a new list.
constexpr int32_t kFmDeviceId = 9048;
constexpr int32_t kDemodDeviceId = 6673;
constexpr int32_t kIdDropWindow = 7967;
// The wave displays start with 25 ms of signal.
constexpr float kInitialSpan = 0.025f;

// A text node that clients may see but only clients with admin edit rights
// may change (paths of files and devices the decoder opens): after the page
// access gave it the page's rights, the edit right follows the admin bit.
NodeStep AdminEditOnly() {
  // The step does nothing outside the access walk, or on a node that holds no text. For each
  // client it sets the edit right from the admin bit of that client's edit rights and marks the
  // node as changed only when SetRight returns true. It has to come after the steps that give the
  // page's rights, so it is chained last where it is used; placed earlier, the page's right would
  // replace its own.
  return [](WalkKind kind, TreeWalkContext& ctx, Param& node) {
    if (kind != WalkKind::kAccess) return;
    auto* value = dynamic_cast<ValueParam<const char*>*>(&node);
    if (value == nullptr) return;
    for (int32_t c = 0; c < kClientCount; ++c)
      if (value->writeAccess().SetRight(c, (ctx.editRights[c] & kPageAdmin) != 0)) value->MarkWriteAccessChanged(c);
  };
}

}  // namespace

DecoderParamTree::DecoderParamTree(Model& model, TravoxParameters& common, std::vector<SoundDevice> outputDevices)
    : ParamTree(model, &common), common_(common) {
  // Both option lists must be complete before BuildWithDummyClient runs: the builders hand the
  // nodes the address and the size of these vectors, so an entry added later would not be seen and
  // could move the storage.
  MakeAdapterOptions();
  outputDeviceOptions_ = OutputDeviceOptions(outputDevices);
  // The class is final, so the builders called from here are this tree's.
  BuildWithDummyClient();
  // The rule sets look nodes up by id, so they can only follow the builders.
  AddDecoderInterfaceRules(*this, common_);
  AddRdsPageRules(*this, common_);
  AddAccountPageRules(*this, common_);
  // The decoder gets a bare pointer to this tree, so the callback comes last, when the nodes and
  // their rules exist, and is valid only while the tree lives. Without a running decoder there is
  // no one to call it and the tree is built all the same.
  if (common_.decoder) common_.decoder->SetAncillaryCallback(&ParamTree::ShowAncillaryData, this);
}

void DecoderParamTree::MakeAdapterOptions() {
  adapterOptions_.clear();
  // The automatic choice comes first with value 0, so the list is never empty, even on a machine
  // without network adapters.
  adapterOptions_.emplace_back(0, kAutomatic, kAutomatic);
  const int32_t count = common_.GetNetworkAdapterCount();
  for (int32_t k = 0; k < count; ++k) {
    NetworkAdapterEntry entry;
    common_.GetNetworkAdapter(entry, k);
    // An adapter without an IPv4 address cannot carry the stream.
    if (entry.ipv4.empty()) continue;
    in_addr address{};
    // The value of an option is the adapter's IPv4 address as a number in host byte order. It is
    // kept in a signed 32-bit field, so an address whose first part is 128 or more becomes a
    // negative number; the cast keeps the bits, and casting back to uint32_t gives the address
    // again. A text that inet_pton does not accept gives 0, the value of the automatic choice.
    const uint32_t value = inet_pton(AF_INET, entry.ipv4.c_str(), &address) == 1 ? ntohl(address.s_addr) : 0;
    adapterOptions_.emplace_back(static_cast<int32_t>(value), entry.name, entry.name);
  }
}

// The constructor and RefreshSoundcardChoices both make their lists here, so two lists of the same
// devices come out sorted by the same rule and can be compared entry by entry. With no device at
// all one placeholder with value -1 is put in, so a device node always has an entry to show.
std::vector<EnumOption> DecoderParamTree::OutputDeviceOptions(const std::vector<SoundDevice>& devices) {
  std::vector<EnumOption> options;
  for (const SoundDevice& d : devices) options.emplace_back(d.index, d.key, d.label);
  if (options.empty()) options.emplace_back(-1, kNoSoundCardsText, kNoSoundCardsText);
  SortSoundcardOptions(options.data(), static_cast<int>(options.size()));
  return options;
}

// Works in three parts: the chosen devices are read under the tree's lock, the devices are listed
// without it, and the new list is put in under the lock again. The result is true only when the
// list was replaced; an unchanged list and a lock that was not obtained in time both give false,
// and the latter is also logged.
bool DecoderParamTree::RefreshSoundcardChoices(SoundcardEnumerator& enumerator, PortaudioWrapper& wrapper) {
  // The returned guard may not own the lock, as the wait ends after kLockWaitMs. A caller has to
  // ask owns_lock() before it touches the tree.
  const auto lockTree = [this] {
    std::unique_lock guard(lock(), std::defer_lock);
    if (!guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
      Penwick::Log(Penwick::kLogError, "The sound-card list was not renewed: the parameter tree stayed busy");
    }
    return guard;
  };
  std::vector<std::string> chosen;
  {
    // The guard ends with this block, so requests can use the tree while the devices are listed.
    // Only copies of the keys leave the block; a pointer from valueKey() might not hold once the
    // lock is gone.
    const auto guard = lockTree();
    if (!guard.owns_lock()) return false;
    for (const int32_t id : {kFmDeviceId, kDemodDeviceId}) {
      if (const auto* e = dynamic_cast<const PEnum*>(GetParam(id)); e != nullptr && e->valueKey()[0] != '\0') {
        chosen.emplace_back(e->valueKey());
      }
    }
  }
  std::vector<SoundDevice> devices = enumerator.ListDevices(kDirectionOutput);
  {
    const auto lease = wrapper.LeaseDeviceRecords();
    for (const std::string& key : chosen) {
      // A chosen device that the listing left out but the wrapper can still find is added with its
      // key as label, so the choice in force does not vanish from the page. When both outputs use
      // one such device, the first round adds it and the second finds it here, so it is listed
      // once.
      if (std::any_of(devices.begin(), devices.end(), [&](const SoundDevice& d) { return d.key == key; })) continue;
      const PaDeviceIndex index = wrapper.FindDevice(key, paNoDevice);
      if (index != paNoDevice) devices.push_back(SoundDevice{index, key, key});
    }
  }
  // The new options are made before the lock is taken, which leaves only the comparison and the
  // exchange to be done while requests wait.
  std::vector<EnumOption> fresh = OutputDeviceOptions(devices);
  const auto guard = lockTree();
  if (!guard.owns_lock()) return false;
  const auto same = [](const EnumOption& a, const EnumOption& b) {
    return a.value == b.value && a.key == b.key && a.label == b.label;
  };
  // The form with four iterators also compares the lengths, so a device added or removed at the
  // end counts as a difference. The device index is compared too: the same devices under new
  // numbers are a new list, because the number is what a choice stores.
  if (std::equal(fresh.begin(), fresh.end(), outputDeviceOptions_.begin(), outputDeviceOptions_.end(), same)) {
    return false;
  }
  // Moving a vector hands over its storage without moving the entries, so pointers into the old
  // options stay valid. The nodes still point there until SetOptionList below, and the old list is
  // kept afterwards as well. One list is added here per real change, none for an unchanged
  // listing.
  retiredDeviceOptions_.push_back(std::move(outputDeviceOptions_));
  outputDeviceOptions_ = std::move(fresh);
  // Both device nodes share one list, so both have to be switched over under the same lock.
  for (const int32_t id : {kFmDeviceId, kDemodDeviceId}) {
    if (auto* e = dynamic_cast<PEnum*>(GetParam(id))) {
      e->SetOptionList(outputDeviceOptions_.data(), static_cast<int32_t>(outputDeviceOptions_.size()));
    }
  }
  return true;
}

// Needs common_.decoderSettings, which is dereferenced at once; the configuration and the running
// decoder may be missing, and the displays then start with 0 or without a history. Append returns
// the node it took over, which is what the chained Set calls work on.
void DecoderParamTree::BuildDecoderParams(TreeWalkContext& ctx) {
  TravoxParameters& c = common_;
  DecoderSettings& s = *c.decoderSettings;
  Model& m = model();
  ClientTextArea& t = clientText();
  // section() changes the context and sec() reads it at the moment a node is made. A node moved to
  // another place in this function therefore moves to the section in force there.
  const auto section = [&](int entry) { ctx.section.Set(SettingsSections[static_cast<size_t>(entry)]); };
  const auto sec = [&] { return ctx.section.Names(); };
  const auto header = [&](int32_t id, const char* caption) {
    Append(ctx, std::make_unique<PHr>(&m, t, id, caption, 1));
  };
  // The level gives the depth of the page: 0 for the main page, 1 for those under it such as "FM
  // Output", and 2 for "GPS" and "Security", which come after the level 1 page "TRVX".
  const auto page = [&](int32_t id, int32_t level, const char* message, const ParamLabels& labels) {
    Append(ctx, std::make_unique<PSubLevel>(&m, t, id, level, message, sec(), labels));
  };
  const auto lineBreak = [&] { Append(ctx, std::make_unique<PBr>(&m, t, false, true, 1)); };
  const auto rules = [] { return Rules(); };

  ctx.position = 0;

  // ---- System information and the web interface page ----
  section(kSectionWebInterface);
  header(13570, "System info");
  header(13232, "Output");
  header(10264, "Output signal");
  Append(ctx, std::make_unique<PString>(&m, t, 11078, 24, kSoftwareVersion, ParamKey("SWVER"), sec(),
                                        ParamNames("Software version"), ParamLabels("Software version|%s")))
      .SetWritable(false)
      .SetStored(false);
  // The top page is every client's: a client that has not logged in finds
  // its log-in page (a page of the basic right) below it.
  Append(ctx, std::make_unique<PSubLevel>(&m, t, 10178, 0, "Configuration", sec(), ParamLabels("Main")),
         Rules(kPageLogin));
  page(10184, 1, nullptr, ParamLabels("Web interface"));
  header(10051, "Web");
  // The pattern of most settings below: the field gives the node its starting value, and the copy
  // step, chained after the common rules, writes later values back into the same field. The field
  // is named twice, so a node copied for a new setting needs both places changed, or it would show
  // one setting and write another.
  Append(ctx,
         std::make_unique<PBool>(&m, t, 524, c.webEnabled, PBool::kSwitch, ParamKey("WebEnab"), sec(),
                                 ParamNames("Enable web interface"), ParamLabels("Enable web interface|%s")),
         rules().Then(CopyTo(c.webEnabled)))
      .SetLocalSetting(false);
  Append(ctx,
         std::make_unique<PPort>(&m, t, 525, c.webPort, ParamKey("WebPort"), sec(), ParamNames("Port"),
                                 ParamLabels("Port|%d")),
         rules().Then(CopyTo(c.webPort)))
      .SetScope(1)
      .SetLocalSetting(false);
  Append(ctx,
         std::make_unique<PString>(&m, t, 4121, 1024, c.webWhiteList.c_str(), ParamKey("WebWhite"), sec(),
                                   ParamNames("Whitelist"), ParamLabels("Whitelist|%s")),
         rules().Then(CopyTextTo(c.webWhiteList)))
      .SetScope(1)
      .SetLocalSetting(false);
  Append(ctx,
         std::make_unique<PBool>(&m, t, kIdLowBandwidth, c.webLowBandwidth, PBool::kCheckBox, ParamKey("WebLowBW"),
                                 sec(), ParamNames("Low bandwidth"), ParamLabels("Low bandwidth mode|%s")),
         rules().Then(CopyTo(c.webLowBandwidth)));

  // ---- FM output: device and level, test signals, tilt correction ----
  section(kSectionFmOutput);
  page(10191, 1, nullptr, ParamLabels("FM Output"));
  header(11799, "FM Output");
  header(12124, "Unusual FM settings");
  header(11798, "FM Output");
  // This choice is kept in two forms, the device's number and its key text. The number is a device
  // index, which can change when devices come and go, while the key goes on naming the device. The
  // demodulated output below keeps the number only.
  Append(ctx,
         std::make_unique<PEnum>(&m, t, kFmDeviceId, outputDeviceOptions_.data(), true,
                                 static_cast<int32_t>(outputDeviceOptions_.size()), 64, s.fmDevice,
                                 ParamKey("ScFmDevi"), sec(), ParamNames("Device ID"), ParamLabels("Device ID|%s")),
         rules().Then(CopyTo(s.fmDevice)).Then(CopyKeyTo(s.fmDeviceKey)))
      .SetLocalSetting(false);
  Append(ctx,
         std::make_unique<PFloatDb>(&m, t, 153, s.fmVolume, 3, ParamKey("ScFmVol"), sec(), ParamNames("Volume"),
                                    ParamLabels("Volume (MPX level)|%+.2f dB (%.1f%%)", "Volume|%+.2f dB (%.1f%%)")),
         rules().Then(CopyTo(s.fmVolume)));
  lineBreak();
  header(10171, "Test signals");
  // The three test signal nodes are not stored, so a tone switched on for a measurement does not
  // get into the settings file. The interface rules repeat this flag for the same nodes.
  Append(ctx,
         std::make_unique<PBool>(&m, t, 10174, s.testToneOn, PBool::kSwitch, ParamKey(""), sec(), ParamNames(""),
                                 ParamLabels("Generate test tone|%s", "Test tone|%s", "Test tn|%s")),
         rules().Then(CopyTo(s.testToneOn)))
      .SetStored(false)
      .SetBoxSize(50, 50);
  Append(ctx,
         std::make_unique<PEnum>(&m, t, 10175, TestToneOptions.data(), false, OptionCount(TestToneOptions), 64,
                                 s.testSignal, ParamKey(""), sec(), ParamNames(""), ParamLabels("|%s")),
         rules().Then(CopyTo(s.testSignal)))
      .SetStored(false)
      .SetBoxSize(50, 50);
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 10176, kKindFloat, 0.0f, 80000.0f, 100000.0f, s.testToneFrequency, 1, 4.0f,
                                  ParamKey(""), sec(), ParamNames(""),
                                  ParamLabels("Frequency|%6.1f Hz", "Freq|%6.1f Hz")),
         rules().Then(CopyTo(s.testToneFrequency)))
      .SetStored(false);
  header(10167, "FM Tilt correction");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 461, s.tiltOn, PBool::kCheckBox, ParamKey("ScFmTiEn"), sec(),
                                 ParamNames("Tilt correction - Enabled"), ParamLabels("Correction enabled|%s")),
         rules().Then(CopyTo(s.tiltOn)));
  Append(ctx,
         std::make_unique<PTilt>(&m, t, 462, -5.0f, 5.0f, 50.0f, s.tiltRc, 6, 1.0f, ParamKey("ScFmRc"), sec(),
                                 ParamNames("Tilt correction - RC"), ParamLabels("RC|%s")),
         rules().Then(CopyTo(s.tiltRc)))
      .SetScope(1);
  Append(ctx,
         std::make_unique<PBool>(&m, t, 5256, s.highTiltOn, PBool::kCheckBox, ParamKey("ScFmTiHE"), sec(),
                                 ParamNames("High tilt correction - Enabled"), ParamLabels("High frequency dropoff|%s")),
         rules().Then(CopyTo(s.highTiltOn)))
      .SetBoxSize(50, 50);
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 5257, kKindFloat, 0.0f, 5.0f, 50.0f, s.highTiltRc, 6, 3.0f,
                                  ParamKey("ScFmTiHT"), sec(), ParamNames("High tilt correction - RC"),
                                  ParamLabels("RC|%.3f")),
         rules().Then(CopyTo(s.highTiltRc)))
      .SetScope(1)
      .SetBoxSize(50, 50);

  // ---- Output displays ----
  header(13442, "Output scope");
  header(12323, "Output spectrum");
  header(14511, "Web interface");
  {
    // Scope and spectrum are left out of the page in low-bandwidth mode,
    // decided once here.
    const bool shown = !SwitchOn(*this, kIdLowBandwidth);
    // SwitchOn reads the low-bandwidth node from the tree, so that node has to be appended before
    // this point. The walks decide anew later, through the rule on the same two displays.
    BuildOutputDisplays(ctx, shown);
  }

  // ---- Demodulated output ----
  section(kSectionDemodulatedOutput);
  page(11495, 1, nullptr, ParamLabels("Demodulated Output", "Demodulated Output"));
  header(11497, "Demodulated output");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 6671, s.demodOn, PBool::kCheckBox, ParamKey("ScDmOn"), sec(),
                                 ParamNames("Demodulate output"), ParamLabels("Demodulate output|%s")),
         rules().Then(CopyTo(s.demodOn)));
  Append(ctx,
         std::make_unique<PEnum>(&m, t, 6672, DeemphasisOptions.data(), false, OptionCount(DeemphasisOptions), 1,
                                 s.demodDeemphasis, ParamKey("FmDmSec"), sec(), ParamNames("De-emphasis time"),
                                 ParamLabels("De-emphasis time|%s")),
         rules().Then(CopyTo(s.demodDeemphasis)));
  Append(ctx,
         std::make_unique<PEnum>(&m, t, kDemodDeviceId, outputDeviceOptions_.data(), true,
                                 static_cast<int32_t>(outputDeviceOptions_.size()), 64, s.demodDevice,
                                 ParamKey("ScDmDevi"), sec(), ParamNames("Device ID"), ParamLabels("Device ID|%s")),
         rules().Then(CopyTo(s.demodDevice)))
      .SetLocalSetting(false);
  Append(ctx,
         std::make_unique<PFloatDb>(&m, t, 6674, s.demodVolume, 2, ParamKey("ScDmVol"), sec(), ParamNames("Volume"),
                                    ParamLabels("Volume|%+.2f dB (%.1f%%)")),
         rules().Then(CopyTo(s.demodVolume)));
  lineBreak();

  // ---- The decoder's own page: stream and ports ----
  section(kSectionDecoder);
  page(11030, 1, nullptr, ParamLabels("TRVX"));
  header(11160, "TRVX");
  header(13430, "Stream");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 4646, s.inputEnabled, PBool::kSwitch, ParamKey("TRVXOn"), sec(),
                                 ParamNames("Varkel Travox Enabled"), ParamLabels("TRVX Enabled|%s")),
         rules().Then(CopyTo(s.inputEnabled)));
  // The reference is kept because the count has to be set once more when the port nodes below
  // exist: setting it is what shows the entries in use and hides the rest.
  PListManager& portCount =
      Append(ctx,
             std::make_unique<PListManager>(&m, t, 8431, 1, kStreamPorts, 128, s.activePortCount,
                                            ParamKey("trvxNofP"), sec(), ParamNames("Number of active ports"),
                                            "Travox ports", PortListOps()),
             rules().Then(CopyTo(s.activePortCount)));
  // Nodes are made for all kStreamPorts inputs, whatever the count in force, so raising the count
  // later needs no new nodes.
  for (int k = 0; k < kStreamPorts; ++k) {
    const int32_t n = k;
    // Number 0 leaves the name without a number; another number is added after a space. The base
    // becomes part of a format string, so it must not contain a percent sign of its own.
    const auto name = [&](const char* base, int number) {
      return ParamNames(number == 0 ? base : FormatInt((std::string(base) + " %d").c_str(), number));
    };
    // Keys count from 0 and names from 1: for k = 1 the id is 8432, the key TRVXPo01 and the name
    // "Varkel Travox Port 2". Port 0 has id 4647 and no number in its name, as 8431 is the port
    // list. PortNodeId in the interface rules has to give the same ids.
    Append(ctx,
           std::make_unique<PPort>(&m, t, k == 0 ? 4647 : 8431 + n, s.ports[k], ParamKey(FormatInt("TRVXPo%02d", n)),
                                   sec(), name("Varkel Travox Port", k == 0 ? 0 : n + 1), ParamLabels("Port|%d")),
           rules().Then(CopyTo(s.ports[k])));
    Append(ctx,
           std::make_unique<PString>(&m, t, k == 0 ? 5889 : 8438 + n, 64, s.multicastGroup[k],
                                     ParamKey(FormatInt("TRVXMI%02d", n)), sec(),
                                     name("Subscribe to multicast IP", k == 0 ? 0 : n + 1),
                                     ParamLabels("Subscribe to multicast IP|%s")),
           rules().Then(CopyTextTo(s.multicastGroup[k])));
    Append(ctx,
           std::make_unique<PEnum>(&m, t, k == 0 ? 7395 : 8445 + n, adapterOptions_.data(), true,
                                   static_cast<int32_t>(adapterOptions_.size()), 256, s.multicastNic[k],
                                   ParamKey(FormatInt("TRVXMN%02d", n)), sec(),
                                   name("Subscribe to multicast NIC", k == 0 ? 0 : n + 1),
                                   ParamLabels("Multicast NIC|%s")),
           rules().Then(CopyTo(s.multicastNic[k])).Then(MulticastInterface(c, s.multicastInterface[k])));
    // The priority alone has one row of ids from 8453 for all inputs and carries a number from the
    // first on: "Varkel Travox Port Priority 1" for k = 0.
    Append(ctx,
           std::make_unique<PBool>(&m, t, 8453 + n, s.portPriority[k] != 0, PBool::kCheckBox,
                                   ParamKey(FormatInt("TRVXPr%02d", n)), sec(),
                                   name("Varkel Travox Port Priority", n + 1), ParamLabels("Priority|%s")),
           rules().Then(CopyTo(s.portPriority[k])));
  }
  // The entries in use are shown and have their listening sources; the
  // others are hidden and have none.
  portCount.SetValue(portCount.GetValue(5));
  Append(ctx,
         std::make_unique<PString>(&m, t, 10855, 31, s.description, ParamKey("XtraInfo"), sec(),
                                   ParamNames("Decoder description"), ParamLabels("Description (for info only)|%s")),
         rules().Then(CopyTextTo(s.description)));
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 4648, kKindFloat, 0.022f, 14.0f, 100.0f, s.streamDelay, 3, 1.0f,
                                  ParamKey("FmBuff"), sec(), ParamNames("Delay"), ParamLabels("Delay|%.3f sec")),
         rules().Then(CopyTo(s.streamDelay)));
  Append(ctx, std::make_unique<PDisplayText>(&m, t, 14582, 32, "", ParamLabels("Current relative playback speed|%s")));

  // ---- Backup player ----
  header(11797, "Stream");
  header(11801, "Stream");
  header(11802, "Backup Player");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 8097, s.backupOn, PBool::kCheckBox, ParamKey("BaOn"), sec(),
                                 ParamNames("Backup file player enabled"), ParamLabels("Backup file player|%s")),
         rules().Then(CopyTo(s.backupOn)));
  Append(ctx,
         std::make_unique<PString>(&m, t, 4649, 260, s.backupFile, ParamKey("BaF"), sec(), ParamNames("Backup file"),
                                   ParamLabels("Backup file|%s")),
         rules().Then(CopyTextTo(s.backupFile)).Then(AdminEditOnly()));
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 4650, kKindFloat, 0.0f, 120.0f, 3600.0f, s.backupTimeout, 0, 1.0f,
                                  ParamKey("BaTm"), sec(), ParamNames("Backup timeout"),
                                  ParamLabels("Backup timeout|%.0f sec")),
         rules().Then(CopyTo(s.backupTimeout)));
  // At the two special values the page shows a word in place of the number: 0 reads "always" and
  // 24 reads "never", not "24.00 hours".
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 6675, kKindFloat, 0.0f, 24.0f, 1000.0f, s.backupRewindHours, 2, 1.0f,
                                  ParamKey("BaRestTm"), sec(), ParamNames("Backup reset"),
                                  ParamLabels("Backup rewind to start after|%.2f hours")),
         rules().Then(CopyTo(s.backupRewindHours)))
      .SetLowerSpecial(0.0f, "always")
      .SetUpperSpecial(24.0f, "never");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 7966, s.backupForced, PBool::kCheckBox, ParamKey("BaForce"), sec(),
                                 ParamNames("Backup play file now"), ParamLabels("Play backup file now|%s")),
         rules().Then(CopyTo(s.backupForced)));
  header(13262, "Short drops detection settings");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 8098, s.backupSilenceOn, PBool::kCheckBox, ParamKey("BaSilOn"), sec(),
                                 ParamNames("Backup short drops behavior on"),
                                 ParamLabels("Also go to backup player after many short drops|%s")),
         rules().Then(CopyTo(s.backupSilenceOn)));
  Append(ctx,
         std::make_unique<PFloat>(&m, t, kIdDropWindow, kKindFloat, 60.0f, 1200.0f, 3600.0f, s.backupMeasureTime, 0,
                                  1.0f, ParamKey("BaSilMT"), sec(), ParamNames("Backup dropout measurement time"),
                                  ParamLabels("Measure dropouts over|%.0f seconds")),
         rules().Then(CopyTo(s.backupMeasureTime)));
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 7970, kKindFloat, 0.0f, 60.0f, 3600.0f, s.backupAddSeconds, 0, 1.0f,
                                  ParamKey("BaSilMA"), sec(), ParamNames("Backup dropout measurement add dropout seconds"),
                                  ParamLabels("Act as if each dropout lasts at least|%.0f seconds")),
         rules().Then(CopyTo(s.backupAddSeconds)));
  // The silent shares are shown as seconds of the measuring window.
  const float window = GetFloatParam(kIdDropWindow) ? GetFloatParam(kIdDropWindow)->GetCurrentValue() : 180.0f;
  // The value is a share of the measuring window from 0 to 1, and only its display is multiplied:
  // with a window of 1200 seconds, 0.5 is shown as 600.0 seconds silence while 0.5 is what reaches
  // the settings. The factor is set here for the start and followed by DisplayFactorFrom
  // afterwards, so a new window changes the seconds shown and not the share.
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 7968, kKindFloat, 0.0f, 0.5f, 1.0f, s.backupOnAbove, 4, 1.0f,
                                  ParamKey("BaSilOnA"), sec(), ParamNames("Backup turn on for dropout measurement above"),
                                  ParamLabels("Force backup player on above|%.1f seconds silence")),
         rules().Then(CopyTo(s.backupOnAbove)).Then(DisplayFactorFrom(*this, kIdDropWindow)))
      .SetLowerSpecial(0.0f, "off")
      .SetDisplayFactor(window);
  // The interface rules hold this share at or below the switch-on share when it changes, so the
  // two nodes need the same range and the same display factor to stay comparable.
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 7969, kKindFloat, 0.0f, 0.5f, 1.0f, s.backupOffBelow, 4, 1.0f,
                                  ParamKey("BaSilOfB"), sec(),
                                  ParamNames("Backup turn off for dropout measurement below"),
                                  ParamLabels("Allow turning backup player off below|%.1f seconds silence")),
         rules().Then(CopyTo(s.backupOffBelow)).Then(DisplayFactorFrom(*this, kIdDropWindow)))
      .SetLowerSpecial(0.0f, "off")
      .SetDisplayFactor(window);
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 8099, kKindFloat, 0.0f, 10.0f, 100.0f, s.backupMinDropouts, 1, 1.0f,
                                  ParamKey("BaSilMDr"), sec(), ParamNames("Backup do not turn on if fewer dropouts"),
                                  ParamLabels("Minimum number of dropouts to enable backup|%.1f")),
         rules().Then(CopyTo(s.backupMinDropouts)));
  {
    const float loss = c.config ? c.config->packetTiming.measuredLoss.load() : 0.0f;
    // There is no copy step: the value goes from the decoder to the page and never back, which is
    // also why the node is neither stored nor writable. The walks renew it from the same
    // measurement. Without a configuration it starts at 0.
    PFloat& measured = Append(
        ctx, std::make_unique<PFloat>(&m, t, 13185, kKindFloat, 0.0f, 0.5f, 1.0f, loss, 4, 1.0f, ParamKey(""), sec(),
                                      ParamNames(""), ParamLabels("Measured loss|%.1f seconds silence")),
        Rules().Then(DisplayFactorFrom(*this, kIdDropWindow)));
    measured.SetScope(0);
    measured.SetStored(false);
    measured.SetWritable(false);
    measured.SetDisplayFactor(window);
    measured.SetValue(loss);
  }
  BuildReceiverDisplay(ctx);
  lineBreak();

  // ---- GPS synchronisation ----
  page(11796, 2, nullptr, ParamLabels("GPS"));
  header(11795, "GPS SFN");
  header(11498, "SFN synchronization");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 6679, s.gpsEnabled, PBool::kCheckBox, ParamKey("TRVXGPEn"), sec(),
                                 ParamNames("Enable GPS synchronization"), ParamLabels("Enable GPS synchronization|%s")),
         rules().Then(CopyTo(s.gpsEnabled)));
  header(11794, "NMEA");
  PEnum& device =
      Append(ctx,
             std::make_unique<PEnum>(&m, t, 6759, GpsDeviceOptions.data(), false, OptionCount(GpsDeviceOptions), 256,
                                     s.nmeaDevice, ParamKey("TRVGPSSe"), sec(), ParamNames("Varkel Travox GPS NMEA device"),
                                     ParamLabels("GPS NMEA device|%s", "NMEA device|%s")),
             rules().Then(CopyTo(s.nmeaDevice)));
  device.SetScope(1);
  // Which of name, clock offset and baud rate show follows the time source;
  // here as it is at build time.
  const int32_t source = device.GetValue(5);
  // The visibility given to these three nodes follows the same tests as the ListedWhen rules, -1
  // for a custom device and -2 for the system clock. The builder's tests cover the time until the
  // first walk, so a change has to be made in both places.
  Append(ctx,
         std::make_unique<PString>(&m, t, 6760, 256, s.nmeaDeviceName, ParamKey("TRVGPSDe"), sec(),
                                   ParamNames("Varkel Travox GPS NMEA device name"), ParamLabels("Name|%s")),
         rules().Then(CopyTextTo(s.nmeaDeviceName)).Then(AdminEditOnly()))
      .SetVisible(source == -1)
      .SetScope(1);
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 8469, kKindFloat, -1.0f, 1.0f, 10.0f, s.systemClockOffset, 2, 1.0f,
                                  ParamKey("TRVGPSCO"), sec(), ParamNames("Varkel Travox GPS System clock offset"),
                                  ParamLabels("System clock offset vs GPS clock|%+.2f s")),
         rules().Then(CopyTo(s.systemClockOffset)))
      .SetVisible(source == -2);
  Append(ctx,
         std::make_unique<PEnum>(&m, t, 8213, GpsBaudRateOptions.data(), false, OptionCount(GpsBaudRateOptions), 256000,
                                 s.nmeaBaudRate, ParamKey("TRVGPSBa"), sec(),
                                 ParamNames("Varkel Travox GPS NMEA device baud rate"), ParamLabels("Baudrate|%s")),
         rules().Then(CopyTo(s.nmeaBaudRate)))
      .SetVisible(source != -2)
      .SetScope(1);
  header(11793, "Delay");
  // The delay is held in seconds and shown in microseconds through the factor: 0.001 appears as
  // 1000.0. The two escapes are the UTF-8 bytes of the micro sign. The "s" may follow directly
  // because it is no hexadecimal digit; a letter from a to f there would be read as part of the
  // escape.
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 6885, kKindFloat, -0.001f, 0.001f, 1.0f, s.gpsPreciseDelay, 7, 1.0f,
                                  ParamKey("GpsDelay"), sec(), ParamNames("GPS precise delay"),
                                  ParamLabels("GPS precise delay|%.1f \xC2\xB5s", "GPS|+%.1f \xC2\xB5s")),
         rules().Then(CopyTo(s.gpsPreciseDelay)))
      .SetDisplayFactor(1000000.0f);
  Append(ctx,
         std::make_unique<PBool>(&m, t, 7731, s.measureLoopbackDelay, PBool::kCheckBox, ParamKey("GpsRefDl"), sec(),
                                 ParamNames("Measure I/O reference delay"), ParamLabels("Measure I/O loopback delay|%s")),
         rules().Then(CopyTo(s.measureLoopbackDelay)));
  header(13023, "Status");
  {
    // `lamp` chooses between a check box and a text node. `half` gives the node a width of 50, so
    // that a lamp and the text belonging to it can share a row.
    struct StatusLine {
      int32_t id;
      bool lamp;
      const char* label;
      bool half;
    };
    static constexpr StatusLine kLines[] = {
        {11771, true, "GPS lock|%s", true},
        {13034, false, "|%s", true},
        {13030, true, "Stream time|%s", true},
        {13031, false, "Stream GPS data|%s", true},
        {13024, true, "GPS NMEA lock|%s", true},
        {13025, false, "GPS NMEA data|%s", true},
        {13026, true, "GPS pulse lock|%s", true},
        {13027, false, "GPS 1 PPS pulses|%s", true},
        {13028, true, "I/O loopback delay lock|%s", true},
        {13029, false, "I/O loopback delay|%s", true},
        {13032, false, "Resample factor|%s", false},
        {13033, false, "Current buffer filling|%s", false},
    };
    for (const StatusLine& line : kLines) {
      // The two kinds of node have different types, so the flags they share are set through the
      // base type. The height is passed back as it is, since SetBoxSize takes both sizes and only
      // the width is to change.
      Param* node;
      if (line.lamp) {
        node = &Append(ctx, std::make_unique<PBool>(&m, t, line.id, false, PBool::kCheckBox, ParamKey(""), sec(),
                                                    ParamNames(""), ParamLabels(line.label)));
      } else {
        node = &Append(ctx, std::make_unique<PString>(&m, t, line.id, 64, "", ParamKey(""), sec(), ParamNames(""),
                                                      ParamLabels(line.label)));
      }
      // The status comes from the running side: nobody may type it, and a saved status would be
      // out of date when loaded.
      node->SetStored(false);
      node->SetWritable(false);
      if (line.half) node->SetBoxSize(50, node->boxHeight());
    }
  }

  // ---- Stream security and signal checks ----
  page(11792, 2, nullptr, ParamLabels("Security"));
  header(11791, "Password Protected Stream");
  header(11283, "Password protect stream");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 5349, s.protectStream, PBool::kCheckBox, ParamKey("TRVXPWP"), sec(),
                                 ParamNames("Password protect stream"),
                                 ParamLabels("Password protect stream|%s", "Protect stream|%s")),
         rules().Then(CopyTo(s.protectStream)));
  // The stream key and what a key is typed or derived from are secrets:
  // masked to every client. The key in force changes only through the two
  // buttons (and the settings file, whose text is kept whole: see
  // StreamKey).
  s.streamKey[sizeof s.streamKey - 1] = '\0';
  // The line above closes the buffer with a NUL, so reading it as text cannot run past its end.
  // The limit of 32 and the extra room add up to sizeof s.streamKey - 1, exactly what fits beside
  // that NUL, so a longer key from the settings file is not cut. The buffer must have at least 33
  // bytes, as the unsigned subtraction would otherwise wrap to a huge number.
  Append(ctx,
         std::make_unique<PString>(&m, t, 5350, 32, s.streamKey, ParamKey("TRVXPWKe"), sec(),
                                   ParamNames("Stream hash key"), ParamLabels("Active hash|%s", "Active|%s")),
         rules().Then(StreamKey(c)))
      .SetRoomBeyondLimit(sizeof s.streamKey - 1 - 32)
      .SetMasked(true)
      .SetWritable(false);
  // The typed password is kept in memory for the button below and never stored. The button comes
  // into effect once s.streamPassword is not empty, so the copy step here is also what enables it.
  Append(ctx,
         std::make_unique<PString>(&m, t, 11284, 128, s.streamPassword, ParamKey("TRVXPW"), sec(),
                                   ParamNames("Password (unsaved)"),
                                   ParamLabels("New password|%s", "Password|%s", "Pwd|%s")),
         rules().Then(CopyTextTo(s.streamPassword)))
      .SetMasked(true)
      .SetScope(0)
      .SetStored(false);
  Append(ctx, std::make_unique<PButton>(&m, t, 11285, BindMember(&m, &Model::PasswordToHash),
                                        ParamLabels("Password to hash|")));
  // Built like the key in force: 32 characters as the limit and room for 96 more, 128 in all. A
  // text here puts the "Activate hash" button in effect.
  Append(ctx,
         std::make_unique<PString>(&m, t, 11286, 32, s.newStreamHash, ParamKey("TRVXKE"), sec(),
                                   ParamNames("Hash key (unsaved)"), ParamLabels("New hash|%s", "Hash|%s")),
         rules().Then(CopyTextTo(s.newStreamHash)))
      .SetRoomBeyondLimit(96)
      .SetMasked(true)
      .SetScope(0)
      .SetStored(false);
  Append(ctx, std::make_unique<PButton>(&m, t, 11287, BindMember(&m, &Model::ActivateHash),
                                        ParamLabels("Activate hash|")));
  header(11496, "Signal checks");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 6676, s.notifyNoStream, PBool::kCheckBox, ParamKey("TRVXSCNS"), sec(),
                                 ParamNames("Write file on stream drop"), ParamLabels("Create file on stream drop|%s")),
         rules().Then(CopyTo(s.notifyNoStream)));
  Append(ctx,
         std::make_unique<PBool>(&m, t, 6677, s.notifyStreamOk, PBool::kCheckBox, ParamKey("TRVXSCSO"), sec(),
                                 ParamNames("Write file on stream ok"), ParamLabels("Create file on stream ok|%s")),
         rules().Then(CopyTo(s.notifyStreamOk)));
  {
    // The values as they are at build time, or 0 without a configuration. The display refresh
    // after a load reads the same two fields again, so both places have to name the same source
    // for each id.
    const int32_t streamState = c.config ? c.config->packetTiming.streamState.load() : 0;
    const int32_t playing = c.config ? c.config->packetTiming.outputState.load() : 0;
    for (const auto& [id, value, label] : {std::tuple{11714, streamState, "Feedback: Stream status|%d"},
                                           std::tuple{11715, playing, "Feedback: Playing now|%d"}}) {
      Append(ctx, std::make_unique<PInt>(&m, t, id, kKindInt, 0, 2, 16, value, ParamKey(""), sec(), ParamNames(""),
                                         ParamLabels(label)))
          .SetScope(0)
          .SetStored(false)
          .SetWritable(false);
    }
  }

  // ---- RDS override ----
  section(kSectionRdsOverride);
  header(14494, "RDS");
  header(14495, "Override incoming RDS");
  Append(ctx,
         std::make_unique<PBool>(&m, t, 8470, s.rdsOverrideOn, PBool::kCheckBox, ParamKey("FmRdsOve"), sec(),
                                 ParamNames("RDS override"), ParamLabels("RDS override|%s")),
         rules().Then(CopyTo(s.rdsOverrideOn)));
  Append(ctx,
         std::make_unique<PEnum>(&m, t, 8471, RdsOverrideOptions.data(), true,
                                 static_cast<int32_t>(RdsOverrideOptions.size()), 64, s.rdsOverrideSource,
                                 ParamKey("FmRdsSrc"), sec(), ParamNames("RDS source"),
                                 ParamLabels("Override RDS (read the warnings!)|%s")),
         rules().Then(CopyTo(s.rdsOverrideSource)));
  // The interface rules decide by the chosen source whether this node is in effect, and
  // SetShownFollowsActive makes its visibility go with that. With source 2 the "RDS settings"
  // heading is in effect and shown, while this level is out of effect and hidden.
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 116, kKindFloat, 2.5f, 9.0f, 100.0f, s.rdsVolume, 1, 1.0f,
                                  ParamKey("FmRdsVol"), sec(), ParamNames("RDS signal volume"),
                                  ParamLabels("RDS injection level|%.1f%%")),
         rules().Then(CopyTo(s.rdsVolume)))
      .SetShownFollowsActive(true);
  Append(ctx, std::make_unique<PHr>(&m, t, 14496, "RDS settings", 1)).SetShownFollowsActive(true);
  // Unlike its neighbours this warning does not follow a source: it can be read before the
  // override is switched on.
  Append(ctx, std::make_unique<PDisplayText>(&m, t, 14497, 256, kRdsWarning, ParamLabels("WARNING|%s")));
  Append(ctx, std::make_unique<PDisplayText>(&m, t, 14498, 256, kRdsLevelWarning,
                                             ParamLabels("WARNING: REDUCED AUDIO LEVEL|%s")))
      .SetSupportsNewline(true)
      .SetShownFollowsActive(true);

  // ---- The other builders, then the closing nodes ----
  BuildRdsParams(ctx, 1, 1, 0, 4);
  // Without this the account nodes would still be made under the RDS section, since the context
  // keeps the last section set.
  section(kSectionDecoder);
  BuildPasswordParams(ctx);
  BuildUserAccountParams(ctx);
  Append(ctx, std::make_unique<PDisplayText>(&m, t, 14619, kAncillaryTextLength, "",
                                             ParamLabels("Last received ancillary data|%s")));
  BuildErrorList(ctx);
  // Counted after the last builder, so that the number covers the whole tree. A node appended
  // after this line would be left out of it.
  nodeCount_ = static_cast<int32_t>(nodes().size());
}

void DecoderParamTree::BuildOutputDisplays(TreeWalkContext& ctx, bool scopeShown) {
  Model& m = model();
  ClientTextArea& t = clientText();
  RunningDecoder* decoder = common_.decoder.get();
  // Without a running decoder both histories are null, but the display nodes are made all the
  // same, so their ids exist for the rules. The nodes share ownership of a history, which
  // therefore lives as long as a display that reads it.
  const std::shared_ptr<OldSamples> output = decoder ? decoder->DisplayHistory(0) : nullptr;
  const std::shared_ptr<OldSamples> detilted = decoder ? decoder->DisplayHistory(1) : nullptr;
  // `source` is a copy of the shared pointer and only the copy is moved into the node. `output`
  // can therefore be handed to several displays.
  const auto wave = [&](int32_t id, std::shared_ptr<OldSamples> source, PWave* leader) {
    return std::make_unique<PWave>(&m, t, id, kKindWave, std::move(source), leader, kInitialSpan, true, ParamKey(""),
                                   ctx.section.Names(), ParamNames(""), ParamLabels("|"));
  };
  Append(ctx, wave(10252, output, nullptr)).SetShown(scopeShown);
  // The spectrum has no key, section or name of its own.
  PMpx& spectrum = Append(ctx, std::make_unique<PMpx>(&m, t, 10251, output, ParamKey(""), ParamNames(""),
                                                      ParamNames(""), ParamLabels("|")));
  // The width stays as the node has it; the height of 100 is the one the interface rules keep for
  // the same id.
  spectrum.SetBoxSize(spectrum.boxWidth(), 100);
  spectrum.SetShown(scopeShown);
  // The scope and this wave read the same history: separate reader slots.
  PWave& beforeTilt = Append(ctx, wave(10172, output, nullptr));
  beforeTilt.SetReaderBase(1);
  // The wave after the correction takes the one before it as its leader, so 10172 has to be
  // appended first. Neither of the two gets the low-bandwidth flag, so they stay on the page when
  // scope and spectrum are hidden.
  Append(ctx, wave(10173, detilted, dynamic_cast<PWave*>(GetParam(10172))));
}

void DecoderParamTree::BuildReceiverDisplay(TreeWalkContext& ctx) {
  // The display gets a bare pointer into the configuration, or null without one, so the
  // configuration must outlive the tree.
  PacketTimingHistory* history = common_.config ? &common_.config->packetTiming : nullptr;
  Append(ctx, std::make_unique<PTrvxReceiver>(&model(), clientText(), history));
}

void DecoderParamTree::BuildErrorList(TreeWalkContext& ctx) {
  Append(ctx, std::make_unique<PVarkelKoekError>(&model(), clientText()));
}
