#include "model/DecoderInterfaceRules.h"

#include "core/TravoxInstanceConfig.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/WalkRules.h"

// Named apart: the unity build puts this file next to the builders'.
namespace interface_rule_ids {

constexpr int32_t kOutputHeading = 13232;
constexpr int32_t kLowBandwidth = 8522;
constexpr int32_t kOutputWave = 10252;
constexpr int32_t kOutputMpx = 10251;
constexpr int32_t kGpsDevice = 6759;
constexpr int32_t kGpsDeviceName = 6760;
constexpr int32_t kGpsClockOffset = 8469;
constexpr int32_t kGpsBaudRate = 8213;
constexpr int32_t kMeasuredLoss = 13185;
constexpr int32_t kRdsWarning = 14497;
constexpr int32_t kRdsLevelWarning = 14498;

constexpr int32_t kCustomDevice = -1;
constexpr int32_t kSystemClock = -2;

}  // namespace interface_rule_ids

void AddDecoderInterfaceRules(ParamTree& tree, TravoxParameters& common) {
  using namespace interface_rule_ids;
  tree.AddStep(kOutputHeading, ShownWhen([] { return true; }, kCopyWalks));
  const auto wide = [&tree] { return !SwitchOn(tree, kLowBandwidth); };
  tree.AddStep(kOutputWave, ShownWhen(wide));
  tree.AddStep(kOutputMpx, ShownWhen(wide));
  const auto device = [&tree] { return IntOf(tree, kGpsDevice, 0); };
  tree.AddStep(kGpsDeviceName, ListedWhen([device] { return device() == kCustomDevice; }));
  tree.AddStep(kGpsClockOffset, ListedWhen([device] { return device() == kSystemClock; }));
  tree.AddStep(kGpsBaudRate, ListedWhen([device] { return device() != kSystemClock; }));
  tree.AddStep(kMeasuredLoss, DisplayFloat(
                                  [&common] {
                                    return common.config ? common.config->packetTiming.measuredLoss.load() : 0.0f;
                                  },
                                  kPageWalks));
  tree.AddStep(kRdsWarning, KeepDefaultText());
  tree.AddStep(kRdsLevelWarning, KeepDefaultText());
}
