/*
 * Receives UDP datagrams on one thread and decrypts and handles them on another, with a ring of
 * packet slots between them. The receive thread waits for a free slot, fills it and counts it as
 * filled; the processing thread takes slots in the same order, empties them and gives them back.
 * The destinations are shared with the callers that add, change or remove them, under
 * destinationMutex_. Starting and stopping are serialised by runStateMutex_, and a stop ends the
 * receive thread before the processing thread.
 */
#include "reception/NetworkReceiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>

#include "platform/Thread.h"
#include "platform/CrashGuard.h"

namespace reception::Networking {

namespace {
// The hand-off's own clock: real time, whatever clock a test gives the
// arrival stamps, since the poll's waits are real.
int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Receiver::Receiver(const ReceiverConfig* config)
    : config_(config),
      report_(config->report),
      keys_(config->keys ? config->keys : &ownKeys_),
      decryptor_(config->report, *keys_) {
  for (auto& slot : packetRing_) {
    slot.length.store(0, std::memory_order_relaxed);
    slot.arrivalTime = 0;
  }
  // Both semaphores exist from here on, but slots are only posted as free by ResetPacketRing() at
  // each start.
  freeSlots_.emplace();
  filledSlots_.emplace();
  // Non-blocking, so that draining it with no wake pending returns at once. If creation fails the
  // descriptor is negative, which poll() ignores.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Receiver::~Receiver() {
  // Both threads must have ended before the members they use go away. StopThreads() returns early
  // if nothing runs, so the destinations are cleared here as well.
  StopThreads();
  {
    std::lock_guard lock(destinationMutex_);
    destinations_.clear();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

int Receiver::AddDestination() {
  const int id = nextDestinationId_.fetch_add(1);
  auto source = std::make_shared<UdpSource>(report_);
  std::lock_guard lock(destinationMutex_);
  destinations_.push_front(Destination{id, std::move(source), 0});
  return id;
}

bool Receiver::RemoveDestination(int id) {
  std::lock_guard lock(destinationMutex_);
  // A singly linked list can only erase after a known node, so the predecessor trails the
  // iterator.
  auto before = destinations_.before_begin();
  for (auto it = destinations_.begin(); it != destinations_.end(); before = it, ++it) {
    if (it->id == id) {
      destinations_.erase_after(before);
      // Ends a poll in progress, so that the list of watched sockets is rebuilt without the
      // removed one.
      WakeReceiveThread();
      return true;
    }
  }
  report_.Log(Penwick::kLogError, "Attempted to erase non-existent destination {}", id);
  return false;
}

bool Receiver::SetPort(int id, const std::string& portText) {
  int port = 0;
  const char* end = portText.data() + portText.size();
  const auto parsed = std::from_chars(portText.data(), end, port);
  // The whole text must be one number: "5004" passes, while "5004x" leaves characters over, "
  // 5004" does not parse, and "70000" parses but is out of range. A rejected text leaves the
  // destination as it was.
  if (portText.empty() || parsed.ec != std::errc() || parsed.ptr != end || port < 1 || port > 65535) {
    report_.PostAndLog(kMessageError, Penwick::kLogError, "Listening port \"{}\" is not a port number (1 to 65535)",
                       portText);
    return false;
  }
  const bool found = WithDestination(id, [&](Destination& d) {
    d.source->portText = portText;
    d.source->Close();
    d.source->Open();
    d.portNumber = port;
  });
  if (!found) report_.Log(Penwick::kLogError, "Attempted to change listening port of non-existing destination {}", id);
  return found;
}

bool Receiver::SetPriority(int id, int32_t priority) {
  const bool found = WithDestination(id, [&](Destination& d) { d.source->priority = priority; });
  if (!found) report_.Log(Penwick::kLogError, "Attempted to change listening port of non-existing destination {}", id);
  return found;
}

bool Receiver::SetMulticast(int id, const std::string& group, const std::string& interfaceText) {
  const bool found = WithDestination(id, [&](Destination& d) { d.source->JoinMulticast(group, interfaceText); });
  if (!found) {
    report_.Log(Penwick::kLogError, "Attempted to change multicast property of non-existing destination {}", id);
  }
  return found;
}

void Receiver::WakeReceiveThread() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof(one));
}

void Receiver::DrainWake() {
  uint64_t value = 0;
  // One read returns the sum of all wakes since the last one and resets it to zero, so three wakes
  // cost a single round.
  [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &value, sizeof(value));
}

// Must run while neither thread does: it replaces the semaphores, cancelled by an earlier stop,
// and puts the write position back to 0, where the processing thread starts reading.
void Receiver::ResetPacketRing() {
  freeSlots_.emplace();
  filledSlots_.emplace();
  freeSlots_->Post(kRingSlots);
  for (auto& slot : packetRing_) slot.length.store(0, std::memory_order_relaxed);
  writePosition_.store(0, std::memory_order_release);
}

void Receiver::StartThreads() {
  std::lock_guard lock(runStateMutex_);
  if (running_.load()) return;  // already running: a second start does nothing
  ResetPacketRing();
  if (wakeFd_ >= 0) DrainWake();
  // Set before the threads are created, because both loops return at once when they find it false.
  running_.store(true, std::memory_order_release);
  receiveThread_ = std::make_unique<std::thread>([this] {
    platform::ThreadActivity activity("UDP receiver");
    platform::ApplyThreadSettings(config_->affinityMask, config_->aboveNormalPriority);
    RunUdpReceive();
  });
  processingThread_ = std::make_unique<std::thread>([this] {
    platform::ThreadActivity activity("Packet processing");
    platform::ApplyThreadSettings(config_->affinityMask, config_->highestPriority);
    RunPacketProcessing();
  });
}

// Must not be called from either of the two threads, which would then join itself. The flag goes
// down first, so that a thread woken by the cancel or the wake below sees it. Packets still in the
// ring are not processed.
void Receiver::StopThreads() {
  std::lock_guard lock(runStateMutex_);
  if (!running_.load()) return;
  running_.store(false, std::memory_order_release);
  freeSlots_->Cancel();
  WakeReceiveThread();
  if (receiveThread_ && receiveThread_->joinable()) receiveThread_->join();
  receiveThread_.reset();
  {
    std::lock_guard destinationLock(destinationMutex_);
    destinations_.clear();
  }
  filledSlots_->Cancel();
  if (processingThread_ && processingThread_->joinable()) processingThread_->join();
  processingThread_.reset();
}

void Receiver::RunUdpReceive() {
  if (!running()) return;
  // One entry more than the sources, for the wake descriptor, which sits right after the last
  // source in use.
  pollfd fds[kMaxWatchedSources + 1];
  Watched watched[kMaxWatchedSources];
  DatagramHandOff handOff;
  while (running()) {
    int count = 0;
    {
      // The list is copied under the lock and polled without it, so callers can change
      // destinations during the wait. The serial kept beside each descriptor tells a reopened
      // socket from the old one, since the system reuses descriptor numbers.
      std::lock_guard lock(destinationMutex_);
      for (const auto& d : destinations_) {
        const UdpSource& s = *d.source;
        if (!s.isOpen() || s.fd() < 0) continue;
        bool seen = false;
        for (int i = 0; i < count && !seen; ++i) seen = watched[i].fd == s.fd();
        if (seen) continue;
        if (count == kMaxWatchedSources) break;  // sources beyond the 64th are not watched
        watched[count++] = Watched{s.fd(), s.openSerial()};
      }
    }
    for (int i = 0; i < count; ++i) fds[i] = pollfd{watched[i].fd, POLLIN, 0};
    fds[count] = pollfd{wakeFd_, POLLIN, 0};
    const int ready = ::poll(fds, static_cast<nfds_t>(count + 1), handOff.PollTimeoutMs(MonotonicNs(), kWaitMs));
    if (ready < 0) {
      // A failing poll must not spin: wait for the stop signal instead.
      if (errno != EINTR) ::poll(fds + count, 1, 100);
      continue;
    }
    if (fds[count].revents & POLLIN) DrainWake();
    if (!running()) {
      report_.Log(Penwick::kLogInfo, "Stopped receiving messages - running is false.");
      return;
    }
    const uint64_t before = writePosition_.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
      // POLLERR counts as readable because the receive call picks up the pending error; left
      // alone, it would make every following poll return at once.
      if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
      int error = 0;
      const int result = ReceiveDatagram(watched[i], error, handOff);
      if (result < 0) {
        // Stays 0 if the source was removed or reopened in the meantime.
        int32_t port = 0;
        {
          std::lock_guard lock(destinationMutex_);
          for (const auto& d : destinations_)
            if (d.source->openSerial() == watched[i].serial) port = d.portNumber;
        }
        report_.PostAndLog(kMessageWarning, Penwick::kLogWarning,
                           "Error on receiving packet, bytes read = {}, error code {}, port {}", result, error, port);
      }
    }
    // Only this thread advances the write position, so an unchanged value means the round filled
    // no slot. The processing thread is then woken for packets counted earlier without a wake.
    if (writePosition_.load(std::memory_order_relaxed) == before && handOff.NothingMoreReady(MonotonicNs())) {
      filledSlots_->Wake();
    }
  }
}

// Returns the datagram's length, 0 if nothing was read or the datagram was unusable, and -1 if the
// slot is still occupied.
int Receiver::ReceiveDatagram(const Watched& watched, int& error, DatagramHandOff& handOff) {
  freeSlots_->Wait();
  const uint64_t position = writePosition_.load(std::memory_order_relaxed);
  // Positions only grow during a run, and the remainder picks the slot: position kRingSlots + 3
  // uses slot 3 again.
  UdpPacketSlot& slot = packetRing_[position % kRingSlots];
  if (slot.length.load(std::memory_order_acquire) != 0) {
    report_.PostAndLog(kMessageSevere, Penwick::kLogCritical, "UDP packets not processed in time - buffer full");
    error = ENOBUFS;
    return -1;
  }
  platform::DatagramInfo info;
  platform::UdpSocket::ReceiveResult result = platform::UdpSocket::ReceiveResult::TimedOut;
  int32_t port = 0;
  {
    // The source may have been closed, reopened or removed since the poll:
    // read only from the very socket that was found readable.
    std::lock_guard lock(destinationMutex_);
    for (auto& d : destinations_) {
      UdpSource& s = *d.source;
      if (s.openSerial() != watched.serial || !s.isOpen()) continue;
      result = s.socket().Receive(slot.data, sizeof(slot.data), 0, info);
      port = d.portNumber;
      break;
    }
  }
  if (result == platform::UdpSocket::ReceiveResult::TimedOut) {
    freeSlots_->Post(1);  // nothing was read: the slot stays free
    return 0;
  }
  slot.arrivalTime = SteadyNow();
  const bool good = result == platform::UdpSocket::ReceiveResult::Datagram && !info.truncated;
  // A failed or truncated datagram still takes up its slot, with length 0; the processing thread
  // skips decryption for it and frees the slot.
  const int32_t length = good ? static_cast<int32_t>(info.length) : 0;
  slot.port = port;
  // Stored after the data, arrival time and port: the release pairs with the acquire load in
  // RunPacketProcessing(), which may then read them all.
  slot.length.store(length, std::memory_order_release);
  writePosition_.store(position + 1, std::memory_order_release);
  if (auto status = config_->GetStatus()) {
    sockaddr_storage sender{};
    if (good && info.from.Valid()) std::memcpy(&sender, info.from.Raw(), info.from.Length());
    status->RegisterSender(sender, length);
  }
  // Counting and waking are separate steps, so that several datagrams can share one wake; the
  // hand-off decides when it is due.
  filledSlots_->Add(1);
  if (handOff.Held(MonotonicNs(), DatagramsMayWait())) filledSlots_->Wake();
  return length;
}

// A port without a destination yields -1. With the listening port at 5 and the packet's at 7, the
// caller passes true to HandlePacket(); when both ports are the same, the priorities are equal and
// it passes false.
void Receiver::LookUpPriorities(int32_t listeningPort, int32_t packetPort, int32_t& listeningPriority,
                                int32_t& packetPriority) {
  listeningPriority = -1;
  packetPriority = -1;
  std::lock_guard lock(destinationMutex_);
  for (const auto& d : destinations_) {
    if (d.portNumber == listeningPort) listeningPriority = d.source->priority;
    if (d.portNumber == packetPort) packetPriority = d.source->priority;
  }
}

void Receiver::RunPacketProcessing() {
  if (!running()) return;
  uint64_t readPosition = 0;
  for (;;) {
    filledSlots_->Wait();
    // A stop also ends the wait, by cancelling the semaphore, so a return from it does not prove
    // that a slot is filled.
    if (!running()) break;
    UdpPacketSlot& slot = packetRing_[readPosition % kRingSlots];
    const int32_t length = slot.length.load(std::memory_order_acquire);
    const uint32_t usable = length > 0 ? decryptor_.Decrypt(slot.data, static_cast<uint32_t>(length)) : 0;
    if (usable == 0) {
      report_.Log(Penwick::kLogTrace, "Failed to decrypt packet");
      if (length > 0) OnUndecryptable(slot.port);
    } else {
      const int32_t listening = GetListeningPort();
      int32_t listeningPriority = -1, packetPriority = -1;
      LookUpPriorities(listening, slot.port, listeningPriority, packetPriority);
      HandlePacket(slot.data, usable, slot.arrivalTime, slot.port, packetPriority > listeningPriority);
    }
    ++readPosition;
    // The length is cleared before the slot is posted; in the other order the receive thread could
    // get the slot, still see a length and report a full buffer.
    slot.length.store(0, std::memory_order_release);
    freeSlots_->Post(1);
    if (!running()) break;
  }
  report_.Log(Penwick::kLogDebug, "Stopping receiver process loop, not running");
}

}  // namespace reception::Networking
