/*
 * Builds one group through the encoder and recovers each block's offset word by removing the
 * checkword from its low ten bits.
 */
#include "tests/composite/rds/RdsTestHelpers.h"

#include "composite/rds/RdsBlockCoding.h"

namespace rdstest {

uint32_t Built::Offset(int block) const { return (words[block] & 0x3FFu) ^ RdsCheckword(Info(block)); }

Built Build(RdsGroupEncoder& e) {
  Built b;
  uint32_t out[4];
  b.ok = e.BuildGroup(out, 0);
  for (int i = 0; i < 4; ++i) b.words[i] = out[i];
  return b;
}

}  // namespace rdstest
