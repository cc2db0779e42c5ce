// The erasure-decoding steps, written once for both builds. Included only by
// ErasureKernelsGeneric.cpp and ErasureKernelsAvx2.cpp, each of which first
// defines, in an unnamed namespace of reception, the struct Vector:
//   kBytes (16 or 32), Type, Load(p), LoadAligned(p), Store(p, v), Zero(), Xor(a, b),
//   Double(v) (every byte times 2 in GF(256))
// with unaligned loads and stores. Everything here has internal linkage, so
// code compiled for AVX2 never stands in for the generic build.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "reception/ErasureKernels.h"
#include "reception/Gf256.h"

namespace reception {
namespace {
namespace erasure {

// ---------------------------------------------------------------- byte runs

template <typename Word>
Word LoadWord(const uint8_t* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename Word>
void StoreWord(uint8_t* p, Word v) {
  std::memcpy(p, &v, sizeof v);
}

enum class XorForm {
  kSet,      // dst = a ^ b
  kAdd,      // dst ^= a
  kAddPair,  // dst ^= a ^ b
};

// One pass over n bytes: four vectors at a time, then single vectors, then
// 8-byte words, a 4-byte word and single bytes. Every position of the
// sources is read before that position of dst is written.
template <XorForm kForm>
inline void XorRun(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) {
  constexpr int V = Vector::kBytes;
  auto step = [&](auto load, auto store, auto xorOf, int i) {
    auto v = load(a + i);
    if constexpr (kForm != XorForm::kAdd) v = xorOf(v, load(b + i));
    if constexpr (kForm != XorForm::kSet) v = xorOf(v, load(dst + i));
    store(dst + i, v);
  };
  auto vectorStep = [&](int i) { step(Vector::Load, Vector::Store, Vector::Xor, i); };
  auto xorWords = [](auto x, auto y) { return static_cast<decltype(x)>(x ^ y); };
  int i = 0;
  for (; n - i >= 4 * V; i += 4 * V)
    for (int j = 0; j < 4; ++j) vectorStep(i + j * V);
  for (; n - i >= V; i += V) vectorStep(i);
  for (; n - i >= 8; i += 8) step(LoadWord<uint64_t>, StoreWord<uint64_t>, xorWords, i);
  if (n - i >= 4) {
    step(LoadWord<uint32_t>, StoreWord<uint32_t>, xorWords, i);
    i += 4;
  }
  for (; i < n; ++i) step(LoadWord<uint8_t>, StoreWord<uint8_t>, xorWords, i);
}

inline void XorInPlace(uint8_t* dst, const uint8_t* src, int n) { XorRun<XorForm::kAdd>(dst, src, nullptr, n); }
inline void XorPairInPlace(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) {
  XorRun<XorForm::kAddPair>(dst, a, b, n);
}

void XorBlocks(uint8_t* out, const uint8_t* a, const uint8_t* b, int n) { XorRun<XorForm::kSet>(out, a, b, n); }
void XorBlocksInPlace(uint8_t* dst, const uint8_t* src, int n) { XorInPlace(dst, src, n); }
void XorPairBlocksInPlace(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) { XorPairInPlace(dst, a, b, n); }

// ------------------------------------------------------------ window tables
//
// A source strip of eight sub-blocks x0..x7 (each `B` bytes) becomes a table
// of 32 entries of B bytes: entry v (0..15) is the XOR of those x_i, i < 4,
// whose bit i is set in v, entry 16 + v the same of x_(4+i). Entries 0 and 16
// are zero and written once per rebuild. The byte e * 2^b (row b of the bit
// matrix of e) then selects output sub-block b of e x source as entry
// (byte & 15) XOR entry 16 + (byte >> 4).

// For every element e, the sixteen table entries its eight rows select,
// each as its position times `Scale`: with entries of B >= 8 bytes the
// position times B / 8, so that one scaled-index address reaches it.
template <int Scale>
struct WindowIndexTable {
  uint8_t entries[256][16];
};

template <int Scale>
constexpr WindowIndexTable<Scale> MakeWindowIndices() {
  WindowIndexTable<Scale> table{};
  for (unsigned e = 0; e < 256; ++e) {
    unsigned row = e;
    for (int b = 0; b < 8; ++b) {
      table.entries[e][2 * b] = static_cast<uint8_t>((row & 15) * Scale);
      table.entries[e][2 * b + 1] = static_cast<uint8_t>((16 + (row >> 4)) * Scale);
      row <<= 1;
      if (row & 0x100) row ^= kGf256Polynomial;
    }
  }
  return table;
}

template <int Scale>
constexpr WindowIndexTable<Scale> kWindowIndices = MakeWindowIndices<Scale>();

// A strip of `Count` vectors. Tables are laid out so that their entries
// start on multiples of the vector size.
template <int Count>
struct VectorLane {
  static constexpr int kBytes = Count * Vector::kBytes;
  struct Type {
    typename Vector::Type v[Count];
  };
  static Type Load(const uint8_t* p) {
    Type t;
    for (int i = 0; i < Count; ++i) t.v[i] = Vector::Load(p + i * Vector::kBytes);
    return t;
  }
  // p on a multiple of the vector size.
  static Type LoadAligned(const uint8_t* p) {
    Type t;
    for (int i = 0; i < Count; ++i) t.v[i] = Vector::LoadAligned(p + i * Vector::kBytes);
    return t;
  }
  static void Store(uint8_t* p, const Type& t) {
    for (int i = 0; i < Count; ++i) Vector::Store(p + i * Vector::kBytes, t.v[i]);
  }
  static Type Zero() {
    Type t;
    for (int i = 0; i < Count; ++i) t.v[i] = Vector::Zero();
    return t;
  }
  static Type Xor(const Type& a, const Type& b) {
    Type t;
    for (int i = 0; i < Count; ++i) t.v[i] = Vector::Xor(a.v[i], b.v[i]);
    return t;
  }
};

// A strip of one word (8 bytes) or one byte, for sub-blocks shorter than a
// vector.
template <typename Word>
struct WordLane {
  static constexpr int kBytes = sizeof(Word);
  using Type = Word;
  static Type Load(const uint8_t* p) { return LoadWord<Word>(p); }
  static Type LoadAligned(const uint8_t* p) { return LoadWord<Word>(p); }
  static void Store(uint8_t* p, Type v) { StoreWord<Word>(p, v); }
  static Type Zero() { return 0; }
  static Type Xor(Type a, Type b) { return static_cast<Type>(a ^ b); }
};

// Entries 1..15 and 17..31 of the table of eight sub-blocks `stride` apart.
template <class L>
[[gnu::always_inline]] inline void BuildWindowTable(uint8_t* table, const uint8_t* source, int stride) {
  constexpr int B = L::kBytes;
  for (int h = 0; h < 2; ++h) {
    const uint8_t* q = source + 4 * h * stride;
    uint8_t* t = table + 16 * h * B;
    const auto x1 = L::Load(q);
    const auto x2 = L::Load(q + stride);
    const auto x4 = L::Load(q + 2 * stride);
    const auto x8 = L::Load(q + 3 * stride);
    const auto x3 = L::Xor(x1, x2);
    const auto x5 = L::Xor(x1, x4);
    const auto x6 = L::Xor(x2, x4);
    const auto x7 = L::Xor(x3, x4);
    L::Store(t + 1 * B, x1);
    L::Store(t + 2 * B, x2);
    L::Store(t + 3 * B, x3);
    L::Store(t + 4 * B, x4);
    L::Store(t + 5 * B, x5);
    L::Store(t + 6 * B, x6);
    L::Store(t + 7 * B, x7);
    L::Store(t + 8 * B, x8);
    L::Store(t + 9 * B, L::Xor(x8, x1));
    L::Store(t + 10 * B, L::Xor(x8, x2));
    L::Store(t + 11 * B, L::Xor(x8, x3));
    L::Store(t + 12 * B, L::Xor(x8, x4));
    L::Store(t + 13 * B, L::Xor(x8, x5));
    L::Store(t + 14 * B, L::Xor(x8, x6));
    L::Store(t + 15 * B, L::Xor(x8, x7));
  }
}

// The eight output sub-blocks (`outStride` apart) of
//   start + sum over j < count of coefficients[j] x source j,
// source j given by its table at tables + 32 * B * j; `start` is zero when
// null and may be `out`. F sub-blocks are gathered in registers at a time,
// each term two loads and no branch.
template <class L, int F>
inline void GatherProducts(uint8_t* out, int outStride, const uint8_t* start, int startStride, const uint8_t* tables,
                           const uint8_t* coefficients, int count) {
  static_assert(F == 4 || F == 8);
  constexpr int B = L::kBytes;
  constexpr int kUnit = B >= 8 ? 8 : 1;
  const auto& indices = kWindowIndices<B / kUnit>.entries;
  for (int b0 = 0; b0 < 8; b0 += F) {
    typename L::Type acc[F];
    for (int f = 0; f < F; ++f) acc[f] = start ? L::Load(start + (b0 + f) * startStride) : L::Zero();
    const uint8_t* table = tables;
    for (int j = 0; j < count; ++j, table += 32 * B) {
      // The selections of four sub-blocks in one word, taken from its low
      // end; the empty asm keeps the compiler from shifting the whole word
      // again for every index (one shift per pair instead of two per index).
      uint64_t select[(F + 3) / 4];
      std::memcpy(select, indices[coefficients[j]] + 2 * b0, 2 * F);
      for (int w = 0; w < (F + 3) / 4; ++w) {
        uint64_t word = select[w];
        for (int f = 4 * w; f < std::min(F, 4 * w + 4); ++f) {
          acc[f] = L::Xor(acc[f], L::LoadAligned(table + (word & 0xFF) * kUnit));
          acc[f] = L::Xor(acc[f], L::LoadAligned(table + ((word >> 8) & 0xFF) * kUnit));
          word >>= 16;
          asm("" : "+r"(word));
        }
      }
    }
    for (int f = 0; f < F; ++f) L::Store(out + (b0 + f) * outStride, acc[f]);
  }
}

// The same where every coefficient is 1: the sources' own sub-blocks,
// blocks[j]->data + p onwards, `stride` apart.
template <class L, int F>
inline void GatherSums(uint8_t* out, int outStride, const uint8_t* start, int startStride,
                       ErasureBlock* const* blocks, int p, int stride, int count) {
  for (int b0 = 0; b0 < 8; b0 += F) {
    typename L::Type acc[F];
    for (int f = 0; f < F; ++f) acc[f] = L::Load(start + (b0 + f) * startStride);
    for (int j = 0; j < count; ++j) {
      const uint8_t* source = blocks[j]->data + p + b0 * stride;
      for (int f = 0; f < F; ++f) acc[f] = L::Xor(acc[f], L::Load(source + f * stride));
    }
    for (int f = 0; f < F; ++f) L::Store(out + (b0 + f) * outStride, acc[f]);
  }
}

// What every strip of a rebuild shares.
struct StripPlan {
  const ErasureRebuild& job;
  const bool* onesRow;  // output i takes every data block with coefficient 1
};

// One strip: bytes p .. p + B - 1 of every sub-block of every block. The
// combined recovery strips go to scratch.combined, the outputs to the
// recovery buffers or, for the tail strip, to scratch.tail. Kept out of
// line: one copy per lane, each with the registers to itself.
template <class L, int F>
[[gnu::noinline]] void RebuildStrip(const StripPlan& plan, int p, bool toTail) {
  constexpr int B = L::kBytes;
  constexpr int kStrip = 8 * B;
  const ErasureRebuild& job = plan.job;
  const int n = job.recoveryCount;
  const int s = job.subBlockBytes;
  const int group = std::min(256, ErasureScratch::kTableBytes / (32 * B));
  uint8_t* tables = job.scratch.tables;
  uint8_t* combined = job.scratch.combined;
  // Entry 0 of either window selects nothing.
  for (int j = 0; j < group; ++j) {
    L::Store(tables + 32 * B * j, L::Zero());
    L::Store(tables + 32 * B * j + 16 * B, L::Zero());
  }

  if (job.dataCount == 0) {
    for (int i = 0; i < n; ++i)
      for (int b = 0; b < 8; ++b) L::Store(combined + i * kStrip + b * B, L::Load(job.recoveries[i]->data + b * s + p));
  }
  for (int j0 = 0; j0 < job.dataCount; j0 += group) {
    const int count = std::min(group, job.dataCount - j0);
    for (int j = 0; j < count; ++j) BuildWindowTable<L>(tables + 32 * B * j, job.dataBlocks[j0 + j]->data + p, s);
    for (int i = 0; i < n; ++i) {
      uint8_t* out = combined + i * kStrip;
      const uint8_t* start = j0 == 0 ? job.recoveries[i]->data + p : out;
      const int startStride = j0 == 0 ? s : B;
      if (plan.onesRow[i])
        GatherSums<L, F>(out, B, start, startStride, job.dataBlocks + j0, p, s, count);
      else
        GatherProducts<L, F>(out, B, start, startStride, tables,
                             job.dataCoefficients + i * job.dataCoefficientStride + j0, count);
    }
  }

  for (int c0 = 0; c0 < n; c0 += group) {
    const int count = std::min(group, n - c0);
    for (int c = 0; c < count; ++c) BuildWindowTable<L>(tables + 32 * B * c, combined + (c0 + c) * kStrip, B);
    for (int i = 0; i < n; ++i) {
      uint8_t* out = toTail ? job.scratch.tail + i * kStrip : job.recoveries[i]->data + p;
      const int stride = toTail ? B : s;
      GatherProducts<L, F>(out, stride, c0 == 0 ? nullptr : out, stride, tables,
                           job.inverse + i * job.inverseStride + c0, count);
    }
  }
}

// Calls f with the lane of `bytes` bytes (two vectors, one, a word or a
// byte) and the number of sub-blocks it gathers in registers at a time
// (eight registers of accumulators either way). Measured: wider lanes or
// more sub-blocks at a time are slower.
template <class Function>
void WithLane(int bytes, Function&& f) {
  if (bytes == VectorLane<2>::kBytes)
    f(VectorLane<2>{}, std::integral_constant<int, 4>{});
  else if (bytes == VectorLane<1>::kBytes)
    f(VectorLane<1>{}, std::integral_constant<int, 8>{});
  else if (bytes == 8)
    f(WordLane<uint64_t>{}, std::integral_constant<int, 8>{});
  else
    f(WordLane<uint8_t>{}, std::integral_constant<int, 8>{});
}

// The strips of the widest lane the sub-blocks hold cover all but the last
// S mod B bytes of every sub-block; the narrowest lane that holds those
// bytes takes them in one more strip that ends at S and overlaps the ones
// before it. That strip is computed first, while every recovery byte it
// reads is still in place, and kept in scratch until the others are written.
void RebuildBlocks(const ErasureRebuild& job) {
  const int s = job.subBlockBytes;
  const int n = job.recoveryCount;
  if (n <= 0 || s <= 0) return;
  bool onesRow[256];
  for (int i = 0; i < n; ++i) {
    const uint8_t* row = job.dataCoefficients + i * job.dataCoefficientStride;
    onesRow[i] = std::all_of(row, row + job.dataCount, [](uint8_t e) { return e == 1; });
  }
  const StripPlan plan{job, onesRow};

  constexpr int V = Vector::kBytes;
  const int width = s >= 2 * V ? 2 * V : s >= V ? V : s >= 8 ? 8 : 1;
  const int rest = s % width;
  const int tailWidth = rest == 0 ? 0 : rest <= 8 ? 8 : rest <= V ? V : 2 * V;
  if (tailWidth != 0) {
    WithLane(tailWidth, [&](auto lane, auto flight) {
      using L = decltype(lane);
      RebuildStrip<L, flight>(plan, s - L::kBytes, true);
    });
  }
  WithLane(width, [&](auto lane, auto flight) {
    using L = decltype(lane);
    for (int p = 0; p + L::kBytes <= s; p += L::kBytes) RebuildStrip<L, flight>(plan, p, false);
  });
  if (tailWidth != 0) {
    WithLane(tailWidth, [&](auto lane, auto) {
      using L = decltype(lane);
      for (int i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b)
          L::Store(job.recoveries[i]->data + b * s + s - L::kBytes, L::Load(job.scratch.tail + (8 * i + b) * L::kBytes));
    });
  }
}

// ------------------------------------------------------- matrix inversion
//
// Gauss-Jordan over GF(256) on the rows [A | I]. A row operation
// row_t ^= f x row_c takes, for every vector of row_c, the two window
// entries that f selects among the XORs of row_c's multiples by 2^0..2^3 and
// 2^4..2^7 (the same windows as the data, over elements instead of
// sub-blocks), so it costs two loads per vector whatever f is.

// 32 rows of `length` bytes at `windows`: row v (v < 16) is the XOR of
// 2^i x source for the bits i of v, row 16 + v the same for 2^(4+i).
void BuildRowWindows(const uint8_t* source, int from, int length, int stride, uint8_t* windows) {
  for (int x = from; x < length; x += Vector::kBytes) {
    typename Vector::Type power = Vector::Load(source + x);
    for (int h = 0; h < 2; ++h) {
      uint8_t* t = windows + 16 * h * stride + x;
      Vector::Store(t, Vector::Zero());
      for (int bit = 1; bit < 16; bit <<= 1) {
        // Rows bit .. 2 bit - 1 are power added to rows 0 .. bit - 1.
        for (int v = 0; v < bit; ++v)
          Vector::Store(t + (bit + v) * stride, Vector::Xor(power, Vector::Load(t + v * stride)));
        power = Vector::Double(power);
      }
    }
  }
}

// row (= or ^=) f x the row whose windows are given, over [from, length).
template <bool kAdd>
void ApplyRowWindows(uint8_t* row, unsigned f, const uint8_t* windows, int from, int length, int stride) {
  const uint8_t* low = windows + (f & 15) * stride;
  const uint8_t* high = windows + (16 + (f >> 4)) * stride;
  for (int x = from; x < length; x += Vector::kBytes) {
    typename Vector::Type v = Vector::Xor(Vector::Load(low + x), Vector::Load(high + x));
    if constexpr (kAdd) v = Vector::Xor(v, Vector::Load(row + x));
    Vector::Store(row + x, v);
  }
}

bool InvertMatrix(uint8_t* system, int n, int stride, uint8_t* windows) {
  constexpr int V = Vector::kBytes;
  const int length = (2 * n + V - 1) / V * V;
  for (int r = 0; r < n; ++r) {
    uint8_t* row = system + r * stride;
    std::memset(row + n, 0, length - n);
    row[n + r] = 1;
  }
  for (int c = 0; c < n; ++c) {
    int p = c;
    while (p < n && system[p * stride + c] == 0) ++p;
    if (p == n) return false;
    // Columns before c are zero in rows c and p.
    const int from = c / V * V;
    uint8_t* pivot = system + c * stride;
    if (p != c) {
      uint8_t* other = system + p * stride;
      for (int x = from; x < length; x += V) {
        const typename Vector::Type v = Vector::Load(pivot + x);
        Vector::Store(pivot + x, Vector::Load(other + x));
        Vector::Store(other + x, v);
      }
    }
    const uint8_t inverse = Gf256InverseTable[pivot[c]];
    BuildRowWindows(pivot, from, length, stride, windows);
    for (int t = 0; t < n; ++t) {
      const uint8_t f = system[t * stride + c];
      if (t != c && f != 0) ApplyRowWindows<true>(system + t * stride, Gf256Mul(f, inverse), windows, from, length, stride);
    }
    ApplyRowWindows<false>(pivot, inverse, windows, from, length, stride);
  }
  return true;
}

// ------------------------------------------------------- single recovery

void SingleRecovery(int k, ErasureBlock* blocks, int blockBytes) {
  int target = 0;
  while (target < k && blocks[target].row < k) ++target;
  if (target >= k) return;
  bool present[256] = {};
  uint8_t* recovery = blocks[target].data;
  const uint8_t* pending = nullptr;
  for (int i = 0; i < k; ++i) {
    if (i == target) continue;
    if (blocks[i].row < k) present[blocks[i].row] = true;
    if (pending == nullptr) {
      pending = blocks[i].data;
    } else {
      XorPairInPlace(recovery, pending, blocks[i].data, blockBytes);
      pending = nullptr;
    }
  }
  if (pending != nullptr) XorInPlace(recovery, pending, blockBytes);
  for (int row = 0; row < k; ++row) {
    if (!present[row]) {
      blocks[target].row = static_cast<uint8_t>(row);
      break;
    }
  }
}

constexpr ErasureKernels kKernels = {
    XorBlocks, XorBlocksInPlace, XorPairBlocksInPlace, InvertMatrix, RebuildBlocks, SingleRecovery,
};

}  // namespace erasure
}  // namespace
}  // namespace reception
