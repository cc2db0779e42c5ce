// A store the RDS state cannot have: the sanitizer's allocator is told to
// refuse anything above 1 MB, which leaves out the received-group store and
// the other networks' data (and nothing else the state needs). The encoder
// and the whole state then fail their construction, with the message, and
// leave nothing behind (the leak checker runs at exit).
#include <gtest/gtest.h>

#include <string>

#include "composite/rds/RDS.h"
#include "composite/rds/RdsEonData.h"
#include "composite/rds/RdsReceivedGroupStore.h"
#include "core/Sanitizers.h"
#include "platform/Clock.h"

#if defined(TRAVOX_ASAN)
#define TRAVOX_ALLOCATION_LIMIT 1
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1:allocator_may_return_null=1"; }
#endif

namespace {

TEST(RdsAllocation, MissingStoreFailsConstruction) {
#if !defined(TRAVOX_ALLOCATION_LIMIT)
  GTEST_SKIP() << "needs the address sanitizer's allocation limit";
#endif
  static_assert(sizeof(RdsReceivedGroupStore) > (1u << 20) && sizeof(RdsEonData) > (1u << 20));
  platform::FakeClock clock;
  RdsGroupStatistics statistics{};
  int32_t counter = 0;
  testing::internal::CaptureStderr();
  for (RdsGroupKind kind : {RdsGroupKind::PassThrough, RdsGroupKind::Eon}) {
    EXPECT_EQ(RdsGroupEncoder::Create(kind, nullptr, &counter, &statistics, clock), nullptr);
  }
  RdsOptions options;
  options.clock = &clock;
  options.textThreads = false;
  EXPECT_EQ(RDS::Create(options), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string store = "Memory allocation of size " + std::to_string(sizeof(RdsReceivedGroupStore)) + " failed.";
  const std::string eon = "Memory allocation of size " + std::to_string(sizeof(RdsEonData)) + " failed.";
  EXPECT_NE(err.find(store), std::string::npos) << err;
  EXPECT_NE(err.find(eon), std::string::npos) << err;
  // Kinds without a store are built as ever.
  RdsGroupEncoder* ps = RdsGroupEncoder::Create(RdsGroupKind::Ps, nullptr, &counter, &statistics, clock);
  EXPECT_NE(ps, nullptr);
  delete ps;
}

}  // namespace
