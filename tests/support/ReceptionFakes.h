#pragma once
// Test support for the stream receiver: a reporting set-up that keeps what was
// logged and posted, a status object that counts its calls, a TRP receiver
// that records the packets it would hand to the decoder, and a UDP sender.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/LogCapture.h"
#include "platform/Socket.h"
#include "reception/ReceiverConfig.h"
#include "reception/TrpReceiver.h"
#include "tests/support/RecordingMessages.h"

namespace testsupport {

class CountingStatus final : public reception::ReceptionStatus {
 public:
  void RegisterSender(const sockaddr_storage&, int32_t) override { senders++; }
  void ReportVersionMismatch(uint8_t version) override { lastMismatch = version; }
  void ReportSwitchingStream() override { switches++; }
  std::atomic<int> senders{0};
  std::atomic<int> switches{0};
  std::atomic<int> lastMismatch{-1};
};

// A receiver configuration whose messages are kept for the test.
struct ReceptionHarness {
  ReceptionHarness() {
    Penwick::StartCapture(logger, capture);
    config.report = reception::ReceptionReport(&logger, &messages);
    config.keys = &keys;
    config.SetStatus(status);
  }
  // Stops the logger; everything logged before has reached the capture.
  std::string LogText() {
    logger.Stop();
    std::string all;
    for (const auto& l : capture->Lines()) all += l;
    return all;
  }
  Penwick::Logger logger;
  std::shared_ptr<Penwick::LogCapture> capture = std::make_shared<Penwick::LogCapture>();
  RecordingMessages messages;
  reception::StreamKeyTexts keys;
  std::shared_ptr<CountingStatus> status = std::make_shared<CountingStatus>();
  reception::ReceiverConfig config;
};

// Records every packet the TRP layer hands on; can hold the processing
// thread inside OnPacket until released.
class RecordingTrpReceiver final : public reception::TRPReceiver {
 public:
  explicit RecordingTrpReceiver(const reception::ReceiverConfig* config) : TRPReceiver(config) {}
  ~RecordingTrpReceiver() override { Release(); StopThreads(); }

  void OnPacket(const reception::ReceivedPacket& packet) override {
    std::unique_lock lock(mutex_);
    packets_.push_back(packet);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
  }
  uint64_t GetPlayoutTimestamp() override { return playout.load(); }
  uint64_t GetPlaybackTimestamp() override { return 0; }
  bool HasBufferedOutput() override { return bufferedOutput.load(); }
  uint32_t BufferedOutput() override { return bufferedSamples.load(); }
  void MoveToTimestamp(uint64_t timestamp) override {
    moves.push_back(timestamp);
    if (playoutFollowsMoves) playout.store(timestamp);
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Waits (at most timeoutMs) until n packets have arrived.
  bool WaitForPackets(size_t n, int timeoutMs = 5000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= n; });
  }
  std::vector<reception::ReceivedPacket> Packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }

  std::atomic<bool> bufferedOutput{false};
  std::atomic<uint32_t> bufferedSamples{0};  // how much of it (0: not said)
  // The playout position: 0, or where the last move put it.
  bool playoutFollowsMoves = false;
  std::atomic<uint64_t> playout{0};
  std::vector<uint64_t> moves;  // processing thread only; read after stop

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<reception::ReceivedPacket> packets_;
  bool holding_ = false;
};

// A port free for UDP and TCP on this machine, outside the range the system
// hands out to outgoing connections.
uint16_t FreeUdpPort();
// Whether this process can bind the UDP port on every IPv4 address (no
// listening socket holds it).
bool UdpPortFree(uint16_t port);

class UdpTestSender {
 public:
  UdpTestSender();
  bool SendTo(const std::vector<uint8_t>& datagram, uint16_t port, const std::string& address = "127.0.0.1");
  // Sends multicast through the loopback interface.
  bool EnableLoopbackMulticast();

 private:
  platform::UdpSocket socket_;
};

// Polls a condition every millisecond for at most timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

}  // namespace testsupport
