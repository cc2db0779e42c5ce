/*
 * Hangs steps on the nodes of an already built parameter tree, found by id, for the tree's walks
 * to run later. Most conditions read other nodes of the same tree, or the settings and
 * measurements in `common`, at the time their step runs, so one switch can put a whole chain of
 * settings out of effect. The nodes have to exist first, which is why DecoderParamTree calls this
 * after its builders. The steps keep bare pointers to the tree, the configuration and the decoder
 * settings, so these must live as long as walks can run.
 */
#include "model/DecoderInterfaceRules.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>

#include "core/TravoxInstanceConfig.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/SyncStatusLines.h"
#include "model/WalkRules.h"
#include "params/PFloat.h"

// Named apart: the unity build puts this file next to the builders'.
namespace interface_rule_ids {

// BuildDecoderParams gives its nodes these same ids, mostly as plain numbers: 13232 is its
// "Output" heading. Nothing ties the two places together, so an id changed there has to be changed
// here too, or the rule no longer reaches its node.
constexpr int32_t kOutputHeading = 13232;
constexpr int32_t kSoftwareVersion = 11078;
constexpr int32_t kWebEnabled = 524;
constexpr int32_t kWebPort = 525;
constexpr int32_t kWhiteList = 4121;
constexpr int32_t kLowBandwidth = 8522;
constexpr int32_t kFmDevice = 9048;
constexpr int32_t kToneOn = 10174;
constexpr int32_t kToneSignal = 10175;
constexpr int32_t kToneFrequency = 10176;
constexpr int32_t kTiltOn = 461;
constexpr int32_t kTiltRc = 462;
constexpr int32_t kHighTiltOn = 5256;
constexpr int32_t kHighTiltRc = 5257;
constexpr int32_t kOutputWave = 10252;
constexpr int32_t kOutputMpx = 10251;
constexpr int32_t kDemodOn = 6671;
constexpr int32_t kDemodDeemphasis = 6672;
constexpr int32_t kDemodDevice = 6673;
constexpr int32_t kDemodVolume = 6674;
constexpr int32_t kDecoding = 4646;
constexpr int32_t kPortList = 8431;
constexpr int32_t kDelay = 4648;
constexpr int32_t kPlaybackSpeed = 14582;
constexpr int32_t kBackupHeadings[] = {11797, 11801, 11802};
constexpr int32_t kBackupOn = 8097;
constexpr int32_t kBackupFile = 4649;
// The time-out, the rewind, "play now", the short-drops heading and switch.
constexpr int32_t kBackupDetails[] = {4650, 6675, 7966, 13262, 8098};
constexpr int32_t kShortDropsOn = 8098;
constexpr int32_t kDropWindow = 7967;
constexpr int32_t kOnAbove = 7968;
constexpr int32_t kOffBelow = 7969;
constexpr int32_t kShortDropSettings[] = {kDropWindow, 7970, kOnAbove, kOffBelow, 8099};
constexpr int32_t kMeasuredLoss = 13185;
constexpr int32_t kReceiverDisplay = 11159;
constexpr int32_t kGpsHeadings[] = {11795, 11498};
constexpr int32_t kGpsOn = 6679;
constexpr int32_t kGpsDevice = 6759;
constexpr int32_t kGpsDeviceName = 6760;
constexpr int32_t kGpsClockOffset = 8469;
constexpr int32_t kGpsBaudRate = 8213;
constexpr int32_t kGpsSettings[] = {11794, kGpsDevice, kGpsBaudRate, 11793, 6885, 7731, 13023};
constexpr int32_t kMeasureLoopback = 7731;
constexpr int32_t kLockLamp = 11771;
constexpr int32_t kLockText = 13034;
constexpr int32_t kStreamTimeLamp = 13030;
constexpr int32_t kStreamTimeText = 13031;
constexpr int32_t kNmeaLamp = 13024;
constexpr int32_t kNmeaText = 13025;
constexpr int32_t kPulseLamp = 13026;
constexpr int32_t kPulseText = 13027;
constexpr int32_t kLoopbackLamp = 13028;
constexpr int32_t kLoopbackText = 13029;
constexpr int32_t kResampleText = 13032;
constexpr int32_t kBufferText = 13033;
constexpr int32_t kProtectStream = 5349;
constexpr int32_t kStreamKey = 5350;
constexpr int32_t kPasswordToHash = 11285;
constexpr int32_t kActivateHash = 11287;
constexpr int32_t kSignalChecks[] = {11496, 6676, 6677};
constexpr int32_t kStreamState = 11714;
constexpr int32_t kPlayingNow = 11715;
constexpr int32_t kOverrideOn = 8470;
constexpr int32_t kOverrideSource = 8471;
constexpr int32_t kRdsLevel = 116;
constexpr int32_t kRdsSettingsHeading = 14496;
constexpr int32_t kRdsWarning = 14497;
constexpr int32_t kRdsLevelWarning = 14498;

constexpr int32_t kCustomDevice = -1;
constexpr int32_t kSystemClock = -2;

// The four nodes of stream input k: port, multicast group, adapter choice,
// priority.
constexpr int32_t PortNodeId(int k, int node) {
  // Input 0 has ids of its own for the first three nodes, since 8431 is the port list itself.
  // Input 1 gets 8432, 8439, 8446 and 8454. The series stay apart up to k = 7; k = 8 would give
  // the port 8439, already the multicast group of input 1.
  constexpr int32_t kFirst[] = {4647, 5889, 7395, 8453};
  constexpr int32_t kOthers[] = {8431, 8438, 8445, 8453};
  return k == 0 ? kFirst[node] : kOthers[node] + k;
}

}  // namespace interface_rule_ids

void AddDecoderInterfaceRules(ParamTree& tree, TravoxParameters& common) {
  using namespace interface_rule_ids;
  ParamTree* t = &tree;
  // The conditions run long after this function has returned, so they hold the tree as a pointer
  // copied by value. `when` may capture by reference because it is called only in here; it makes a
  // separate step, with its own copy of the condition, for each id.
  const auto on = [t](int32_t id) { return SwitchOn(*t, id); };
  const auto when = [&tree](std::initializer_list<int32_t> ids, std::function<bool()> condition) {
    for (int32_t id : ids) tree.AddStep(id, InEffectWhen(condition));
  };
  // Either pointer may be null. Without the configuration the measured loss shows 0 and the two
  // feedback values get no refresh step; without the settings the protection switch and the two
  // key buttons get no condition.
  const TravoxInstanceConfig* config = common.config.get();
  DecoderSettings* settings = common.decoderSettings.get();

  // ---- Layout the builders gave ----
  tree.AddStep(kWebEnabled, KeepLayout({.local = 0}));
  // These values repeat what the builder set, here SetScope(1) and SetLocalSetting(false). A
  // layout value changed in one place has to be changed in the other as well.
  for (int32_t id : {kWebPort, kWhiteList}) tree.AddStep(id, KeepLayout({.scope = 1, .local = 0}));
  tree.AddStep(kFmDevice, KeepLayout({.local = 0}));
  for (int32_t id : {kToneOn, kToneSignal}) tree.AddStep(id, KeepLayout({.stored = 0, .width = 50}));
  tree.AddStep(kToneFrequency, KeepLayout({.stored = 0}));
  tree.AddStep(kTiltRc, KeepLayout({.scope = 1, .width = 100}));
  tree.AddStep(kHighTiltOn, KeepLayout({.width = 50}));
  tree.AddStep(kHighTiltRc, KeepLayout({.scope = 1, .width = 50}));
  tree.AddStep(kOutputMpx, KeepLayout({.height = 100}));
  tree.AddStep(kDemodDevice, KeepLayout({.local = 0}));
  for (int32_t id : {kMeasuredLoss, kStreamState, kPlayingNow})
    tree.AddStep(id, KeepLayout({.scope = 0, .stored = 0, .writable = 0}));
  tree.AddStep(kReceiverDisplay, KeepLayout({.height = 400}));
  tree.AddStep(kStreamKey, KeepLayout({.writable = 0}));

  // ---- What the pages show ----
  tree.AddStep(kOutputHeading, ShownWhen([] { return true; }));
  // The low-bandwidth switch itself depends on the web server switch further down. With the box
  // ticked but the web server off it counts as off, so `wide` is true and both displays are shown.
  const auto wide = [on] { return !on(kLowBandwidth); };
  tree.AddStep(kOutputWave, ShownWhen(wide));
  tree.AddStep(kOutputMpx, ShownWhen(wide));
  const auto device = [t] { return IntOf(*t, kGpsDevice, 0); };
  // For choice -1 the name and the baud rate are listed, for -2 only the clock offset, and for
  // another choice only the baud rate.
  tree.AddStep(kGpsDeviceName, ListedWhen([device] { return device() == kCustomDevice; }));
  tree.AddStep(kGpsClockOffset, ListedWhen([device] { return device() == kSystemClock; }));
  tree.AddStep(kGpsBaudRate, ListedWhen([device] { return device() != kSystemClock; }));
  tree.AddStep(kMeasuredLoss,
               DisplayFloat([config] { return config ? config->packetTiming.measuredLoss.load() : 0.0f; }, kPageWalks));
  tree.AddStep(kRdsWarning, KeepDefaultText());
  tree.AddStep(kRdsLevelWarning, KeepDefaultText());
  tree.AddStep(ParamTree::kAncillaryLineId,
               In({WalkKind::kRedraw, WalkKind::kUpdate, WalkKind::kWebCopy, WalkKind::kRefresh},
                  [t](Param& node) { t->PublishAncillaryText(node); }));

  // ---- In effect (the web walk) ----
  const auto webOn = [on] { return on(kWebEnabled); };
  when({kWebPort, kWhiteList, kLowBandwidth}, webOn);
  when({kToneSignal, kToneFrequency}, [on] { return on(kToneOn); });
  when({kTiltRc}, [on] { return on(kTiltOn); });
  when({kHighTiltRc}, [on] { return on(kHighTiltOn); });
  when({kDemodDeemphasis, kDemodDevice, kDemodVolume}, [on] { return on(kDemodOn); });
  const auto decoding = [on] { return on(kDecoding); };
  when({kPortList, kDelay, kPlaybackSpeed, kBackupOn, kMeasuredLoss, kReceiverDisplay, kGpsOn, kStreamState,
        kPlayingNow},
       decoding);
  // Each input gets the condition, in use or not: the number of active ports decides which entries
  // are shown, not which are in effect.
  for (int k = 0; k < kStreamPorts; ++k)
    for (int node = 0; node < 4; ++node) tree.AddStep(PortNodeId(k, node), InEffectWhen(decoding));
  for (int32_t id : kBackupHeadings) tree.AddStep(id, InEffectWhen(decoding));
  for (int32_t id : kSignalChecks) tree.AddStep(id, InEffectWhen(decoding));
  when({kBackupFile}, [on] { return on(kBackupOn); });
  // A path counts as given once its first character is not NUL; whether the file exists is not
  // looked at. Emptying the path puts the short-drops switch 8098 out of effect, as one of
  // kBackupDetails, and through it the five settings that follow that switch.
  const auto backupReady = [on, t] { return on(kBackupOn) && *TextOf(*t, kBackupFile) != '\0'; };
  for (int32_t id : kBackupDetails)
    tree.AddStep(id, InEffectWhen([decoding, backupReady] { return decoding() && backupReady(); }));
  for (int32_t id : kShortDropSettings) tree.AddStep(id, InEffectWhen([on] { return on(kShortDropsOn); }));
  for (int32_t id : kGpsHeadings) tree.AddStep(id, InEffectWhen(decoding));
  const auto gps = [on] { return on(kGpsOn); };
  for (int32_t id : kGpsSettings) tree.AddStep(id, InEffectWhen(gps));
  when({kGpsDeviceName}, [gps, device] { return gps() && device() == kCustomDevice; });
  when({kGpsClockOffset}, [gps, device] { return gps() && device() == kSystemClock; });
  when({kLockLamp, kStreamTimeLamp, kNmeaLamp, kPulseLamp, kResampleText, kBufferText}, gps);
  // The reverse of the lines below: this text is in effect only while its lamp is off. The
  // loopback lines form a chain: switch 7731 puts lamp 13028 in effect, and the lit lamp puts text
  // 13029 in effect.
  when({kLockText}, [gps, on] { return gps() && !on(kLockLamp); });
  // A status line in effect with the GPS and the switch or lamp it tells of.
  for (const auto& line : {std::pair{kStreamTimeText, kStreamTimeLamp}, std::pair{kNmeaText, kNmeaLamp},
                           std::pair{kPulseText, kPulseLamp}, std::pair{kLoopbackLamp, kMeasureLoopback},
                           std::pair{kLoopbackText, kLoopbackLamp}})
    when({line.first}, [gps, on, lamp = line.second] { return gps() && on(lamp); });
  if (settings != nullptr) {
    when({kProtectStream}, [decoding, settings] { return decoding() && settings->streamKeyPresent; });
    when({kPasswordToHash}, [settings] { return settings->streamPassword[0] != '\0'; });
    when({kActivateHash}, [settings] { return settings->newStreamHash[0] != '\0'; });
  }
  when({kStreamKey}, [on] { return on(kProtectStream); });
  when({kOverrideSource}, [on] { return on(kOverrideOn); });
  // With the override off the choice reads as -1, so the three tests below fail together. With it
  // on, choice 3 gives the heading and the warning, 4 the heading and the level, 5 all three, and
  // 0 none.
  const auto source = [t] { return InEffect(*t, kOverrideSource) ? IntOf(*t, kOverrideSource, 0) : -1; };
  when({kRdsLevel}, [source] { return source() >= 4; });
  when({kRdsSettingsHeading}, [source] { return source() >= 2; });
  when({kRdsLevelWarning}, [source] { return source() == 3 || source() == 5; });

  // ---- The update walk alone ----
  // The level below which the backup player may switch off never exceeds
  // the level above which it is forced on; checked after a change of the
  // switch-off level (a value other than at the last update walk, or a
  // change of its state), not after a new display factor.
  auto lastOffBelow = std::make_shared<float>(std::numeric_limits<float>::quiet_NaN());
  // NaN equals no number, so the first update walk always makes the check. The last value sits
  // behind a shared_ptr, so copies of this step work on one memory.
  tree.AddStep(kOffBelow, [t, lastOffBelow](WalkKind kind, TreeWalkContext&, Param& node) {
    auto* offBelow = dynamic_cast<PFloat*>(&node);
    Param* onAbove = t->GetParam(kOnAbove);
    if (kind != WalkKind::kUpdate || offBelow == nullptr || onAbove == nullptr) return;
    // Taken before the comparison, so that the mark is used up at each update walk and not only
    // when the value stayed the same.
    const bool stateChanged = node.activeChanged.Take(kAnyClient);
    if (offBelow->GetCurrentValue() == *lastOffBelow && !stateChanged) return;
    // Both are shares of the measuring window: with 0.5 for on and 0.7 typed for off, off becomes
    // 0.5. The value is then read back from the node, so whatever SetValue made of it is not
    // mistaken for a change next time.
    offBelow->SetValue(std::min(offBelow->GetCurrentValue(), NodeFloat(*onAbove)));
    *lastOffBelow = offBelow->GetCurrentValue();
  });

  // ---- The display refresh after a load ----
  constexpr WalkSet kRefreshOnly{WalkKind::kRefresh};
  tree.AddStep(kSoftwareVersion, KeepDefaultText(kRefreshOnly));
  if (config != nullptr) {
    tree.AddStep(kStreamState, In(kRefreshOnly, [config](Param& node) {
                   RefreshNumber(node, config->packetTiming.streamState.load());
                 }));
    tree.AddStep(kPlayingNow, In(kRefreshOnly, [config](Param& node) {
                   RefreshNumber(node, config->packetTiming.outputState.load());
                 }));
  }
  for (int32_t id : kSyncLineIds)
    tree.AddStep(id, In(kRefreshOnly, [t](Param& node) { ShowSyncLine(node, t->syncStatus()); }));
}
