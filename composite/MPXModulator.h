#pragma once
// The composite (MPX) modulator: decoded frames, the stream's pilot phase and
// the RDS base-band signal in, the finished 192 kHz (or 176.4 kHz) composite
// signal out: (L + R)/2, (L - R)/2 on 38 kHz, the quadrature plane on the
// shifted 38 kHz carrier, the 19 kHz pilot locked to the encoder's, RDS on
// 57 kHz (three times the pilot), band-limited to 16.5 kHz, peak-limited and
// optionally pre-emphasised.
//
// One design in two sizes: MPXModulatorA works in blocks of 8192 samples
// taken every 7680 (the stream's long-frame flag set), MPXModulatorB in
// blocks of 1024 every 512. Consecutive blocks overlap by 512 samples in both.
//
// How the playout thread drives it, once per decoded block and in this order
// (every call on the playout thread; none allocates, locks or waits):
//   1. pilotOn = the block's pilot flag;
//   2. AddFrame(time stamp, the five planes, sample count, the stream's pilot
//      phase in cycles, the time stamp at which that phase holds (time stamp
//      + duration), clipLevel, gain);
//   3. the RDS signal generator fills its impulse ring for the block; the
//      playout hands what it has (at most 8192 samples, with the stream
//      position of the first) to CatchUp(samples, count, position, clipLevel,
//      gain). This is the modulator's RDS entry: the samples are the
//      unshaped biphase impulse train at the output rate; the modulator
//      shapes it (cos(pi f / 4750) / sqrt 2 up to 2375 Hz) and puts it on
//      57 kHz locked to three times the pilot phase;
//   4. ReadOutput(...) drains the finished composite with its pilot phases;
//      after it returned samples, TakeResetFlag() tells whether the modulator
//      restarted since (the playout then fades in from a generated pilot and
//      logs "Stream reset - Resuming playback").
// Both intakes run the block process (ProcessBlock) until no whole block is
// waiting. The packet-processing thread may store pilotLevel at any time
// (an atomic); the configuration's stream flags and emphasis settings are
// read once per block, where the frames do not bring their own (form).
//
// Other names: compactStream / longFrameMode is the configuration's
// streamCompact, lowBandStream / narrowBandMode its streamSingleChannel;
// levelSetting = pilotLevel, levelRequested = pilotOn, levelApplied =
// pilotWasOn; pilotPhase = pilotPhaseOffset; outputFilter = limiter;
// audioGate = inputFilter; blockWork = rdsBlock and the block arrays.
#include <atomic>
#include <cstdint>
#include <memory>

#include "composite/InputFilter.h"
#include "composite/Limiter.h"
#include "composite/PlanarSlidingBuffer.h"
#include "composite/RdsShaping.h"
#include "composite/RdsSpectrum.h"
#include "dsp/Emphasis.h"
#include "dsp/SlidingSampleBuffer.h"
#include "dsp/WindowTable.h"
#include "platform/Clock.h"

class TravoxInstanceConfig;

// State of pilot tracking beyond the phase itself.
struct PilotTracker {
  int32_t goodBlocks = 0;        // since the last reported phase shift
  int32_t badBlocks = 0;         // +1 per bad block, -1 per good one, never below 0
  int32_t blocksSinceRaise = 0;  // since the allowance was last raised or confirmed
  float extraAllowance = 0.0f;   // Hz beyond the base 2 Hz
  bool gaveUp = false;           // the give-up report has been made
  bool raisePending = false;     // raised, waiting for confirmation
};

template <int N>
class MPXModulator {
 public:
  static constexpr int kBlock = N;
  static constexpr int kOverlap = 512;
  static constexpr int kHop = N - kOverlap;
  static constexpr uint32_t kRingSize = 32768;
  static constexpr uint32_t kMaxFrame = 8192;  // samples per AddFrame call
  static constexpr uint32_t kPrimingStep = 2 * N + 64;
  static constexpr int kPlanes = PlanarSlidingBuffer::kPlanes;
  static constexpr int kCarrierSteps = 4096;
  // The least bend (Hz) toward a new stream's pilot after a jump that
  // carried the old one on, whatever the output's speed leaves.
  static constexpr double kLeastJoinBendHz = 0.25;

  struct Deleter {
    void operator()(MPXModulator* m) const;
  };
  using Pointer = std::unique_ptr<MPXModulator, Deleter>;

  // Builds a modulator in 64-byte-aligned storage. Null, with the message on
  // standard error, when the storage cannot be had ("Memory allocation of
  // size %d failed.") or the transforms are not set up ("ippsFFTInitAlloc_R_32f
  // failed, unable to proceed."); the caller then fails its own construction.
  static Pointer Create(TravoxInstanceConfig* config, const platform::Clock& clock = platform::DefaultClock());

  MPXModulator(TravoxInstanceConfig* config, const platform::Clock& clock);
  MPXModulator(const MPXModulator&) = delete;
  MPXModulator& operator=(const MPXModulator&) = delete;

  // Frame intake. planes: five pointers to count samples each; count at most
  // kMaxFrame (a larger frame is refused with a log line). streamPhase: the
  // encoder's pilot phase in cycles, holding at streamPhaseTimestamp.
  void AddFrame(uint64_t blockTimestamp, const float* const planes[kPlanes], uint32_t count, double streamPhase,
                uint64_t streamPhaseTimestamp, float clipLevel, float gain);

  // RDS intake: count impulse-train samples whose first lies at rdsPosition
  // on the stream clock. Chunks before the expected position are dropped,
  // gaps are primed with silence.
  void CatchUp(const float* rdsSamples, uint32_t count, uint64_t rdsPosition, float clipLevel, float gain);

  // Restarts at a stream time: empties every ring (and the overlap tail of
  // the output ring), sets the output and RDS positions, marks the restart.
  void Reset(uint64_t streamTime);

  // One block from the input rings to the output rings; false (nothing
  // touched) while fewer than N samples wait in the RDS or carrier rings.
  bool ProcessBlock(float clipLevel, float gain);

  // The pilot phase ramp of one block, bent toward the stream's phase; the
  // first block after a restart starts at the stream's phase.
  void TrackPilot(uint64_t blockTimestamp, float* phaseOut, uint32_t count, double streamPhase,
                  uint64_t streamPhaseTimestamp);

  // Takes n = min(maxCount, finished samples) composite samples and their
  // pilot phases (cycles); *timestamp receives the stream time of the first.
  // While the restart flag is set, the first up to 512 samples are brought
  // back from the fade of the first block (inverse of the overlap window,
  // limited to [-1, 1]).
  uint32_t ReadOutput(float* mpx, float* phase, uint64_t* timestamp, uint32_t maxCount);
  // The same samples as ReadOutput, for a reader that only reads them: in
  // place in the output rings where they lie in one run, copied into mpx
  // and phase (room for maxCount each) only across a ring's end, and the
  // composite also where the restart's edge is brought back. The rings keep
  // them until ReleaseOutput(output), before the next block is processed.
  struct Output {
    const float* mpx;
    const float* phase;
    uint32_t count;
    uint64_t timestamp;
    typename SlidingSampleBuffer<kRingSize>::Window mpxWindow, phaseWindow;
  };
  Output ViewOutput(float* mpx, float* phase, uint32_t maxCount);
  void ReleaseOutput(const Output& output) {
    mpxOutputBuffer.Release(output.mpxWindow);
    phaseOutputBuffer.Release(output.phaseWindow);
  }
  // True once after each restart (construction counts as one), then false.
  bool TakeResetFlag() { return fadePending.exchange(false); }

  // Where its stream goes on through the other modulator right after the
  // last frame taken in (a stream header that turns the form): runs the
  // blocks that the last samples wait for (the block latency), on silence
  // after them, so that the composite up to the end of that frame can be
  // read. Returns how many samples that is. What the silence makes beyond
  // it is never read: the modulator restarts at its next frame, which lies
  // beyond (Reset and expectedTimestamp, once the samples are read).
  uint32_t Finish(float clipLevel, float gain);

  // Playout thread, before a frame: whether a jump of its time stamps goes
  // to another stream's time line that the output places right after what
  // it plays (a switch of stream while the output still plays the old one),
  // not at its own distance from the old time stamps, and the pilot phase
  // (cycles) right after the last sample the output was given, by this
  // modulator or the other one (a stream header of the other form). At such
  // a jump the pilot goes on from there and bends toward the new stream's
  // within what the output's speed leaves of the pilot's tolerance, instead
  // of taking the new stream's phase at once. newStream: the frame is
  // another stream's, in step with the old (another encoder's, whose pilot
  // lies elsewhere): where it jumps, the phase given is where the pilot the
  // output plays through the gap reaches the frame; where it follows on,
  // the pilot goes on as it is; either way it bends toward the new stream's
  // as after a carried jump.
  void CarryPilotAcrossNextJump(bool carry, double fromPhase, bool newStream = false) {
    carryPilotAcrossJump = carry;
    carriedPhase = fromPhase;
    joinNewStream = newStream;
  }

  // Written by other threads.
  std::atomic<float> pilotLevel;  // pilot amplitude (the stream header's pilot gain)
  // RDS on cos(3 phi) instead of sin(3 phi). The player writes it before
  // each frame, from the frame's own stream header.
  std::atomic<bool> rdsCarrierQuadrature{false};
  // Written by the playout thread.
  std::atomic<bool> pilotOn{false};  // pilot wanted for the next blocks
  std::atomic<bool> logQuiet{false};  // no skip/prime warnings (two passes after a switch)
  // The form of every frame the modulator takes, when it takes one form
  // only (the player's two modulators, one for each form): its frames are
  // then taken in and processed as that form even while the stream's flag,
  // which turns when the decoder meets the next stream's header, already
  // gives the other. Unset, the stream's flag decides. Set before the
  // playout runs.
  enum class Form : int8_t { kStreamFlag, kPlain, kCompact };
  Form form = Form::kStreamFlag;
  bool CompactFrames() const;
  // With the form set, the low-band flag of the frames' own stream header
  // too, which the player writes before each frame: the limiter corrects
  // the blocks of a stream before a header that turns it as that stream's.
  // Unset, the stream's flag decides.
  bool frameLowBand = false;
  bool LowBandFrames() const;
  std::atomic<bool> fadePending{true};

  TravoxInstanceConfig* const config;
  const platform::Clock& clock;

  SlidingSampleBuffer<kRingSize> rdsInputBuffer;
  SlidingSampleBuffer<kRingSize> pilotPhaseBuffer;
  SlidingSampleBuffer<kRingSize> pilot19Buffer;
  SlidingSampleBuffer<kRingSize> pilot38Buffer;
  SlidingSampleBuffer<kRingSize> pilot38ShiftedBuffer;
  SlidingSampleBuffer<kRingSize> pilot57Buffer;
  PlanarSlidingBuffer mpxAudioFrameInputBuffer;
  SlidingSampleBuffer<kRingSize> mpxOutputBuffer;
  SlidingSampleBuffer<kRingSize> phaseOutputBuffer;

  WindowTable<N, kOverlap> blockWindow;
  MPXInputFilter<N> inputFilter;
  MPXLimiter<N> limiter;
  EmphasisSettings emphasisSettings;
  Emphasis<1, 1> emphasis;

  // RDS shaping: one gain per float of the 2N-point spectrum.
  alignas(64) float rdsResponse[2 * N + 16];
  // The inverse's 1/(2N), taken with the response.
  static constexpr float kRdsScale = 1.0f / static_cast<float>(2 * N);
  int32_t rdsResponseLength = 0;
  // The bins the shaping keeps, summed directly where the block has few
  // impulses; false: always by the transform (the reference).
  bool rdsSpectrumDirect = true;
  RdsSpectrum<N> rdsSpectrumSums;
  // Where rdsSpectrumDirect holds, a block of fewer impulses still is
  // shaped in the time domain, by the response's own impulse response;
  // false: by the spectrum's way above (the reference it is held against).
  bool rdsShapeInTime = true;
  RdsShaping<N> rdsShaping;
  // Carrier values over one pilot cycle in 4096 steps, plus two guard rows:
  // {sin t, sin 2t, sin 3t, cos 2t} and cos 3t apart.
  alignas(64) float carrierTable[kCarrierSteps + 2][4];
  alignas(64) float carrierCos57[kCarrierSteps + 2];

  // Run state (playout thread).
  double pilotPhaseOffset = 0.0;  // cycles, [0, 1)
  double pilotFrequency = 19000.0;
  double sampleRate;
  bool pilotWasOn = false;
  int32_t pilotState = 2;  // error wrap: 2 symmetric, 0 kept positive, 1 kept negative
  bool pilotToStream = true;  // the next block takes the stream's pilot phase as it is (after a restart)
  bool carryPilotAcrossJump = false;  // a jump now goes on right after what was put out
  double carriedPhase = 0.0;          // ... from this pilot phase, cycles
  bool joinNewStream = false;         // the next frame is another stream's, in step
  bool pilotJoining = false;          // bending the carried pilot toward the new stream's
  PilotTracker pilotTracker;
  uint64_t expectedTimestamp = 0;
  uint64_t expectedRdsPosition = 0;
  uint64_t outputPosition = 0;
  bool pilotQuiet = true;
  int64_t resetTime = 0;  // steady ns
  float planeGain;        // sample rate / codec rate, truncated

 private:
  void LogWarning(const char* text);
  // After a restart: the first up to 512 samples of mpx brought back from
  // the fade of the first block.
  void BringBackFirstEdge(float* mpx, uint32_t n) const;

  // Block work arrays.
  alignas(64) float audioFrameBlock[kPlanes][N + 32];
  // Its zero-padded half only the RDS transforms write, which a stream may
  // first need long after the start: cleared here as the arrays below.
  alignas(64) float rdsBlock[2 * N + 64] = {};
  alignas(64) float rdsSpectrum[2 * N + 32];
  alignas(64) float pilotEnvelope[N];
  alignas(64) float carrier19Block[N];
  // Only a window across its ring's end (or short of samples) is copied
  // into these, first long after the start: cleared here so that their
  // pages are touched before the playout thread runs.
  alignas(64) float phaseBlock[N] = {};
  // The silence after the last frame that Finish runs the blocks on.
  alignas(64) float silence[kHop] = {};
  alignas(64) float carrier38Block[N] = {};
  alignas(64) float carrier57Block[N] = {};
  alignas(64) float carrier38ShiftedBlock[N] = {};
  alignas(64) float mpxBlock[N + 32];
  // Frame intake scratch.
  alignas(64) float phaseScratch[kMaxFrame];
};

using MPXModulatorA = MPXModulator<8192>;
using MPXModulatorB = MPXModulator<1024>;

extern template class MPXModulator<1024>;
extern template class MPXModulator<8192>;
