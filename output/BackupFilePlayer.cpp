#include "output/BackupFilePlayer.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "core/CardEvents.h"
#include "core/TravoxInstanceConfig.h"
#include "platform/CrashGuard.h"

namespace {

// The player thread's bounded waits: for room in the ring, and while there is
// nothing to play (a file in error, a file without frames). Any request wakes
// it at once; the bound only keeps it from relying on that alone.
constexpr int64_t kSpaceWaitMs = 100;
constexpr int64_t kIdleWaitMs = 1000;
constexpr int64_t kWatchPeriodMs = 1000;

constexpr uint64_t kNoTimestamp = ~uint64_t{0};

}  // namespace

// ------------------------------------------------------------ dropout meter

float DropoutMeter::Dropouts(const DropoutRule& rule) const { return dropouts / std::max(1.0f, rule.minDropout); }

int DropoutMeter::Update(bool complete, float dt, const DropoutRule& rule) {
  const float T = rule.measureTime;
  const float D = rule.minDropout;
  // A measuring time the settings never allow would make every share
  // meaningless (and divide by zero): the rule then only allows stopping.
  if (!(T > 0.0f) || !std::isfinite(T) || !(D >= 0.0f)) return kAllowStop;
  const float x = dt / T;

  float added;  // loss this block adds, seconds
  if (complete) {
    health = std::min(1.0f, health + dt / D);
    added = 0.0f;
  } else {
    // Health drains with its square root, so that one dropout (however
    // long, once it lasts a fraction of a second) takes it from 1 to 0 and
    // the steps sum to that fall: D seconds per dropout on top of its length.
    const float q = 4.0f * dt * std::sqrt(health);
    health = std::max(0.0f, health - q);
    added = q * D + dt;
  }

  // A shorter measuring time or minimum dropout length scales what was
  // measured under the longer one.
  if (previousT > T) {
    dropouts *= T / previousT;
    loss *= T / previousT;
  }
  previousT = T;
  if (previousD > D) dropouts *= D / previousD;
  previousD = D;

  loss = std::min(T, std::max(0.0f, loss + added - std::max(1.0f, lossAtLastDrop) * x));
  if (loss <= 0.0f) lossAtLastDrop = 0.0f;
  if (!complete) lossAtLastDrop = loss;

  // The decay is only worked out where it is used (not in every read of a
  // card without a stream).
  if (complete || added > dt) {
    const float f = std::pow(0.5f, x);
    dropouts = std::min(T, std::max(0.0f, (std::max(0.0f, added - dt) + dropouts) * f));
  }

  const float r = Dropouts(rule);
  // The thresholds are shares of the measuring time.
  const float A = rule.onShare * T;
  const float B = rule.offShare * T;
  if (!rule.enabled || !(A > 0.0f) || !(B > 0.0f)) return kAllowStop;
  if (loss > A && r > rule.minDropouts) return kWantBackup;
  if (loss > B) return r <= rule.minDropouts * std::min(1.0f, B / A) ? kAllowStop : kHold;
  return kAllowStop;
}

// ------------------------------------------------------------ construction

BackupFilePlayer::BackupFilePlayer(TravoxInstanceConfig* config_, const platform::Clock& clock_,
                                   std::string soundFileLibrary_)
    : config(config_),
      clock(clock_),
      soundFileLibrary(std::move(soundFileLibrary_)),
      fadeLength(static_cast<uint32_t>(std::max(1, config_->sampleRate))),
      watchWake(clock_),
      ring("BackupFilePlayer.buffer", config_) {
  probedPath = config->settings.backupFile.Value();
  probedIdentity = IdentityOf(probedPath);
  playerThread.Start(*config, ThreadGroup::kAboveNormal, [this] {
    platform::ThreadActivity activity("Backup file player");
    RunPlayer();
  });
  watchThread.Start(*config, ThreadGroup::kLowest, [this] {
    platform::ThreadActivity activity("Backup file watch");
    RunFileWatch();
  });
  // A bad file is only reported here: the first start finds out for itself.
  if (config->settings.switches[kSwitchBackupEnabled].load() != 0) (void)ProbeFile();
}

BackupFilePlayer::~BackupFilePlayer() {
  running.store(false);
  wanted.store(false);
  wake.Notify();
  watchWake.Set();
  playerThread.Join();
  watchThread.Join();
}

// ------------------------------------------------------------ file access

bool BackupFilePlayer::OpenFile(SoundFile& file) {
  const std::string path = config->settings.backupFile.Value();
  config->logger.Log(Penwick::kLogInfo, "Opening backup file {}", path);
  if (file.Open(path)) return true;
  const std::string why = file.ErrorText();
  config->messages.Log(kMessageSevere, "Failed to open backup file: {}", why);
  config->logger.Log(Penwick::kLogCritical, "Failed to open backup file: {}", why);
  return false;
}

void BackupFilePlayer::CloseFile(SoundFile& file) {
  if (!file.Close()) config->logger.Log(Penwick::kLogError, "Error closing sndfile: {}", file.ErrorText());
}

bool BackupFilePlayer::AcceptFormat(const SoundFile& file, bool playing) {
  const int32_t rate = config->sampleRate;
  if (file.channels == 1 && file.sampleRate == rate) return true;
  // The player thread and the file check have texts of their own.
  const std::string text =
      playing ? fmt::format("Unsupportd format for backup file, please provide a single-channel file at {:d} Hz "
                            "samplerate (provided: {:d} ch {:d} Hz)",
                            rate, file.channels, file.sampleRate)
              : fmt::format("Unsupported format for backup file, please provide a mono file at {:d} Hz samplerate "
                            "(provided: {:d} ch {:d} Hz)",
                            rate, file.channels, file.sampleRate);
  config->messages.Log(kMessageError, "{}", text);
  config->logger.Log(Penwick::kLogError, "{}", text);
  return false;
}

bool BackupFilePlayer::ProbeFile() {
  SoundFile file(soundFileLibrary);
  if (!OpenFile(file)) return false;
  const bool ok = AcceptFormat(file, false);
  CloseFile(file);
  return ok;
}

BackupFilePlayer::FileIdentity BackupFilePlayer::IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

// ------------------------------------------------------------ player thread

void BackupFilePlayer::RunPlayer() {
  SoundFile file(soundFileLibrary);
  while (running.load()) {
    if (!wanted.load() && !active.load()) {
      if (file.IsOpen()) {
        CloseFile(file);
        lastStopTime.store(clock.SystemTicks());
        fileOpen.store(false);
      }
      (void)wake.Wait(kIdleWaitMs);
      continue;
    }
    if (!file.IsOpen()) {
      // A file in error waits for a file check or the end of the request.
      if (error.load()) {
        (void)wake.Wait(kIdleWaitMs);
        continue;
      }
      if (!OpenFile(file)) {
        error.store(true);
        continue;
      }
      if (!AcceptFormat(file, true)) {
        CloseFile(file);
        error.store(true);
        continue;
      }
      fileOpen.store(true);
      TakeRewind(file);
      const int64_t at = filePosition.load();
      framesSinceFront = at;
      if (at != 0 && file.Seek(at) < 0) {
        config->logger.Log(Penwick::kLogError, "Error seeking file in backup file player. Tried to move to {:d}. {}",
                           at, file.ErrorText());
      }
    }
    Feed(file);
  }
  if (file.IsOpen()) CloseFile(file);
  fileOpen.store(false);
}

void BackupFilePlayer::SeekToFront(SoundFile& file) {
  if (file.Seek(0) < 0) {
    config->logger.Log(Penwick::kLogError, "Error seeking file in backup file player. Tried to move to front. {}",
                       file.ErrorText());
  }
  filePosition.store(0);
  framesSinceFront = 0;
}

void BackupFilePlayer::TakeRewind(SoundFile& file) {
  if (!rewindRequested.load()) return;
  SeekToFront(file);
  // Everything written so far belongs to the old position; the reader skips
  // it once the request is cleared.
  rewindMark.store(ring.writeCount.load());
  rewindRequested.store(false);
}

void BackupFilePlayer::Feed(SoundFile& file) {
  TakeRewind(file);
  if (ring.Available() + kReadFrames > kRingSize) {
    (void)wake.Wait(kSpaceWaitMs);
    return;
  }
  int64_t n = file.Read(readBuffer, kReadFrames);
  if (n < 0) n = 0;
  // A file that gives nothing even from its beginning has nothing to loop:
  // wait instead of reading it over and over.
  const bool nothingToPlay = n == 0 && framesSinceFront == 0;
  if (n > 0) {
    filePosition.fetch_add(n);
    framesSinceFront += n;
    ring.Write(readBuffer, static_cast<uint32_t>(n));
  }
  if (n < static_cast<int64_t>(kReadFrames)) {
    // The end of the file: the next block starts at its first frame.
    SeekToFront(file);
    if (nothingToPlay) (void)wake.Wait(kIdleWaitMs);
  }
}

// ------------------------------------------------------------ file watcher

void BackupFilePlayer::RunFileWatch() {
  bool pending = false;
  int64_t changeTime = 0;
  for (;;) {
    (void)watchWake.Wait(kWatchPeriodMs);
    if (!running.load()) return;
    if (config->settings.switches[kSwitchBackupEnabled].load() != 0) {
      const std::string path = config->settings.backupFile.Value();
      const FileIdentity id = IdentityOf(path);
      if (path != probedPath || !(id == probedIdentity)) {
        changeTime = clock.SystemTicks();
        probedPath = path;
        probedIdentity = id;
        pending = true;
      }
      const int64_t now = clock.SystemTicks();
      if (pending && (now - changeTime > platform::kTicksPerSecond || now < changeTime)) {
        error.store(!ProbeFile());
        errorReported.store(false);
        pending = false;
        filePosition.store(0);
        wake.Notify();
      }
    }
    watchPasses.fetch_add(1);
  }
}

// ------------------------------------------------------------ output side

uint32_t BackupFilePlayer::Buffered() const {
  if (rewindRequested.load()) return 0;
  const uint64_t w = ring.writeCount.load();
  const uint64_t r = std::max(ring.readCount.load(), rewindMark.load());
  return r < w ? static_cast<uint32_t>(w - r) : 0;
}

void BackupFilePlayer::DropRing() {
  // Only the reader moves the read count, so the writer may go on writing.
  const uint64_t w = ring.writeCount.load();
  if (ring.readCount.load() < w) ring.readCount.store(w);
}

void BackupFilePlayer::RequestStart() {
  if (error.load()) {
    if (!wanted.load() && !errorReported.load()) {
      CardEvents::Message(config->messages, kMessageError,
                          "Backup player start requested, but cannot start because player encountered an error "
                          "before (see log)");
      CardEvents::Log(config->logger, Penwick::kLogError,
                      "Backup player start requested, but cannot start because player encountered an error "
                      "before (see log)");
      errorReported.exchange(true);
    }
    return;
  }
  if (wanted.load()) return;
  CardEvents::Message(config->messages, kMessageInfo, "Started backup file player");
  CardEvents::Log(config->logger, Penwick::kLogInfo, "Started backup file player");

  const int32_t rewind = config->settings.backupRewind.load();
  if (rewind < kNeverRewind) {
    const int64_t since = clock.SystemTicks() - lastStopTime.load();
    if (rewind <= 0 || since >= static_cast<int64_t>(rewind) * platform::kTicksPerSecond) {
      rewindRequested.store(true);
      filePosition.store(0);
    }
  }
  fadePosition = 0;
  wanted.store(true);
  wake.Notify();
}

void BackupFilePlayer::RequestStop() {
  errorReported.store(false);
  if (!wanted.load()) return;
  CardEvents::Message(config->messages, kMessageInfo, "Stopped backup file player");
  CardEvents::Log(config->logger, Penwick::kLogInfo, "Stopped backup file player");
  fadePosition = 0;
  wanted.store(false);
  wake.Notify();
}

uint32_t BackupFilePlayer::SkipToPilotPhase(double pilotPhase, uint32_t block) {
  const uint32_t p = std::min(Buffered(), kPilotFitFrames);
  if (p < kPilotFitFrames / 2 || std::isnan(pilotPhase)) return 0;
  // The file's pilot at its next sample: a Hann-weighted fit at 19 kHz
  // (the file plays at the output rate) over the samples at hand, read
  // without taking them.
  ring.Read(mixBuffer, p, 0);
  const double step = kPilotHz / static_cast<double>(std::max(1, config->sampleRate));
  const std::complex<double> turn = std::polar(1.0, 2.0 * M_PI * step);
  const std::complex<double> window = std::polar(1.0, 2.0 * M_PI / static_cast<double>(p));
  std::complex<double> carrier = 1.0, w = 1.0, sum = 0.0;
  double weights = 0.0;
  for (uint32_t j = 0; j < p; ++j) {
    const double weight = 0.5 - 0.5 * w.real();
    // sin and cos of the carrier's phase: x = a sin(t + phi) correlates
    // with a cos(phi) on sin t and a sin(phi) on cos t.
    sum += weight * static_cast<double>(mixBuffer[j]) * std::complex<double>(carrier.imag(), carrier.real());
    weights += weight;
    carrier *= turn;
    w *= window;
  }
  if (2.0 * std::abs(sum) / weights < kLeastPilot) return 0;
  const double filePhase = std::atan2(sum.imag(), sum.real()) / (2.0 * M_PI);
  // The first skip that brings it within 0.02 of a cycle (its pilot and the
  // one on air then add up to at least 99.8 % during the fade), else the
  // closest within a search of 192 samples.
  uint32_t best = 0;
  double bestError = 1.0;
  for (uint32_t d = 0; d < kPilotSearchFrames && d + block <= Buffered(); ++d) {
    double error = filePhase + static_cast<double>(d) * step - pilotPhase;
    error = std::fabs(error - std::round(error));
    if (error < bestError) {
      best = d;
      bestError = error;
    }
    if (error <= 0.02) break;
  }
  return best;
}

void BackupFilePlayer::MixInto(float* out, uint32_t count, double pilotPhase) {
  const double step = kPilotHz / static_cast<double>(std::max(1, config->sampleRate));
  for (uint32_t done = 0; done < count;) {
    const bool w = wanted.load();
    const bool a = active.load();
    if (!w && !a) {
      // Off: samples left from a start that was withdrawn during its
      // fade-in are discarded, as at the end of a fade-out.
      DropRing();
      return;
    }
    const uint32_t n = std::min(count - done, kMixFrames);
    if (rewindRequested.load()) DropRing();
    if (ring.readCount.load() < rewindMark.load()) ring.readCount.store(rewindMark.load());
    if (w != a && fadePosition == 0) {
      // A fade-in waits until the file's pilot can be fitted and a skip
      // searched with a full block left: started on the first samples the
      // file's thread has read (late on a loaded machine), its pilot would
      // go on air at whatever phase it stands.
      if (w && Buffered() < std::max(kPilotFitFrames, n + kPilotSearchFrames)) {
        wake.Notify();
        return;
      }
      // A fade starts: the file's pilot in phase with the one on air.
      const uint32_t skip = SkipToPilotPhase(pilotPhase + static_cast<double>(done) * step, n);
      if (skip > 0) ring.Read(mixBuffer, skip, skip);
    }
    const uint32_t k = std::min(n, Buffered());
    // A fade-in starts only with a full block at hand.
    if (w && !a && k < n) {
      wake.Notify();
      return;
    }
    ring.Read(mixBuffer, k, k);
    wake.Notify();

    float* block = out + done;
    if (w != a) {
      const float length = static_cast<float>(fadeLength);
      for (uint32_t i = 0; i < k; ++i) {
        const float g = static_cast<float>(fadePosition) / length;
        block[i] = w ? mixBuffer[i] * g + block[i] * (1.0f - g) : mixBuffer[i] * (1.0f - g) + block[i] * g;
        fadePosition = std::min(fadePosition + 1, fadeLength);
      }
      if (fadePosition >= fadeLength) {
        active.store(w);
        if (!w) DropRing();
        wake.Notify();
      }
    } else {
      std::copy(mixBuffer, mixBuffer + k, block);
    }
    // Short of samples: the rest keeps the stream's signal.
    if (k < n) return;
    done += n;
  }
}

uint64_t BackupFilePlayer::SwitchOver(bool complete, uint64_t firstTimestamp, uint32_t count) {
  const InstanceSettings& s = config->settings;
  DropoutRule rule;
  rule.enabled = s.switches[kSwitchShortDropRule].load(std::memory_order_relaxed) != 0;
  rule.measureTime = s.dropoutPeriod.load(std::memory_order_relaxed);
  rule.minDropout = s.minDropoutLength.load(std::memory_order_relaxed);
  rule.onShare = s.forceBackupAbove.load(std::memory_order_relaxed);
  rule.offShare = s.allowBackupOffBelow.load(std::memory_order_relaxed);
  rule.minDropouts = s.minDropouts.load(std::memory_order_relaxed);
  const float dt = static_cast<float>(count) / static_cast<float>(std::max(1, config->sampleRate));
  const int decision = meter.Update(complete, dt, rule);
  if (rule.measureTime > 0.0f) {
    config->packetTiming.measuredLoss.store(meter.loss / rule.measureTime, std::memory_order_relaxed);
  }

  const bool enabled = s.switches[kSwitchBackupEnabled].load(std::memory_order_relaxed) != 0;
  const bool forced = s.switches[kSwitchBackupForced].load(std::memory_order_relaxed) != 0;
  if (complete && !(enabled && forced)) {
    if (decision < 0) {
      // The stop path: the block is the stream's alone.
      lossTimerRunning = false;
      RequestStop();
      return firstTimestamp;
    }
    if (!enabled) return kNoTimestamp;
  } else if (!complete && !enabled) {
    return kNoTimestamp;
  }

  // Start consideration.
  if (wanted.load()) return kNoTimestamp;
  if (forced || decision == DropoutMeter::kWantBackup) {
    RequestStart();
    return kNoTimestamp;
  }
  const int64_t now = clock.SteadyNs();
  if (!lossTimerRunning) {
    lossTimerRunning = true;
    lossTimerStart = now;
  }
  const double waited = static_cast<double>(now - lossTimerStart) / 1e9;
  if (waited >= static_cast<double>(s.backupTimeout.load(std::memory_order_relaxed))) RequestStart();
  return kNoTimestamp;
}
