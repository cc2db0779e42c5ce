// Arbitrary settings files loaded into the program's parameter tree: the
// reader's lines, sections and keys, the text escapes, the file version, and
// every stored setting's text-to-value conversion and range checks must stay
// inside their buffers and leave every setting in range, whatever the file
// holds (a file edited by hand, cut short by a crash, or from another
// program).
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/model/ProgramTree.h"
#include "tests/support/FuzzInput.h"

namespace {

std::string g_file;

ProgramTree::Options WithRds() {
  ProgramTree::Options o;
  o.rds = true;
  o.instanceConfig = true;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string folder = testsupport::fuzz::UseTemporaryProfile();
  if (!folder.empty()) g_file = folder + "/Travox_Decoder.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ProgramTree* program = new ProgramTree(WithRds());
  if (g_file.empty()) return 0;
  std::FILE* file = std::fopen(g_file.c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  program->tree->LoadSettings(g_file.c_str());
  return 0;
}
