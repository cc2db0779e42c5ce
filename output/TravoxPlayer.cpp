#include "output/TravoxPlayer.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "core/CardEvents.h"
#include "core/SampleHook.h"
#include "core/TravoxInstanceConfig.h"
#include "output/MpxOutputBuffer.h"
#include "reception/Timestamp.h"

namespace {

// The display hook the MPX output buffer's reader feeds (the output stage
// feeds the next one).
constexpr int kReaderHookSlot = 3;

}  // namespace

std::shared_ptr<TravoxPlayer> TravoxPlayer::Create(TravoxInstanceConfig* config, const platform::Clock& clock) {
  try {
    TravoxPlayer* player = new TravoxPlayer(config, clock);
    if (player == nullptr) return nullptr;
    return std::shared_ptr<TravoxPlayer>(player);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", static_cast<int>(sizeof(TravoxPlayer)));
  } catch (const std::exception& e) {
    config->logger.Log(Penwick::kLogCritical, "Cannot build the player: {}", e.what());
  }
  return nullptr;
}

TravoxPlayer::TravoxPlayer(TravoxInstanceConfig* config_, const platform::Clock& clock_)
    : config(config_), clock(clock_) {
  modulatorB = MPXModulatorB::Create(config, clock);
  modulatorA = MPXModulatorA::Create(config, clock);
  if (!modulatorB || !modulatorA) throw std::runtime_error("the composite modulators cannot be built");
  modulatorB->form = MPXModulatorB::Form::kPlain;
  modulatorA->form = MPXModulatorA::Form::kCompact;
  backupPlayer = std::make_unique<BackupFilePlayer>(config, clock);
  outputBuffer = std::make_unique<MpxOutputBuffer>(config, clock);
  toneGeneratorB = std::make_unique<ToneGenerator<1024>>(config);
  toneGeneratorA = std::make_unique<ToneGenerator<8192>>(config);
  rdsGenerator = std::make_unique<RdsSignalGenerator>(config);
  ownRds = std::make_unique<OwnRdsSignal>(*rdsGenerator);
  rdsSignal = ownRds.get();
  streamSpeed = std::make_unique<SpeedCounter<kStreamSpeedWindow>>();
}

TravoxPlayer::~TravoxPlayer() {
  if (monitoringOutput != nullptr && monitoringOutput->StreamRunning()) monitoringOutput->StopStream();
  streamSpeed.reset();
  rdsSignal = nullptr;
  ownRds.reset();
  rdsGenerator.reset();
  toneGeneratorA.reset();
  toneGeneratorB.reset();
  outputBuffer.reset();
  backupPlayer.reset();
  modulatorA.reset();
  modulatorB.reset();
  delete outputProgress.Replace(nullptr);
}

// The stream flag (the RDS carrier) is not taken from here: each block
// brings that of its own stream header (PlayBlock), as blocks of the stream
// before this header may still wait to play.
void TravoxPlayer::ApplyStreamParameters(float pilotGain, bool /*streamFlag*/) {
  modulatorB->pilotLevel.store(pilotGain, std::memory_order_relaxed);
  modulatorA->pilotLevel.store(pilotGain, std::memory_order_relaxed);
  outputBuffer->pilotAmplitude.store(pilotGain, std::memory_order_relaxed);
}

// The output buffer as the receiver, the outputs, tests and tools reach it.
uint32_t TravoxPlayer::BufferedOutputSamples() const { return outputBuffer->FillLevel(); }
uint32_t TravoxPlayer::OutputRoom() const { return outputBuffer->Room(); }
uint32_t TravoxPlayer::OutputNeedsAhead() const {
  const uint32_t span = outputBuffer->ReadSpan();
  return span != 0 ? span + MpxOutputBuffer::kJoinFade : 0;
}
uint32_t TravoxPlayer::OutputWritePosition() const { return outputBuffer->WritePosition(); }
int32_t TravoxPlayer::OutputSampleRate() const { return outputBuffer->SampleRate(); }

void TravoxPlayer::RequestMoveRead() {
  timeLineMoved.store(true, std::memory_order_release);
  outputBuffer->RequestMoveWrite();
}

void TravoxPlayer::ResetTimestampTable() { outputBuffer->EmptyAllSlots(); }

void TravoxPlayer::NoteReceivedUpTo(uint64_t end, int64_t arrivalNs, uint64_t arrivedEnd, int64_t path) {
  outputBuffer->NoteReceivedUpTo(end, arrivalNs, arrivedEnd, path);
}

void TravoxPlayer::NoteArrival(uint64_t end, int64_t arrivalNs, int64_t path) {
  outputBuffer->NoteArrival(end, arrivalNs, path);
}
void TravoxPlayer::NoteArrivalsOnAnotherClock() { outputBuffer->ForgetArrivals(); }

void TravoxPlayer::NoteGroupArrival(uint64_t end, int64_t arrivalNs, int64_t path) {
  outputBuffer->NoteGroupArrival(end, arrivalNs, path);
}

void TravoxPlayer::FadeOutBeforeGap() { outputBuffer->FadeOutBeforeGap(); }

void TravoxPlayer::SetLevelMonitor(bool on) { outputBuffer->monitorEnabled.store(on); }
bool TravoxPlayer::LevelMonitor() const { return outputBuffer->monitorEnabled.load(); }

void TravoxPlayer::SkipOutput(float* scratch, uint32_t room, uint32_t count, float* head, uint32_t headCount) {
  outputBuffer->Drop(scratch, room, count, head, headCount);
}

void TravoxPlayer::CardUnderWatch(bool watched) { outputBuffer->CardUnderWatch(watched); }

uint64_t TravoxPlayer::TimestampAtReader() const { return outputBuffer->TimestampAt(outputBuffer->ReadPosition()); }
uint64_t TravoxPlayer::NextReadTimestamp() const { return outputBuffer->NextReadTimestamp(); }

void TravoxPlayer::TakeArrivals(int64_t nowNs, bool* restarted, ArrivalFunction f, void* context) {
  outputBuffer->TakeArrivals(nowNs, restarted,
                             [f, context](int64_t atNs, uint64_t end, bool groupFirst, int64_t path) {
                               f(context, atNs, end, groupFirst, path);
                             });
}

void TravoxPlayer::WriteOutput(uint64_t ts, const float* composite, const float* phase, uint32_t count) {
  outputBuffer->Write(ts, composite, phase, count);
}

void TravoxPlayer::NotePlayedUpTo(uint64_t end) { outputBuffer->NotePlayedUpTo(end); }
void TravoxPlayer::SetOutputPilotAmplitude(float amplitude) { outputBuffer->pilotAmplitude.store(amplitude); }
uint32_t TravoxPlayer::GetBufferFill() const { return outputBuffer->StreamLevel(); }
uint32_t TravoxPlayer::OutputTarget() const { return outputBuffer->LaidOutSizes().target; }

void TravoxPlayer::SetOutputProgressSlot(std::function<void(uint64_t, uint32_t, bool)> slot) {
  std::unique_ptr<ProgressSlot> next = slot ? std::make_unique<ProgressSlot>(std::move(slot)) : nullptr;
  std::lock_guard lock(progressSetters);
  // A call the reader began before the new slot was out may still run: the
  // old slot goes once it has returned, and so does this call, so that the
  // caller may go too.
  std::unique_ptr<ProgressSlot> old(outputProgress.Replace(next.release(), [this] {
    if (insideProgressSet != nullptr) insideProgressSet(insideProgressSetContext);
  }));
}

uint64_t TravoxPlayer::LastProgrammeTimestamp() const { return progressProgramme.load(std::memory_order_relaxed); }

void TravoxPlayer::TellProgress(TravoxPlayer& player, const Progress& progress, int64_t) {
  // The slot asks for the programme of the read it is told of.
  player.progressProgramme.store(progress.programme, std::memory_order_relaxed);
  player.outputProgress.Call(
      [&](const ProgressSlot& slot) { slot(progress.first, progress.count, progress.complete); });
}

float TravoxPlayer::CompositeGain(int32_t rdsMode, float settingLevel, float blockLevel, bool rdsBits) {
  const float k = rdsBits ? 0.7875f : 1.0f;
  const float s = blockLevel;
  // The injection level the RDS signal generator sends in modes 4 and 5.
  const float l = RdsSignalGenerator::InjectionLevel(rdsMode, settingLevel, blockLevel);
  float x = 0.0f;
  switch (rdsMode) {
    case 3:
      x = s * k;
      break;
    case 4:
      x = l - s;
      break;
    case 5:
      x = 0.5f * k * (std::max(s, l) + l);
      break;
    default:  // 0 "use the original RDS signal", 2, and values no setting offers
      break;
  }
  return 1.0f / (1.0f + x);
}

// ------------------------------------------------------------ playout thread

void TravoxPlayer::PlayBlock(const reception::PlayoutBlock& block) {
  const DecodedAudioMetadata& record = *block.record;

  // How fast the stream arrives against the local clock. A rebuilt block has
  // no arrival time of its own and counts as exactly on time.
  if (block.restartShiftStatistics) streamSpeed->Reset();
  streamSpeed->AddBlock(record.sampleCount, static_cast<uint32_t>(config->sampleRate),
                        static_cast<int64_t>(record.arrivalTime), record.recovered);
  packetSpeed.store(streamSpeed->Update());

  const float gain = CompositeGain(config->settings.rdsMode.load(std::memory_order_relaxed),
                                   config->settings.rdsLevel.load(std::memory_order_relaxed), record.rdsGain,
                                   record.rds.bitCount > 0);

  // The compact bit of the block's own stream chooses the modulator, not
  // the stream's flag: that turns when the decoder meets the next stream's
  // header, while blocks of the stream before it may still wait to play (for
  // a late packet, say). The block in which it changes and the next are
  // taken in without RDS alignment warnings.
  const bool compact = record.compact;
  int32_t c = quietPasses;
  if (compact != useModulatorA.load(std::memory_order_relaxed)) {
    // The stream goes on through the other modulator: the last samples of
    // this one's, which its latency holds back, go out first.
    if (compact) {
      if (record.timestamp == modulatorB->expectedTimestamp) Finish(*modulatorB);
    } else if (record.timestamp == modulatorA->expectedTimestamp) {
      Finish(*modulatorA);
    }
    useModulatorA.store(compact);
    c = 2;
  }
  modulatorB->logQuiet.store(c > 0, std::memory_order_relaxed);
  modulatorA->logQuiet.store(c > 0, std::memory_order_relaxed);
  quietPasses = std::max(c - 1, 0);
  modulatorB->pilotOn.store(record.headerBit1, std::memory_order_relaxed);
  modulatorA->pilotOn.store(record.headerBit1, std::memory_order_relaxed);
  // So are the low band and the RDS carrier: by the block's own header.
  modulatorB->frameLowBand = modulatorA->frameLowBand = record.lowBand;
  modulatorB->rdsCarrierQuadrature.store(record.rdsQuadrature, std::memory_order_relaxed);
  modulatorA->rdsCarrierQuadrature.store(record.rdsQuadrature, std::memory_order_relaxed);

  // After a move to another time line, its first block (the jump) is placed
  // right after what the output plays while the output has not run dry
  // (the reader does not generate the pilot past all the ring held; it may
  // still play the silence before a stream placed ahead): the pilot
  // carries on into it. Run dry, the output places it afresh, and the
  // reader's pilot bends to it.
  moveUnplaced = moveUnplaced || timeLineMoved.exchange(false, std::memory_order_acq_rel);
  // After a switch to another stream in step (another encoder's), its
  // first block lands at its own place: right after what the output has,
  // or after a gap, through which the reader plays the pilot on. Either
  // way the pilot on air goes on into it (from where the reader's pilot
  // reaches the block) and bends toward the new encoder's, whose pilot
  // lies elsewhere, as after a move; taken at once, its phase would step.
  const bool switched = streamSwitched.exchange(false, std::memory_order_acq_rel);
  // Either modulator goes on from what the output was given last, which
  // the other one may have put out (the new stream's header has the other
  // form).
  const bool carry = (moveUnplaced || switched) && haveWritten && !outputBuffer->Generating();
  double from = nextWrittenPhase;
  if (switched && !moveUnplaced) {
    const uint32_t gap = static_cast<uint32_t>(record.timestamp - nextWrittenTimestamp);
    const double step = modulatorB->pilotFrequency / modulatorB->sampleRate;
    if (gap < MpxOutputBuffer::kSlots) from += static_cast<double>(gap) * step;
  }
  modulatorA->CarryPilotAcrossNextJump(carry, from, switched);
  modulatorB->CarryPilotAcrossNextJump(carry, from, switched);
  if (useModulatorA.load(std::memory_order_relaxed)) {
    Feed(*modulatorA, block, gain);
  } else {
    Feed(*modulatorB, block, gain);
  }
  DrainModulatorOutput();
  outputBuffer->NotePlayedUpTo(record.timestamp + block.offset + block.sampleCount);
  blocksPlayed.fetch_add(1, std::memory_order_release);
}

template <typename Modulator>
void TravoxPlayer::Feed(Modulator& modulator, const reception::PlayoutBlock& block, float gain) {
  const DecodedAudioMetadata& record = *block.record;
  // The jump after a move has come with the first block the modulator does
  // not expect (it restarts there).
  moveUnplaced = moveUnplaced && record.timestamp == modulator.expectedTimestamp;
  const uint32_t count = std::min(block.sampleCount, kMaxBlock);
  lastClipLevel = block.gain;
  lastGain = gain;
  // The stream's pilot phase travels in the block's payload gain field.
  modulator.AddFrame(record.timestamp, block.channels, count, static_cast<double>(record.gain), record.endTimestamp,
                     block.gain, gain);

  uint32_t n = 0;
  uint64_t position = record.timestamp;
  if (rdsSignal != nullptr) {
    if (rdsGenerator) rdsGenerator->SetCardLead(CardLead(record.timestamp));
    rdsSignal->Generate(record.rds, record.rdsGain, record.timestamp, record.sampleCount,
                        static_cast<float>(config->sampleRate));
    n = rdsSignal->Take(rdsBlock, kMaxBlock, &position);
  } else {
    // Without a local RDS signal the modulator still needs its RDS intake
    // to keep pace: silence at the block's position.
    n = count;
    std::fill(rdsBlock, rdsBlock + n, 0.0f);
  }
  modulator.CatchUp(rdsBlock, n, position, block.gain, gain);
}

// Samples from stream position ts until the card takes it: the distance to
// the sample the card takes next, or the Delay while that is no stream sample
// (at the start, in a gap) or lies beyond ts.
uint32_t TravoxPlayer::CardLead(uint64_t ts) const {
  const uint32_t target = outputBuffer->CurrentSizes().target;
  const uint64_t next = TimestampAtReader();
  if (next == MpxOutputBuffer::kEmpty) return target;
  const uint32_t lead = static_cast<uint32_t>((ts - next) & 0xFFFFFFFFull);
  return lead <= MpxOutputBuffer::kSlots ? lead : target;
}

void TravoxPlayer::DrainModulatorOutput() {
  if (useModulatorA.load(std::memory_order_relaxed)) {
    Drain(*modulatorA, MPXModulatorA::kBlock);
  } else {
    Drain(*modulatorB, MPXModulatorB::kBlock);
  }
}

template <typename Modulator>
void TravoxPlayer::Finish(Modulator& modulator) {
  const uint64_t end = modulator.expectedTimestamp;
  uint32_t due = modulator.Finish(lastClipLevel, lastGain);
  while (due > 0) {
    const uint32_t n = std::min(due, kMaxBlock);
    Drain(modulator, Modulator::kBlock, n);
    due -= n;
  }
  // Its next frame lies beyond the end (the other modulator's stream is
  // there): it restarts at it, on nothing of the silence.
  modulator.Reset(end);
  modulator.expectedTimestamp = end;
}

template <typename Modulator>
void TravoxPlayer::Drain(Modulator& modulator, uint32_t fadeLength, uint32_t maxCount) {
  // The composite and its phases go to the output as they lie in the
  // modulator's rings; only the restart's fade below changes them, in
  // mpxBlock.
  const auto output = modulator.ViewOutput(mpxBlock, phaseBlock, maxCount);
  const uint32_t n = output.count;
  const uint64_t ts = output.timestamp;
  if (n == 0) return;
  const float* mpx = output.mpx;
  const float* const phase = output.phase;

  const bool wasReset = modulator.TakeResetFlag();
  if (wasReset) {
    config->logger.Log(Penwick::kLogInfo, "Stream reset - Resuming playback");
    // What the modulator put out before its restart stops there: it fades
    // into the pilot, as the new stream fades in from it, so that a stream
    // placed right after it (a switch to another stream while the buffer
    // holds the old one) follows on without a click.
    outputBuffer->FadeOutBeforeRestart();
    // Keep the pilot going through the restart: fade from a pilot generated
    // from the block's own phases into the composite.
    if (mpx != mpxBlock) std::copy(mpx, mpx + n, mpxBlock);
    mpx = mpxBlock;
    const uint32_t m = std::min(fadeLength, n);
    const float level = modulator.pilotLevel.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < m; ++i) {
      const float u = phase[i] * 4096.0f;
      int k = static_cast<int>(u);
      const float f = u - static_cast<float>(k);
      k &= 4095;
      pilotBlock[i] = level * ((1.0f - f) * modulator.carrierTable[k][0] + f * modulator.carrierTable[(k + 1) & 4095][0]);
    }
    const float step = 1.0f / static_cast<float>(m);
    for (uint32_t i = 0; i < m; ++i) {
      const float t = static_cast<float>(i) * step;
      mpxBlock[i] = mpxBlock[i] * t + (1.0f - t) * pilotBlock[i];
    }
  }

  if (monitoringOutput != nullptr) {
    const bool on = config->settings.switches[kSwitchDemodulate].load(std::memory_order_relaxed) != 0;
    const int32_t device = config->settings.demodulatedDevice.load(std::memory_order_relaxed);
    if (on) {
      const bool other = device >= 0 && device != monitoringOutput->StreamDevice();
      if (other) config->logger.Log(Penwick::kLogInfo, "Changing soundcard to index {}", device);
      if (!monitoringOutput->StreamRunning()) {
        // Straight onto the chosen card: started on the one it was built
        // with first (none, while no device was chosen), it would fail to
        // open and leave the monitoring silent until its watchdog gave up.
        if (device >= 0) monitoringOutput->StartStream(device);
      } else if (other) {
        monitoringOutput->MoveStream(device);
      }
      monitoringOutput->Feed(mpx, n, wasReset);
    } else if (monitoringOutput->StreamRunning()) {
      monitoringOutput->StopStream();
    }
  }

  outputBuffer->Write(ts, mpx, phase, n);
  nextWrittenPhase = static_cast<double>(phase[n - 1]) + modulator.pilotFrequency / modulator.sampleRate;
  nextWrittenTimestamp = reception::Timestamp::Advance(ts, n);
  haveWritten = true;
  modulator.ReleaseOutput(output);
}

// --------------------------------------------------------- sound-card thread

uint64_t TravoxPlayer::FillOutput(float* out, uint32_t count) {
  uint64_t first = 0;
  outputBuffer->HoldPilotBend(backupPlayer->Fading());
  const uint32_t n = outputBuffer->Read(out, count, &first);
  const bool complete = n == count;
  // The stream's programme throughout: the reader also fills a gap the
  // writer left (the silence before a stream that came back, placed one
  // Delay ahead) with pilot, which is a complete read but no programme.
  const bool programme = outputBuffer->LastReadStreamSamples() == count;
  // To the receiver by the card's events: it looks at the buffer's level,
  // waiting for a writer that laps it, and wakes the playout.
  const uint64_t last = outputBuffer->LastReadStreamTimestamp();
  CardEvents::Post<&TellProgress>(
      this, Progress{first, count, complete, last == MpxOutputBuffer::kEmpty ? kNoProgramme : last});
  config->sampleHooks.Process(kReaderHookSlot, out, count);
  backupPlayer->MixInto(out, count, outputBuffer->FirstPilotPhase());

  // The test tone stands in for the stream and the backup (the buffer is
  // still read, so the stream keeps its place and the receiver its progress).
  const bool tone = config->settings.switches[kSwitchTestTone].load(std::memory_order_relaxed) != 0;
  if (tone) {
    if (useModulatorA.load(std::memory_order_relaxed)) {
      toneGeneratorA->Read(out, count);
    } else {
      toneGeneratorB->Read(out, count);
    }
  }
  // The backup-file switch-over decides, from how complete the stream has
  // been recently, whether the backup plays; a block that is the stream's
  // alone reports its first time stamp.
  const uint64_t played = backupPlayer->SwitchOver(programme, first, count);
  return tone ? kNoTimestamp : played;
}
