#pragma once
// The network side of the stream receiver: the destination list of listening
// UDP sources, the 1024-slot datagram ring, the UDP receive thread and the
// packet-processing thread.
//
// The receive thread waits on every open source with one poll (time-out 1 s,
// woken at once by a stop or a change of the sources) and reads each datagram
// into the next free slot, stamped with its arrival time and port. The
// processing thread takes the slots in the same order, removes the packet
// protection and hands each packet to HandlePacket, which the TRP layer
// implements. Two work signals count free and filled slots; the processing
// thread is woken for filled ones a few at a time (DatagramHandOff); a full
// ring makes the receive thread wait (the socket buffer holds what arrives
// meanwhile).
#include <atomic>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/WorkSignal.h"
#include "reception/DatagramHandOff.h"
#include "reception/ReceiverConfig.h"
#include "reception/StreamProtection.h"
#include "reception/Timestamp.h"
#include "reception/TrpPacket.h"
#include "reception/UdpSource.h"

namespace reception {
namespace Networking {

struct UdpPacketSlot {
  uint8_t data[kMaxDatagramBytes];
  // 0: free; otherwise a datagram the processing thread has not released. A
  // datagram too long for the slot, or a failed read, is published with 0.
  std::atomic<int32_t> length{0};
  SteadyTime arrivalTime = 0;
  int32_t port = 0;
};

struct Destination {
  int32_t id = 0;
  std::shared_ptr<UdpSource> source;
  int32_t portNumber = 0;
};

class Receiver {
 public:
  static constexpr int kRingSlots = 1024;
  static constexpr int kMaxWatchedSources = 64;
  static constexpr int kWaitMs = 1000;

  explicit Receiver(const ReceiverConfig* config);
  virtual ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // One datagram after protection removal, on the processing thread.
  virtual int64_t HandlePacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port,
                               bool higherPriority) = 0;
  // The port whose stream is followed.
  virtual int32_t GetListeningPort() const = 0;
  // A datagram from a port that stream protection dropped: it could not be
  // decrypted with the stream key set (or no key is loaded). On the
  // processing thread.
  virtual void OnUndecryptable(int32_t /*port*/) {}
  // Whether datagrams may wait a little for company before the processing
  // thread is woken for them (DatagramHandOff): only while a programme
  // flows. On the receive thread, once per datagram: cheap, no lock.
  virtual bool DatagramsMayWait() const { return false; }

  // A new destination without a socket; returns its id (ids are never reused).
  int AddDestination();
  bool RemoveDestination(int id);

  // The settings push: each finds the destination under the destination
  // mutex, or logs that it does not exist and returns false.
  // A port text that is not a port number (1..65535) is refused with a log
  // line and leaves the source as it was.
  bool SetPort(int id, const std::string& portText);
  bool SetPriority(int id, int32_t priority);
  bool SetMulticast(int id, const std::string& group, const std::string& interfaceText);
  // Runs f(Destination&) under the destination mutex; false when not found.
  template <typename F>
  bool WithDestination(int id, F&& f) {
    std::lock_guard lock(destinationMutex_);
    for (auto& d : destinations_) {
      if (d.id == id) {
        f(d);
        WakeReceiveThread();
        return true;
      }
    }
    return false;
  }

  void StartThreads();
  void StopThreads();
  bool running() const { return running_.load(std::memory_order_acquire); }

  StreamDecryptor& decryptor() { return decryptor_; }
  StreamKeyTexts& keys() { return *keys_; }
  const ReceiverConfig& config() const { return *config_; }

  // Inspection (tests): only while the threads are stopped.
  const UdpPacketSlot& Slot(int index) const { return packetRing_[index]; }
  uint64_t writePosition() const { return writePosition_.load(std::memory_order_acquire); }
  // Whether the receive thread waits for a free slot (any time).
  bool WaitsForFreeSlot() { return freeSlots_->Waiting(); }

 protected:
  const ReceiverConfig* config_;
  ReceptionReport report_;

 private:
  struct Watched {
    int fd;
    uint64_t serial;
  };

  void RunUdpReceive();
  void RunPacketProcessing();
  // Reads one datagram of a source the poll found readable into the next
  // slot and counts it filled (the hand-off says when to wake the processing
  // thread for it); returns the slot length, or -1 with `error` ENOBUFS when
  // that slot is still occupied.
  int ReceiveDatagram(const Watched& watched, int& error, DatagramHandOff& handOff);
  void ResetPacketRing();
  void WakeReceiveThread();
  void DrainWake();
  void LookUpPriorities(int32_t listeningPort, int32_t packetPort, int32_t& listeningPriority,
                        int32_t& packetPriority);

  std::atomic<int32_t> nextDestinationId_{0};
  std::forward_list<Destination> destinations_;  // newest first
  std::mutex destinationMutex_;
  std::atomic<uint64_t> writePosition_{0};
  std::atomic<bool> running_{false};
  std::unique_ptr<std::thread> receiveThread_;
  std::mutex runStateMutex_;
  StreamKeyTexts ownKeys_;  // when the configuration brings none
  StreamKeyTexts* keys_;
  StreamDecryptor decryptor_;
  UdpPacketSlot packetRing_[kRingSlots];
  std::optional<WorkSignal> freeSlots_;
  std::optional<WorkSignal> filledSlots_;
  std::unique_ptr<std::thread> processingThread_;
  int wakeFd_ = -1;
};

}  // namespace Networking
}  // namespace reception
