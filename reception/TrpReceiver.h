#pragma once
// The TRP transport layer of the stream receiver: the port gate that follows
// one stream port at a time, the split into data and recovery packets, the
// header readers with their messages, and the data-packet path that builds a
// ReceivedPacket and hands it to OnPacket. Everything here runs on the
// packet-processing thread, so its state needs no lock.
#include <atomic>
#include <cstdint>

#include "reception/NetworkReceiver.h"
#include "reception/TrpPacket.h"

namespace reception {

// Results of TRPReceiver::HandlePacket (a data packet's time stamp when >= 0).
enum HandleResult : int64_t {
  kHandledRecovery = -1,
  kRefusedData = -2,
  kDataOutOfRedundancyRange = -3,
  kRecoveryOutOfRange = -4,
  kInvalidRecovery = -5,
  kOtherPort = -6,
};

class TRPReceiver : public Networking::Receiver {
 public:
  // A port switch or a window move needs this long since the last move.
  static constexpr double kMoveHoldOffSeconds = 6.0;

  explicit TRPReceiver(const ReceiverConfig* config);
  ~TRPReceiver() override;

  int64_t HandlePacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port,
                       bool higherPriority) override;
  int32_t GetListeningPort() const override { return listeningPort_.load(std::memory_order_acquire); }

  virtual void Start();
  virtual void Stop();

  // Each complete data packet, on the processing thread.
  virtual void OnPacket(const ReceivedPacket& packet) = 0;
  // Read positions of the playout side.
  virtual uint64_t GetPlayoutTimestamp() = 0;
  virtual uint64_t GetPlaybackTimestamp() = 0;
  virtual bool HasBufferedOutput() = 0;
  virtual void MoveToTimestamp(uint64_t timestamp) = 0;

  // Whether a port switch or a move of the receive window is allowed now.
  bool MayMoveTimestampRange();
  // Reads a data-packet header, reporting what is wrong with it.
  bool ParseHeader(const uint8_t* data, uint32_t length, TRP::Header& header, bool recovered);
  // The data-packet path: header, receive window, hand-over.
  bool OnDataPacket(const uint8_t* data, uint32_t length, bool recovered, const SteadyTime& arrivalTime,
                    TRP::Header& header, int32_t port);
  // Moves the receive window to a time stamp and notes when.
  void MoveTimestampRange(uint64_t timestamp);

  bool rangeMovePending() const { return rangeMovePending_.load(std::memory_order_acquire); }
  SteadyTime lastRangeMoveTime() const { return lastRangeMoveTime_; }

 protected:
  std::atomic<int32_t> listeningPort_{0};
  std::atomic<bool> rangeMovePending_{true};
  SteadyTime lastRangeMoveTime_ = 0;
};

}  // namespace reception
