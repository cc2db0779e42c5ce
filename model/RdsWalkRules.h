#pragma once
// Walk steps of the RDS settings nodes: the copy of the RDS settings into
// the running parameter set and through it into the RDS encoder, the RDS
// displays (current data, group statistics) and the visibility of the
// alternative-frequency rows.
//
// Copies on change: the copy walk compares a node's value with the running
// set's copy and calls the running set's setter only when they differ, so
// an unchanged setting never restarts a text, an announcement or an AF
// list. The other interface walks (redraw, update, web, refresh) copy
// nothing; they fill the displays, keep the AF rows' visibility, mirror the
// AF grid flags from the running set into the encoder, send changed
// slow-labelling values and programme item numbers, and give an edited
// other-network item its row in the item list (their nodes' any-client
// change flags decide, taken by whichever walk comes first). The display
// refresh after a load also shows in every node what the running set (and
// the parameter model, for the identification values) holds.
#include <cstdint>
#include <memory>

#include "model/TreeWalk.h"

class ParamTree;
class TravoxParameters;
class ParSet;

class RdsWalkRules {
 public:
  RdsWalkRules(ParamTree& tree, TravoxParameters& common);

  // ---- Current data (displays) ----
  // The PI the encoder sends (a number node, or a text node as "%X").
  NodeStep CurrentPi();
  // The latest clock-time text while clock time is on, else "".
  NodeStep LatestClockTime();
  // The programme service segment on air (at most 8 characters).
  NodeStep CurrentPs();
  // The RadioText segment on air (at most 64 characters) while RadioText is
  // on in the running set, else "".
  NodeStep CurrentRadioText();

  // ---- Basic data ----
  NodeStep Pi();
  NodeStep PsText();
  NodeStep RadioText();
  NodeStep PtynText();
  NodeStep DecodeLatin();
  NodeStep RadioTextOn();
  NodeStep Pty();
  NodeStep DynamicPty();
  NodeStep PtynOn();
  NodeStep Tp();
  // TA goes out only with TP: the effective value is this node and the TP
  // node `tpId`.
  NodeStep Ta(int32_t tpId);
  NodeStep TaTimeoutOn();
  NodeStep TaTimeout();
  // Listed and shown while an announcement runs.
  NodeStep TaNow();
  NodeStep Music();
  NodeStep ArtificialHead();
  NodeStep Compressed();
  NodeStep ClockTimeOn();

  // ---- Advanced metadata ----
  // A slow-labelling pair (ECC variant 0, language 3, emergency warning 7),
  // on the value node: both values go to the parameter model; when either
  // node changed, the encoder gets the value while the switch is on, else
  // -1.
  NodeStep SlowLabelling(int32_t onId, int32_t valueId, int32_t variant, bool& onField, int32_t& valueField);
  // The programme item number, on the last of its four nodes (switch, day,
  // hour, minute): day x 2048 + hour x 64 + minute, -1 while off.
  NodeStep ProgrammeItemNumber(int32_t onId, int32_t dayId, int32_t hourId, int32_t minuteId);

  // ---- Group sequence ----
  NodeStep GroupSequenceOn();
  NodeStep GroupSequence();
  NodeStep ExtendedGroupSequence();

  // ---- Alternative frequencies ----
  NodeStep AfMethod();
  // Method A row `row` (0..24); the rows' ids run from `firstRowId`. Shown
  // with method A up to one row past the last row holding a frequency.
  NodeStep AfMethodARow(int32_t row, int32_t firstRowId);
  NodeStep TuningFrequency();
  // A cell of the two AF grids: list 0 same programme, 1 regional.
  NodeStep AfGridCell(int32_t list, int32_t code);
  // Text k (0 main, 1 same, 2 regional) of multiple list m; shown with the
  // AF method 2 only.
  NodeStep AfBListRow(int32_t m, int32_t k);

  // ---- Other networks ----
  enum class EonField { kEnable, kPsn, kPi, kPs, kPty, kPinOn, kPin, kTp, kTa, kLinkageOn, kLinkage, kAf, kBurst };
  NodeStep EonOn();
  NodeStep EonFilter();
  NodeStep EonCount();
  // One of an item's thirteen nodes, in the order of EonField; when any of
  // them changed, the item list (`listId`) takes the item's row.
  NodeStep EonItem(int32_t item, EonField field, int32_t listId);

  // ---- Monitoring ----
  // The statistics text of group code (type x 2 + version).
  NodeStep GroupCounter(int32_t code);

 private:
  struct Shared {
    ParamTree& tree;
    TravoxParameters& common;
    bool eonChanged[10] = {};
    ParSet* parSet() const;
  };
  std::shared_ptr<Shared> s_;
};
