#pragma once
// The stream receiver: the TRP layer extended by everything that happens once
// a packet is complete. Packets are decoded in decoding contexts, one per
// stream position: a reset packet opens a context at its time stamp, and every
// further packet is decoded in the context that expects exactly its time
// stamp. A packet no context expects yet waits in the packet queue. Decoded
// blocks go into the sample store, and the playout thread takes them earliest
// first and hands them to the player.
//
// Every store is of fixed capacity and part of the object (tens of
// megabytes): build the receiver on the heap, once, and reuse it across
// Stop and Start.
//
//     auto receiver = std::make_unique<reception::TravoxReceiver>(player, &config, makeBlockDecoder);
//     int id = receiver->AddDestination();
//     receiver->SetPort(id, "9000");
//     receiver->Start();   ...   receiver->Stop();
//
// Threads: the packet-processing thread runs OnPacket and everything of the
// contexts and the queue; the playout thread runs RunPlayout; the player's
// reader calls OnOutputProgress from the sound-card callback.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "decoder/DecodingContext.h"
#include "platform/Aligned.h"
#include "platform/Event.h"
#include "reception/DecodedSampleStore.h"
#include "reception/ReceiverLinks.h"
#include "reception/TrpReceiver.h"

namespace reception {

// Packets that arrived before a context could take them, sorted by time stamp
// (plain unsigned order), one per time stamp.
class PacketQueue {
 public:
  // A Delay's worth of packets (up to 14 s at about 94 a second) may wait
  // for a packet lost before them: they are kept until it is too late to
  // play them.
  static constexpr uint32_t kCapacity = 2048;
  struct Entry {
    uint64_t timestamp;
    ReceivedPacket packet;
  };

  // The entries' pages are had here: the queue fills deeper at every loss
  // it waits out, and the packet thread must not fault them in.
  explicit PacketQueue(const ReceiverConfig* config) : report_(config->report) {
    platform::TouchPages(entries_, sizeof entries_);
  }

  // Keeps a copy of the packet, replacing one with the same time stamp; a
  // full queue refuses it with a message (false).
  bool Push(const ReceivedPacket& packet);
  // Position of the packet with this time stamp, or Count().
  uint32_t Find(uint64_t timestamp) const;
  void Remove(uint32_t position);
  void Clear() { count_ = 0; }
  uint32_t Count() const { return count_; }
  const Entry& At(uint32_t i) const { return entries_[i]; }

 private:
  uint32_t LowerBound(uint64_t timestamp) const;

  ReceptionReport report_;
  uint32_t count_ = 0;
  Entry entries_[kCapacity];
};

class TravoxReceiver : public TRPReceiver {
 public:
  static constexpr uint32_t kContexts = 1024;
  static constexpr uint32_t kFrameLimit = 8192;  // samples of a block handed to the player at once
  static constexpr int kGainHistory = 12;

  using BlockDecoderFactory = std::function<std::unique_ptr<BlockDecoder>(const ReceiverConfig*, DecodedSampleStore*)>;

  TravoxReceiver(std::shared_ptr<PlayerLink> player, const ReceiverConfig* config, const BlockDecoderFactory& makeDecoder,
                 bool startWatchdogThread = true);
  ~TravoxReceiver() override;

  void Start() override;
  void Stop() override;

  // Each complete data packet (processing thread).
  void OnPacket(const ReceivedPacket& packet) override;
  bool DatagramsMayWait() const override { return programmeFlows_.load(std::memory_order_relaxed); }
  void OnRecoveryArrival(uint64_t groupEnd, const ToldArrival& arrival, const ToldArrival& groupFirst) override;
  void OnPortArrival(uint64_t end, const ToldArrival& arrival) override;
  // The read positions of the TRP layer.
  uint64_t GetPlayoutTimestamp() override { return playoutTimestamp_.load(std::memory_order_acquire); }
  uint64_t GetPlaybackTimestamp() override { return playbackTimestamp_.load(std::memory_order_acquire); }
  bool HasBufferedOutput() override;
  // Samples written to the output buffer ahead of its reader.
  uint32_t BufferedOutput() override;
  uint32_t OutputNeedsAhead() const override;
  uint32_t OutputRoom() const override;
  void MoveToTimestamp(uint64_t timestamp) override;
  bool MoveStartBack(uint64_t timestamp) override;
  void ForgetDecoding(uint64_t from) override;
  // Drops everything that waits for decoding or playout.
  void ClearAllPacketBuffers();
  // The output buffer's reader after every read (sound-card callback).
  void OnOutputProgress(uint64_t timestamp, uint32_t count, bool complete);

  // The playout thread body; exposed so that tests can run single cycles.
  void RunPlayout();
  // One playout cycle: plays the next block when it may. True when it did.
  bool PlayNextBlock();
  // Whether the output has room for the block, right after what it holds
  // (PlayerLink::OutputRoom).
  bool OutputHasRoomFor(const DecodedAudioMetadata& block);
  // The playout thread's work up to the point where it would wait, on the
  // caller's thread (tests that drive the playout without its thread).
  void RunPlayoutPasses();

  // Decoding contexts (processing thread, or while stopped).
  DecodingContext* ObtainFreeContext(uint64_t timestamp);
  uint32_t ReleaseContext(uint32_t position);
  void AdvanceContext(uint64_t oldTimestamp, DecodingContext* context);
  uint32_t CheckQueuedPackets(DecodingContext* context);
  void ReleaseStaleContexts();
  void RemoveObsoletePackets();
  // A loss that recovery cannot rebuild: the coding adapts backwards from
  // what was decoded, so no packet after the loss can be decoded with the
  // state of before it, and the stream goes on only where a stream header
  // starts it afresh (in a context of its own, decoded as it comes). A
  // context that waits for a packet is let go once that packet would be too
  // late to play (the newest packet a Delay ahead of it, or the playout past
  // it); one that has reached the place where another context started at a
  // stream header has nothing left to do and goes quietly.
  void GiveUpLostPackets();
  // Whether a context waits for this packet or for one before it.
  bool Reachable(uint64_t timestamp) const;
  // Drops the queued packets that no context can reach and that either
  // waited the loss wait for a stream header before them (one may come late,
  // as any packet may) or lie before a stream header that came: none of
  // them could ever be decoded.
  void DropUndecodablePackets();

  // Inspection (tests; processing thread or stopped receiver).
  uint32_t freeContextCount() const { return freeContextCount_; }
  uint32_t contextsInUse() const { return useCount_; }
  uint64_t contextKey(uint32_t i) const { return useMap_[i].timestamp; }
  const DecodingContext* contextAt(uint32_t i) const { return useMap_[i].context; }
  const DecodingContext* context(uint32_t index) const { return &contexts_[index]; }
  const PacketQueue& packetQueue() const { return queue_; }
  DecodedSampleStore& sampleStore() { return *store_; }
  int32_t pendingBlocks() {
    std::lock_guard lock(wakeMutex_);
    return pendingBlocks_;
  }
  bool jumpPermitted() const { return jumpPermission_.load(std::memory_order_acquire); }
  bool moveRequested() const { return moveRequested_.load(std::memory_order_acquire); }
  bool shiftResetRequested() const { return shiftResetRequest_.load(std::memory_order_acquire); }

 private:
  struct UseEntry {
    uint64_t timestamp;
    DecodingContext* context;
  };
  static void ResetContext(DecodingContext& context);
  // Lets every decoding context and the packets waiting for one go (at a
  // switch to another stream in step, and at a move).
  void ResetDecoding();
  // The header state both resets let go of: the stream's header is to be
  // met again.
  void ForgetStreamHeader();
  // At a switch in step whose stream before fills up to `from`
  // (FillsBefore): as ResetDecoding, but the contexts that still expect a
  // packet between the playout position and `from`, and the packets queued
  // there, stay.
  void ResetDecodingFrom(uint64_t from);
  // A context of the stream before such a switch (begun before the place
  // the new stream plays from, given in `until`): it never decodes past
  // that place.
  bool BeforeTheSwitch(const DecodingContext& context, uint64_t* until = nullptr) const;
  bool PassesTheSwitch(const DecodingContext& context, const ReceivedPacket& packet) const;
  // Lets such a context go once it has decoded up to that place.
  void LetGoAtTheSwitch(DecodingContext* context);
  uint32_t FindUse(uint64_t timestamp) const;
  void InsertUse(uint64_t timestamp, DecodingContext* context);
  void RefillFreeContexts();
  bool IsCurrent(uint64_t timestamp, uint64_t playoutEnd, uint64_t playbackEnd) const;
  void WakePlayout();
  // Decodes the packet or queues it; true when something was decoded.
  bool Take(const ReceivedPacket& packet);
  // Tells the user, once, when packets arrive but none could be decoded
  // for the watchdog's report time (the stream waits for a stream header).
  void TrackDecoding(uint64_t timestamp, bool decoded);

  std::shared_ptr<PlayerLink> player_;
  std::unique_ptr<DecodedSampleStore> store_;
  std::unique_ptr<BlockDecoder> blockDecoder_;
  PacketQueue queue_;
  std::unique_ptr<DecodingContext[]> contexts_;
  DecodingContext* freeContexts_[kContexts];
  uint32_t freeContextCount_ = 0;
  UseEntry useMap_[kContexts];
  uint32_t useCount_ = 0;
  bool legacyNoticeGiven_ = false;
  ReceivedPacket scratch_;  // a packet taken out of the queue
  bool headerKnown_ = false;  // lastHeader_: the latest stream header taken
  uint64_t lastHeader_ = 0;
  // The time stamps of the stream headers taken lately (a context that
  // reaches one has met the stream going on from there, even where the
  // context that started there moved on to a later header).
  static constexpr uint32_t kRecentHeaders = 256;
  uint64_t recentHeaders_[kRecentHeaders] = {};
  uint32_t recentHeaderCount_ = 0;
  bool HeaderTakenAt(uint64_t timestamp) const;
  std::optional<uint64_t> undecodableSince_;  // the first packet not decoded since the last decode
  bool undecodableSaid_ = false;

  // Playout position: written under positionMutex_ (playout thread, moves),
  // read without it by the processing thread.
  std::mutex positionMutex_;
  std::atomic<uint64_t> playoutTimestamp_{0};
  std::atomic<bool> moveRequested_{false};
  // A block has played since the last start or move, not as its first:
  // the stream's next blocks go to their own places in the output.
  std::atomic<bool> programmeFlows_{false};
  std::atomic<bool> shiftResetRequest_{false};
  std::atomic<uint64_t> playbackTimestamp_{0};
  // Where the streams of other encoders taken up in step begin
  // (ForgetDecoding), earliest first: the player hears of each switch with
  // the first block the playout takes from there on, which may come after
  // blocks of the stream before that still wait for their turn. Under
  // positionMutex_; the oldest gives way.
  static constexpr uint32_t kSwitchPoints = 4;
  uint64_t switchPoints_[kSwitchPoints] = {};
  uint32_t switchPointCount_ = 0;
  // The end of the newest packet received (processing thread), for the
  // playout thread: a block more than the loss wait behind it is too late.
  static constexpr uint64_t kNoNewest = ~uint64_t{0};
  std::atomic<uint64_t> newestEnd_{kNoNewest};

  // Playout wake-up. The card's thread wakes the playout too: a signal that
  // never locks (a condition variable's notify may wait on its own lock for
  // a waiter, a thread of lower priority); the state it wakes for stays
  // under wakeMutex_, which the card's thread never takes.
  std::mutex wakeMutex_;
  platform::RtSignal wake_;
  std::atomic<bool> jumpPermission_{true};
  int32_t pendingBlocks_ = 0;
  bool lastPassPlayed_ = true;  // the first pass looks before it waits
  std::atomic<bool> playoutRunning_{false};
  // The reader found the output close to its end: the playout looks whether
  // a gap's deadline has come.
  std::atomic<bool> deadlineWake_{false};
  // The last pass found no block and faded the output: the reader's
  // deadline need not wake the playout (playout thread writes, reader reads).
  std::atomic<bool> playoutIdle_{false};
  // The last pass left a block for want of room in the output (playout
  // thread writes, reader reads): the reader's reads wake the playout.
  std::atomic<bool> waitingForRoom_{false};
  std::unique_ptr<std::thread> playoutThread_;

  // Playout thread only.
  std::unique_ptr<float[]> frame_;
  float gainHistory_[kGainHistory] = {1.0f};
  int32_t gainIndex_ = 0;
};

}  // namespace reception
