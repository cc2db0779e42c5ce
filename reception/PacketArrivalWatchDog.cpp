/*
 * Measures the silence since the last accepted packet and turns it into status reports, log lines
 * and notifier events. The timer thread goes from Run through RunCycle to OnTimer, while
 * OnPacketInRange restarts the clock and ends an outage. A return is reported in three steps:
 * ArmStreamBack stores the time stamp to wait for, OnProgrammePlayed marks that the output has
 * reached it, and ReportStreamBackOnAir sends the report. The steps meet in backPending_ and
 * backOnAir_, and a new silence clears both.
 */
#include "reception/PacketArrivalWatchDog.h"

#include <chrono>

#include "core/FileEventNotifier.h"
#include "platform/Thread.h"
#include "platform/CrashGuard.h"

namespace reception {

namespace {
constexpr int32_t kEventNoStream = 0;
constexpr int32_t kEventStreamOk = 1;
}  // namespace

Timer::Timer(const ReceiverConfig* config) : timerConfig_(config), referenceTime_(SteadyNow()) {}

Timer::~Timer() { StopThread(); }

void Timer::StartThread() {
  thread_ = std::thread([this] {
    platform::ThreadActivity activity("Packet arrival watchdog");
    platform::ApplyThreadSettings(timerConfig_->affinityMask, timerConfig_->normalPriority);
    Run();
  });
}

void Timer::StopThread() {
  {
    // The flag changes under the mutex so that it cannot fall between Run's check of it and the
    // start of its wait. The notification would then be lost and the stop would last for the rest
    // of the sleep.
    std::lock_guard lock(sleepMutex_);
    running_.store(false, std::memory_order_relaxed);
  }
  sleepWake_.notify_all();
  // The subclass destructor and ~Timer both call this; joinable() makes the second call, or one
  // without a started thread, do nothing.
  if (thread_.joinable()) thread_.join();
}

void Timer::RunCycle() {
  const int64_t elapsed = AgeWholeSeconds(SteadyNow(), referenceTime_.load(std::memory_order_relaxed));
  // Stored before OnTimer, which reads it back, and in cycles below the time-out too, since
  // OnPacketInRange takes the length of the outage from it.
  elapsedSeconds_.store(elapsed, std::memory_order_relaxed);
  if (elapsed >= timeoutSeconds_) OnTimer();
}

void Timer::Run() {
  // The one-second sleep ends early at destruction, so that the receiver is
  // torn down at once rather than after the current cycle.
  std::unique_lock lock(sleepMutex_);
  while (running_.load(std::memory_order_relaxed)) {
    // The cycle runs unlocked so that StopThread can set the flag meanwhile; its join still waits
    // for the cycle to end.
    lock.unlock();
    RunCycle();
    lock.lock();
    sleepWake_.wait_for(lock, std::chrono::milliseconds(kCycleMs),
                        [this] { return !running_.load(std::memory_order_relaxed); });
  }
}

PacketArrivalWatchDog::PacketArrivalWatchDog(const ReceiverConfig* config, bool startThread)
    : Timer(config), config_(config), report_(config->report) {
  if (startThread) StartThread();
}

PacketArrivalWatchDog::~PacketArrivalWatchDog() { StopThread(); }

void PacketArrivalWatchDog::OnTimer() {
  const int64_t elapsed = elapsedSeconds();
  // Packets that came this second but could not be decrypted: the silence is
  // the stream key's, and the user is told so rather than that nothing came.
  const int32_t undecryptable = undecryptable_.exchange(0, std::memory_order_relaxed);
  if (undecryptable >= kUndecryptableStream) {
    int64_t from = undecryptableFrom_.load(std::memory_order_relaxed);
    if (from < 0) {
      // The span starts one second back: first seen at 7 s of silence, from becomes 6 and 1 s is
      // reported, then 2 s in the next cycle.
      from = elapsed - 1;
      undecryptableFrom_.store(from, std::memory_order_relaxed);
    }
    if (auto status = config_->GetStatus()) status->ReportStreamUndecryptable(elapsed - from);
    if (!undecryptableSaid_.exchange(true, std::memory_order_relaxed)) {
      report_.Log(Penwick::kLogWarning, "Packets arrive, but they cannot be decrypted: check the stream key");
    }
  } else {
    // A cycle with too few such datagrams ends the span, but undecryptableSaid_ stays set, so the
    // warning is logged once until a packet in range comes.
    undecryptableFrom_.store(-1, std::memory_order_relaxed);
    if (auto status = config_->GetStatus()) status->ReportNoPackets(elapsed);
  }
  // Clearing packetsFlowing_ below makes this happen once per silence. The flag starts out true,
  // so a stream that never arrives is announced as well. While disabled it stays as it is, and the
  // silence is announced in the first timed-out cycle after enabling.
  if (packetsFlowing_.load(std::memory_order_relaxed) && enabled_.load(std::memory_order_relaxed)) {
    if (config_->notifier != nullptr) config_->notifier->Post(kEventNoStream);
    report_.Log(Penwick::kLogWarning, "No packets in timestamp range received for at least {} seconds!",
                reportSeconds_);
    packetsFlowing_.store(false, std::memory_order_relaxed);
    firstPacketPending_.store(false, std::memory_order_relaxed);
    // Silent again before the programme came back: not back after all.
    backPending_.store(false, std::memory_order_release);
    backOnAir_.store(false, std::memory_order_release);
  }
}

void PacketArrivalWatchDog::OnPacketInRange(uint64_t timestamp) {
  if (firstPacketPending_.load(std::memory_order_relaxed)) {
    report_.Log(Penwick::kLogInfo, "Receiving packets.");
    firstPacketPending_.store(false, std::memory_order_relaxed);
  }
  if (!packetsFlowing_.load(std::memory_order_relaxed) && enabled_.load(std::memory_order_relaxed)) {
    const int32_t useless = uselessPackets_.load(std::memory_order_relaxed);
    // Arming must come before the check of backPending_ below, or the useless packets of the
    // outage would be zeroed before ReportStreamBack gets them.
    ArmStreamBack(timestamp, elapsedSeconds());
    if (config_->notifier != nullptr) config_->notifier->Post(kEventStreamOk);
    report_.Log(Penwick::kLogInfo, "Receiving packets again (received {} useless packets in the meantime).", useless);
  }
  // The count covers the time since the last packet in range, or, while a
  // return waits for its programme, the whole outage.
  if (!backPending_.load(std::memory_order_acquire)) uselessPackets_.store(0, std::memory_order_relaxed);
  undecryptable_.store(0, std::memory_order_relaxed);
  undecryptableFrom_.store(-1, std::memory_order_relaxed);
  undecryptableSaid_.store(false, std::memory_order_relaxed);
  packetsFlowing_.store(true, std::memory_order_relaxed);
  Restart();
}

// backPending_ is stored last, with release: a thread that sees it set with acquire also sees the
// time stamp and seconds that belong to it. backOnAir_ is cleared first so that a mark from an
// earlier return does not count for this one.
void PacketArrivalWatchDog::ArmStreamBack(uint64_t timestamp, int64_t seconds) {
  backSeconds_.store(seconds, std::memory_order_relaxed);
  backFrom_.store(timestamp, std::memory_order_relaxed);
  backOnAir_.store(false, std::memory_order_relaxed);
  backPending_.store(true, std::memory_order_release);
}

void PacketArrivalWatchDog::OnStreamUndecodable(uint64_t timestamp, int64_t seconds) {
  if (auto status = config_->GetStatus()) status->ReportStreamUndecodable(seconds);
  // The stream is back once programme from here on plays (a return that
  // waits for its programme since a silence stays as it is).
  if (enabled_.load(std::memory_order_relaxed) && !backPending_.load(std::memory_order_acquire)) {
    ArmStreamBack(timestamp, seconds);
  }
}

void PacketArrivalWatchDog::OnProgrammePlayed(uint64_t timestamp) {
  // Loaded first so that the shared flag is written once, not at every call.
  if (!programmePlayed_.load(std::memory_order_relaxed)) programmePlayed_.store(true, std::memory_order_release);
  if (!backPending_.load(std::memory_order_acquire) || backOnAir_.load(std::memory_order_relaxed)) return;
  const uint64_t from = backFrom_.load(std::memory_order_relaxed);
  // Armed at 48000, playing up to 47000 changes nothing; 48000 or later sets the mark. The status
  // call is left to ReportStreamBackOnAir, away from the sound-card callback.
  if (Timestamp::Advance(timestamp, 0) == from || Timestamp::IsLater(timestamp, from)) {
    backOnAir_.store(true, std::memory_order_release);
  }
}

void PacketArrivalWatchDog::ReportStreamBackOnAir() {
  // The test of backOnAir_ comes first so that a return still waiting is not used up. The exchange
  // then claims the report, so each arming gives one report at most, even if the timer thread
  // cancels it at the same moment.
  if (!backOnAir_.load(std::memory_order_acquire) || !backPending_.exchange(false, std::memory_order_acq_rel)) return;
  backOnAir_.store(false, std::memory_order_relaxed);
  if (auto status = config_->GetStatus()) {
    status->ReportStreamBack(backSeconds_.load(std::memory_order_relaxed),
                             uselessPackets_.exchange(0, std::memory_order_relaxed));
  }
}

}  // namespace reception
