/*
 * Builds small parameter trees by hand and checks two things: the settings text written from the
 * stored nodes, and the steps run by a walk. Nodes added with AddParam are walked without rules of
 * their own, while Append takes rules along with the node. AddStep hooks a further step onto a
 * node that is already in the tree, found by its id.
 */
#include "model/ParamTree.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/Model.h"
#include "params/PBool.h"
#include "params/PInt.h"
#include "params/PString.h"

namespace {

TEST(ParamTreeSettings, TheSaveTextComesFromTheTreesStoredNodes) {
  Model model;
  ParamTree tree(model);
  tree.AddParam(std::make_unique<PDec>(&model, tree.clientText(), 525, 8080, ParamKey("WebPort"),
                                       ParamNames("Web interface"), ParamNames("Port"), ParamLabels("Port|%d")),
                0);
  auto& lamp = tree.AddParam(std::make_unique<PBool>(&model, tree.clientText(), 9000, true, PBool::kStatusLamp,
                                                     ParamKey("Lamp"), ParamNames("Web interface"),
                                                     ParamNames("Lamp"), ParamLabels("Lamp|%s")),
                             1);
  // The value is five characters, among them one backslash and one line feed. Saved, each of these
  // two becomes a two-character escape, so the value stays on one line. Both stored nodes share a
  // group name, which is written once as the section header.
  tree.AddParam(std::make_unique<PString>(&model, tree.clientText(), 526, 200, "a\\b\nc", ParamKey("WebWhite"),
                                          ParamNames("Web interface"), ParamNames("White list"),
                                          ParamLabels("White list|%s")),
                2);
  std::string text;
  tree.SerializeSettings(text);
  // The status lamp is not stored; the text value is escaped.
  EXPECT_EQ(text, "[Web interface]\r\nPort=8080\r\nWhite list=a\\\\b\\nc\r\n");
  EXPECT_FALSE(lamp.IsStored());
  // The parameters reach the model through its owner interface.
  EXPECT_EQ(static_cast<ParamOwner*>(&model), tree.GetParam(525)->model());

  // Nodes registered without rules walk with the default ones; a node
  // appended after them keeps its own rules.
  TreeWalkContext ctx = tree.MakeContext();
  // Three nodes exist, so position 3 places the new one behind them; the step below sees the same
  // position during the walk.
  ctx.position = static_cast<int32_t>(tree.nodes().size());
  int runs = 0;
  tree.Append(ctx, std::make_unique<PBool>(&model, tree.clientText(), 9001, false, PBool::kSwitch, ParamKey("X"),
                                           ParamNames("S"), ParamNames("X"), ParamLabels("X|%s")),
              Rules(kPageAdmin).Then([&](WalkKind, TreeWalkContext& c, Param& node) {
                ++runs;
                EXPECT_EQ(node.id(), 9001);
                EXPECT_EQ(c.position, 3);
              }));
  EXPECT_TRUE(tree.AddStep(525, [&](WalkKind, TreeWalkContext&, Param& node) { runs += node.id() == 525 ? 10 : 0; }));
  // An unknown id is refused with false.
  EXPECT_FALSE(tree.AddStep(4242, {}));
  ASSERT_TRUE(tree.Walk(WalkKind::kRedraw));
  // The appended node's step adds 1 and the step on 525 adds 10, so 11 shows that each ran exactly
  // once.
  EXPECT_EQ(runs, 11);
}

}  // namespace
