/*
 * Joins conditions to nodes that the builders have already put in the tree, looking them up by id,
 * so it has to run after them. A condition is a small closure over pointers to the tree and the
 * shared parameters. It reads either a switch node, through SwitchOn, or the running set, when it
 * is called rather than when it is added. Single nodes get theirs first, then the AF method blocks
 * and the per-item EON nodes, whose ids are a first id plus an index. Those first ids and counts
 * repeat the builder's numbers and must change together with them.
 */
#include "model/RdsPageRules.h"

#include <functional>
#include <initializer_list>

#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "model/RdsWalkRules.h"
#include "model/WalkRules.h"

// Named apart: the unity build puts this file next to the builders'.
namespace rds_page_ids {

constexpr int32_t kCurrentPs = 10258;
constexpr int32_t kCurrentRt = 10259;
constexpr int32_t kRadioTextOn = 125;
constexpr int32_t kRadioText = 9042;
constexpr int32_t kPtynOn = 5224;
constexpr int32_t kPtynText = 5225;
constexpr int32_t kTp = 120;
constexpr int32_t kTa = 121;
constexpr int32_t kTaTimeoutOn = 5226;
constexpr int32_t kTaTimeout = 5227;
constexpr int32_t kTaNow = 11249;
constexpr int32_t kEccOn = 5910;
constexpr int32_t kEcc = 5911;
constexpr int32_t kLanguageOn = 6591;
constexpr int32_t kLanguage = 6592;
constexpr int32_t kEwsOn = 5912;
constexpr int32_t kEws = 5913;
constexpr int32_t kPinOn = 6328;
constexpr int32_t kPinDay = 6329;
constexpr int32_t kPinHour = 6330;
constexpr int32_t kPinMinute = 6331;
constexpr int32_t kGroupSequenceOn = 6596;
constexpr int32_t kGroupSequence = 6597;
constexpr int32_t kExtendedGroupSequence = 6598;
constexpr int32_t kMethodAHeading = 11401;
constexpr int32_t kMethodAFirst = 127;
constexpr int32_t kTuningHeading = 11402;
constexpr int32_t kTuningFrequency = 5915;
constexpr int32_t kSameHeading = 11396;
constexpr int32_t kSameFirst = 5916;
constexpr int32_t kRegionalHeading = 11398;
constexpr int32_t kRegionalFirst = 6122;
// Same count as the builder's grids: the cells take ids 5916 to 6120 and 6122 to 6326.
constexpr int32_t kGridCells = 205;
constexpr int32_t kMultipleHeading = 11438;
constexpr int32_t kMultipleFirst[] = {6516, 6526, 6536};  // main, same, regional
constexpr int32_t kMultipleLists = 5;
constexpr int32_t kEonFilter = 6499;
constexpr int32_t kEonList = 13547;
constexpr int32_t kEonItems = 9;
// The first ids of an item's thirteen nodes, in build order.
enum EonNode { kEnable, kPsn, kPi, kPs, kPty, kSendPin, kPin, kItemTp, kItemTa, kSendLink, kLink, kAf, kBurst };
// Indexed by EonNode, so both lists must keep the same order: kPin is 6, and kEonFirst[6] is 6415,
// where the builder starts its PIN fields.
constexpr int32_t kEonFirst[] = {6487, 5897, 6391, 6463, 6403, 6599, 6415, 6439, 6427, 6611, 6475, 6451, 6623};

}  // namespace rds_page_ids

void AddRdsPageRules(ParamTree& tree, TravoxParameters& common) {
  namespace id = rds_page_ids;
  // The closures outlive this call and copy these pointers, so the tree and the parameters must
  // live as long as the steps are used.
  ParamTree* t = &tree;
  TravoxParameters* c = &common;
  const auto on = [t](int32_t node) { return SwitchOn(*t, node); };
  const auto when = [t](std::initializer_list<int32_t> nodes, std::function<bool()> condition) {
    for (int32_t node : nodes) t->AddStep(node, InEffectWhen(condition));
  };
  // Without a running set the method counts as 0, so method A's nodes are then in effect.
  const auto afMethod = [c] { return c->parSet ? c->parSet->afMethod : 0; };

  RdsWalkRules r(tree, common);
  tree.AddStep(id::kCurrentPs, r.CurrentPs());
  tree.AddStep(id::kCurrentRt, r.CurrentRadioText());
  // A second step on a node that already has its text step. It asks the running set, not switch
  // node 125.
  when({id::kCurrentRt}, [c] { return c->parSet && c->parSet->radioTextOn; });

  when({id::kRadioText}, [on] { return on(id::kRadioTextOn); });
  when({id::kPtynText}, [on] { return on(id::kPtynOn); });
  when({id::kTa, id::kTaTimeoutOn}, [on] { return on(id::kTp); });
  when({id::kTaTimeout}, [on] { return on(id::kTaTimeoutOn); });
  for (int32_t node : {id::kTaNow, id::kEonFilter}) tree.AddStep(node, NeverInEffect());
  when({id::kEcc}, [on] { return on(id::kEccOn); });
  when({id::kLanguage}, [on] { return on(id::kLanguageOn); });
  when({id::kEws}, [on] { return on(id::kEwsOn); });
  when({id::kPinDay, id::kPinHour, id::kPinMinute}, [on] { return on(id::kPinOn); });
  when({id::kGroupSequence, id::kExtendedGroupSequence}, [on] { return on(id::kGroupSequenceOn); });

  // Makes a condition for one method number; m is copied into it, so method(1) stays true exactly
  // while the running set's method is 1.
  const auto method = [afMethod](int32_t m) { return [afMethod, m] { return afMethod() == m; }; };
  when({id::kMethodAHeading}, method(0));
  for (int32_t j = 0; j < kAfMethodAEntries; ++j) tree.AddStep(id::kMethodAFirst + j, InEffectWhen(method(0)));
  when({id::kTuningHeading, id::kTuningFrequency, id::kSameHeading, id::kRegionalHeading}, method(1));
  for (int32_t n = 0; n < id::kGridCells; ++n) {
    tree.AddStep(id::kSameFirst + n, InEffectWhen(method(1)));
    tree.AddStep(id::kRegionalFirst + n, InEffectWhen(method(1)));
  }
  when({id::kMultipleHeading}, method(2));
  for (int32_t first : id::kMultipleFirst)
    for (int32_t m = 0; m < id::kMultipleLists; ++m) tree.AddStep(first + m, InEffectWhen(method(2)));

  // False without a running set, unlike the AF method, which then falls back to 0.
  const auto eonOn = [c] { return c->parSet && c->parSet->eonOn; };
  when({id::kEonList}, eonOn);
  for (int32_t k = 0; k < id::kEonItems; ++k) {
    // Item k's node is the block's first id plus k: for k = 2 the enable switch is 6489 and the PI
    // 6393.
    const auto node = [k](id::EonNode n) { return id::kEonFirst[n] + k; };
    const int32_t enable = node(id::kEnable);
    const auto itemOn = [on, enable] { return on(enable); };
    when({enable}, eonOn);
    when({node(id::kPsn)}, [on] { return on(id::kEonFilter); });
    when({node(id::kPi), node(id::kPs), node(id::kPty), node(id::kSendPin), node(id::kItemTp), node(id::kItemTa),
          node(id::kSendLink), node(id::kAf), node(id::kBurst)},
         itemOn);
    const int32_t sendPin = node(id::kSendPin);
    const int32_t sendLink = node(id::kSendLink);
    // The value needs both the item's enable switch and its own send switch. The ids are captured
    // by value because they belong to this pass of the loop.
    when({node(id::kPin)}, [on, itemOn, sendPin] { return itemOn() && on(sendPin); });
    when({node(id::kLink)}, [on, itemOn, sendLink] { return itemOn() && on(sendLink); });
  }
}
