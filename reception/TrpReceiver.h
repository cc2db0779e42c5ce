#pragma once
// The TRP transport layer of the stream receiver: the port gate that follows
// one stream port at a time, the split into data and recovery packets, the
// header readers with their messages, and the data-packet path that builds a
// ReceivedPacket and hands it to OnPacket. Everything here runs on the
// packet-processing thread, so its state needs no lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "reception/NetworkReceiver.h"
#include "reception/OffAirPackets.h"
#include "reception/PacketArrivalWatchDog.h"
#include "reception/PacketStore.h"
#include "reception/RedundancyBlockDecoder.h"
#include "reception/StreamEvidence.h"
#include "reception/StreamGpsStamps.h"
#include "reception/StreamLikeness.h"
#include "reception/StrayDatagramReport.h"
#include "reception/Timestamp.h"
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
  kTooLong = -7,  // longer than a ring slot (kMaxDatagramBytes)
  kHeld = -8,     // data packet held until a packet next to it shows a stream (StreamEvidence)
};

// Where a time stamp lies against the receive window.
enum class TimestampClass : int {
  kInWindow = 0,      // in the window, not before the playout position
  kRangeMove = 1,     // outside; a move of the window is allowed (new stream)
  kNearPlayback = 2,  // outside, but within the window of the playback position
  kDiscard = 3,       // outside, no move allowed
  kTooLate = 4,       // in the window, but the playout has passed it
};

class TRPReceiver : public Networking::Receiver {
 public:
  // A port switch or a window move needs this long since the last move.
  static constexpr double kMoveHoldOffSeconds = 6.0;
  // A packet of another port in step with the stream on air takes over once
  // the port on air has sent nothing for this long (or the loss wait, where
  // that is shorter): longer than a path's jitter delays a packet, short
  // against the Delay the buffer still holds.
  static constexpr double kPortQuietSeconds = 0.25;
  // Late packets are not counted this soon after a move.
  static constexpr double kLateQuietSeconds = 1.0;
  // The receive window spans this many seconds on either side of the playout.
  static constexpr uint32_t kWindowSeconds = 15;
  // A gap in the decoded blocks (a packet not there yet) is waited for
  // until the output has no more left to play before it than its card
  // takes at its next callback and the join fade (a quarter of the Delay
  // when that is less): then it is too late for the missing packet, and the
  // playout goes on with the next block it has, at that block's own place
  // in the output, so that the output plays on around the gap; with
  // nothing to go on with, what it wrote fades into the pilot by the time
  // the card reads it. The output is asked after each of the card's reads
  // and at each packet, so a packet that comes before then plays whole.
  // (The card's reads are whole periods: at any moment the next one may
  // take all of one, but never more.) Waited for until a tenth of a second
  // was left, packets that came over a longer path well before the card
  // needed them were given up, and at a backup path longer than the Delay
  // less that tenth every block's end faded into the pilot and rose out of
  // it as the next came: a buzz at every packet join. Before the card has
  // read (no period known yet), the tenth of a second stays.
  static constexpr double kDeadlineSeconds = 0.1;
  // A missing packet is waited for as long as it could still be played:
  // until the newest packet is a Delay ahead of it (the output plays the
  // stream a Delay behind what arrives). Past that, what needs the packet
  // (a decoding context, the packets queued after it, the recovery of its
  // block) is let go: the stream goes on at its next stream header, which
  // is decoded as it comes meanwhile.

  // startWatchdogThread false: the watchdog is driven by hand (tests).
  explicit TRPReceiver(const ReceiverConfig* config, bool startWatchdogThread = true);
  ~TRPReceiver() override;

  int64_t HandlePacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port,
                       bool higherPriority) override;
  int32_t GetListeningPort() const override { return listeningPort_.load(std::memory_order_acquire); }
  void OnUndecryptable(int32_t /*port*/) override { watchdog_.CountUndecryptable(); }

  virtual void Start();
  virtual void Stop();

  // Each complete data packet, on the processing thread.
  virtual void OnPacket(const ReceivedPacket& packet) = 0;
  // Read positions of the playout side.
  virtual uint64_t GetPlayoutTimestamp() = 0;
  virtual uint64_t GetPlaybackTimestamp() = 0;
  virtual bool HasBufferedOutput() = 0;
  // Samples the output still has to play ahead of its reader (0: none, or
  // no output to ask).
  virtual uint32_t BufferedOutput() { return 0; }
  // What the output must hold ahead of its reader (PlayerLink::
  // OutputNeedsAhead; 0: not known).
  virtual uint32_t OutputNeedsAhead() const { return 0; }
  // How much the output holds ahead of its reader at most (PlayerLink::
  // OutputRoom; 0: not bounded, or no output to ask).
  virtual uint32_t OutputRoom() const { return 0; }
  // The output left to play at which a gap's missing blocks are given up.
  uint32_t DeadlineSamples() const;
  virtual void MoveToTimestamp(uint64_t timestamp) = 0;
  // Until the playout has taken anything since the last move, moves the
  // playout position back to an earlier time stamp (a packet of the stream's
  // first group that came after those that showed the stream); false once
  // the playout has begun, or where there is no playout.
  virtual bool MoveStartBack(uint64_t /*timestamp*/) { return false; }
  // Another stream on the same time line takes over (a backup in step, not
  // the same bytes): what was decoded of the stream before plays on up to
  // `from`, the new stream's first time stamp, but nothing of its decoding
  // goes on, and its blocks from `from` on that the playout has not taken
  // yet are let go (the new stream's take their places); the new stream is
  // decoded from its stream header. The playout position stays, and so
  // does the pilot on air: the player is told that another stream's blocks
  // come.
  virtual void ForgetDecoding(uint64_t /*from*/) {}
  // An arrival as the output is told of it: when it came, and the port
  // (the path) that brought it. The output reads the stream's clock from
  // each path's arrivals apart, each with an edge of its own.
  struct ToldArrival {
    SteadyTime at = 0;
    int64_t path = 0;
  };
  // A recovery packet within the window came: its group ends at groupEnd;
  // groupFirst: the first of the group's datagrams that came so far (this
  // one, or a data packet of the group before it).
  virtual void OnRecoveryArrival(uint64_t /*groupEnd*/, const ToldArrival& /*arrival*/,
                                 const ToldArrival& /*groupFirst*/) {}

  // A data packet of the stream on air came, on the port on air or on
  // another that carries the very stream (its copy, whether it is handed
  // on or not): its end and its arrival, for the output's clock lines.
  // Every copy on every such path: a path's arrivals that only the copies
  // handed on told of would be those that beat the other path's, fewer
  // near its edge while the other was out, and the line of the path's
  // arrivals bent down to where it was alone.
  virtual void OnPortArrival(uint64_t /*end*/, const ToldArrival& /*arrival*/) {}
  // An arrival on that port as the output is told of it.
  static ToldArrival Told(int32_t port, SteadyTime arrival) { return {arrival, port}; }
  // The port of the datagram handled last: a packet rebuilt (only ever
  // while a datagram is handled) came with it, on its path.
  int32_t DatagramPort() const { return datagramPort_; }
  // A data packet whose header was read, on any port: which ports carry one
  // stream.
  void NoteOfStream(int32_t port, const TRP::Header& header, const uint8_t* data, uint32_t length);
  // Whether a port switch or a move of the receive window is allowed now.
  bool MayMoveTimestampRange();
  // Reads a data-packet header, reporting what is wrong with it.
  bool ParseHeader(const uint8_t* data, uint32_t length, TRP::Header& header, bool recovered);
  // The data-packet path: header, receive window, hand-over.
  bool OnDataPacket(const uint8_t* data, uint32_t length, bool recovered, const SteadyTime& arrivalTime,
                    TRP::Header& header, int32_t port);
  // Moves the receive window to a time stamp and notes when; the packets
  // held from keepPort near it stay held (they are of the stream moved to).
  void MoveTimestampRange(uint64_t timestamp, int32_t keepPort = 0);
  // How far from the playout position a packet of the stream's start may
  // lie where it came before the packets that showed the stream (samples).
  uint64_t StartReach() const;
  // A data packet that would take the receiver to another stream (the first
  // after a start or a port switch, or one outside the window while a move
  // is allowed): held until a packet next to it shows a stream, then the
  // window moves to the earlier of the two and the held one is handed on
  // first. False while it is held (or for a rebuilt packet, which never
  // starts a stream).
  bool AdoptStream(const uint8_t* data, uint32_t length, bool recovered, const SteadyTime& arrivalTime,
                   const TRP::Header& header, int32_t port, bool otherStream);
  // Places a time stamp against the receive window.
  TimestampClass ClassifyTimestamp(uint64_t timestamp);
  // The GPS times the stream carries, for the GPS-synchronised output. No
  // packet field is known to carry one, so nothing here adds stamps yet.
  StreamGpsStampRing& GpsStamps() { return gpsStamps_; }

  // W: the window's half width in samples at the configured rate.
  uint32_t WindowSamples() const { return kWindowSeconds * static_cast<uint32_t>(config_->sampleRate); }
  // The largest Delay the output buffer holds, in samples.
  static constexpr uint32_t kMaxDelaySamples = 2'880'016;
  // The loss wait: the Delay, in samples (within the output buffer's reach).
  uint32_t LossWaitSamples() const;
  // How far behind the newest packet a packet can still play (samples):
  // the loss wait, or, where the output plays further behind the newest
  // (a backup later than its Delay that the output followed, and the main
  // back ahead of it; an output that took the stream up from the later of
  // two paths), as far as it plays behind, within what its ring holds (two
  // Delays), for as long as it plays there. Held to the Delay there, the
  // backup's packets that were to fill the way to the main's came too late
  // the moment the main was back, and the stream broke off to its next
  // stream header: the main's own packets up to there with it.
  uint32_t PlayableBehindNewest();
  // The same behind a given newest time stamp (any thread: it reads the
  // reader's place and the Delay only).
  uint32_t PlayableBehind(uint64_t newest);
  // The point before which recovery blocks are of no more use: the playout
  // position, or, where the newest packet is far ahead of it (the output
  // waits for a stream header), as far behind the newest packet as a
  // packet can still play (PlayableBehindNewest).
  uint64_t RecoveryHorizon();

  bool rangeMovePending() const { return rangeMovePending_.load(std::memory_order_acquire); }
  SteadyTime lastRangeMoveTime() const { return lastRangeMoveTime_; }
  PacketArrivalWatchDog& watchdog() { return watchdog_; }
  PacketStore& packetStore() { return *packetStore_; }
  RedundancyBlockDecoder& redundancy() { return *redundancy_; }
  const StrayDatagramReport& strays() const { return stray_; }

 protected:
  void TooLate(uint64_t timestamp, bool recovered);
  // Whether a packet before the playout position belongs to the start of the
  // stream the window moved to: it lies within a hold time of the position,
  // and the playout, which has taken nothing since the move, now starts there.
  bool BelongsToTheStart(uint64_t timestamp);
  // Holds a packet that needs a neighbour before it is handed on (true), or
  // gives the place of the held neighbour it has (false). inWindow: it lies
  // in the receive window (its group's recovery gets it meanwhile).
  bool AwaitEvidence(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, const TRP::Header& header,
                     int32_t port, bool inWindow, int* place);
  void HoldPacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, const TRP::Header& header,
                  int32_t port, bool inWindow);
  // Packets let go without a neighbour came of no use (the watchdog's count).
  void CountUseless(uint32_t packets);
  // Hands a held packet on as received, its place free again; with move,
  // after moving the window to it or to moveTo, whichever comes first.
  void HandOnHeld(int place, bool move, uint64_t moveTo);
  // The data-packet part of HandlePacket: the data path, then the redundancy
  // decoder. Its result as HandlePacket's.
  int64_t HandleDataPacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port);
  // The port gate for a packet from a port other than the followed one:
  // kSwitched when it takes the receiver there (only a run of data packets
  // does), else kOtherPort or kHeld.
  static constexpr int64_t kSwitched = 0;
  // ... or kFills: the port carries the followed stream itself, and the
  // packet (data or recovery) goes on as one of it.
  static constexpr int64_t kFills = 1;
  int64_t PortGate(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port,
                   bool higherPriority);
  // A port in step with the stream on air: the packet in the receive
  // window, ahead of the playout position, of a stream followed.
  bool InStep(uint64_t timestamp);
  // Or, for a preferred port, just behind the playout position, the port
  // on air's packet of that time stamp having come first (two paths bring
  // their datagrams in either order), by less than the output still has to
  // play before it (with the deadline to spare): taken up from there, the
  // preferred port's stream reaches the playout position before the output
  // runs out.
  bool JustBehind(uint64_t timestamp);
  // Behind the playout position by a Delay at most: where a later path of
  // the stream on air still is when that stream has played out there.
  bool BehindByADelay(uint64_t timestamp);
  // The packet in the receive window either side of the playout position,
  // of a stream followed.
  bool NearPlayout(uint64_t timestamp);
  // The port on air has sent no data packet for kPortQuietSeconds.
  bool FollowedQuiet() const;
  // A port of another encoder in step has just taken over from the followed
  // one (PortGate): lets the followed stream's decoding go and hands on the
  // new port's packets kept from its last stream header before the packet
  // that took it there (`next`, shown with its neighbour from `first` on;
  // `header`: the stream header of the two, where one is), so that it is
  // decoded from that header and plays on where the buffer ends; those
  // behind the playout position only build the decoding state (the playout
  // drops their blocks), and so do the new port's packets still to come up
  // to there (Joining). False when none are kept from a stream header.
  bool CatchUp(int32_t port, int32_t followed, uint64_t next, uint64_t first, const std::optional<uint64_t>& header);
  // Packets are handed on from CatchUp, or are Joining.
  bool catchingUp() const { return catchingUp_; }
  // Where another stream in step took over ahead of the playout position
  // (CatchUp), the time stamps before the place it plays from are still
  // the stream's before: that port's packets there that come after the
  // switch (two paths bring datagrams in either order) fill what the
  // output has not played yet, and nothing of the new stream's before
  // that place is taken. True, with that place, from the switch until the
  // decoding lets it go (EndFill); the packets themselves are taken only
  // while the playout has not passed it.
  bool FillsBefore(uint64_t* until) const {
    *until = fillUntil_;
    return fillPort_ != 0;
  }
  void EndFill() { fillPort_ = 0; }
  // The port that fills up to the place the stream on air plays from is
  // known to carry the very stream on air (its copies met the ones the
  // store took): the two are one stream, and there is no place between
  // them. Its fill ends; the packets the port on air brought before that
  // place (kept while it was off air, ahead of the other path) are handed
  // on, in stream order: they fill what the other path lost there.
  void JoinWhereOneStream();
  // The packet handed to OnPacket is one of those: of the stream before,
  // whose arrivals tell nothing of the new stream's clock.
  bool filling() const { return filling_; }
  // A packet of the port on air that lies behind the playout position
  // where that port's stream has just taken over from another (CatchUp):
  // from the time stamp it is decoded from up to the playout position, its
  // packets are the run that leads its decoding there, not late.
  bool Joining(int32_t port, uint64_t timestamp) const;
  // The name the recovery groups of a packet from this port are kept under:
  // its stream's (StreamLikeness::StreamOf), the same for every port that
  // carries that very stream, whichever of them is on air.
  int32_t GroupPort(int32_t port) const;
  // Makes a port the followed one; logs and tells the status.
  void SwitchPort(int32_t port);
  // The newest time stamp handed on to decoding, forgotten at a move.
  void NoteNewest(uint64_t timestamp);
  void ForgetNewest() { newestKnown_ = false; }
  bool newestKnown() const { return newestKnown_; }
  // Whether the newest packet lies further after t than a packet can still
  // play behind it (PlayableBehindNewest).
  bool WaitedTooLong(uint64_t timestamp);

  std::atomic<int32_t> listeningPort_{0};
  std::atomic<bool> rangeMovePending_{true};
  SteadyTime lastRangeMoveTime_ = 0;
  std::unique_ptr<PacketStore> packetStore_;
  PacketArrivalWatchDog watchdog_;
  std::unique_ptr<RedundancyBlockDecoder> redundancy_;
  std::unique_ptr<StreamEvidence> evidence_;
  StrayDatagramReport stray_;
  bool handingOnHeld_ = false;  // a held packet is on its way to decoding
  // Whether the data path held the packet it was given (and where).
  enum class Held { kNot, kOutside, kInWindow } held_ = Held::kNot;
  bool lastHandedKnown_ = false;  // lastHandedEnd_: where the last packet handed on ended
  uint64_t lastHandedEnd_ = 0;
  SteadyTime lastHandedAt_ = 0;  // when it was handed on
  // The stream on air has handed nothing on for the loss wait.
  bool OnAirQuiet() const;
  StreamGpsStampRing gpsStamps_;
  StreamLikeness likeness_;
  std::unique_ptr<OffAirPackets> offAir_;
  bool catchingUp_ = false;
  // The run behind the playout position that the port on air's stream,
  // just taken up, is decoded through (Joining); joinPort_ 0: none.
  int32_t joinPort_ = 0;
  uint64_t joinFrom_ = 0, joinTo_ = 0;
  // The port of the stream before the last switch in step, and the place
  // the new stream plays from (FillsBefore); fillPort_ 0: none.
  int32_t fillPort_ = 0;
  uint64_t fillUntil_ = 0;
  bool filling_ = false;
  // Before the place, and the playout not past it.
  bool Filling() { return fillPort_ != 0 && Timestamp::IsLater(fillUntil_, GetPlayoutTimestamp()); }
  SteadyTime followedHeardAt_ = 0;  // the last data packet from the port on air came
  bool nearPlaybackRun_ = false;  // the last packet was accepted near the playback position
  bool newestKnown_ = false;
  uint64_t newestTimestamp_ = 0;
  // The last data packets that came (time stamp, arrival and port), for when a
  // group's first datagram came (OnRecoveryArrival): more than a group's
  // worth twice over, each up to 150 ms late.
  struct DataArrival {
    uint64_t timestamp = 0;
    ToldArrival at;
  };
  // Every port's: two paths' of some three groups.
  static constexpr uint32_t kDataArrivals = 256;
  // A data packet of the stream on air on that port (OnPortArrival).
  void NotePortArrival(int32_t port, const TRP::Header& header, SteadyTime arrival);
  DataArrival dataArrivals_[kDataArrivals];
  uint32_t dataArrivalCount_ = 0;
  // The earliest of those in the group that came on `arrival`'s path, and
  // `arrival`.
  ToldArrival GroupFirstArrival(uint64_t start, uint64_t samples, const ToldArrival& arrival) const;
  int32_t datagramPort_ = 0;
};

}  // namespace reception
