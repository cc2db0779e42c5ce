#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Aligned.h"
#include "platform/System.h"

namespace {

using platform::CpuidWords;

constexpr uint32_t kSse2 = 1u << 26;
constexpr uint32_t kOsxsaveAvx = (1u << 27) | (1u << 28);
constexpr uint32_t kAvx2 = 1u << 5;

TEST(DetectSystem, FlagsFollowProcessorAndSystemSupport) {
  struct Case {
    const char* what;
    CpuidWords w;
    bool avx2, sse2;
  } cases[] = {
      {"modern processor", {7, kOsxsaveAvx, kSse2, kAvx2, 0x7}, true, true},
      {"AVX2 without saved AVX state", {7, kOsxsaveAvx, kSse2, kAvx2, 0x3}, false, true},
      {"AVX2 without OSXSAVE", {7, 1u << 28, kSse2, kAvx2, 0x7}, false, true},
      {"no leaf 7", {6, kOsxsaveAvx, kSse2, kAvx2, 0x7}, false, true},
      {"no SSE2", {1, 0, 0, 0, 0}, false, false},
      {"no standard leaves", {0, kOsxsaveAvx, kSse2, kAvx2, 0x7}, false, false},
  };
  for (const Case& c : cases) {
    const auto f = platform::DecideSystemFlags(c.w);
    EXPECT_EQ(f.avx2, c.avx2) << c.what;
    EXPECT_EQ(f.sse2, c.sse2) << c.what;
  }
}

// Every test starts on the forms the program takes on this processor (the
// tests' own main chooses them), not the plain ones a bare start leaves: the
// whole-chain tests check the code that goes on air.
TEST(DetectSystem, TestsStartOnTheFormsTheProgramChooses) {
  const auto chosen = platform::DecideSystemFlags(platform::ReadCpuid());
  EXPECT_EQ(platform::UseAvx2Path.load(), chosen.avx2);
  EXPECT_EQ(platform::UseSse2Path.load(), chosen.sse2);
}

TEST(DetectSystem, ThisMachineHasSse2) {
  platform::DetectSystem();
  EXPECT_TRUE(platform::UseSse2Path.load());
  EXPECT_EQ(platform::UseAvx2Path.load(), platform::UseAvxBuild());
}

TEST(SystemErrorText, GivesTheSystemTextWithoutLineEnds) {
  const char* t = platform::SystemErrorText(ECONNREFUSED, platform::ErrorTextUser::UdpSources);
  EXPECT_STREQ(t, std::strerror(ECONNREFUSED));
  const char* u = platform::SystemErrorText(ENOENT, platform::ErrorTextUser::NmeaReader);
  EXPECT_STREQ(t, std::strerror(ECONNREFUSED)) << "each subsystem has its own buffer";
  EXPECT_LT(std::strlen(u), 256u);
}

TEST(UserMessage, KeepsTheFirst1023CharactersAndCountsEveryCall) {
  platform::ClearUserMessage();
  const int before = platform::ReadUserMessage().count;
  const std::string longText(2000, 'x');
  platform::ShowUserMessage(longText.c_str());
  platform::ShowUserMessage(longText.c_str());
  auto s = platform::ReadUserMessage();
  EXPECT_EQ(std::strlen(s.text), 1023u);
  EXPECT_EQ(s.state, platform::kUserMessagePosted);
  EXPECT_EQ(s.count, before + 2);
  platform::SetUserMessage("TILT: GOT NAN INPUT.", platform::kUserMessageNanWarning);
  s = platform::ReadUserMessage();
  EXPECT_STREQ(s.text, "TILT: GOT NAN INPUT.");
  EXPECT_EQ(s.count, before + 2) << "other writers do not count";
}

long ThreadPageFaults() {
  rusage r{};
  ::getrusage(RUSAGE_THREAD, &r);
  return r.ru_minflt + r.ru_majflt;
}

// Reads every page first: a page only read is mapped to the system's zero
// page and faults at its first write all the same, while a sanitizer's
// bookkeeping of the block (read on every access) is had here.
void ReadAll(const void* p, std::size_t bytes) {
  const volatile unsigned char* b = static_cast<const unsigned char*>(p);
  unsigned sum = 0;
  for (std::size_t at = 0; at < bytes; at += 512) sum += b[at];
  EXPECT_GE(sum, 0u);
}

// Large blocks a real-time thread writes after start: their pages are had
// where they are set up, and again where the zero pages are emptied.
TEST(AlignedAlloc, LargeBlocksAreWrittenWithoutAPageFault) {
  constexpr std::size_t kBytes = std::size_t{8} << 20;
  void* aligned = platform::AlignedAlloc(kBytes);
  void* zero = platform::ZeroPages(kBytes);
  ASSERT_NE(aligned, nullptr);
  ASSERT_NE(zero, nullptr);
  for (int round = 0; round < 2; ++round) {
    ReadAll(aligned, kBytes);
    ReadAll(zero, kBytes);
    const long before = ThreadPageFaults();
    std::memset(aligned, round + 1, kBytes);
    std::memset(zero, round + 1, kBytes);
    EXPECT_EQ(ThreadPageFaults() - before, 0) << "round " << round;
    platform::ClearZeroPages(zero, kBytes);
    EXPECT_EQ(static_cast<unsigned char*>(zero)[kBytes / 2], 0);
  }
  platform::FreeZeroPages(zero, kBytes);
  platform::AlignedFree(aligned);
}

namespace {

// The pages of [from, to) that are not in the page tables.
long PagesNotMapped(std::uintptr_t from, std::uintptr_t to) {
  std::FILE* pagemap = std::fopen("/proc/self/pagemap", "re");
  if (pagemap == nullptr) return -1;
  long missing = 0;
  for (std::uintptr_t page = from; page < to; page += 4096) {
    uint64_t entry = 0;
    if (std::fseek(pagemap, static_cast<long>(page / 4096 * 8), SEEK_SET) != 0 ||
        std::fread(&entry, sizeof entry, 1, pagemap) != 1) {
      std::fclose(pagemap);
      return -1;
    }
    if ((entry >> 63) == 0) ++missing;
  }
  std::fclose(pagemap);
  return missing;
}

}  // namespace

// Code a real-time thread runs first long after the start must not fault
// its page in then: every page of the program's code (its own and its
// libraries') is mapped at the start.
TEST(MapProgramCode, EveryPageOfTheProgramsCodeIsMappedAfterIt) {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  ASSERT_NE(maps, nullptr);
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long a = 0, b = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &a, &b, perms, &pathAt) < 3 || pathAt == 0) continue;
    if (line[pathAt] == '/' && std::strncmp(perms, "r-x", 3) == 0) code.emplace_back(a, b);
  }
  std::fclose(maps);
  ASSERT_FALSE(code.empty());
  if (::madvise(reinterpret_cast<void*>(code.front().first), 4096, 22) != 0) {
    GTEST_SKIP() << "the system cannot populate a mapping";
  }
  auto notMapped = [&] {
    long missing = 0;
    for (const auto& [from, to] : code) missing += PagesNotMapped(from, to);
    return missing;
  };
  // The libraries' code is far larger than what a test runs.
  ASSERT_GT(notMapped(), 0) << "nothing to show: every page was mapped already";
  platform::MapProgramCode();
  EXPECT_EQ(notMapped(), 0);
}

TEST(AlignedAlloc, Is64ByteAligned) {
  for (std::size_t n : {1u, 63u, 64u, 1000u}) {
    void* p = platform::AlignedAlloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    platform::AlignedFree(p);
  }
}

TEST(AlignedAlloc, FailureReportsTheSizeAndReturnsNull) {
  ::testing::internal::CaptureStderr();
  void* p = platform::AlignedAlloc(std::size_t{1} << 62);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(err.find("Memory allocation of size"), std::string::npos);
  EXPECT_NE(err.find("failed.\n"), std::string::npos);
}

}  // namespace
