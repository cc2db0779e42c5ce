#pragma once
// Notices a stream that has gone silent: when no data packet inside the
// receive window has been accepted for 5 s, the missing packets are reported
// to the status every second, one warning is logged and the stream-lost
// notify file may be written; the next packet in range is logged and may
// write the stream-ok notify file. The status (and with it the user) hears
// that the stream is back once the output plays programme from that packet
// on: packets that arrive are not yet a programme on air (a stream that
// lost its decoding waits for its next stream header). The same holds after
// the receiver reported that the arriving stream cannot be decoded. The
// report counts the packets that arrived in the meantime but could not be
// used (refused, or dropped undecoded). The timer thread lives from
// construction to destruction, apart from the receiver's start and stop,
// which only enable and disable the reports.
//
// Fields shared between the timer thread and the packet-processing thread are
// atomics; there is no lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "reception/ReceiverConfig.h"
#include "reception/Timestamp.h"

namespace reception {

// A periodic timer on a thread of its own: once the time since the last
// Restart reaches the time-out, OnTimer runs in every one-second cycle.
class Timer {
 public:
  static constexpr int32_t kTimeoutSeconds = 5;
  static constexpr int kCycleMs = 1000;

  explicit Timer(const ReceiverConfig* config);
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  virtual void OnTimer() = 0;
  virtual void Restart() { referenceTime_.store(SteadyNow(), std::memory_order_relaxed); }

  // One cycle of the timer thread without its sleep: measures the whole
  // seconds since the reference time and calls OnTimer from the time-out on.
  // Tests with a fake clock drive the timer through it.
  void RunCycle();
  int64_t elapsedSeconds() const { return elapsedSeconds_.load(std::memory_order_relaxed); }

 protected:
  // Starts the timer thread (the last step of a subclass's construction) and
  // stops it again (the first step of its destruction, so OnTimer never runs
  // on a half-destroyed object).
  void StartThread();
  void StopThread();

  const ReceiverConfig* timerConfig_;

 private:
  void Run();

  std::atomic<bool> running_{true};
  const int32_t timeoutSeconds_ = kTimeoutSeconds;
  std::atomic<SteadyTime> referenceTime_;
  std::atomic<int64_t> elapsedSeconds_{0};
  std::mutex sleepMutex_;
  std::condition_variable sleepWake_;
  std::thread thread_;
};

class PacketArrivalWatchDog final : public Timer {
 public:
  static constexpr int32_t kReportSeconds = 5;

  // startThread false: no timer thread; the owner drives RunCycle (tests).
  explicit PacketArrivalWatchDog(const ReceiverConfig* config, bool startThread = true);
  ~PacketArrivalWatchDog() override;

  void OnTimer() override;
  // A data packet passed the receive window and the packet store.
  void OnPacketInRange(uint64_t timestamp);
  // The output played the stream's programme up to this time stamp. Lock-
  // free: the sound-card callback calls it.
  void OnProgrammePlayed(uint64_t timestamp);
  // Whether the output has played any of a stream's programme yet: until
  // then no stream was on air, and taking up another port leaves none.
  bool ProgrammePlayed() const { return programmePlayed_.load(std::memory_order_acquire); }
  // Reports the stream back once the programme that came back with it has
  // been played (the packet-processing thread, for every packet in range).
  void ReportStreamBackOnAir();
  // Packets arrive but none can be decoded since `seconds` (the packet-
  // processing thread): tells the status, and the stream counts as back once
  // programme from this time stamp on plays.
  void OnStreamUndecodable(uint64_t timestamp, int64_t seconds);
  // A data packet that arrived but was of no use: refused, or dropped
  // without being decoded.
  void CountUselessPacket() { uselessPackets_.fetch_add(1, std::memory_order_relaxed); }
  // A datagram that arrived but could not be decrypted with the stream key
  // set (the packet-processing thread). While the stream is silent, a
  // second with at least kUndecryptableStream of them is reported as
  // packets that cannot be decrypted, not as no packets: a stream sends
  // tens a second, a stray datagram now and then is none.
  void CountUndecryptable() { undecryptable_.fetch_add(1, std::memory_order_relaxed); }
  static constexpr int32_t kUndecryptableStream = 5;

  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  bool packetsFlowing() const { return packetsFlowing_.load(std::memory_order_relaxed); }
  bool firstPacketPending() const { return firstPacketPending_.load(std::memory_order_relaxed); }
  bool streamBackPending() const { return backPending_.load(std::memory_order_acquire); }
  int32_t uselessPackets() const { return uselessPackets_.load(std::memory_order_relaxed); }
  // Datagrams that could not be decrypted since the last report cycle.
  int32_t undecryptablePackets() const { return undecryptable_.load(std::memory_order_relaxed); }

 private:
  const ReceiverConfig* config_;
  ReceptionReport report_;
  std::atomic<bool> packetsFlowing_{true};
  std::atomic<bool> firstPacketPending_{true};
  std::atomic<bool> enabled_{false};
  const int32_t reportSeconds_ = kReportSeconds;
  std::atomic<int32_t> uselessPackets_{0};
  std::atomic<int32_t> undecryptable_{0};
  // The silence's second from which packets came that could not be
  // decrypted (-1: none came), and whether the log has said so.
  std::atomic<int64_t> undecryptableFrom_{-1};
  std::atomic<bool> undecryptableSaid_{false};
  // The stream-back report waiting for its programme: from which time stamp
  // on, and how long no packets came (the count of useless packets goes on
  // until the report).
  void ArmStreamBack(uint64_t timestamp, int64_t seconds);
  std::atomic<bool> backPending_{false};
  std::atomic<uint64_t> backFrom_{0};
  std::atomic<int64_t> backSeconds_{0};
  std::atomic<bool> backOnAir_{false};
  std::atomic<bool> programmePlayed_{false};
};

}  // namespace reception
