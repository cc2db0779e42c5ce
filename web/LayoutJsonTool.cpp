// Writes the interface description of the decoder's parameter tree, for the
// newer interface's file store:
//
//     travox_layout_json <layout.json> [--dump]
//
// The tree is built as the program builds it, without a running decoder or
// any settings file. --dump also lists every node on standard output.
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "platform/CommandRunner.h"
#include "web/LayoutJson.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <layout.json> [--dump]\n", argv[0]);
    return 2;
  }
  platform::RecordingCommandRunner runner;  // runs nothing
  Model model;
  ModelCommon common(model, runner);
  DecoderParamTree tree(model, common, std::vector<SoundDevice>{});
  if (argc > 2) {
    for (const auto& node : tree.nodes()) {
      const char* label = node->GetLabelText(0, 0);
      std::printf("%d %d %d %s\n", node->id(), node->kind(), node->GetWidgetType(), label ? label : "");
    }
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << web::LayoutJson(tree, web::DecoderLayoutPlan());
  return out.good() ? 0 : 1;
}
