// Arbitrary settings files read into the program's parameter tree: the
// reader's lines, sections and keys, the text escapes, the file version, and
// every stored setting's text-to-value conversion and range checks, then the
// copy into the running records and the decoder, must stay inside their
// buffers and leave every setting in range, whatever the file holds (a file
// edited by hand, cut short by a crash, or from another program). The log-in
// passes that end a load at start-up are left out: they read no file text
// and take most of a load's time.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/SettingsFile.h"
#include "tests/model/ProgramTree.h"
#include "tests/support/FuzzInput.h"

namespace {

ProgramTree::Options WithRds() {
  ProgramTree::Options o;
  o.rds = true;
  o.instanceConfig = true;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Nothing here writes a file; should it, then not in the user's folder.
  testsupport::fuzz::UseTemporaryProfile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ProgramTree* program = new ProgramTree(WithRds());
  SettingsMap map;
  ParseSettingsText(std::string_view(reinterpret_cast<const char*>(data), size), map);
  program->tree->SetStoredValues(map);
  program->tree->ApplyToDecoder();
  return 0;
}
