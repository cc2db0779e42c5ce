#include "reception/TrpReceiver.h"

#include <algorithm>

#include "reception/AncillarySlot.h"

namespace reception {

TRPReceiver::TRPReceiver(const ReceiverConfig* config, bool startWatchdogThread)
    : Networking::Receiver(config),
      packetStore_(std::make_unique<PacketStore>(config)),
      watchdog_(config, startWatchdogThread),
      redundancy_(std::make_unique<RedundancyBlockDecoder>(
          [this](const uint8_t* data, uint32_t length, bool recovered, const SteadyTime& arrival,
                 TRP::Header& header, int32_t port) { OnDataPacket(data, length, recovered, arrival, header, port); },
          config)),
      evidence_(std::make_unique<StreamEvidence>(&likeness_)),
      stray_(report_),
      offAir_(std::make_unique<OffAirPackets>()) {
  redundancy_->SetStrayReport(&stray_);
}

TRPReceiver::~TRPReceiver() { StopThreads(); }

void TRPReceiver::Start() {
  StartThreads();
  watchdog_.SetEnabled(true);
}

void TRPReceiver::Stop() {
  StopThreads();
  watchdog_.SetEnabled(false);
  rangeMovePending_.store(true, std::memory_order_release);
  offAir_->Clear();
  joinPort_ = 0;
  fillPort_ = 0;
}

bool TRPReceiver::MayMoveTimestampRange() {
  if (HasBufferedOutput()) return false;
  if (AgeSeconds(SteadyNow(), lastRangeMoveTime_) < kMoveHoldOffSeconds) {
    report_.Log(Penwick::kLogWarning, "Last timestamp move was within the last second, another move not yet allowed");
    return false;
  }
  return true;
}

void TRPReceiver::MoveTimestampRange(uint64_t timestamp, int32_t keepPort) {
  report_.Log(Penwick::kLogDebug, "Moving timestamp range to {}", timestamp);
  lastRangeMoveTime_ = SteadyNow();
  rangeMovePending_.store(false, std::memory_order_release);
  joinPort_ = 0;
  fillPort_ = 0;
  MoveToTimestamp(timestamp);
  redundancy_->ResetAll();
  packetStore_->Reset(timestamp);
  lastHandedKnown_ = false;
  CountUseless(evidence_->Clear(GetListeningPort(), keepPort, timestamp, StartReach()));
}

uint64_t TRPReceiver::StartReach() const {
  const double rate = static_cast<double>(config_->sampleRate);
  return std::min<uint64_t>(LossWaitSamples(), static_cast<uint64_t>(StreamEvidence::kHoldSeconds * rate));
}

bool TRPReceiver::AwaitEvidence(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime,
                                const TRP::Header& header, int32_t port, bool inWindow, int* place) {
  *place = evidence_->Find(header, port, arrivalTime);
  if (*place >= 0) return false;
  HoldPacket(data, length, arrivalTime, header, port, inWindow);
  held_ = inWindow ? Held::kInWindow : Held::kOutside;
  return true;
}

void TRPReceiver::HoldPacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime,
                             const TRP::Header& header, int32_t port, bool inWindow) {
  CountUseless(evidence_->Hold(data, length, header, port, arrivalTime, inWindow) == GetListeningPort() ? 1 : 0);
  report_.Log(Penwick::kLogTrace, "Holding packet timestamped {} from port {} until a packet next to it shows a stream",
              header.timestamp, port);
}

void TRPReceiver::HandOnHeld(int place, bool move, uint64_t moveTo) {
  // A copy: what it leads to may hold or let go of packets (and a move lets
  // go of all of them).
  const StreamEvidence::Held held = evidence_->At(place);
  evidence_->Release(place);
  const uint64_t to = Timestamp::Earlier(held.timestamp, moveTo);
  // With jitter, packets of the stream's first group (its stream header
  // among them) may have come before the two that showed the stream, none
  // next to another: they stay held through the move and go on after it.
  if (move) MoveTimestampRange(to, held.port);
  const bool outer = handingOnHeld_;
  handingOnHeld_ = true;
  if (held.inRecovery) {
    TRP::Header header;
    OnDataPacket(held.bytes, held.length, false, held.arrival, header, held.port);
  } else {
    HandleDataPacket(held.bytes, held.length, held.arrival, held.port);
  }
  handingOnHeld_ = outer;
  if (!move) return;
  // In order of time stamp: those before the window's start take the
  // playout's start back to them (BelongsToTheStart).
  const uint64_t from = Timestamp::Advance(to, (uint64_t{1} << 32) - StartReach());
  for (int next = evidence_->First(held.port, from); next >= 0; next = evidence_->First(held.port, from)) {
    HandOnHeld(next, false, 0);
  }
}

bool TRPReceiver::AdoptStream(const uint8_t* data, uint32_t length, bool recovered, const SteadyTime& arrivalTime,
                              const TRP::Header& header, int32_t port, bool otherStream) {
  const uint64_t timestamp = header.timestamp;
  if (recovered || handingOnHeld_) {
    report_.Log(Penwick::kLogTrace, "Ignoring packet {}: it lies outside the receive window", timestamp);
    return false;
  }
  int place = -1;
  if (AwaitEvidence(data, length, arrivalTime, header, port, false, &place)) return false;
  if (otherStream && watchdog_.packetsFlowing()) {
    report_.Log(Penwick::kLogInfo, "Switching to another stream");
    if (auto status = config_->GetStatus()) status->ReportSwitchingStream();
  }
  HandOnHeld(place, true, timestamp);
  return true;
}

void TRPReceiver::CountUseless(uint32_t packets) {
  for (uint32_t i = 0; i < packets; ++i) watchdog_.CountUselessPacket();
}

void TRPReceiver::NoteNewest(uint64_t timestamp) {
  if (!newestKnown_ || Timestamp::IsLater(timestamp, newestTimestamp_)) newestTimestamp_ = timestamp;
  newestKnown_ = true;
}

uint32_t TRPReceiver::DeadlineSamples() const {
  const double rate = static_cast<double>(config_->sampleRate);
  const double quarterDelay = static_cast<double>(LossWaitSamples()) / 4.0;
  const uint32_t ahead = OutputNeedsAhead();
  const double needed = ahead != 0 ? static_cast<double>(ahead) : kDeadlineSeconds * rate;
  return static_cast<uint32_t>(std::min(needed, quarterDelay));
}

uint32_t TRPReceiver::LossWaitSamples() const {
  const float seconds = config_->DecoderDelaySeconds();
  const double samples = static_cast<double>(seconds) * config_->sampleRate;
  // A Delay that is no number or out of range waits as long as the
  // output buffer can hold.
  if (!(samples >= 1.0) || samples > kMaxDelaySamples) return kMaxDelaySamples;
  return static_cast<uint32_t>(samples);
}

uint32_t TRPReceiver::PlayableBehindNewest() {
  return newestKnown_ ? PlayableBehind(newestTimestamp_) : LossWaitSamples();
}

uint32_t TRPReceiver::PlayableBehind(uint64_t newest) {
  const uint32_t wait = LossWaitSamples();
  // Only an output laid out for the Delay, whose ring bounds how far behind
  // it can play: at a new Delay the output places the stream afresh, and
  // what lies behind the new one is too late.
  const uint32_t room = OutputRoom();
  if (room == 0 || room > uint64_t{2} * wait + 32 || uint64_t{room} + 32 < uint64_t{2} * wait) return wait;
  // Where the reader is: the stream time its last read reached. One not on
  // the stream's time line (ahead of the newest: before its first read,
  // after a move) tells nothing.
  uint64_t plays = Timestamp::Distance(GetPlaybackTimestamp(), newest);
  // A reader in the pilot counts on from the last sample it read, where a
  // stream the output placed further on after a failover (coming from
  // silence, a backup later than its Delay) has not reached it yet: the
  // time of the stream before, short of its place by what the reader has
  // still to go to the new one. The playout's place less what the output
  // holds ahead of the reader tells it in the new stream's time: short of
  // it, the backup's packets still to come in time for the reader were
  // taken for too late the moment the main came back, the stream broke off
  // to its next stream header, and the main's own packets up to there with
  // it.
  if (const uint32_t held = BufferedOutput(); held != 0 && plays < (uint64_t{1} << 31)) {
    const uint64_t reads = Timestamp::Advance(GetPlayoutTimestamp(), (uint64_t{1} << 32) - held);
    const uint64_t byPlayout = Timestamp::Distance(reads, newest);
    if (byPlayout < (uint64_t{1} << 31) && byPlayout > plays) plays = byPlayout;
  }
  if (plays >= (uint64_t{1} << 31)) return wait;
  // What the reader has not reached yet, less what its card takes before
  // the playout hears of it. Wherever the output plays further behind than
  // the Delay: also within the level rule's band, where it may stand for
  // good (it took the stream up from a path a second behind the main's, at
  // a Delay of 2.5 s: 1.4 Delays). Held to the Delay there, a block decoded
  // from the main's packets after a loss both paths shared was dropped
  // before the reader came to it, and the other path's copy of it was a
  // duplicate: the output went on some 40 packets after the next stream
  // header.
  const uint64_t ahead = std::min<uint64_t>(plays, room);
  return static_cast<uint32_t>(std::max<uint64_t>(wait, ahead - std::min<uint64_t>(ahead, DeadlineSamples())));
}

bool TRPReceiver::WaitedTooLong(uint64_t timestamp) {
  if (!newestKnown_) return false;
  const uint64_t behind = Timestamp::Distance(timestamp, newestTimestamp_);
  return behind < (uint64_t{1} << 31) && behind > PlayableBehindNewest();
}

uint64_t TRPReceiver::RecoveryHorizon() {
  const uint64_t playout = GetPlayoutTimestamp();
  if (!WaitedTooLong(playout)) return playout;
  return Timestamp::Advance(newestTimestamp_, (uint64_t{1} << 32) - PlayableBehindNewest());
}

TimestampClass TRPReceiver::ClassifyTimestamp(uint64_t timestamp) {
  const uint32_t w = WindowSamples();
  const uint32_t t = static_cast<uint32_t>(timestamp);
  // d(x, y) = (x - y + W) modulo 2^32: within the window when at most 2W.
  auto d = [w](uint32_t x, uint32_t y) { return x - y + w; };
  const uint32_t fromPlayout = d(t, static_cast<uint32_t>(GetPlayoutTimestamp()));
  if (fromPlayout <= 2 * w) {
    if (fromPlayout >= w) return TimestampClass::kInWindow;
    // Behind the playout position: late, while the stream on air is there.
    // Once it has gone quiet and played out, the playout position stands
    // where it stopped, and a stream behind it is another one (an encoder
    // restarted with its counter behind): a move, as for one outside. A
    // packet the stream on air brought already (over a slower path) is
    // none: taken, what was played would play again.
    if (OnAirQuiet() && !packetStore_->Contains(timestamp) && MayMoveTimestampRange()) {
      return TimestampClass::kRangeMove;
    }
    return TimestampClass::kTooLate;
  }
  report_.Log(Penwick::kLogTrace, "Received packet with out-of-range timestamp {}", timestamp);
  if (!HasBufferedOutput() && d(t, static_cast<uint32_t>(GetPlaybackTimestamp())) <= 2 * w) {
    return TimestampClass::kNearPlayback;
  }
  if (MayMoveTimestampRange()) return TimestampClass::kRangeMove;
  report_.Log(Penwick::kLogTrace, "Discarding packet {}", timestamp);
  return TimestampClass::kDiscard;
}

bool TRPReceiver::OnAirQuiet() const {
  const double lossWait = static_cast<double>(LossWaitSamples()) / static_cast<double>(config_->sampleRate);
  return AgeSeconds(SteadyNow(), lastHandedAt_) >= lossWait;
}

void TRPReceiver::TooLate(uint64_t timestamp, bool recovered) {
  const uint64_t playout = GetPlayoutTimestamp();
  if (AgeSeconds(SteadyNow(), lastRangeMoveTime_) < kLateQuietSeconds) {
    report_.Log(Penwick::kLogTrace, "Packet timestamped {} arrived much too late (minimum useful timestamp {})",
                timestamp, playout);
    return;
  }
  const float lateMs = static_cast<float>(Timestamp::Distance(timestamp, playout)) /
                       static_cast<float>(config_->sampleRate) * 1000.0f;
  if (auto status = config_->GetStatus()) status->CountLatePacket(timestamp, lateMs, recovered);
  report_.Log(Penwick::kLogWarning, "Packet timestamped {} arrived {} ms too late (minimum useful timestamp {})",
              timestamp, lateMs, playout);
}

bool TRPReceiver::BelongsToTheStart(uint64_t timestamp) {
  // The window moves to the earlier of the two packets that showed the
  // stream; with jitter, others of its first group (its stream header among
  // them) may come after them, within the time two neighbours of a stream
  // arrive apart at most.
  if (Timestamp::Distance(timestamp, GetPlayoutTimestamp()) > StartReach()) return false;
  if (!MoveStartBack(timestamp)) return false;
  report_.Log(Penwick::kLogDebug, "Packet timestamped {} came after later ones of the stream's start: the playout starts there",
              timestamp);
  return true;
}

int64_t TRPReceiver::HandlePacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port,
                                  bool higherPriority) {
  // Everything after this keeps packets in slots of kMaxDatagramBytes; the
  // socket path never reads more, other callers may.
  if (length > static_cast<uint32_t>(kMaxDatagramBytes)) {
    report_.Log(Penwick::kLogError, "Refusing a datagram of {} bytes from port {}, more than the {} a packet may have",
                length, port, kMaxDatagramBytes);
    return kTooLong;
  }
  // Whatever this datagram completes came with it.
  datagramPort_ = port;
  // Every data packet on every port, for when its group's first datagram
  // on its path came (before any port is on air too: the first groups'
  // first datagrams come before one is).
  if (!TRP::IsRecoveryPacket(data, length)) {
    TRP::Header header;
    if (TRP::ReadHeader(data, length, header) == TRP::HeaderStatus::kOk) {
      dataArrivals_[dataArrivalCount_++ % kDataArrivals] = {header.timestamp, Told(port, arrivalTime)};
    }
  }
  if (port != GetListeningPort()) {
    const int64_t gate = PortGate(data, length, arrivalTime, port, higherPriority);
    if (gate != kSwitched && gate != kFills) return gate;
  } else if (!TRP::IsRecoveryPacket(data, length)) {
    TRP::Header header;
    if (TRP::ReadHeader(data, length, header) == TRP::HeaderStatus::kOk) {
      followedHeardAt_ = SteadyNow();
      NoteOfStream(port, header, data, length);
      NotePortArrival(port, header, arrivalTime);
      JoinWhereOneStream();
    }
  }
  if (!TRP::IsRecoveryPacket(data, length)) return HandleDataPacket(data, length, arrivalTime, port);

  RecoveryPacketHeader header;
  if (!TRP::ParseRecoveryHeader(data, length, header)) {
    report_.Log(Penwick::kLogError, "Received invalid recovery packet");
    stray_.Count(port);
    return kInvalidRecovery;
  }
  if (header.version > kNewestVersion) {
    report_.Log(Penwick::kLogError, "Recovery packet received is from a newer version of Travox! Packet version is {}.",
                header.version + 1);
  }
  // Outside the window a recovery packet is of no use: the receiver moves to
  // another stream only on its data packets, and the move empties the
  // redundancy decoder.
  const TimestampClass where =
      rangeMovePending() ? TimestampClass::kDiscard : ClassifyTimestamp(header.timestamp);
  if (where == TimestampClass::kDiscard || where == TimestampClass::kRangeMove) {
    report_.Log(Penwick::kLogTrace, "Ignoring recovery packet with ts {}, k {}, m {} because it is out of range",
                header.timestamp, static_cast<uint32_t>(header.k), static_cast<uint32_t>(header.m));
    return kRecoveryOutOfRange;
  }
  // The arrivals of the port on air show the stream's clock, and so do
  // those of another path of the very stream, each path apart.
  if (header.k != 0 && header.duration != 0 &&
      (port == GetListeningPort() || likeness_.Same(port, GetListeningPort()))) {
    const uint64_t samples = uint64_t{header.duration} * header.k;
    const ToldArrival arrival = Told(port, arrivalTime);
    OnRecoveryArrival(Timestamp::Advance(header.timestamp, samples), arrival,
                      GroupFirstArrival(header.timestamp, samples, arrival));
  }
  redundancy_->AddRecoveryPacket(data, length, header, GroupPort(port));
  return kHandledRecovery;
}

int32_t TRPReceiver::GroupPort(int32_t port) const { return likeness_.StreamOf(port); }

void TRPReceiver::NoteOfStream(int32_t port, const TRP::Header& header, const uint8_t* data, uint32_t length) {
  const uint64_t digest = StreamLikeness::Digest(data, length);
  likeness_.Note(port, header.timestamp, digest);
  // The receive window's packet of this time stamp, however long before
  // this one it came: two paths of one stream are known as one at any lag
  // it holds, not only where their copies lie a few hundred packets apart.
  int32_t inPort = 0;
  uint64_t inDigest = 0;
  if (packetStore_->Received(header.timestamp, &inPort, &inDigest)) likeness_.Met(port, digest, inPort, inDigest);
}

TRPReceiver::ToldArrival TRPReceiver::GroupFirstArrival(uint64_t start, uint64_t samples,
                                                        const ToldArrival& arrival) const {
  ToldArrival first = arrival;
  const uint32_t n = std::min(dataArrivalCount_, kDataArrivals);
  for (uint32_t i = 0; i < n; ++i) {
    const DataArrival& d = dataArrivals_[i];
    // Within the group, on the same path: from its first time stamp, short
    // of its end (the 32-bit stamps wrap).
    if (d.at.path == arrival.path && ((d.timestamp - start) & 0xFFFFFFFFull) < samples && d.at.at < first.at) {
      first = d.at;
    }
  }
  return first;
}

void TRPReceiver::NotePortArrival(int32_t port, const TRP::Header& header, SteadyTime arrival) {
  OnPortArrival(Timestamp::Advance(header.timestamp, header.duration), Told(port, arrival));
}

bool TRPReceiver::InStep(uint64_t timestamp) {
  if (GetListeningPort() == 0 || rangeMovePending()) return false;
  const uint32_t w = WindowSamples();
  const uint32_t fromPlayout = static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(GetPlayoutTimestamp()) + w;
  return fromPlayout >= w && fromPlayout <= 2 * w;
}

bool TRPReceiver::JustBehind(uint64_t timestamp) {
  if (GetListeningPort() == 0 || rangeMovePending()) return false;
  const uint64_t behind = Timestamp::Distance(timestamp, GetPlayoutTimestamp());
  if (behind == 0 || behind >= (uint64_t{1} << 31)) return false;
  return behind + DeadlineSamples() < BufferedOutput();
}

bool TRPReceiver::BehindByADelay(uint64_t timestamp) {
  if (GetListeningPort() == 0 || rangeMovePending()) return false;
  const uint64_t behind = Timestamp::Distance(timestamp, GetPlayoutTimestamp());
  return behind != 0 && behind <= LossWaitSamples();
}

bool TRPReceiver::Joining(int32_t port, uint64_t timestamp) const {
  return joinPort_ != 0 && port == joinPort_ && !Timestamp::IsLater(joinFrom_, timestamp) &&
         Timestamp::IsLater(joinTo_, timestamp);
}

bool TRPReceiver::NearPlayout(uint64_t timestamp) {
  if (GetListeningPort() == 0 || rangeMovePending()) return false;
  const uint32_t w = WindowSamples();
  return static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(GetPlayoutTimestamp()) + w <= 2 * w;
}

bool TRPReceiver::FollowedQuiet() const {
  const double lossWait = static_cast<double>(LossWaitSamples()) / static_cast<double>(config_->sampleRate);
  return AgeSeconds(SteadyNow(), followedHeardAt_) >= std::min(kPortQuietSeconds, lossWait);
}

void TRPReceiver::SwitchPort(int32_t port) {
  const int32_t followed = GetListeningPort();
  listeningPort_.store(port, std::memory_order_release);
  followedHeardAt_ = SteadyNow();
  joinPort_ = 0;
  // Every one in full: the log's reader needs each to know which port is on
  // air. A move of the window has its hold-off; a port in step takes over
  // only from a port gone quiet, and back only to a preferred one.
  report_.LogEvery(Penwick::kLogInfo, "Switching to stream(s) on port {}", port);
  // The message list says another stream is on air (the backup, or the main
  // back). The first port taken up is no switch, nor is a second one taken
  // up before anything was played (at a start, the backup's first packet
  // may come a little before the main's): no stream on air was left.
  if (followed != 0 && watchdog_.ProgrammePlayed()) {
    if (auto status = config_->GetStatus()) status->ReportSwitchingStream();
  }
}

int64_t TRPReceiver::PortGate(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime, int32_t port,
                              bool higherPriority) {
  // The recovery packets of a port that carries the very stream on air
  // fill its groups, as that port's data packets do: a packet both paths
  // lost may be rebuilt from what the two brought together.
  const int32_t followed = GetListeningPort();
  RecoveryPacketHeader recovery;
  if (TRP::IsRecoveryPacket(data, length) && likeness_.Same(port, followed) &&
      TRP::ParseRecoveryHeader(data, length, recovery) && NearPlayout(recovery.timestamp)) {
    return kFills;
  }
  // Only a data packet that parses may take the receiver to another port,
  // and only with the packet next to it (StreamEvidence).
  TRP::Header header;
  const bool parses =
      !TRP::IsRecoveryPacket(data, length) && TRP::ReadHeader(data, length, header) == TRP::HeaderStatus::kOk;
  if (parses) {
    NoteOfStream(port, header, data, length);
    if (followed != 0 && likeness_.Same(port, followed)) NotePortArrival(port, header, arrivalTime);
    JoinWhereOneStream();
  }
  // The stream on air up to the last switch in step, before the place the
  // new stream plays from and not played yet: its packets that come after
  // the switch fill what the output would otherwise play without
  // programme. Only those that end by that place: the new stream's take
  // over there.
  if (parses && port == fillPort_ && Filling() && InStep(header.timestamp) &&
      !Timestamp::IsLater(Timestamp::Advance(header.timestamp, header.duration), fillUntil_)) {
    return kFills;
  }

  // In step with the stream on air, a port's packets are no move of the
  // window: they lie where the stream on air would be. The same stream over
  // another path fills what the port on air lost, at once, and becomes the
  // port on air once that one is quiet (or is preferred). Another stream
  // takes over once the port on air is quiet, or at a stream header of a
  // preferred port; it is decoded from its next stream header, at its own
  // places, while what the buffer holds plays on. Out of step, a stream of
  // other time stamps is a move of the window: only once the followed
  // stream has played out and the last move is long enough ago, or at a
  // stream header of a preferred port.
  const bool inStep = parses && (InStep(header.timestamp) || (higherPriority && JustBehind(header.timestamp)));
  if (inStep && likeness_.Same(port, followed)) {
    if (higherPriority || FollowedQuiet()) SwitchPort(port);
    return kFills;
  }
  // Its packets come about when the port on air's do, behind the playout
  // position that those moved on: kept within the window either side.
  if (parses && NearPlayout(header.timestamp)) offAir_->Keep(data, length, header, port, arrivalTime);
  // The very stream on air over a path later than the Delay, behind where
  // the stream has played out (the port on air gone): what it brings there
  // was played, or lies where the reader has passed. It reaches the
  // playout position within a Delay and goes on in step there, decoded
  // on in the stream's own state. Taken as a move of the window, it was
  // decoded afresh from its next stream header, up to a second on: the
  // failover cost that much more without programme, and what the move
  // took up before the playout position played twice.
  if (parses && !higherPriority && likeness_.Same(port, followed) && BehindByADelay(header.timestamp)) {
    report_.Log(Penwick::kLogTrace, "Skipping packet {} from port {}: the stream on air has played up to {}",
                header.timestamp, port, GetPlayoutTimestamp());
    return kOtherPort;
  }
  const bool allowed = inStep ? FollowedQuiet() : parses && MayMoveTimestampRange();
  if (!allowed && !(parses && higherPriority)) {
    report_.Log(Penwick::kLogTrace, "Skipping packet from port {} as that is not the current listening port", port);
    return kOtherPort;
  }
  const int place = evidence_->Find(header, port, arrivalTime);
  if (place < 0 || !(allowed || header.reset || evidence_->At(place).reset)) {
    HoldPacket(data, length, arrivalTime, header, port, false);
    return kHeld;
  }
  SwitchPort(port);
  if (!inStep) {
    rangeMovePending_.store(true, std::memory_order_release);
    return kSwitched;
  }
  // The packet next to it that showed the stream goes on with it; the
  // stream is decoded from the stream header of the two, where one is.
  const StreamEvidence::Held& shown = evidence_->At(place);
  const uint64_t first = Timestamp::Earlier(header.timestamp, shown.timestamp);
  std::optional<uint64_t> start;
  if (header.reset) {
    start = header.timestamp;
  } else if (shown.reset) {
    start = shown.timestamp;
  }
  redundancy_->ResetAll();
  lastHandedKnown_ = false;
  // What the followed port's path held back for a neighbour, not played
  // yet, waits for where the new stream plays from: up to there it fills.
  const uint64_t playout = GetPlayoutTimestamp();
  CountUseless(evidence_->Clear(followed, port, header.timestamp, StartReach(), followed, playout));
  CatchUp(port, followed, header.timestamp, first, start);
  uint64_t until = playout;
  if (!FillsBefore(&until)) until = playout;
  CountUseless(evidence_->LetGo(followed, playout, until));
  return kSwitched;
}

void TRPReceiver::JoinWhereOneStream() {
  const int32_t onAir = GetListeningPort();
  if (fillPort_ == 0 || !Filling() || !likeness_.Same(fillPort_, onAir)) return;
  const uint64_t until = fillUntil_;
  const int32_t filled = fillPort_;
  fillPort_ = 0;
  uint32_t places[OffAirPackets::kPlaces];
  const uint32_t count = offAir_->Within(onAir, GetPlayoutTimestamp(), until, SteadyNow(), places);
  report_.Log(Penwick::kLogInfo,
              "The stream on port {} is the one on port {} after all: {} of its packets before {} fill what the "
              "other brings",
              onAir, filled, count, until);
  for (uint32_t i = 0; i < count; ++i) {
    // A copy: what it leads to may keep other packets.
    const OffAirPackets::Kept k = offAir_->At(places[i]);
    TRP::Header header;
    OnDataPacket(k.bytes, k.length, false, k.arrival, header, onAir);
  }
}

bool TRPReceiver::CatchUp(int32_t port, int32_t followed, uint64_t next, uint64_t first,
                          const std::optional<uint64_t>& header) {
  uint32_t places[OffAirPackets::kPlaces];
  uint32_t count = offAir_->RunTo(port, next, WindowSamples(), SteadyNow(), places);
  // Only a run that leads up to the packet: one that breaks off (a stream
  // header kept long ago, a packet missing) decodes nothing the air needs.
  if (count > 0 && offAir_->At(places[count - 1]).end != next) count = 0;
  // Where its decoding starts: what the stream before has there on takes
  // the new stream's place.
  const uint64_t from = count > 0 ? offAir_->At(places[0]).timestamp : header ? *header : next;
  const uint64_t earliest = Timestamp::Earlier(from, first);
  const uint64_t playout = GetPlayoutTimestamp();
  // Where it plays from lies ahead of the playout: up to there the stream
  // before still fills (FillsBefore). Not where a switch before this one
  // still fills: three streams are not pieced together, the one before
  // ends where it stands.
  const bool fill = !Filling() && Timestamp::IsLater(from, playout);
  fillPort_ = fill ? followed : 0;
  fillUntil_ = from;
  packetStore_->Reset(earliest);
  ForgetDecoding(from);
  // What the playout took of the stream before from there on has played:
  // the new stream's packets up to the playout position build its decoding
  // state, and it plays on from there. Those of its packets held with the
  // ones that showed it, before them, come of no use, but not late.
  if (Timestamp::IsLater(playout, from)) {
    joinPort_ = port;
    joinFrom_ = Timestamp::Advance(earliest, (uint64_t{1} << 32) - StartReach());
    joinTo_ = playout;
  }
  if (count == 0) {
    if (header) {
      report_.Log(Penwick::kLogInfo,
                  "The stream on port {} is not the one on port {}: it plays from its stream header at {}", port,
                  followed, *header);
    } else {
      report_.Log(Penwick::kLogInfo,
                  "The stream on port {} is not the one on port {}: it plays from its next stream header", port,
                  followed);
    }
    return false;
  }
  report_.Log(Penwick::kLogInfo,
              "The stream on port {} is not the one on port {}: it plays from its stream header at {}, {} packets "
              "before the switch",
              port, followed, from, count);
  catchingUp_ = true;
  for (uint32_t i = 0; i < count; ++i) {
    const OffAirPackets::Kept& k = offAir_->At(places[i]);
    TRP::Header header;
    OnDataPacket(k.bytes, k.length, false, k.arrival, header, port);
  }
  catchingUp_ = false;
  return true;
}

int64_t TRPReceiver::HandleDataPacket(const uint8_t* data, uint32_t length, const SteadyTime& arrivalTime,
                                      int32_t port) {
  TRP::Header header;
  held_ = Held::kNot;
  const bool taken = OnDataPacket(data, length, false, arrivalTime, header, port);
  if (!taken) {
    const Held held = held_;
    held_ = Held::kNot;
    if (held == Held::kNot) return kRefusedData;
    // Held from decoding until a packet next to it comes, but not from the
    // recovery of its group: the packets it helps to rebuild may be the very
    // ones it waits for.
    if (held == Held::kInWindow) redundancy_->AddNormalPacket(data, length, GroupPort(port), header);
    return kHeld;
  }
  // The window may have moved for this very packet.
  if (ClassifyTimestamp(header.timestamp) == TimestampClass::kDiscard) {
    report_.Log(Penwick::kLogTrace, "Ignoring normal packet for recovery with ts {}, it is out of range",
                header.timestamp);
    return kDataOutOfRedundancyRange;
  }
  redundancy_->AddNormalPacket(data, length, GroupPort(port), header);
  return static_cast<int64_t>(header.timestamp);
}

bool TRPReceiver::ParseHeader(const uint8_t* data, uint32_t length, TRP::Header& header, bool recovered) {
  switch (TRP::ReadHeader(data, length, header)) {
    case TRP::HeaderStatus::kOk:
      return true;
    case TRP::HeaderStatus::kTooSmall:
    case TRP::HeaderStatus::kHeaderTruncated:
      report_.Log(Penwick::kLogError, "Invalid packet received - too small for valid header! Received {} bytes", length);
      return false;
    case TRP::HeaderStatus::kStreamHeaderTruncated:
      report_.Log(Penwick::kLogError, "Invalid packet received - too small for its stream header! Received {} bytes",
                  length);
      return false;
    case TRP::HeaderStatus::kNewerVersion:
      if (auto status = config_->GetStatus()) status->ReportVersionMismatch(header.version);
      report_.Log(Penwick::kLogError,
                  "Packet received is from a newer version of Travox! Packet version is {}. Cannot decode. "
                  "(Recovered: {})",
                  header.version + 1, recovered);
      return false;
  }
  return false;
}

bool TRPReceiver::OnDataPacket(const uint8_t* data, uint32_t length, bool recovered, const SteadyTime& arrivalTime,
                               TRP::Header& header, int32_t port) {
  // A data packet that arrived and is refused counts as of no use (a
  // duplicate is not: its twin is in).
  if (!ParseHeader(data, length, header, recovered)) {
    // Cut short: no packet of any stream (one of a newer encoder is said as such).
    if (header.version <= kNewestVersion) stray_.Count(port);
    header.headerLength = 0;
    if (!recovered) watchdog_.CountUselessPacket();
    return false;
  }
  const uint64_t timestamp = header.timestamp;
  const bool pending = rangeMovePending();
  // A run handed on by CatchUp lies in step, mostly behind the playout
  // position: it is taken as in the window, and so is the rest of it that
  // comes after the switch.
  const bool joining = !pending && !catchingUp_ && Joining(port, timestamp);
  TimestampClass where = pending                   ? TimestampClass::kRangeMove
                         : catchingUp_ || joining ? TimestampClass::kInWindow
                                                   : ClassifyTimestamp(timestamp);
  // A packet next to one received, or a rebuilt one, is part of the stream
  // followed; any other needs a neighbour first (StreamEvidence).
  bool evidenced = recovered || handingOnHeld_ || catchingUp_;
  if (where == TimestampClass::kRangeMove) {
    if (!AdoptStream(data, length, recovered, arrivalTime, header, port, !pending)) return false;
    where = ClassifyTimestamp(timestamp);
    evidenced = true;
  }
  switch (where) {
    case TimestampClass::kRangeMove:  // not after a move to this packet's stream
    case TimestampClass::kDiscard:
      report_.Log(Penwick::kLogTrace, "Ignoring packet timestamped {}, it seems to be out of range", timestamp);
      if (!recovered) watchdog_.CountUselessPacket();
      return false;
    case TimestampClass::kNearPlayback:
      // Once per run of them: a stream that comes back long after the
      // playout stopped arrives so until it plays again.
      report_.Log(nearPlaybackRun_ ? Penwick::kLogTrace : Penwick::kLogWarning,
                  "Received out of range packet {}, but playback timestamp is {}, accepting", timestamp,
                  GetPlaybackTimestamp());
      nearPlaybackRun_ = true;
      break;
    case TimestampClass::kInWindow:
    case TimestampClass::kTooLate:
      nearPlaybackRun_ = false;
      break;
  }

  // After a switch in step to another stream whose place lies ahead of the
  // playout: the time stamps before that place are the stream's before
  // (those of its port fill them), those from there on the new one's. A
  // packet of the new stream before it (held with the ones that showed
  // the stream, or rebuilt from its groups) is of no use, not late; one of
  // the stream before from there on would mix the two.
  bool fill = false;
  if (Filling()) {
    const bool before = Timestamp::IsLater(fillUntil_, timestamp);
    const bool ofBefore = port == fillPort_;
    const bool ends = !Timestamp::IsLater(Timestamp::Advance(timestamp, header.duration), fillUntil_);
    if (before != ofBefore || (ofBefore && !ends)) {
      report_.Log(Penwick::kLogTrace,
                  "Ignoring packet timestamped {} from port {}: the stream on port {} plays from {}", timestamp, port,
                  GetListeningPort(), fillUntil_);
      if (!recovered) watchdog_.CountUselessPacket();
      return false;
    }
    fill = ofBefore;
    evidenced |= fill;
  }

  redundancy_->ReleaseExpiredBlocks(RecoveryHorizon());
  packetStore_->Update(GetPlayoutTimestamp(), redundancy_.get());
  if (packetStore_->Contains(timestamp)) {
    report_.Log(Penwick::kLogTrace, "Skipping packet timestamped {}, it seems to be a duplicate", timestamp);
    return false;
  }
  if (where == TimestampClass::kTooLate && BelongsToTheStart(timestamp)) where = TimestampClass::kInWindow;
  if (where == TimestampClass::kTooLate) {
    TooLate(timestamp, recovered);
    if (!recovered) watchdog_.CountUselessPacket();
    return false;
  }
  // Next to one received: its predecessor or its successor is in the store
  // (with jitter a packet may come after the one behind it), or it goes on
  // where the last packet handed on ended (also after a pause longer than
  // the store remembers).
  const bool goesOn = (lastHandedKnown_ && lastHandedEnd_ == timestamp) ||
                      packetStore_->Contains(Timestamp::Advance(timestamp, (uint64_t{1} << 32) - header.duration)) ||
                      packetStore_->Contains(Timestamp::Advance(timestamp, header.duration));
  if (!evidenced && !goesOn) {
    int place = -1;
    if (AwaitEvidence(data, length, arrivalTime, header, port, true, &place)) return false;
    // Its neighbour goes first (it came first); rebuilt meanwhile, this one
    // is in already.
    HandOnHeld(place, false, 0);
    if (packetStore_->Contains(timestamp)) return false;
  }
  packetStore_->Register(timestamp, header.duration, arrivalTime, recovered ? 0 : port,
                         recovered ? 0 : StreamLikeness::Digest(data, length));
  // A copy of it still held (it came over another path too) is a duplicate now.
  evidence_->Forget(timestamp, port);
  // The run has reached the playout position: from here on the port's
  // packets behind it are late again.
  if (joinPort_ == port && !joining && !Timestamp::IsLater(joinTo_, timestamp)) joinPort_ = 0;

  ReceivedPacket packet;
  if (!TRP::FillReceivedPacket(data, length, header, recovered, arrivalTime, port, packet)) return false;
  NoteNewest(timestamp);
  lastHandedKnown_ = true;
  lastHandedEnd_ = Timestamp::Advance(timestamp, header.duration);
  lastHandedAt_ = SteadyNow();
  watchdog_.OnPacketInRange(timestamp);
  watchdog_.ReportStreamBackOnAir();
  if (packet.reset && config_->ancillary != nullptr) {
    TRP::AuxiliaryBlock auxiliary;
    if (TRP::StreamHeaderAreaSize(data, length, header, &auxiliary) > 0 && auxiliary.bytes != nullptr) {
      config_->ancillary->Deliver(static_cast<int64_t>(timestamp), auxiliary.bytes,
                                  static_cast<int32_t>(auxiliary.length));
    }
  }
  const bool outer = catchingUp_;
  catchingUp_ = outer || joining;
  filling_ = fill;
  OnPacket(packet);
  filling_ = false;
  catchingUp_ = outer;
  // The packets held for want of a neighbour have one now (this one came
  // late or was rebuilt): the one before it and the one after it.
  for (int place = evidence_->Find(header, port, arrivalTime); place >= 0;
       place = evidence_->Find(header, port, arrivalTime)) {
    HandOnHeld(place, false, 0);
  }
  return true;
}

}  // namespace reception
