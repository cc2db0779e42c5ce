#include "reception/TravoxReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Thread.h"
#include "platform/CrashGuard.h"

namespace reception {

// ---------------------------------------------------------------- PacketQueue

uint32_t PacketQueue::LowerBound(uint64_t timestamp) const {
  uint32_t lo = 0;
  uint32_t hi = count_;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (entries_[mid].timestamp < timestamp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint32_t PacketQueue::Find(uint64_t timestamp) const {
  const uint32_t at = LowerBound(timestamp);
  return at < count_ && entries_[at].timestamp == timestamp ? at : count_;
}

bool PacketQueue::Push(const ReceivedPacket& packet) {
  if (count_ >= kCapacity) {
    report_.PostAndLog(kMessageSevere, Penwick::kLogCritical, "Packet buffer full... ignoring packet {}",
                       packet.timestamp);
    return false;
  }
  const uint32_t at = LowerBound(packet.timestamp);
  if (at == count_ || entries_[at].timestamp != packet.timestamp) {
    std::memmove(static_cast<void*>(entries_ + at + 1), static_cast<const void*>(entries_ + at),
                 (count_ - at) * sizeof(Entry));
    ++count_;
  }
  entries_[at].timestamp = packet.timestamp;
  entries_[at].packet = packet;
  return true;
}

void PacketQueue::Remove(uint32_t position) {
  if (position >= count_) return;
  std::memmove(static_cast<void*>(entries_ + position), static_cast<const void*>(entries_ + position + 1),
               (count_ - position - 1) * sizeof(Entry));
  --count_;
}

// ------------------------------------------------------------- TravoxReceiver

TravoxReceiver::TravoxReceiver(std::shared_ptr<PlayerLink> player, const ReceiverConfig* config,
                               const BlockDecoderFactory& makeDecoder, bool startWatchdogThread)
    : TRPReceiver(config, startWatchdogThread),
      player_(std::move(player)),
      store_(std::make_unique<DecodedSampleStore>()),
      blockDecoder_(makeDecoder ? makeDecoder(config, store_.get()) : nullptr),
      queue_(config),
      contexts_(std::make_unique<DecodingContext[]>(kContexts)),
      frame_(std::make_unique<float[]>(static_cast<size_t>(DecodedSampleStore::kChannels) * kFrameLimit)) {
  RefillFreeContexts();
  // Last: from here on the player's reader may call in.
  if (player_) {
    player_->SetOutputProgressSlot(
        [this](uint64_t timestamp, uint32_t count, bool complete) { OnOutputProgress(timestamp, count, complete); });
  }
}

TravoxReceiver::~TravoxReceiver() {
  TravoxReceiver::Stop();
  if (player_) player_->SetOutputProgressSlot({});
}

void TravoxReceiver::Start() {
  if (playoutThread_) return;  // already running
  lastPassPlayed_ = true;
  playoutRunning_.store(true, std::memory_order_release);
  StartThreads();
  watchdog_.SetEnabled(true);
  playoutThread_ = std::make_unique<std::thread>([this] {
    platform::ThreadActivity activity("Playout");
    platform::ApplyThreadSettings(config_->affinityMask, config_->normalPriority);
    RunPlayout();
  });
}

void TravoxReceiver::Stop() {
  TRPReceiver::Stop();
  programmeFlows_.store(false, std::memory_order_relaxed);
  {
    std::lock_guard lock(wakeMutex_);
    playoutRunning_.store(false, std::memory_order_release);
  }
  wake_.Notify();
  if (playoutThread_ && playoutThread_->joinable()) playoutThread_->join();
  playoutThread_.reset();
  ClearAllPacketBuffers();
  if (player_) player_->ResetTimestampTable();
}

// ---------------------------------------------------------- read positions

uint32_t TravoxReceiver::BufferedOutput() { return player_ ? player_->BufferedOutputSamples() : 0; }
uint32_t TravoxReceiver::OutputNeedsAhead() const { return player_ ? player_->OutputNeedsAhead() : 0; }
uint32_t TravoxReceiver::OutputRoom() const { return player_ ? player_->OutputRoom() : 0; }

bool TravoxReceiver::HasBufferedOutput() { return BufferedOutput() != 0; }

void TravoxReceiver::MoveToTimestamp(uint64_t timestamp) {
  report_.Log(Penwick::kLogWarning, "Moving to timestamp {}, resetting packet shift counter", timestamp);
  ClearAllPacketBuffers();
  shiftResetRequest_.exchange(true);
  report_.Log(Penwick::kLogTrace, "Moving read in MPX buffer, packet position {}", timestamp);
  if (player_) player_->RequestMoveRead();
  moveRequested_.store(true, std::memory_order_release);
  programmeFlows_.store(false, std::memory_order_relaxed);
  {
    std::lock_guard lock(positionMutex_);
    playoutTimestamp_.store(timestamp, std::memory_order_release);
  }
  {
    std::lock_guard lock(wakeMutex_);
    jumpPermission_.exchange(true);
  }
  wake_.Notify();
}

bool TravoxReceiver::MoveStartBack(uint64_t timestamp) {
  // Under the position lock: the playout thread takes its first block and
  // ends the move under it.
  std::lock_guard position(positionMutex_);
  if (!moveRequested_.load(std::memory_order_acquire)) return false;
  if (Timestamp::IsLater(playoutTimestamp_.load(std::memory_order_relaxed), timestamp)) {
    playoutTimestamp_.store(timestamp, std::memory_order_release);
  }
  return true;
}

void TravoxReceiver::ForgetDecoding(uint64_t from) {
  uint64_t until = 0;
  if (FillsBefore(&until) && until == from) {
    ResetDecodingFrom(from);
  } else {
    ResetDecoding();
  }
  // Another encoder runs its own clock: the speed law's measure of the one
  // before, kept on, would bend to the new clock only over minutes (the
  // pilot at its bound after the switch).
  if (player_) player_->NoteArrivalsOnAnotherClock();
  {
    // Under the position lock, as the playout takes a block: one it has
    // taken has played, the others are gone before it looks again.
    std::lock_guard position(positionMutex_);
    DecodedAudioMetadataHeap& heap = store_->metadata;
    std::lock_guard lock(heap.mutex());
    const uint32_t dropped = heap.RemoveFrom(from);
    if (dropped != 0) {
      report_.Log(Penwick::kLogDebug, "Letting go of {} blocks of the stream before, from {} on", dropped, from);
    }
    if (switchPointCount_ == kSwitchPoints) {
      std::copy(switchPoints_ + 1, switchPoints_ + kSwitchPoints, switchPoints_);
      --switchPointCount_;
    }
    switchPoints_[switchPointCount_++] = from;
  }
}

void TravoxReceiver::ForgetStreamHeader() {
  headerKnown_ = false;
  recentHeaderCount_ = 0;
  undecodableSince_.reset();
  undecodableSaid_ = false;
}

void TravoxReceiver::ResetDecoding() {
  queue_.Clear();
  ForgetStreamHeader();
  for (uint32_t i = 0; i < useCount_; ++i) ResetContext(*useMap_[i].context);
  useCount_ = 0;
  RefillFreeContexts();
}

void TravoxReceiver::ResetDecodingFrom(uint64_t from) {
  const uint64_t playout = GetPlayoutTimestamp();
  // In [playout, from): not played yet, and before the new stream's place.
  auto waits = [&](uint64_t t) { return !Timestamp::IsLater(playout, t) && Timestamp::IsLater(from, t); };
  for (uint32_t i = 0; i < queue_.Count();) {
    if (waits(queue_.At(i).timestamp)) {
      ++i;
    } else {
      queue_.Remove(i);
    }
  }
  ForgetStreamHeader();
  for (uint32_t i = 0; i < useCount_;) {
    const DecodingContext* c = useMap_[i].context;
    if (!c->available && waits(c->expectedTimestamp)) {
      ++i;
    } else {
      ReleaseContext(i);
    }
  }
}

bool TravoxReceiver::BeforeTheSwitch(const DecodingContext& context, uint64_t* until) const {
  uint64_t place = 0;
  const bool before = FillsBefore(&place) && Timestamp::IsLater(place, context.startTimestamp);
  if (until != nullptr) *until = place;
  return before;
}

bool TravoxReceiver::PassesTheSwitch(const DecodingContext& context, const ReceivedPacket& packet) const {
  uint64_t until = 0;
  return BeforeTheSwitch(context, &until) &&
         Timestamp::IsLater(Timestamp::Advance(packet.timestamp, packet.duration), until);
}

void TravoxReceiver::LetGoAtTheSwitch(DecodingContext* context) {
  uint64_t until = 0;
  if (context->available || !BeforeTheSwitch(*context, &until) ||
      Timestamp::IsLater(until, context->expectedTimestamp)) {
    return;
  }
  for (uint32_t i = FindUse(context->expectedTimestamp); i < useCount_; ++i) {
    if (useMap_[i].context != context) continue;
    ReleaseContext(i);
    return;
  }
}

void TravoxReceiver::ClearAllPacketBuffers() {
  report_.Log(Penwick::kLogTrace, "Clearing all packet buffers and setting all blocks to 'available'");
  ResetDecoding();
  ForgetNewest();
  newestEnd_.store(kNoNewest, std::memory_order_relaxed);
  if (player_) player_->NoteReceivedUpTo(PlayerLink::kNoProgramme);
  store_->metadata.Clear();
  std::lock_guard position(positionMutex_);
  switchPointCount_ = 0;
}

void TravoxReceiver::OnOutputProgress(uint64_t timestamp, uint32_t count, bool complete) {
  playbackTimestamp_.store(Timestamp::Advance(timestamp, count), std::memory_order_release);
  if (player_) {
    const uint64_t programme = player_->LastProgrammeTimestamp();
    if (programme != PlayerLink::kNoProgramme) watchdog_.OnProgrammePlayed(programme);
  }
  // The permission is the playout's to take at its next block; it opens no
  // wait of its own, so it wakes nothing.
  if (!complete) jumpPermission_.exchange(true);
  // A block that waits for room in the output is looked at again after
  // each read.
  if (waitingForRoom_.load(std::memory_order_relaxed)) {
    deadlineWake_.store(true, std::memory_order_release);
    wake_.Notify();
  } else if (BufferedOutput() < DeadlineSamples()) {
    // A playout that found nothing to play and has faded what it wrote has
    // nothing to do at a deadline until a block comes (the block wakes it):
    // without a stream the card would wake it every period for nothing.
    // The fence pairs with the one a pass starts with: either this side sees
    // the pass under way, or the pass sees the reader's progress.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!playoutIdle_.load(std::memory_order_relaxed)) {
      deadlineWake_.store(true, std::memory_order_release);
      wake_.Notify();
    }
  }
}

// ---------------------------------------------------------------- contexts

void TravoxReceiver::ResetContext(DecodingContext& c) {
  c.available = true;
  c.startTimestamp = 0;
  c.expectedTimestamp = 0;
  c.errorState = false;
  c.pilotGain = 0;
  c.rdsGain = 0;
  c.headerFlag = false;
  c.streamVersion = -1;
  c.bitrate = 0;
  c.bitReservoir = 0;
}

void TravoxReceiver::RefillFreeContexts() {
  freeContextCount_ = 0;
  for (uint32_t i = kContexts; i-- > 0;) freeContexts_[freeContextCount_++] = &contexts_[i];
}

uint32_t TravoxReceiver::FindUse(uint64_t timestamp) const {
  return static_cast<uint32_t>(std::lower_bound(useMap_, useMap_ + useCount_, timestamp,
                                                [](const UseEntry& e, uint64_t v) { return e.timestamp < v; }) -
                               useMap_);
}

void TravoxReceiver::InsertUse(uint64_t timestamp, DecodingContext* context) {
  if (useCount_ >= kContexts) return;  // cannot happen: one entry per context
  const uint32_t at = FindUse(timestamp);
  std::memmove(useMap_ + at + 1, useMap_ + at, (useCount_ - at) * sizeof(UseEntry));
  useMap_[at] = {timestamp, context};
  ++useCount_;
}

DecodingContext* TravoxReceiver::ObtainFreeContext(uint64_t timestamp) {
  if (freeContextCount_ == 0) return nullptr;
  const uint32_t at = FindUse(timestamp);
  if (at < useCount_ && useMap_[at].timestamp == timestamp) ReleaseContext(at);
  DecodingContext* c = freeContexts_[--freeContextCount_];
  InsertUse(timestamp, c);
  c->startTimestamp = timestamp;
  c->expectedTimestamp = timestamp;
  c->available = false;
  return c;
}

uint32_t TravoxReceiver::ReleaseContext(uint32_t position) {
  if (position >= useCount_) return position;
  DecodingContext* c = useMap_[position].context;
  std::memmove(useMap_ + position, useMap_ + position + 1, (useCount_ - position - 1) * sizeof(UseEntry));
  --useCount_;
  ResetContext(*c);
  if (freeContextCount_ < kContexts) freeContexts_[freeContextCount_++] = c;
  return position;
}

void TravoxReceiver::AdvanceContext(uint64_t oldTimestamp, DecodingContext* context) {
  const uint64_t next = context->expectedTimestamp;
  const uint32_t atNext = FindUse(next);
  if (atNext >= useCount_ || useMap_[atNext].timestamp != next) {
    uint32_t atOld = FindUse(oldTimestamp);
    while (atOld < useCount_ && useMap_[atOld].timestamp == oldTimestamp) {
      std::memmove(useMap_ + atOld, useMap_ + atOld + 1, (useCount_ - atOld - 1) * sizeof(UseEntry));
      --useCount_;
    }
    InsertUse(next, context);
    return;
  }
  const uint32_t atOld = FindUse(oldTimestamp);
  if (atOld < useCount_ && useMap_[atOld].timestamp == oldTimestamp) {
    ReleaseContext(atOld);
  } else {
    report_.Log(Penwick::kLogCritical, "Unexpected end of contexts-usemap");
  }
}

bool TravoxReceiver::IsCurrent(uint64_t t, uint64_t playout, uint64_t playback) const {
  const uint32_t w = WindowSamples();
  auto inWindow = [&](uint64_t p) {
    const uint64_t e = static_cast<uint32_t>(static_cast<uint32_t>(p) + w);
    return p <= e ? (p <= t && t <= e) : (t <= e || t >= p);
  };
  return inWindow(playout) || inWindow(playback);
}

void TravoxReceiver::ReleaseStaleContexts() {
  const uint64_t playout = GetPlayoutTimestamp();
  const uint64_t playback = GetPlaybackTimestamp();
  for (uint32_t i = 0; i < useCount_;) {
    const uint64_t expected = useMap_[i].context->expectedTimestamp;
    if (IsCurrent(expected, playout, playback)) {
      ++i;
      continue;
    }
    report_.Log(Penwick::kLogTrace, "Releasing context, its expected timestamp {} is out of range", expected);
    ReleaseContext(i);
  }
}

void TravoxReceiver::RemoveObsoletePackets() {
  const uint64_t playout = GetPlayoutTimestamp();
  const uint64_t playback = GetPlaybackTimestamp();
  uint32_t removed = 0;
  for (uint32_t i = 0; i < queue_.Count();) {
    if (IsCurrent(queue_.At(i).timestamp, playout, playback)) {
      ++i;
    } else {
      // Never decoded: it arrived for nothing.
      queue_.Remove(i);
      watchdog_.CountUselessPacket();
      ++removed;
    }
  }
  if (removed != 0) report_.Log(Penwick::kLogTrace, "Removed {} obsolete packets", removed);
}

uint32_t TravoxReceiver::CheckQueuedPackets(DecodingContext* context) {
  const uint32_t start = queue_.Count();
  report_.Log(Penwick::kLogTrace, "Checking if {} queued packets are accepted now", start);
  const uint64_t old = context->expectedTimestamp;
  for (;;) {
    const uint32_t at = queue_.Find(context->expectedTimestamp);
    if (at >= queue_.Count() || PassesTheSwitch(*context, queue_.At(at).packet)) break;
    ReceivedPacket& packet = scratch_;
    packet = queue_.At(at).packet;
    queue_.Remove(at);
    if (blockDecoder_) blockDecoder_->DecodePacket(packet, *context);
    report_.Log(Penwick::kLogTrace, "Decoded packet {}", packet.timestamp);
  }
  if (queue_.Count() == start) return 0;
  AdvanceContext(old, context);
  LetGoAtTheSwitch(context);
  report_.Log(Penwick::kLogTrace, "Now {} packets left", queue_.Count());
  return start - queue_.Count();
}

void TravoxReceiver::GiveUpLostPackets() {
  const uint64_t playout = GetPlayoutTimestamp();
  // Once the playout has reached the place another stream in step plays
  // from, nothing of the stream before can fill any more.
  uint64_t until = 0;
  const bool fillOver = FillsBefore(&until) && !Timestamp::IsLater(until, playout);
  for (uint32_t i = 0; i < useCount_;) {
    DecodingContext* c = useMap_[i].context;
    const uint64_t expected = c->expectedTimestamp;
    // Where a stream header was taken, this one has decoded everything up
    // to it: the stream goes on from there in the header's context.
    const bool joined = HeaderTakenAt(expected);
    const bool tooLate = WaitedTooLong(expected) || Timestamp::IsLater(playout, expected);
    // The stream before a switch went off air there: what it did not bring
    // in time is no loss of the stream on air.
    const bool before = BeforeTheSwitch(*c);
    if (!joined && !tooLate && !(before && fillOver)) {
      ++i;
      continue;
    }
    if (!joined && !c->errorState && !before) {
      report_.Log(Penwick::kLogWarning,
                  "Packet {} was lost and cannot be rebuilt: the stream goes on at its next stream header",
                  expected);
    }
    ReleaseContext(i);
  }
  if (fillOver) EndFill();
}

bool TravoxReceiver::HeaderTakenAt(uint64_t timestamp) const {
  const uint32_t n = std::min(recentHeaderCount_, kRecentHeaders);
  for (uint32_t i = 0; i < n; ++i) {
    if (recentHeaders_[i] == timestamp) return true;
  }
  return false;
}

bool TravoxReceiver::Reachable(uint64_t timestamp) const {
  for (uint32_t i = 0; i < useCount_; ++i) {
    const DecodingContext* c = useMap_[i].context;
    if (c->available || c->errorState) continue;
    if (c->expectedTimestamp == timestamp || Timestamp::IsLater(timestamp, c->expectedTimestamp)) return true;
  }
  return false;
}

void TravoxReceiver::DropUndecodablePackets() {
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < queue_.Count();) {
    const uint64_t t = queue_.At(i).timestamp;
    // No context can reach it, and it is too late to play now anyway (a
    // stream header before it might still have come), or one came after
    // it already.
    const bool hopeless = !Reachable(t) && (WaitedTooLong(t) || (headerKnown_ && Timestamp::IsLater(lastHeader_, t)));
    if (!hopeless) {
      ++i;
      continue;
    }
    queue_.Remove(i);
    watchdog_.CountUselessPacket();
    ++dropped;
  }
  if (dropped != 0) {
    report_.Log(Penwick::kLogDebug, "Dropped {} packets that cannot be decoded without an earlier stream header", dropped);
  }
}

void TravoxReceiver::TrackDecoding(uint64_t timestamp, bool decoded) {
  if (decoded) {
    undecodableSince_.reset();
    undecodableSaid_ = false;
    return;
  }
  if (!undecodableSince_) {
    undecodableSince_ = timestamp;
    return;
  }
  const uint64_t span = Timestamp::Distance(*undecodableSince_, timestamp);
  const uint64_t reportAfter = uint64_t{PacketArrivalWatchDog::kReportSeconds} * static_cast<uint32_t>(config_->sampleRate);
  if (undecodableSaid_ || span < reportAfter || span >= (uint64_t{1} << 31)) return;
  undecodableSaid_ = true;
  const int64_t seconds = static_cast<int64_t>(span / static_cast<uint32_t>(config_->sampleRate));
  report_.Log(Penwick::kLogWarning, "No packet could be decoded for {} s: waiting for the stream's next stream header",
              seconds);
  watchdog_.OnStreamUndecodable(timestamp, seconds);
}

void TravoxReceiver::WakePlayout() {
  {
    std::lock_guard lock(wakeMutex_);
    ++pendingBlocks_;
  }
  wake_.Notify();
}

void TravoxReceiver::OnPacket(const ReceivedPacket& packet) {
  report_.Log(Penwick::kLogTrace, "TravoxReceiver: Received a packet of {} bytes, ts {}, duration {}, reset {}, port {}",
              static_cast<uint32_t>(packet.payloadSize), packet.timestamp, packet.duration, packet.reset, packet.port);
  // A run handed on at a switch (CatchUp) lies mostly behind the playout
  // position and what came before it: decoded for the state it builds from
  // its stream header, none of it is given up as too late meanwhile, and
  // only what goes beyond what came tells the output and the status where
  // the stream has come.
  const bool catchingUp = this->catchingUp();
  // A packet of the stream before a switch in step, filling before the
  // new stream's place, arrived on the other encoder's clock: the output's
  // measure of the new stream's arrivals does not hear of it.
  const bool filling = this->filling();
  const bool beyond = !newestKnown() || Timestamp::IsLater(packet.timestamp, newestTimestamp_);
  NoteNewest(packet.timestamp);
  const uint64_t newestEnd = Timestamp::Advance(newestTimestamp_, packet.duration);
  newestEnd_.store(newestEnd, std::memory_order_relaxed);
  if (player_ && !filling && (beyond || !catchingUp)) {
    // The port on air's arrivals show the stream's clock, on its path
    // (Told); a rebuilt packet came with the datagram that completed its
    // group, on that datagram's path, whichever port it was.
    const ToldArrival told = Told(packet.recovered ? DatagramPort() : packet.port, packet.arrivalTime);
    player_->NoteReceivedUpTo(newestEnd, static_cast<int64_t>(told.at),
                              Timestamp::Advance(packet.timestamp, packet.duration), told.path);
  }
  if (!catchingUp) {
    ReleaseStaleContexts();
    RemoveObsoletePackets();
    GiveUpLostPackets();
  }
  if (auto status = config_->GetStatus(); status && (beyond || !catchingUp)) {
    status->RecordPacketTiming(packet.timestamp, packet.duration, packet.recovered, packet.reset);
  }
  if (packet.version <= 0 && !legacyNoticeGiven_) {
    legacyNoticeGiven_ = true;
    report_.PostAndLog(kMessageInfo, Penwick::kLogInfo,
                       "You're using a legacy Travox stream format on port {}. Update all encoders and decoders and "
                       "then switch to Version 2 or higher for improved codec behavior.",
                       packet.port);
  }
  const bool decoded = Take(packet);
  if (!catchingUp) DropUndecodablePackets();
  TrackDecoding(packet.timestamp, decoded);
}

void TravoxReceiver::OnRecoveryArrival(uint64_t groupEnd, const ToldArrival& arrival, const ToldArrival& groupFirst) {
  // Only once a packet of the stream is in: before that the output has no
  // count of this stream to place it on.
  if (player_ && newestKnown()) {
    player_->NoteArrival(groupEnd, static_cast<int64_t>(arrival.at), arrival.path);
    player_->NoteGroupArrival(groupEnd, static_cast<int64_t>(groupFirst.at), groupFirst.path);
  }
}

void TravoxReceiver::OnPortArrival(uint64_t end, const ToldArrival& arrival) {
  if (player_ && newestKnown()) player_->NotePathArrival(end, static_cast<int64_t>(arrival.at), arrival.path);
}

bool TravoxReceiver::Take(const ReceivedPacket& packet) {
  DecodingContext* context = nullptr;
  if (packet.reset) {
    context = ObtainFreeContext(packet.timestamp);
    if (context == nullptr) {
      report_.Log(Penwick::kLogCritical, "Failed to obtain a free context for packets on port {}", packet.port);
      return false;
    }
    if (blockDecoder_) blockDecoder_->ProcessStreamPacket(packet, *context);
    headerKnown_ = true;
    lastHeader_ = packet.timestamp;
    recentHeaders_[recentHeaderCount_++ % kRecentHeaders] = packet.timestamp;
    if (recentHeaderCount_ == 2 * kRecentHeaders) recentHeaderCount_ = kRecentHeaders;
    report_.Log(Penwick::kLogTrace, "Decoded packet {} from stream on port {}", packet.timestamp, packet.port);
    if (player_) player_->ApplyStreamParameters(context->pilotGain, context->headerFlag);
    AdvanceContext(packet.timestamp, context);
    LetGoAtTheSwitch(context);
  } else {
    const uint32_t at = FindUse(packet.timestamp);
    if (at < useCount_ && useMap_[at].timestamp == packet.timestamp) {
      DecodingContext* c = useMap_[at].context;
      if (!c->available && c->expectedTimestamp == packet.timestamp && !c->errorState && !PassesTheSwitch(*c, packet)) {
        context = c;
      }
    }
    if (context == nullptr) {
      report_.Log(Penwick::kLogDebug, "Packet {} from port {} not immediately accepted, putting in queue...",
                  packet.timestamp, packet.port);
      if (!queue_.Push(packet)) watchdog_.CountUselessPacket();
      return false;
    }
    if (blockDecoder_) blockDecoder_->DecodePacket(packet, *context);
    AdvanceContext(packet.timestamp, context);
    LetGoAtTheSwitch(context);
    report_.Log(Penwick::kLogTrace, "Decoded packet {} from stream on port {}", packet.timestamp, packet.port);
  }
  WakePlayout();
  if (queue_.Count() > 0 && !context->available) {
    if (CheckQueuedPackets(context) > 0) WakePlayout();
  }
  return true;
}

// ----------------------------------------------------------------- playout

bool TravoxReceiver::OutputHasRoomFor(const DecodedAudioMetadata& block) {
  const uint32_t room = OutputRoom();
  return room == 0 || uint64_t{BufferedOutput()} + block.sampleCount <= room;
}

bool TravoxReceiver::PlayNextBlock() {
  playoutIdle_.store(false, std::memory_order_relaxed);
  waitingForRoom_.store(false, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  DecodedAudioMetadata record;
  uint32_t count = 0;
  // The block's samples are handed on where they lie in the store; frame_
  // holds a copy only of a block across the rings' end.
  float* frame[DecodedSampleStore::kChannels];
  for (int c = 0; c < DecodedSampleStore::kChannels; ++c) frame[c] = frame_.get() + static_cast<size_t>(c) * kFrameLimit;
  const float* planes[DecodedSampleStore::kChannels];
  bool fadeOut = false;
  bool taken = false;
  bool switched = false;  // the block is the first of another stream in step
  bool moving = false;    // a start or move waits for its first block
  {
    std::lock_guard position(positionMutex_);
    DecodedAudioMetadataHeap& heap = store_->metadata;
    std::lock_guard lock(heap.mutex());
    // At 176.4 kHz a block is taken only with its successor already there.
    const uint32_t needed = config_->sampleRate == 176'400 ? 2 : 1;
    const uint64_t playout = playoutTimestamp_.load(std::memory_order_relaxed);
    moving = moveRequested_.load(std::memory_order_acquire);
    // Blocks that end further behind the newest packet than a packet can
    // still play (the loss wait, the Delay; PlayableBehind) are too late, as
    // undecoded packets are: the Delay was lowered while they waited for a
    // loss to be given up. Handed on, they would play the old Delay late,
    // more than the output's ring holds at the new one; the playout goes on
    // where the new Delay puts it.
    const uint64_t newest = newestEnd_.load(std::memory_order_relaxed);
    const uint32_t playable = newest != kNoNewest ? PlayableBehind(newest) : 0;
    while (!moving && newest != kNoNewest && heap.Count() > 0) {
      const uint64_t behind =
          Timestamp::Distance(Timestamp::Advance(heap.Top().timestamp, heap.Top().sampleCount), newest);
      if (behind <= playable || behind >= (uint64_t{1} << 31)) break;
      report_.Log(Penwick::kLogDebug, "Dropping block {}: more than the Delay behind the newest packet ({})",
                  heap.Top().timestamp, newest);
      heap.Pop();
    }
    const bool nothing = heap.Count() < needed;
    if (!nothing && !moving && heap.Top().timestamp == playout && !OutputHasRoomFor(heap.Top())) {
      // The output holds all its ring holds: the block waits for the card
      // to read (OnOutputProgress wakes the playout meanwhile). Written, it
      // went over what the output had not played (the main back further
      // ahead of a backup later than its Delay than two Delays).
      waitingForRoom_.store(true, std::memory_order_relaxed);
      return false;
    }
    if (nothing) {
      // Nothing to follow on with when the output is about to run out:
      // what it has fades into the pilot before its end.
      fadeOut = BufferedOutput() < DeadlineSamples();
    } else if (heap.Top().timestamp == playout) {
      jumpPermission_.exchange(false);
      // A move whose first block came where the move put the playout is
      // over: the next jump is a loss again.
      moveRequested_.store(false, std::memory_order_release);
    } else if (!moving && Timestamp::IsLater(playout, heap.Top().timestamp)) {
      // Decoded after the playout went on past it: too late to play.
      report_.Log(Penwick::kLogDebug, "Dropping block {}: the playout is at {} already", heap.Top().timestamp,
                  playout);
      heap.Pop();
      return true;
    } else {
      // The blocks before this one are missing. They are waited for until
      // the output is about to run out of what it has; then the playout
      // goes on here, and this block lands at its own place in the output
      // (the reader plays the pilot through the gap).
      const uint32_t buffered = BufferedOutput();
      const bool due = jumpPermission_.load(std::memory_order_acquire) || buffered < DeadlineSamples();
      if (!due) return false;
      if (!moving) {
        const uint64_t next = heap.Top().timestamp;
        report_.Log(Penwick::kLogWarning,
                    "Packets from {} to {} missing when due to play: the output goes on at {} ({} ms of output left)",
                    playout, next, next, static_cast<int64_t>(buffered) * 1000 / std::max(1, config_->sampleRate));
        if (auto status = config_->GetStatus()) status->BeginLossRecord(playout, next);
        shiftResetRequest_.exchange(true);
      }
      moveRequested_.store(false, std::memory_order_release);
    }
    if (!nothing) {
      taken = true;
      record = heap.Top();
      count = std::min(record.sampleCount, kFrameLimit);
      store_->ViewSamples(record.timestamp, planes, frame, count);
      heap.Pop();
      playoutTimestamp_.store(Timestamp::Advance(record.timestamp, record.sampleCount), std::memory_order_release);
      uint32_t reached = 0;
      while (reached < switchPointCount_ && !Timestamp::IsLater(switchPoints_[reached], record.timestamp)) ++reached;
      if (reached != 0) {
        std::copy(switchPoints_ + reached, switchPoints_ + switchPointCount_, switchPoints_);
        switchPointCount_ -= reached;
        switched = true;
      }
    }
  }
  if (!taken) {
    if (fadeOut && player_) player_->FadeOutBeforeGap();
    // Faded with nothing to follow: passes at a deadline would find the
    // same until a block comes.
    if (fadeOut) {
      playoutIdle_.store(true, std::memory_order_release);
      programmeFlows_.store(false, std::memory_order_relaxed);
    }
    return false;
  }
  programmeFlows_.store(!moving, std::memory_order_relaxed);
  // The initial 1.0 at slot 0 is overwritten last, after eleven blocks.
  gainIndex_ = (gainIndex_ + 1) % kGainHistory;
  gainHistory_[gainIndex_] = record.headerGain;
  float gain = 0.0f;
  for (float g : gainHistory_) gain = std::max(gain, g);
  const bool restart = shiftResetRequest_.exchange(false);
  if (!player_) return true;
  if (switched) player_->NoteStreamSwitchInStep();
  player_->PlayBlock({&record, planes, count, gain, restart, 0});
  // The rest of a longer block, in pieces of at most the frame limit. The
  // block lies in the rings from its time stamp on without a break, also
  // where the 32-bit time stamp wraps.
  for (uint32_t offset = count; offset < record.sampleCount; offset += count) {
    count = std::min(record.sampleCount - offset, kFrameLimit);
    store_->ViewSamples(record.timestamp + offset, planes, frame, count);
    player_->PlayBlock({&record, planes, count, gain, false, offset});
  }
  return true;
}

void TravoxReceiver::RunPlayout() {
  for (;;) {
    bool idle = false;
    {
      std::lock_guard lock(wakeMutex_);
      idle = !lastPassPlayed_ && pendingBlocks_ == 0 &&
             !deadlineWake_.exchange(false, std::memory_order_acq_rel) &&
             playoutRunning_.load(std::memory_order_acquire);
      if (!idle) {
        if (!playoutRunning_.load(std::memory_order_acquire)) return;
        if (pendingBlocks_ > 0) --pendingBlocks_;
      }
    }
    // The wake-up is sticky: one given since the look above is taken at
    // once, and the look is made again.
    if (idle) {
      wake_.Wait();
      continue;
    }
    lastPassPlayed_ = PlayNextBlock();
  }
}

void TravoxReceiver::RunPlayoutPasses() {
  for (;;) {
    {
      std::lock_guard lock(wakeMutex_);
      if (!lastPassPlayed_ && pendingBlocks_ == 0 && !deadlineWake_.exchange(false, std::memory_order_acq_rel)) return;
      if (pendingBlocks_ > 0) --pendingBlocks_;
    }
    lastPassPlayed_ = PlayNextBlock();
  }
}

}  // namespace reception
