#pragma once
// Base of the small audio blocks (emphasis, calibration oscillator, tilt
// correction, spectrum window) and the tilt-correction block itself.
//
// The base fixes a block's geometry: FFT order with frame and half-frame sizes
// and their index masks, block length, a circular history, the link to an FFT
// work buffer and two scratch arrays. Owners set the fields directly.
#include <cstdint>

#include "dsp/AlignedNew.h"

// The processing context a block may be attached to: two FFT scratch arrays,
// real and imaginary parts.
struct AudioContext {
  float* scratchReal = nullptr;
  float* scratchImaginary = nullptr;
};

struct AttachRecord {
  AudioContext* context = nullptr;
  void* fftWorkBuffer = nullptr;
};

class Audio : public AlignedNew<Audio> {
 public:
  Audio() = default;
  virtual ~Audio() = default;
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // Clears the running counters and the running flag.
  virtual void Reset();
  // Nine-argument processing hook; no block of this system overrides it.
  virtual void Process(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
  // Copies the current block's values into the history ring.
  virtual void StoreHistory();

  void Attach(const AttachRecord& record);
  // Sets the FFT order with frame size, half frame and their masks.
  void SetFftOrder(int32_t order);

  int32_t lengthA = 14272;
  float sampleRate = 0.0f;
  int32_t mode = 0;  // block length = half frame >> mode
  int32_t lengthB = 12288;
  int32_t valuesPerHistoryStore = 14336;
  int32_t spareCounter = 0;
  bool flag1 = false;
  bool flag2 = false;
  int32_t runningCounter1 = 0;
  int32_t runningCounter2 = 0;
  int32_t fftOrder = 13;
  bool flag3 = false;
  void* fftWorkBuffer = nullptr;
  float* scratch1 = nullptr;
  float* scratch2 = nullptr;
  AudioContext* context = nullptr;
  int32_t frameSize = 8192;
  int32_t blockLength = 1024;
  int32_t frameMask = 8191;
  int32_t halfFrame = 4096;
  int32_t halfFrameMask = 4095;
  int32_t historyLength = 14338;
  bool running = false;
  int32_t runningCounter3 = 0;
  int32_t* currentBlock = nullptr;
  int32_t* history = nullptr;
  int32_t historyPosition = 0;
  int32_t lastHistoryIndex = 14337;
  int32_t spare[3] = {0, 0, 0};
};

// Output tilt correction: undoes the low-frequency loss of an RC high-pass in
// front of the transmitter. The output stage runs the filter; this block keeps
// its state and turns the time constants into coefficients.
class Tilt : public Audio {
 public:
  Tilt();
  void Reset() override;

  // Guards the state, then recomputes slope and coefficients. Called at the
  // output's construction and whenever the tilt setting changes.
  void Update();
  void UpdateSlope();
  // Puts every state value that is not a number or beyond +-4e27 back to 0;
  // true when it had to change one (the output stage logs that once).
  bool GuardState();

  float timeConstant1 = 5.0f;  // seconds; |t| >= 4.5, 0 or not a number: off
  float slope = 5.0f;
  float timeConstant2 = 5.0f;
  bool sameConstant = true;  // the first time constant also serves as the second
  float shape = 0.5f;        // k
  double state[8] = {};
  double a1 = 1.0, b1 = 0.0;
  double a2 = 0.0, b2 = 0.0;
  float stateF[2] = {0.0f, 0.0f};
  float a2f = 0.0f, b2f = 0.0f;
  bool singleSection = false;
};
