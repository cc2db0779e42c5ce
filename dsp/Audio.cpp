#include "dsp/Audio.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

void* AlignedZeroAlloc(std::size_t bytes) noexcept {
  void* p = platform::AlignedAlloc(bytes);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

void Audio::Reset() {
  runningCounter1 = 0;
  runningCounter2 = 0;
  runningCounter3 = 0;
  running = false;
}

void Audio::StoreHistory() {
  const int32_t n = valuesPerHistoryStore;
  if (n <= 0 || currentBlock == nullptr || history == nullptr || historyLength <= 0) return;
  int32_t pos = historyPosition;
  for (int32_t i = 0; i < n; ++i) {
    history[pos] = currentBlock[i];
    if (++pos >= historyLength) pos = 0;
  }
  historyPosition = pos;
}

void Audio::Attach(const AttachRecord& record) {
  context = record.context;
  scratch1 = context != nullptr ? context->scratchReal : nullptr;
  scratch2 = context != nullptr ? context->scratchImaginary : nullptr;
  fftWorkBuffer = record.fftWorkBuffer;
}

void Audio::SetFftOrder(int32_t order) {
  fftOrder = order;
  frameSize = 1 << order;
  frameMask = frameSize - 1;
  halfFrame = frameSize / 2;
  halfFrameMask = halfFrame - 1;
}

// ---------------------------------------------------------------------------

Tilt::Tilt() { Reset(); }

void Tilt::Reset() {
  Audio::Reset();
  timeConstant1 = 5.0f;
  slope = 5.0f;
  timeConstant2 = 5.0f;
  sameConstant = true;
  shape = 0.5f;
  std::fill(std::begin(state), std::end(state), 0.0);
  a1 = 1.0;
  b1 = 0.0;
  stateF[0] = stateF[1] = 0.0f;
}

bool Tilt::GuardState() {
  bool changed = false;
  for (double& v : state) {
    const double before = v;
    if (v > -4e27 && v < 4e27) {
      v = std::max(v, -3.9e27);
    } else {
      v = 0.0;
    }
    changed |= !(before == v);
  }
  for (float& v : stateF) {
    const float before = v;
    if (v > -4e27f && v < 4e27f) {
      v = std::max(v, -3.9e27f);
    } else {
      v = 0.0f;
    }
    changed |= !(before == v);
  }
  return changed;
}

namespace {

// A time constant takes part only while it is a usable number below 4.5 s.
// Zero and NaN count as off: their reciprocal would poison the slope.
float InverseOrOff(float t) {
  if (std::fabs(t) < 4.5f && t != 0.0f) return 1.0f / t;
  return 0.0f;
}

struct Section {
  double a;
  double b;
};

Section SectionFrom(double x, float shape, float sampleRate) {
  const double magnitude = shape > 0.99f ? 2.0 * std::fabs(x) : std::fabs(x);
  const double u = magnitude / (1.0 / static_cast<double>(sampleRate) + magnitude);
  const double v = 1.0 - u;
  return {1.0 - static_cast<double>(shape) * v, x < 0 ? -v : v};
}

}  // namespace

void Tilt::UpdateSlope() {
  const float t1 = timeConstant1;
  const float t2 = sameConstant ? timeConstant1 : timeConstant2;
  const float i1 = InverseOrOff(t1);
  const float i2 = InverseOrOff(t2);
  const float d = i2 - i1;
  const float candidate = i1 > i2 ? 1.0f / std::max(1e-5f, -d) : -1.0f / std::max(1e-5f, d);
  slope = std::min(candidate, 5.0f);
}

void Tilt::Update() {
  GuardState();
  UpdateSlope();

  bool single;
  const double x = slope;
  if (std::fabs(x) > 4.5) {
    a1 = 0.0;
    b1 = 0.0;
    single = true;
  } else {
    const Section s = SectionFrom(x, shape, sampleRate);
    a1 = s.a;
    b1 = s.b;
    single = false;
  }

  const float y = sameConstant ? timeConstant1 : timeConstant2;
  if (!(std::fabs(y) <= 4.5f) || y == 0.0f) {
    a2 = 0.0;
    b2 = 0.0;
  } else {
    const Section s = SectionFrom(y, shape, sampleRate);
    a2 = s.a;
    b2 = s.b;
    if (shape > 0.99f) single = false;
  }
  singleSection = single;
  a2f = static_cast<float>(a2);
  b2f = static_cast<float>(b2);
}
