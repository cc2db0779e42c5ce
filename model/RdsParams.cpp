// The RDS builder of the program's tree: the current-data displays, the
// RDS data page, the alternative frequencies, the other networks and the
// group counters, 731 nodes in a fixed order that the walks rely on.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>

#include "composite/rds/RDS.h"
#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/RdsRules.h"
#include "model/RdsWalkRules.h"
#include "model/WalkRules.h"
#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "tables/OptionTables.h"

namespace {

// Ids the rules of other nodes name.
constexpr int32_t kIdTp = 120;
// Row i, counted from 0, has id 127 + i. The row rule gets this first id as well as its own index,
// and RdsPageRules.cpp repeats the number.
constexpr int32_t kIdFirstAfRow = 127;
constexpr int32_t kIdEccOn = 5910;
constexpr int32_t kIdEcc = 5911;
constexpr int32_t kIdLanguageOn = 6591;
constexpr int32_t kIdLanguage = 6592;
constexpr int32_t kIdEwsOn = 5912;
constexpr int32_t kIdEws = 5913;
constexpr int32_t kIdPinOn = 6328;
constexpr int32_t kIdPinDay = 6329;
constexpr int32_t kIdPinHour = 6330;
constexpr int32_t kIdPinMinute = 6331;
constexpr int32_t kIdEonList = 13547;

// Slow-labelling variants of the extended country code, the language code
// and the emergency warning code.
constexpr int32_t kVariantEcc = 0;
constexpr int32_t kVariantLanguage = 3;
constexpr int32_t kVariantEws = 7;

// The AF grids: 205 frequencies from 87.5 MHz in 16 rows; row r holds the
// frequencies 16 c + r, so each column lists 16 neighbours.
constexpr int32_t kGridRows = 16;
// 205 cells do not fill 16 rows of 13: rows 0 to 12 have 13 cells and rows 13 to 15 have 12, so
// 169 + 36 = 205.
constexpr int32_t kGridCodes = 205;

}  // namespace

// Appends the RDS nodes to the tree in display order, each with its start value and its rule.
// Small helpers make one kind of node each and return a reference to the node in the tree, so that
// a call can go on to set its width, scope or visibility. Since the walks rely on the order,
// moving a call here changes more than the page layout. Conditions that depend on other nodes are
// partly given here, through the rule objects, and partly joined later by AddRdsPageRules.
void DecoderParamTree::BuildRdsParams(TreeWalkContext& ctx, int32_t, int32_t, int32_t, int32_t) {
  TravoxParameters& c = common_;
  // Without a running set (the model's settings-only form) the nodes take
  // the start values of a fresh one.
  std::unique_ptr<ParSet> fresh;
  // From here on ps is never null: it is the running set, or the temporary one, which lives until
  // this function returns. The temporary set supplies start values only and is not put into
  // common_.
  ParSet* ps = c.parSet.get();
  if (ps == nullptr) {
    fresh = std::make_unique<ParSet>(nullptr);
    ps = fresh.get();
  }
  // Null when the set has no generator. Each use below tests it first and falls back to the set's
  // own value, to an empty text or to zero.
  RDS* rds = ps->rds();
  // The rules are given the shared parameters rather than ps, so they are not tied to the
  // temporary set.
  RdsWalkRules r(*this, c);
  Model& m = model();
  ClientTextArea& t = clientText();
  // Asked anew for every node rather than kept in a variable, so a node gets the section names
  // that hold when it is appended.
  const auto sec = [&] { return ctx.section.Names(); };
  // Headings and page openers name a page and a level in their rules. The setting helpers further
  // down start from plain Rules() and add the step passed in by the caller.
  const auto heading = [&](int32_t id, const char* caption, int32_t columns) {
    Append(ctx, std::make_unique<PHr>(&m, t, id, caption, columns), Rules(kPageQuick, kAdvancedLevel));
  };
  const auto page = [&](int32_t id, int32_t level, const char* message, const ParamLabels& labels) {
    Append(ctx, std::make_unique<PSubLevel>(&m, t, id, level, message, sec(), labels),
           Rules(kPageQuick, kAdvancedLevel));
  };
  // A break is a node in the tree too, but one without an id or rules. Adding or removing one
  // shifts the position of all that follow.
  const auto lineBreak = [&](bool newLine, bool columns, int32_t count) {
    Append(ctx, std::make_unique<PBr>(&m, t, newLine, columns, count));
  };
  // Changes the width alone; the height the node already has is passed back in.
  const auto width = [](Param& node, int32_t w) { node.SetBoxSize(w, node.boxHeight()); };
  // The step is moved into the node's rules. Callers pass {} when the node needs no step of its
  // own, as the ECC switch does, whose work is done by the rule of the value next to it.
  const auto check = [&](int32_t id, bool value, const char* key, const char* name, const ParamLabels& labels,
                         NodeStep step) -> PBool& {
    return Append(ctx,
                  std::make_unique<PBool>(&m, t, id, value, PBool::kCheckBox, ParamKey(key), sec(), ParamNames(name),
                                          labels),
                  Rules().Then(std::move(step)));
  };
  // Length is the longest text the field takes, counted in bytes unless the caller asks for
  // characters. The two counts differ as soon as a text holds a character of more than one byte.
  const auto text = [&](int32_t id, int32_t length, const char* value, const char* key, const char* name,
                        const ParamLabels& labels, NodeStep step, TextLimit limit = TextLimit::kBytes) -> PString& {
    return Append(ctx,
                  std::make_unique<PString>(&m, t, id, length, value, ParamKey(key), sec(), ParamNames(name), labels,
                                            limit),
                  Rules().Then(std::move(step)));
  };
  const auto hex = [&](int32_t id, int32_t digits, int64_t value, const char* key, const char* name,
                       const ParamLabels& labels, NodeStep step) -> PHex& {
    return Append(ctx,
                  std::make_unique<PHex>(&m, t, id, digits, value, ParamKey(key), sec(), ParamNames(name), labels),
                  Rules().Then(std::move(step)));
  };
  // Takes count and scale separately: count is how many rows of the option table are offered,
  // which may be fewer than the table holds, as for the tuning frequency below.
  const auto choice = [&](int32_t id, const EnumOption* options, int32_t count, int32_t scale, int32_t value,
                          const char* key, const char* name, const ParamLabels& labels, NodeStep step) -> PEnum& {
    return Append(ctx,
                  std::make_unique<PEnum>(&m, t, id, options, false, count, scale, value, ParamKey(key), sec(),
                                          ParamNames(name), labels),
                  Rules().Then(std::move(step)));
  };

  // ---- Current data: what the generator sends now ----
  heading(13261, "Current data", 1);
  {
    // With a generator this is the PI its programme service encoder holds now, which may differ
    // from the setting; without one the setting stands in.
    const int64_t pi = rds ? static_cast<int64_t>(rds->Encoder(RdsGroupKind::Ps).pi.Get()) : ps->pi;
    Append(ctx,
           std::make_unique<PHex>(&m, t, 13259, 4, pi, ParamKey(""), sec(), ParamNames(""),
                                  ParamLabels("Current PI code|%X")),
           Rules(kPageQuick, kAdvancedLevel).Then(r.CurrentPi()))
        .SetWritable(false)
        .SetStored(false);
    // The texts on air are the generator's own while it builds groups;
    // these two start empty and are not shown. They show what a receiver
    // shows: 8 and 64 characters.
    for (const auto& [id, length, label] : {std::tuple{10258, 8, "Current PS text|%s"},
                                           std::tuple{10259, 64, "Current RadioText|%s"}}) {
      // No step is given here: AddRdsPageRules finds these two nodes by id afterwards and adds the
      // steps that supply their texts. Changing 10258 or 10259 here alone would cut that link.
      Param& node = Append(ctx,
                           std::make_unique<PString>(&m, t, id, length, "", ParamKey(""), sec(), ParamNames(""),
                                                     ParamLabels(label), TextLimit::kCharacters),
                           Rules(kPageQuick, kAdvancedLevel));
      node.SetWritable(false).SetStored(false);
      node.SetShown(false);
    }
    // Zeroed first, so the display starts as an empty text when there is no generator or ClockTime
    // is off.
    char clock[RdsStatusText::kLength] = {};
    if (rds && ps->clockTimeOn) rds->ClockTimeStatus(clock);
    Append(ctx,
           std::make_unique<PString>(&m, t, 13260, 65, clock, ParamKey(""), sec(), ParamNames(""),
                                     ParamLabels("Latest ClockTime|%s")),
           Rules(kPageQuick, kAdvancedLevel).Then(r.LatestClockTime()))
        .SetWritable(false)
        .SetStored(false);
  }

  // ---- RDS data: basic visible data ----
  page(10246, 2, "RDS data", ParamLabels("RDS data"));
  lineBreak(false, true, 5);
  heading(10072, "RDS", 5);
  heading(12097, "Basic visible data", 1);
  hex(119, 4, ps->pi, "FmRdsPi", "RDS PI", ParamLabels("PI code|%X", "PI|%X"), r.Pi()).SetScope(3);
  // Texts one character shorter than their field: a longer text would be
  // cut on every copy and so differ from the field for ever.
  PString& psText = text(9041, kRdsTextSize - 1, ps->psText, "FmRdsPS", "RDS PS text",
                         ParamLabels("PS text|%s", "PS text|%s", "PS|%s"), r.PsText());
  width(psText, 330);
  psText.SetScope(3);
  {
    // The generator keeps a mapping number, of which any value but 0 counts as on; without a
    // generator the set's own flag is used.
    const bool latin = rds ? rds->Encoder(RdsGroupKind::Ps).characterMapping.Get() != 0 : ps->decodeLatin;
    width(check(544, latin, "FmRdsLat", "RDS decode Windows-1252",
                ParamLabels("Windows-1252 input|%s", "Windows-1252|%s", "Win-1252|%s"), r.DecodeLatin()),
          70);
  }
  lineBreak(true, false, 0);
  check(125, ps->radioTextOn, "FmRdsRad", "RDS RadioText Enabled",
        ParamLabels("RDS RadioText on|%s", "RadioText on|%s", "RT on|%s"), r.RadioTextOn())
      .SetScope(3);
  PString& radioText = text(9042, kRdsTextSize - 1, ps->radioText, "FmRdsRT", "RDS RadioText text",
                            ParamLabels("RadioText|%s", "RadioText|%s", "RT|%s"), r.RadioText());
  width(radioText, 400);
  radioText.SetScope(3);
  lineBreak(true, false, 0);
  {
    PEnum& pty = choice(117, RdsPtyOptions.data(), OptionCount(RdsPtyOptions), 64, ps->pty, "FmRdsPty", "RDS PTY",
                        ParamLabels("PTY|%s"), r.Pty());
    pty.SetScope(3);
    pty.SetOptionList(RdsPtyOptions.data(), OptionCount(RdsPtyOptions));
  }
  check(118, ps->dynamicPty, "FmRdsDPt", "RDS Dynamic PTY", ParamLabels("Dynamic PTY|%s"), r.DynamicPty())
      .SetScope(3);
  check(5224, ps->ptynOn, "FmRdsPNE", "RDS PTYN Enabled", ParamLabels("Send PTYN|%s", "PTYN on|%s", "PTYN|%s"),
        r.PtynOn());
  PString& ptyn = text(5225, kRdsTextSize - 1, ps->ptynText, "FmRdsPNT", "RDS PTYN text",
                       ParamLabels("Send PTYN text|%s", "PTYN|%s"), r.PtynText());
  width(ptyn, 200);
  ptyn.SetScope(3);
  lineBreak(true, false, 0);

  // ---- Traffic information ----
  heading(12099, "Traffic info (TA/TP)", 1);
  // TP has a named id because the TA rule on the next node is given it, to look up the TP switch.
  check(kIdTp, ps->tp, "FmRdsTp", "RDS TP", ParamLabels("Traffic Protocol (TP)|%s", "TP|%s"), r.Tp());
  // Marked as not stored, although it has a settings key like its neighbours: an announcement is a
  // passing state, while TP and the time-out settings beside it are kept.
  check(121, ps->ta, "FmRdsTa", "RDS TA", ParamLabels("Traffic Announcement (TA)|%s", "TA|%s"), r.Ta(kIdTp))
      .SetStored(false);
  check(5226, ps->taTimeoutOn, "FmRdsTaT", "RDS TA timeout on", ParamLabels("Use TA timeout|%s", "Use timeout|%s"),
        r.TaTimeoutOn());
  Append(ctx,
         std::make_unique<PFloat>(&m, t, 5227, kKindFloat, 0.0f, 300.0f, 3600.0f, ps->taTimeout, 0, 1.0f,
                                  ParamKey("FmRdsTaV"), sec(), ParamNames("RDS TA timeout"),
                                  ParamLabels("Turn off TA after|%.0f sec", "Timeout|%.0f sec"), 1.0f),
         Rules().Then(r.TaTimeout()));
  // The lamp's value is true from the start and is not what tells the state. Visibility does: it
  // begins visible only when a generator exists and its TA countdown is above 0.
  Append(ctx,
         std::make_unique<PBool>(&m, t, 11249, true, PBool::kStatusLamp, ParamKey("FmRdsTaO"), sec(), ParamNames(""),
                                 ParamLabels("Sending TA now|%s", "Sending|%s")),
         Rules().Then(r.TaNow()))
      .SetVisible(rds && rds->TaCountdown() > 0);

  // ---- Basic metadata ----
  heading(12098, "Basic metadata", 1);
  lineBreak(true, false, 0);
  check(122, ps->music, "FmRdsMus", "RDS Music", ParamLabels("Music|%s"), r.Music());
  check(123, ps->artificialHead, "FmRdsArt", "RDS Artificial Head", ParamLabels("Artificial Head|%s", "Art Hd|%s"),
        r.ArtificialHead());
  check(124, ps->compressed, "FmRdsCom", "RDS Compressed", ParamLabels("Compressed|%s", "Compr|%s"), r.Compressed());
  check(126, ps->clockTimeOn, "FmRdsClo", "RDS ClockTime Enabled",
        ParamLabels("Transmit ClockTime|%s", "ClockTime|%s", "Time|%s"), r.ClockTimeOn());
  lineBreak(false, false, 0);
  lineBreak(false, false, 0);
  // ECC, language, EWS and PIN come from the shared parameters c, not from the running set ps. The
  // switch has no step: the value's rule is given both ids, the variant and both start values, and
  // so handles the pair.
  check(kIdEccOn, c.eccOn, "FmRdsECO", "Transmit ECC", ParamLabels("ECC on|%s"), {});
  hex(kIdEcc, 2, c.ecc, "FmRdsECC", "ECC value", ParamLabels("Extended Country Code (ECC)|%llX"),
      r.SlowLabelling(kIdEccOn, kIdEcc, kVariantEcc, c.eccOn, c.ecc));
  check(kIdLanguageOn, c.languageOn, "FmRdsLAO", "Transmit Language code", ParamLabels("Language code on|%s"), {});
  hex(kIdLanguage, 2, c.language, "FmRdsLAN", "Language code value", ParamLabels("Language code|%llX"),
      r.SlowLabelling(kIdLanguageOn, kIdLanguage, kVariantLanguage, c.languageOn, c.language));

  // ---- Advanced metadata ----
  heading(12100, "Advanced metadata", 1);
  check(kIdEwsOn, c.ewsOn, "FmRdsEWO", "Transmit EWS", ParamLabels("EWS on|%s"), {});
  hex(kIdEws, 2, c.ews, "FmRdsEWS", "EWS value", ParamLabels("Emergency Warning System (EWS) value|%llX"),
      r.SlowLabelling(kIdEwsOn, kIdEws, kVariantEws, c.ewsOn, c.ews));
  lineBreak(false, false, 0);
  check(kIdPinOn, c.pinOn, "FmRdsPiO", "Transmit PIN", ParamLabels("Program Item Number (PIN)|%s"), {});
  // Day and hour have no step of their own. The rule sits on the minute, the last of the four PIN
  // nodes, and is given all four ids, so a walk in tree order has passed the switch, day and hour
  // by the time it gets there.
  choice(kIdPinDay, PinDayOptions.data(), OptionCount(PinDayOptions), 32, c.pinDay, "FmRdAPiD", "PIN day",
         ParamLabels("Day|%s"), {})
      .SetShownFollowsActive(true);
  choice(kIdPinHour, PinHourOptions.data(), OptionCount(PinHourOptions), 24, c.pinHour, "FmRdAPiH", "PIN hour",
         ParamLabels("Hour|%s"), {})
      .SetShownFollowsActive(true);
  choice(kIdPinMinute, PinMinuteOptions.data(), OptionCount(PinMinuteOptions), 60, c.pinMinute, "FmRdAPiM",
         "PIN minute", ParamLabels("Minute|%s"), r.ProgrammeItemNumber(kIdPinOn, kIdPinDay, kIdPinHour, kIdPinMinute))
      .SetShownFollowsActive(true);
  lineBreak(false, false, 0);

  // ---- Group sequences ----
  heading(12101, "Group Sequence", 1);
  check(6596, ps->groupSequenceOn, "FmRdsGSO", "Enable Group Sequence", ParamLabels("Enable Group Sequence|%s"),
        r.GroupSequenceOn());
  // One shorter than the buffer, as with the texts above, which leaves room for the closing zero.
  width(text(6597, kGroupSequenceSize - 1, ps->groupSequence, "FmRdsGS", "Group sequence",
             ParamLabels("Group sequence|%s"), r.GroupSequence()),
        250);
  width(text(6598, kGroupSequenceSize - 1, ps->groupSequence2, "FmRdsEGS", "Extended group sequence",
             ParamLabels("Extended group sequence|%s"), r.ExtendedGroupSequence()),
        150);

  // ---- Alternative frequencies ----
  page(11399, 3, "RDS data - Alternative Frequencies (AF)", ParamLabels("AF"));
  lineBreak(false, true, 5);
  heading(11400, "Alternative Frequencies (AF)", 1);
  // Read once, to decide which AF rows are shown at the start; later changes of the method are
  // left to the rules.
  const int32_t method = ps->afMethod;
  choice(5914, RdsAfMethodOptions.data(), OptionCount(RdsAfMethodOptions), 8, method, "FmRdAFAB", "AF method",
         ParamLabels("AF method|%s"), r.AfMethod());
  lineBreak(false, false, 0);
  heading(11401, "AF method A shared frequencies", 5);
  // Counts from 1 for the key, the name and the labels, while ids and array entries count from 0:
  // i = 1 gives key FmRAF1, id 127 and entry 0. The key numbers are what saved settings refer to,
  // so they must stay as they are.
  for (int32_t i = 1; i <= kAfMethodAEntries; ++i) {
    char key[16];
    char name[48];
    char labels[3][40];
    std::snprintf(key, sizeof key, "FmRAF%d", i);
    std::snprintf(name, sizeof name, "RDS Alternative frequency %d", i);
    // The doubled percent sign survives this formatting as a single one, leaving a place for the
    // value: i = 7 gives "RDS Alt Freq {7}|%s", and the short form pads the number to "AF{ 7}|%s".
    std::snprintf(labels[0], sizeof labels[0], "RDS Alt Freq {%d}|%%s", i);
    std::snprintf(labels[1], sizeof labels[1], "Alt Freq {%d}|%%s", i);
    std::snprintf(labels[2], sizeof labels[2], "AF{%2d}|%%s", i);
    PEnum& entry = choice(kIdFirstAfRow + i - 1, RdsAfCodeOptions9k.data(), OptionCount(RdsAfCodeOptions9k), 512,
                          ps->GetAfMethodEntry(i - 1), key, name, ParamLabels(labels[0], labels[1], labels[2]),
                          r.AfMethodARow(i - 1, kIdFirstAfRow));
    entry.SetScope(3);
    entry.SetOptionList(RdsAfCodeOptions9k.data(), OptionCount(RdsAfCodeOptions9k));
    // Further rows show up as rows fill (the walks).
    entry.SetShown(i == 1 && method == 0);
  }
  lineBreak(false, false, 0);
  heading(11402, "AF method B tuning frequency", 1);
  // Uses the same table as the method A rows but offers only its first kRdsAfFmRowCount rows. The
  // rows wanted here must therefore stay at the front of the table.
  choice(5915, RdsAfCodeOptions9k.data(), kRdsAfFmRowCount, 512, ps->afTuning[0], "FmRAFBT",
         "RDS AF method B tuning frequency", ParamLabels("Tuning frequency|%s"), r.TuningFrequency())
      .SetScope(3);
  lineBreak(false, false, 0);

  // What differs between the two grids. The key format takes the frequency in tenths of a MHz as a
  // whole number, the name format the frequency in MHz.
  struct Grid {
    int32_t pageId;
    const char* pageLabel;
    int32_t headingId;
    const char* caption;
    int32_t firstId;
    const char* keyFormat;
    const char* nameFormat;
  };
  // The position matters: index 0 is the same-programme list and 1 the regional one, and the index
  // also selects the list in afFlags and in the cell's rule. Each first id needs 205 free ids
  // after it and is repeated in RdsPageRules.cpp.
  static constexpr Grid kGrids[2] = {
      {11395, "AF B Same", 11396, "RDS AF method B - Same program", 5916, "AFBS%d", "AF same %.1f"},
      {11397, "AF B Regional", 11398, "RDS AF method B - Regional variants", 6122, "AFBL%d", "AF local %.1f"},
  };
  for (int32_t list = 0; list < 2; ++list) {
    const Grid& g = kGrids[list];
    page(g.pageId, 4, nullptr, ParamLabels(g.pageLabel));
    lineBreak(false, true, 13);
    heading(g.headingId, g.caption, 13);
    for (int32_t row = 0; row < kGridRows; ++row) {
      // The limit is on the cell number, not on the column, so the last rows simply end one column
      // earlier: row 12 still has cell 204, row 13 would need 205 and stops at 12 cells.
      for (int32_t column = 0; 16 * column + row < kGridCodes; ++column) {
        // Nodes are appended row by row, but ids and flags follow the frequency. Row 1, column 1
        // is n = 17: 89.2 MHz, key AFBS892 and id 5933 in the first grid.
        const int32_t n = 16 * column + row;
        const float mhz = static_cast<float>(kAfFirstValue + n) / 10.0f;
        // The leading index 0 picks the list that goes with afTuning[0], the tuning frequency
        // chosen above.
        const bool on = ps->afFlags[0][list][n] != 0;
        // Key, name and label are all in use at once when the node is made, so this relies on the
        // format helpers not overwriting one result with the next.
        const char* key = FormatInt(g.keyFormat, kAfFirstValue + n);
        const char* name = FormatFloat(g.nameFormat, mhz);
        const char* label = FormatFloat("%.1f|%%s", mhz);
        check(g.firstId + n, on, key, name, ParamLabels(label), r.AfGridCell(list, n));
        // The generator's copy of the flags follows the running set.
        ps->SetAfSameFlag(list, n, on);
      }
      lineBreak(false, false, 0);
    }
  }

  page(11437, 4, nullptr, ParamLabels("AF B multiple"));
  lineBreak(false, true, 6);
  heading(11438, "RDS AF method B - Multiple lists (Advanced RDS)", 6);
  struct ListText {
    int32_t firstId;
    const char* keyFormat;
    const char* nameFormat;
    const char* label;
    int32_t width;
  };
  // In the order main, same, regional: k selects the part both in GetAfBList and in the row's
  // rule. Every part has five consecutive ids, one for each list, so the first ids must lie at
  // least 5 apart.
  static constexpr ListText kListTexts[3] = {
      {6516, "FmRABM%d", "RDS AF B Multiple %d Main", "Main|%s", 100},
      {6526, "FmRABS%d", "RDS AF B Multiple %d Same", "Same|%s", 250},
      {6536, "FmRABR%d", "RDS AF B Multiple %d Regional", "Regional|%s", 250},
  };
  // One line on the page for each list, with its three parts side by side. Keys count from 0 and
  // names from 1: the first main field has key FmRABM0 and name "RDS AF B Multiple 1 Main".
  for (int32_t list = 0; list < 5; ++list) {
    for (int32_t k = 0; k < 3; ++k) {
      const ListText& l = kListTexts[k];
      char value[kAfBTextSize] = {};
      ps->GetAfBList(list, k, value);
      PString& node = text(l.firstId + list, kAfBTextSize - 1, value, FormatInt(l.keyFormat, list),
                           FormatInt(l.nameFormat, list + 1), ParamLabels(l.label), r.AfBListRow(list, k));
      width(node, l.width);
      // Shown at the start only for method 2, whatever the texts hold.
      node.SetShown(method == 2);
    }
    lineBreak(false, false, 0);
  }

  // ---- Other networks ----
  page(11434, 3, "RDS data - EON", ParamLabels("EON"));
  lineBreak(false, true, 13);
  heading(11394, "Enhanced Other Networks (EON)", 13);
  check(5896, ps->eonOn, "EonOn", "Enable EON", ParamLabels("Transmit EON data|%s"), r.EonOn());
  check(6499, ps->eonFilter, "EonFPsn", "Filter EON PSN", ParamLabels("Filter UECP PSN|%s"), r.EonFilter());
  heading(12300, "EON settings", 1);
  lineBreak(false, false, 0);
  // The count is at least 1 (the first item always exists): a default below
  // that would be refused, with a log line, at every load.
  PListManager& items = Append(ctx,
                               std::make_unique<PListManager>(&m, t, kIdEonList, 1, 9, 127,
                                                              std::max(c.eonActiveCount, 1),
                                                              ParamKey("EonNAct"), sec(),
                                                              ParamNames("Number of active EON items"),
                                                              "Enhanced other networks (EON)|", EonListOps()),
                               Rules().Then(r.EonCount()));
  using F = RdsWalkRules::EonField;
  const auto itemRule = [&](int32_t i, F field) { return r.EonItem(i, field, kIdEonList); };
  // Builds all items up to the list manager's maximum, not just the active ones, so the number of
  // nodes does not depend on the settings. The maximum of 9 is repeated as kEonItems in
  // RdsPageRules.cpp.
  const int32_t itemCount = static_cast<int32_t>(items.maxValue());
  for (int32_t i = 0; i < itemCount; ++i) {
    const ParSet::EonItem& e = ps->eon[i];
    // Counts from 0 and pads to three places: item 2 has the key "EON002". Two results are used
    // within one call, so here too the helper must not overwrite the first with the second.
    const auto key = [&](const char* format) { return FormatInt(format, i); };
    char ps8[kEonPsSize];
    ps->GetEonPs(i, ps8);
    char af[kEonAfTextSize];
    ps->GetEonAfList(i, af);
    // Ids are a block's first id plus i, and many blocks lie only 12 apart. More than 12 items
    // would collide: 6487 + 12 is 6499, the PSN filter switch, and 6391 + 12 is 6403, the first
    // item's PTY.
    check(6487 + i, e.enable, key("EON%03d"), key("EON Enable %3d"), ParamLabels("Enable|%s"),
          itemRule(i, F::kEnable));
    choice(5897 + i, EonPsnOptions.data(), OptionCount(EonPsnOptions), 260, e.psn, key("UEEP%03d"), key("PSN %3d"),
           ParamLabels("PSN|%s"), itemRule(i, F::kPsn));
    hex(6391 + i, 4, e.pi, key("EONPi%03d"), key("EON PI %3d"), ParamLabels("PI|%X"), itemRule(i, F::kPi));
    // The limit is 8 characters rather than 8 bytes, so a name with accented letters is not cut
    // short for taking more bytes.
    text(6463 + i, 8, ps8, key("EONPs%03d"), key("EON PS %3d"), ParamLabels("PS|%s"), itemRule(i, F::kPs),
         TextLimit::kCharacters);
    choice(6403 + i, RdsPtyOptions.data(), OptionCount(RdsPtyOptions), 64, e.pty, key("EONPt%03d"), key("EON PTY %3d"),
           ParamLabels("PTY|%s"), itemRule(i, F::kPty));
    // The switch comes before its value, and each has a step of its own here. That the PIN counts
    // only while this switch and the item are both on is added by AddRdsPageRules; the linkage
    // pair below works alike.
    check(6599 + i, e.pinOn, key("EONPO%03d"), key("EON PIN on %3d"), ParamLabels("Send PIN|%s", "PIN|%s"),
          itemRule(i, F::kPinOn));
    hex(6415 + i, 4, e.pin, key("EONPn%03d"), key("EON PIN %3d"), ParamLabels("PIN|%X"), itemRule(i, F::kPin));
    check(6439 + i, e.tp, key("EONTp%03d"), key("EON TP %3d"), ParamLabels("TP|%s"), itemRule(i, F::kTp));
    check(6427 + i, e.ta, key("EONTa%03d"), key("EON TA %3d"), ParamLabels("TA|%s"), itemRule(i, F::kTa));
    check(6611 + i, e.linkageOn, key("EONLO%03d"), key("EON Linkage on %3d"), ParamLabels("Send link|%s", "Link|%s"),
          itemRule(i, F::kLinkageOn));
    hex(6475 + i, 4, e.linkage, key("EONLn%03d"), key("EON Linkage %3d"), ParamLabels("Link|%X"),
        itemRule(i, F::kLinkage));
    text(6451 + i, kEonAfTextSize - 1, af, key("EONAf%03d"), key("EON AF %3d"), ParamLabels("AF|%s"),
         itemRule(i, F::kAf));
    check(6623 + i, e.burstOn, key("EON14%03d"), key("EON 14B burst on %3d"), ParamLabels("14B burst|%s"),
          itemRule(i, F::kBurst));
    lineBreak(false, false, 0);
  }

  // ---- Monitoring: the groups sent, per type and version ----
  heading(12301, "RDS remote control and monitoring", 1);
  page(11442, 3, nullptr, ParamLabels("Monitoring", "Monitor"));
  lineBreak(false, true, 4);
  // All zero without a generator, so the displays are still built and their number stays the same.
  int64_t counters[kRdsGroupCodes] = {};
  if (rds)
    for (int32_t code = 0; code < kRdsGroupCodes; ++code)
      counters[code] = rds->statistics[code].load(std::memory_order_relaxed);
  // Summed from the copies rather than from the live counters, so that each count and the total it
  // is set against belong together.
  const int64_t total = GroupCounterTotal(counters);
  for (int32_t version = 0; version < 2; ++version) {
    heading(version == 0 ? 11443 : 11460, "Monitoring", 4);
    for (int32_t k = 0; k < 16; ++k) {
      // Four columns that list the types in order down each column.
      const int32_t type = k / 4 + 4 * (k % 4);
      // Each type has two neighbouring codes, A even and B odd. For k = 7 the type is 7 / 4 + 4 *
      // 3 = 13, so its B version has code 27 and id 11461 + 13 = 11474.
      const int32_t code = 2 * type + version;
      Append(ctx,
             std::make_unique<PDisplayText>(&m, t, (version == 0 ? 11444 : 11461) + type, 24,
                                            GroupCounterText(counters[code], total).c_str(),
                                            ParamLabels(FormatInt(version == 0 ? "%2dA|%%s" : "%2dB|%%s", type))),
             Rules().Then(r.GroupCounter(code)));
    }
  }
  heading(11479, "Control & Current output", 4);
  // The handler refers to the model itself, so it stays valid after this function returns, for as
  // long as the model lives. It passes on the number of the client that pressed the button.
  Append(ctx, std::make_unique<PButton>(&m, t, 11478,
                                        [&m](int32_t client) {
                                          m.ResetCounters(client);
                                          return 0;
                                        },
                                        ParamLabels("RESET COUNTERS|")));
}
