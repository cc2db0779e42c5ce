#include "composite/rds/RDS.h"

#include <new>

RDS::RDS(const platform::Clock& clock) : clock_(clock) {}

RDS::~RDS() {
  for (RdsGroupEncoder*& e : encoders) {
    delete e;
    e = nullptr;
  }
}

bool RDS::Init() {
  try {
    textSources[static_cast<int>(RdsGroupKind::Ps)] = std::make_unique<RdsTextSource>(8, true);
    textSources[static_cast<int>(RdsGroupKind::RadioText)] = std::make_unique<RdsTextSource>(64, false);
    textSources[static_cast<int>(RdsGroupKind::PtyName)] = std::make_unique<RdsTextSource>(8, false);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int k = 0; k < kRdsGroupKinds; ++k) {
    encoders[k] = RdsGroupEncoder::Create(static_cast<RdsGroupKind>(k), textSources[k].get(), &groupCounter,
                                          &statistics, clock_);
    if (encoders[k] == nullptr) return false;
  }
  return true;
}

std::unique_ptr<RDS> RDS::Create(const platform::Clock& clock) {
  std::unique_ptr<RDS> rds(new RDS(clock));
  if (!rds || !rds->Init()) return nullptr;
  return rds;
}

bool RDS::NextBit(int32_t* bit) {
  if (blockIndex >= kBlocksPerGroup || blockIndex < 0) return false;
  *bit = static_cast<int32_t>(groupWords[blockIndex] >> (25 - bitIndex) & 1u);
  if (++bitIndex == kBitsPerBlock) {
    bitIndex = 0;
    ++blockIndex;
  }
  return true;
}
