#pragma once
// The MPX output buffer: the hand-over between the playout thread, which
// produces the composite signal block by block, and the sound-card callback of
// the synchronised output, which plays it.
//
// Each slot holds one composite sample, the pilot phase at that sample and
// the sample's stream time stamp (all ones: the slot holds no stream sample).
// The writer places every block by the time stamp of its first sample, so
// that the distance between write and read position is the configured Delay:
// N = sample rate x Delay samples (1 .. 2,880,016), in a ring of m = 2N + 16
// slots. The writer repositions when the receiver jumps in the stream or the
// Delay changes, reports overruns, and (while the level monitor is on, with
// the stream-synchronised output) asks the reader to jump to one Delay
// behind the stream's newest sample when the level (the stream's newest
// arrival less the reader's stream time) stays out of range for longer
// than Delay + grace time; it judges nothing while the reader's card is
// away (nothing read for half a Delay, a quarter of a second at least), and
// a reader that comes back goes on there too, at once. The newest sample is
// the newest arrived, written or not yet. A block of the stream's own time
// line that comes as the reader reaches it or after (a loss given up late)
// lands at its own place, less what the reader has passed: the latency
// stays.
//
// The reader hands out the slots in order. Where the stream has a gap, or the
// buffer runs empty, it plays the 19 kHz pilot alone, continuing the phase of
// the last stream sample (100-sample cross-fade into it), counts the samples
// as silence and, when the stream returns, skips as many buffered samples as
// it generated and reports the silence to the status object (not the
// silence before a stream starts or after it moved: that is no loss). Where
// it knows the stream resumes (the writer placed a block after a gap or a
// move), the pilot it generates up to there bends its phase, within what the
// speed leaves of the pilot's tolerance, so that the stream's own pilot
// follows on without a step; the stream's programme then fades in over
// kJoinFade samples under its own pilot, so the return makes no click. At a
// new Delay the writer places the stream where that pilot meets the
// stream's already (the reader says after each read where it goes on and
// its pilot's phase): the stream may come back close to the reader, with no
// time for a bend.
//
//     MpxOutputBuffer buffer(config);                 // ~92 MB, once
//     buffer.Write(ts, mpx, phases, n);               // playout thread
//     uint64_t first;
//     uint32_t fromStream = buffer.Read(out, 4096, &first);   // sound-card callback
//
// What is decided where:
//   output/RingPositions.h  where the reader and the writer are, the levels
//                           between them and which case a block's placement
//                           is;
//   output/Junctions.h      what the card plays at each junction of the
//                           stream: the end of what is written, a gap, a
//                           restart, the level monitor's reset, a block
//                           that follows on a faded end, where a stream
//                           placed afresh starts (from silence or following
//                           on) and where the reader jumps, to a request or
//                           back from away (its states and events, all of
//                           them);
//   output/CardTimeAway.h   whether the card was away and is back (what it
//                           plays then is the junctions');
//   output/RingSlot.h       one slot of the ring;
//   here                    the slots, the two sides' steps around those and
//                           what they publish to each other.
//
// One writer thread and one reader thread, no lock: each side publishes its
// state whole after each step (core/SeqLockBlock.h: the writer's after the
// block's slots are written), requests included, each side counting its
// own, and goes by the other's published state only; every field of a slot
// is an atomic (relaxed). The reader never waits for the writer: it takes
// the copy of the writer's state last published whole, not the one the
// writer may be filling (held up there by the card's own thread on a
// processor they share). Neither side allocates after construction. What
// the reader tells other threads (the silence it played, its dropout marks
// in the packet history, its log lines) goes by its card's events
// (core/CardEvents.h): on the card's thread it takes no lock or date.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/SeqLockBlock.h"
#include "output/CardTimeAway.h"
#include "output/Junctions.h"
#include "output/RingPositions.h"
#include "platform/Clock.h"

class PacketTimingHistory;
class TravoxInstanceConfig;

class MpxOutputBuffer {
 public:
  static constexpr uint32_t kMaxTarget = output::RingLayout::kMaxTarget;
  static constexpr uint32_t kSlots = 2 * kMaxTarget;  // 5,760,032
  static constexpr uint64_t kEmpty = output::kNoStamp;
  static constexpr int kSineSteps = 4096;
  static constexpr uint32_t kFadeLength = 100;
  static constexpr uint32_t kJoinFade = output::kJoinFade;  // raised cosine, about 5 ms
  static constexpr uint32_t kFillReportWrites = 8192;
  static constexpr uint32_t kReadMargin = output::kReadMargin;

  // One sample of the ring (output/RingSlot.h).
  using Slot = output::RingSlot;

  // Target level N and modulus m for a sample rate and Delay (seconds).
  using Sizes = output::RingLayout;
  static Sizes SizesFor(int32_t sampleRate, float delaySeconds);

  // count samples with their phases into the slots from `at` of a ring of
  // m (at < m), the slot of sample i stamped ts + i (low 32 bits); true
  // where one of them held a sample not read yet.
  static bool CopySlots(Slot* slots, uint32_t at, uint64_t ts, const float* composite, const float* phase,
                        uint32_t count, uint32_t m);

  // Throws std::bad_alloc when the slots cannot be had. The clock times the
  // level monitor.
  explicit MpxOutputBuffer(TravoxInstanceConfig* config, const platform::Clock& clock = platform::DefaultClock());
  ~MpxOutputBuffer();
  MpxOutputBuffer(const MpxOutputBuffer&) = delete;
  MpxOutputBuffer& operator=(const MpxOutputBuffer&) = delete;

  // Playout thread: places count samples with their pilot phases; the slot
  // of sample i carries the stream time stamp ts + i (low 32 bits).
  void Write(uint64_t ts, const float* composite, const float* phase, uint32_t count);

  // Sound-card thread: fills out[0 .. count-1] and returns how many samples
  // came from the buffer's slots (the rest is generated pilot). *first
  // receives the stream time stamp of the first sample handed out.
  uint32_t Read(float* out, uint32_t count, uint64_t* first);
  // Sound-card thread: reads count samples past, as the card went on
  // without them (its sound server missed them): that much of the time
  // the card was away is taken, and no return from away (Read) takes it
  // again. In reads of at most `room` samples into scratch, as many reads
  // of the card's would have played them; past kDropReads of them, the
  // rest but its last read in a few steps to the same place (over what is
  // written ahead of the reader, whose slots the writer empties, and over
  // the pilot it generates after that): a drop of any length costs a
  // bounded number of reads, at any Delay. Where the stream went on while
  // the card stood still, the reader goes on at once at the stream's
  // sample of the time it reaches. head (where not null) receives the
  // first headCount samples that would have followed where the card left
  // (what the drop's first read hands out; zeros past count).
  void Drop(float* scratch, uint32_t room, uint32_t count, float* head = nullptr, uint32_t headCount = 0);
  // The reads a drop makes as it goes before it takes the rest at once: a
  // drop of up to as many reads is those reads, as it always was.
  static constexpr uint32_t kDropReads = 4;
  // Sound-card thread: the reads of this callback are under the card's
  // follower's watch (CardTimeAway::Reader::watched): no return from away.
  void CardUnderWatch(bool watched) { cardWatched = watched; }

  // What the last Read handed out of the stream's own samples (not pilot
  // generated for a gap or an empty buffer): how many, and the time stamp of
  // the last of them (kEmpty when none). Reader's thread.
  uint32_t LastReadStreamSamples() const { return lastReadStreamSamples; }
  // The pilot's phase (cycles) in the first sample the last Read handed out,
  // stream or generated. Reader's thread.
  double FirstPilotPhase() const { return firstPilotPhase; }
  // While another pilot is mixed in with the one handed out (a backup file
  // fading in or out, brought in phase with it as the fade starts), the
  // generated pilot keeps 19 kHz instead of bending toward where the stream
  // resumes: drifting from the other, it would dip the sum. Reader's thread.
  void HoldPilotBend(bool hold) { holdPilotBend = hold; }
  uint64_t LastReadStreamTimestamp() const { return lastReadStreamTimestamp; }

  // Samples buffered ahead of the reader (any thread).
  uint32_t FillLevel() const;
  // The most that can be written ahead of the reader without writing over
  // what it has not read: two Delays of the layout the slots are laid out
  // in (any thread).
  uint32_t Room() const;
  // The most the reader took in one of the card's callbacks of late (the
  // reads of one callback come one right after the other): what the output
  // needs ahead of its reader at each callback, the card's period as the
  // speed asks for it. 0 before the first read (any thread).
  uint32_t ReadSpan() const { return readSpan.load(std::memory_order_relaxed); }
  // Reads less than this apart are one callback's.
  static constexpr int64_t kOneCallbackNs = 1'000'000;
  static constexpr int kSpanCallbacks = 8;
  // The receiver: the stream has arrived up to this time stamp (kEmpty: not
  // known, after a move). The level supervision counts from it to the
  // reader's stream time: behind a gap in the stream (packets lost: the
  // playout waits for them, or gives them up late) what came after it is
  // not written yet, but it is the stream's, at its own place, and the
  // stream is a Delay ahead of the reader as it is, not a buffer running
  // low. Each note is also kept, with its time, for the speed law
  // (TakeArrivals): arrivalNs when the packet came (0: now; taken only
  // within a second before now, else now) and arrivedEnd where it ends
  // (kEmpty: `end`), so that no arrival is credited with packets that came
  // after it. path: the path that brought it (the receiver's port), whose
  // arrivals the speed law reads apart from every other path's.
  void NoteReceivedUpTo(uint64_t end, int64_t arrivalNs = 0, uint64_t arrivedEnd = kEmpty, int64_t path = 0);
  // The receiver: something that came at arrivalNs (0: now) shows the
  // stream had come at least to `end` when it was sent, without being part
  // of the stream itself (a recovery packet, sent once its group is
  // complete): kept for the speed law only.
  void NoteArrival(uint64_t end, int64_t arrivalNs = 0, int64_t path = 0);
  // The receiver: the first datagram of a recovery group to come (data or
  // recovery) came at arrivalNs, and the group ends at `end`. Where a
  // group's datagrams all go once it is complete, the stream had come to
  // the group's end when the first of them was sent; where they are spread
  // over the group, only to that datagram's own end. Kept for the speed law
  // only, apart from the other arrivals (a line of its own).
  void NoteGroupArrival(uint64_t end, int64_t arrivalNs, int64_t path = 0);
  // The receiver: the arrivals noted from now on are of a stream on a clock
  // of its own (another encoder's took over in step, its time stamps going
  // on from the one before): the speed law measures it afresh.
  void ForgetArrivals();
  // Reader's thread: hands every arrival noted since the last call to
  // f(steady ns, stream time stamp end, a group's first arrival, the path
  // that brought it), in order; *restarted tells
  // whether
  // the stream was forgotten meanwhile (a note without a time stamp, or
  // ForgetArrivals).
  // nowNs: the reader's steady time (one noted after it is handed out at
  // its own, later time).
  template <typename F>
  void TakeArrivals(int64_t nowNs, bool* restarted, F&& f);
  // Reader's thread: the stream time stamp of the next sample it hands out
  // (where the stream is, or would be, through a gap).
  uint64_t NextReadTimestamp() const { return (lastReadTimestamp + 1) & 0xFFFFFFFFull; }
  // The player: the stream is handed to the modulators up to here.
  void NotePlayedUpTo(uint64_t end) { playedEnd.store(end, std::memory_order_relaxed); }
  // The samples ahead of the reader in stream time: what is written and
  // what has arrived behind a gap. Reader's thread.
  uint32_t StreamLevel() const;
  Sizes CurrentSizes() const;
  // The layout the slots are laid out in (the configured Delay's before the
  // first block). Reader's thread.
  Sizes LaidOutSizes() const;

  // The pilot sample at a phase (cycles) and the current pilot amplitude.
  float PilotAt(double phase) const;

  // Writer's thread, the playout telling the junctions (output/Junctions.h)
  // what comes: nothing follows what is written for now (the stream has a
  // gap whose next block has not come, or pauses) and the reader is about
  // to reach its end (NothingFollows); what is written ends where the
  // stream restarts, another stream's following, faded in from the pilot
  // (Restart).
  void FadeOutBeforeGap();
  void FadeOutBeforeRestart();

  // Receiver: the stream moved to a new time stamp; the next write whose slot
  // is not the write position repositions.
  void RequestMoveWrite() { moveWritePos.store(true); }
  // Empties every slot (the stream's blocks were all dropped). Not while a
  // write runs; a reader that runs meanwhile plays pilot.
  void EmptyAllSlots();

  // Direct reads by the outputs and the receiver.
  uint32_t ReadPosition() const { return LoadReaderState().position; }
  uint32_t WritePosition() const { return LoadWriterState().position; }
  uint64_t TimestampAt(uint32_t position) const {
    return slots_[position % kSlots].Timestamp();
  }
  int32_t SampleRate() const { return sampleRate; }

  // Settings written by other threads.
  std::atomic<bool> monitorEnabled{true};  // the stream-synchronised output's level monitor
  std::atomic<float> pilotAmplitude{0.0f};  // the stream header's pilot gain
  // A pilot of level nought is written as zeros without reading the table;
  // off only to measure the table's way against it (reader's thread).
  bool silentPilotAsZeros = true;

  // Inspection (tests).
  bool Generating() const { return LoadReaderState().generating; }
  uint64_t GeneratedCount() const { return LoadReaderState().generated; }
  uint64_t SilenceCount() const { return silenceCount; }  // reader's thread
  uint32_t WriteOffset() const { return writeOffset; }
  bool ReadMovePending() const;
  bool LevelBad() const { return levelBad; }
  uint64_t ReadsMade() const { return readsMade; }  // reader's thread: its reads, drops' included
  const Slot& SlotAt(uint32_t i) const { return slots_[i]; }
  // Tests: called on the writer's thread inside its store of its state,
  // with the copy it fills half written (a test holds the writer there).
  void (*insidePublish)(void*) = nullptr;
  void* insidePublishContext = nullptr;

 private:
  void EmptySlots(uint32_t from, uint32_t count, uint32_t modulus);
  // Writer, the steps of Write. The layout it places blocks in: the old one
  // after a new Delay until the reader has taken the new length.
  Sizes WriterLayout(const output::ReaderState& reader) const;
  // Empties what lies between the write position and where a reader back
  // from away goes on, once a return.
  void ClearAfterReturn(const output::ReaderState& reader, uint32_t modulus);
  // The block Write places: its first sample's time stamp, its samples and
  // their pilot phases.
  struct Block {
    uint64_t ts;
    const float* composite;
    const float* phase;
    uint32_t count;
    void DropFirst(uint32_t samples);
  };
  // Where the block goes (*at), less the samples too late to play, and
  // whether the reader bends its pilot toward it; false: it is dropped.
  bool Place(Block& block, const Sizes& sizes, const output::ReaderState& reader, uint32_t* at, bool* resumes);
  // The block's first slot in the case taken: placed afresh, after a gap of
  // the stream, or right after what was written.
  uint32_t BlockSlot(const output::BlockPlace& place, const Block& block, uint32_t last, bool move,
                     const Sizes& sizes, const output::ReaderState& reader, bool* resumes);
  // Takes the case a block is (its logs, the writer's layout and offset);
  // false: the block is dropped.
  bool TakePlacement(const output::BlockPlace& place, const Sizes& sizes, uint64_t ts, uint32_t last, bool move,
                     const output::ReaderState& reader);
  // A block placed afresh (Moves): its slot, one Delay ahead of the reader
  // or at the write position.
  uint32_t PlaceAfresh(const output::BlockPlace& place, uint64_t ts, const float* phase, uint32_t last, bool move,
                       const Sizes& sizes, const output::ReaderState& reader);
  // The block's samples into the slots from `at`; true where one of them
  // was not read yet.
  bool CopyIn(uint32_t at, uint64_t ts, const float* composite, const float* phase, uint32_t count, uint32_t m);
  // An overwrite of unread slots, reported to the status once the run of
  // them has overwritten a ring's length.
  void CountOverwrite(bool overran, uint32_t count, uint32_t modulus);
  // The block written from `at`: the write position after it, the time
  // stamp the next block continues, the place the reader bends toward.
  // What it does at a junction is output::Junctions' (BlockWritten).
  void EndBlock(uint32_t at, const Block& block, bool resumes, uint32_t modulus, const output::ReaderState& reader);
  // Writer: a block came just in time after the output's end faded into
  // the pilot for a gap (Junctions::AsksResetAtOnce): where the stream
  // still comes, too close to the reader to
  // play whole, the level monitor's reset is asked for at once (true).
  bool ResetWhereTooLowToPlayWhole(const output::ReaderState& reader, uint32_t modulus);
  // The fill level's log and the level monitor, after a block.
  void WatchLevel(const Sizes& sizes, const output::ReaderState& reader, bool readerAway);
  // The level the monitor watches, with the reader at slot r, its stream
  // time at readerTime, and the write position at w.
  uint32_t MonitoredLevel(uint32_t r, uint32_t w, uint32_t modulus, uint64_t readerTime) const;
  // That stream time as the ring places it on the time line of what is
  // written (output::ReaderTimeOnWrittenLine).
  uint64_t ReaderTimeOnWrittenLine(uint32_t r, uint32_t w, uint32_t modulus, uint64_t readerTime) const;
  // The time stamp of the newest sample written, with the write position at
  // w (kEmpty: the reader took it).
  uint64_t NewestWritten(uint32_t w, uint32_t modulus) const;
  // The slot one Delay behind the stream's newest sample, with the write
  // position at `w`, where the reader goes on after the monitor's reset and
  // back from away: the newest arrived, as the monitor counts the level and
  // a stream placed afresh is placed, where it lies less than a Delay past
  // the newest written (the slot before `w`); else the newest written.
  // Behind the newest written, a playout that lags the arrivals left its
  // backlog in the level, and the monitor reset it once more a Delay later.
  // Of the newest arrived, the newest run's first sample one Delay after it
  // came, by the read at takenNs that takes the move (newestRun).
  uint32_t OneDelayBehindNewest(uint32_t w, const Sizes& sizes, int64_t takenNs) const;
  // How far the newest arrived lies past the newest written, with the write
  // position at `w` (0 where not known, or not past it).
  uint32_t ArrivedPastWritten(uint32_t w, uint32_t modulus) const;
  // Reader: the jump from ring place r to p (`ahead` round the ring) in the
  // stream's samples, forward or back.
  int64_t JumpInStream(uint32_t r, uint32_t p, uint32_t ahead, uint32_t m) const;
  // Samples arrived and not handed to the modulators yet, up to a ring's
  // length.
  uint32_t HeldBack(uint32_t modulus) const;
  // The reader's state as of its last read (writer's thread, or any).
  output::ReaderState LoadReaderState() const;
  // Writer: its state as it stands, and published at the end of a block,
  // for the reader (writerState).
  output::WriterState WriterNow() const;
  void PublishWriterState();
  // The writer's state as of its last block (any thread; tries again
  // while the writer laps it).
  output::WriterState LoadWriterState() const;
  // The same on the reader's thread, without waiting: where the writer
  // lapped every try, the one it had at its last read (writerSeen).
  output::WriterState ReaderWriterState() const;
  static output::WriterState WriterStateOf(const uint64_t (&words)[6]);
  // Writer: the slots in the layout they are laid out in, for the
  // junctions.
  output::Junctions::Ring WrittenRing() const;
  // Writer: empties the slots the reader's last jump forward passed over.
  void ClearStaleRange(const output::ReaderState& reader, uint32_t modulus);
  // Any thread: one arrival for the speed law onto the ring.
  void Note(uint64_t end, int64_t arrivalNs, int64_t path, bool groupFirst);
  // The arrival a note was made at: its own where it came within a second
  // before now, else now.
  int64_t CameAt(int64_t arrivalNs) const;
  // Keeps the arrival that shows the stream furthest along for its time
  // (the earliest for its time stamp) of each quarter of a second, the last
  // three (receiver's thread): where a late packet holds back those after
  // it, the next bucket's first notes may all be late ones.
  void NoteEdge(uint64_t end, int64_t cameNs);
  // The most those arrivals show of the level against the reader's last
  // read (at readNs, its stream time readerTime on the time line of what is
  // written), or 0 where none is within the last three quarters of a
  // second (writer).
  uint32_t EdgeLevel(int64_t readNs, uint64_t readerTime, uint32_t modulus) const;
  // Receiver: a packet of the stream up to `end` came at `cameNs`: whether it
  // goes on the run of packets that came with the one before (newestRun).
  void NoteRun(uint64_t end, int64_t cameNs);
  // level: the newest arrival's against the reader; low: the higher of that
  // and the earliest arrivals' (EdgeLevel), which the low end is judged by:
  // a packet late on its path holds back those after it, but the stream is
  // there as far as its earliest arrivals show.
  void MonitorLevel(uint32_t level, uint32_t low, const Sizes& sizes, const output::ReaderState& reader);
  // The monitor's reset: the reader is asked to go on one Delay behind the
  // newest sample, the level `l` said (writer).
  void RequestLevelReset(float l, const Sizes& sizes, const output::ReaderState& reader);
  // Whether a reader that read last at lastNs, now at nowNs, has been away
  // (its card read nothing) for longer than the level monitor lets pass.
  // (output::CardTimeAway decides it).
  bool ReaderAway(int64_t lastNs, int64_t nowNs, const Sizes& sizes) const;
  // A level above this many Delays is one the monitor resets, unless it comes
  // back below kLevelBackInBand Delays within a Delay and the grace time.
  static constexpr float kLevelTooHigh = 1.5f;
  static constexpr float kLevelBackInBand = 1.4f;
  // The pilot played: the packet history's slots of `count` stream
  // positions from `from`, `step` apart, are marked (by the card's events),
  // and the read position is the reader's stream time.
  void MarkDropout(uint64_t from, uint32_t step, uint32_t count);
  struct Dropout {
    uint64_t from;
    uint32_t step;
    uint32_t count;
  };
  static void TellDropout(PacketTimingHistory& history, const Dropout& dropout, int64_t ticks);
  // Reader: the end of a read, for the writer (readerState).
  void PublishReaderState(uint32_t modulus);
  // Writer, at a new Delay: of the places within half a pilot quantum of
  // `lead` slots after the reader's next one, the one where the pilot the
  // reader generates meets `phase`, the stream's at its first sample (none
  // when the reader has not read at this length yet: `lead` as it is).
  uint32_t InPhaseLead(const output::ReaderState& reader, uint32_t lead, double phase, uint32_t modulus,
                       uint32_t* from) const;
  // Reader: the extra phase per generated sample that brings the pilot to
  // where the stream resumes (0 when it is not known to lie ahead).
  double PilotBend(const output::WriterState& writer, uint32_t readPosition, uint32_t level, uint32_t modulus);
  // Reader, the steps of Read. Goes over to the layout of a new Delay
  // (fading out what it played); returns the epoch as it reads: its own
  // layout and the one the writer laid the slots out in.
  output::RingEpoch TakeReaderLayout(const Sizes& sizes, const output::WriterState& writer);
  // Moves the read position `r` where the writer asked, or one Delay behind
  // the newest sample where the card comes back from away; true: it moved.
  bool MoveReader(const Sizes& sizes, const output::WriterState& writer, bool laidOut, uint32_t w, uint32_t& r);
  // A reader back from away lands at p moved onto its own time line's
  // pilot units (MoveReader).
  uint32_t InStepWithTheReader(uint32_t p, uint32_t m) const;
  // The read in progress drops samples for the card (Drop), and what the
  // drops since the last read took.
  bool dropping = false;
  uint32_t droppedSinceRead = 0;
  void DropPiece(float* scratch, uint32_t count);
  void AddDropped(uint64_t count);
  // Whether the next read plays the pilot alone whatever its length: the
  // reader generates it with nothing ahead of it, no jump waiting and no
  // fade from where it was.
  bool OnlyPilotAhead();
  // Where OnlyPilotAhead: `pieces` reads of `room` samples, as many
  // dropped reads would have left the reader, with no read.
  void StepOverPilot(uint32_t pieces, uint32_t room);
  // How many whole reads of `room` samples, `most` at the most, the reader
  // may pass at once over the stream written ahead of it (0: the next read
  // does more than play it), the read after them still finding some.
  uint32_t PiecesAhead(uint32_t most, uint32_t room);
  // Passes that many, as many dropped reads would have left the reader:
  // its place, stream time and pilot phase, the silence before the stream
  // seen reported; the slots passed are the writer's to empty.
  void PassOver(uint32_t pieces, uint32_t room);
  // Where the stream's own sample of the time the reader reaches after
  // `count` more dropped samples lies at its place in the ring (the writer
  // wrote on while the card stood still): the reader goes on there, and
  // true; false, with nothing done, where it does not.
  bool LandOnTheStream(uint32_t count);
  // How far on from there a landing looks for the stream after a gap.
  static constexpr uint32_t kLandingLook = 16384;
  // The slot of the first sample at or after time stamp `stamp` in the
  // ring as the writer wrote it (the writer at `w`); m where none is, or
  // the ring holds a stretch without samples longer than a landing looks.
  uint32_t FindWritten(uint64_t stamp, uint32_t w, uint32_t m) const;
  // The samples the reader would hand out next, as the slots hold them,
  // without reading them.
  void PeekAhead(float* out, uint32_t count) const;
  // The reader's stream time and slot as the drops since its last read
  // began (Drop).
  uint64_t dropFrom = 0;
  uint32_t dropSlot = 0;
  // A jump forward over `count` written slots from `from`, with the writer
  // at `w`: the writer empties them before its next block.
  void NoteSkip(uint32_t from, uint32_t count, const output::WriterState& writer, uint32_t w, uint32_t m);
  bool cardWatched = false;
  // The read under way is back from away at a callback under watch, the
  // ring written over where the reader stopped: it plays the pilot, and
  // the card counts as away still (MoveReader).
  bool holdingAway = false;
  // The last read of the card's came under watch after long away: the card
  // counts as away still (MoveReader).
  bool watchedAway = false;
  // The slot the reader takes next holds a sample that does not go on from
  // the last it handed out: the writer went round the ring past the reader
  // (its card away). Reader's thread.
  bool WrittenOver(uint32_t modulus) const;
  // Where the reader has the stream to play (level > 0) after playing the
  // pilot, it goes on past as many slots as it generated (not after a
  // jump); false: nothing is left to play there.
  bool LeavePilot(bool jumped, uint32_t w, uint32_t m, uint32_t& r, uint32_t& level);
  // The n slots from `r` into `out`, the pilot bent by `bend` through the
  // empty ones (counted into `silence`); true: one of them held a stream
  // sample.
  bool CopyOut(float* out, uint32_t n, uint32_t r, uint32_t m, double bend, uint64_t* first, uint64_t& silence);
  // The silence played before the stream seen, to the status where it is
  // a loss (by the card's events: core/CardEvents.h).
  void ReportSilence(const output::WriterState& writer, uint64_t silence);
  struct Silence {
    float ms;
    uint64_t position;
  };
  static void TellSilence(TravoxInstanceConfig& config, const Silence& silence, int64_t ticks);
  // The n slots of the stream from `r` played, emptied and passed.
  void PlayStream(float* out, uint32_t n, uint32_t r, uint32_t level, const output::WriterState& writer, uint32_t m,
                  uint64_t* first);
  // The `rest` samples after the n of the stream in `out`: the pilot, the
  // stream fading into it.
  void GeneratePilot(float* out, uint32_t n, uint32_t rest);
  // Reader: what it would have played next from `from`, in a ring of
  // `modulus` slots, fades out over the next kJoinFade samples.
  void StartCrossFade(uint32_t from, uint32_t modulus);
  // Reader: after a jump or a new Delay, the old position's next sample (its
  // pilot where it holds none) fades out under `sample`, the one handed out
  // there; nextPilot is the phase the generated pilot has there.
  float CrossFadeOld(float sample, double nextPilot);

  TravoxInstanceConfig* const config;
  const platform::Clock& clock;
  const int32_t sampleRate;
  Slot* slots_;  // kSlots, in zero pages

  // The receiver's request that the writer place the stream afresh.
  std::atomic<bool> moveWritePos{false};
  // Stream time: arrived up to (receiver), handed to the modulators up to
  // (player).
  std::atomic<uint64_t> receivedEnd{kEmpty};
  // When the arrival that set receivedEnd came (steady ns; 0: none).
  std::atomic<int64_t> receivedNs{0};
  // The arrivals for the speed law: whether it is a group's first (top
  // bit), steady microseconds (low 31 bits) and the time stamp (low 32
  // bits); a ring the receiver appends to and the reader reads on.
  static constexpr uint32_t kArrivals = 1024;
  std::atomic<uint64_t> arrivals[kArrivals] = {};
  // The path each slot's arrival came by.
  std::atomic<int64_t> arrivalPath[kArrivals] = {};
  // Which arrival each slot holds (its place in the ring's count, plus 1:
  // 0 never written), written after the two above: the reader takes a
  // slot only while it holds the arrival due. One of an earlier lap is
  // appended, not written yet; one of a later lap tells the receiver went
  // round the ring past the reader (its thread held up), which then goes
  // on from the oldest the ring keeps. Emptied as it was read instead, a
  // slot the reader took early from a later lap stayed empty where it came
  // to that arrival, and it waited there for another lap of the ring.
  std::atomic<uint32_t> arrivalSeq[kArrivals] = {};
  std::atomic<uint32_t> arrivalHead{0};
  std::atomic<uint32_t> arrivalForgotten{0};
  // The earliest arrival of each of the last three quarter-second buckets
  // (NoteEdge: the one being filled first), packed as an arrival is (steady
  // microseconds, low 31 bits; the time stamp), 0: none; the buckets
  // themselves are the receiver's.
  struct EdgeNote {
    uint64_t end = 0;
    int64_t cameNs = 0;
    bool used = false;
  };
  static constexpr uint32_t kEdgeBuckets = 3;
  std::atomic<uint64_t> arrivalEdge[kEdgeBuckets] = {};
  EdgeNote edges_[kEdgeBuckets];  // receiver
  int64_t edgeBucketNs_ = 0;  // when the bucket being filled began (receiver)
  // Where the stream's newest run of packets that came at once began (a
  // group sent whole when it is complete: its first sample came with its
  // last), and when it came: steady microseconds (high 31 bits) and the
  // time stamp (low 32 bits), 0: not known. A move one Delay behind the
  // newest puts that sample a Delay after it came, as the stream's first
  // block is placed (NoteRun, OneDelayBehindNewest).
  std::atomic<uint64_t> newestRun{0};
  uint64_t runLastEnd_ = kEmpty;  // the last packet's end noted (receiver)
  int64_t runLastNs_ = 0;         // and when it came (receiver)
  uint32_t arrivalTail = 0;  // reader
  uint32_t arrivalForgottenSeen = 0;  // reader
  std::atomic<uint64_t> playedEnd{kEmpty};
  // After each block, whole (output::WriterState): the ring length the
  // slots are laid out for, the write position, where the stream resumes
  // after a gap or a move and its pilot phase, how many streams that
  // start it placed, and its requests that the reader jump (writer to
  // reader). A new Delay gives the ring another
  // layout (output::RingEpoch), and what the slots hold lies at the places
  // of the old one: the reader says which layout it goes by in its state
  // (readerState); the writer lays its blocks out in the old one until the
  // reader has taken the new one (and faded out what it was playing), then
  // empties the ring, places the stream one Delay ahead of the reader and
  // says so here. Until then the reader plays the pilot, as from a buffer
  // run dry.
  SeqLockBlock<uint64_t, 6> writerState;

  // After each read, whole: the ring length the reader goes by, its
  // position, whether it plays the pilot and how much of it past that
  // position, the pilot phase and the stream time of the last sample it
  // handed out, when it read, the writer's requests to jump it took, its
  // returns from away and the slots its last jump forward passed over
  // (output::ReaderState). A reader that has read nothing for a while (its
  // card went away: a sound server ended or hung, a card unplugged) has no
  // level to judge. The writer places a
  // moved stream one Delay ahead of where the reader goes on; and until it
  // lays the ring out for a new Delay the reader generates the pilot
  // straight on from there, so the writer can place the stream where its
  // own pilot meets that one (reader to writer).
  SeqLockBlock<uint64_t, 7> readerState;

  // Writer only. Its state as it publishes it after each block (the ring
  // length there is writtenLayout's).
  uint32_t writePos = 0;
  uint64_t resumePlace = output::WriterState::kNoResume;
  float resumePhase = 0.0f;
  uint32_t resumeCount = 0;
  uint32_t streamStarts = 0;
  // The reader's returns from away and jumps forward whose slots it emptied.
  uint32_t returnsSeen = 0;
  uint32_t skipsSeen = 0;
  uint32_t writeOffset = 0;
  uint32_t moveSteps = 0;
  uint64_t expectedTimestamp = 0;
  Sizes writtenLayout{0, 0};  // of the block written last, published with it
  uint32_t overwriteRun = 0;
  bool levelBad = false;
  int64_t levelBadSince = 0;
  uint32_t fillCounter = 0;
  // What the card plays at each junction of the stream (the end written,
  // a gap, a restart, the level monitor's reset): its state is there alone.
  output::Junctions junctions{*this};
  float fillAccumulator = 0.0f;

  // Reader only; the writer sees them as published (readerState).
  mutable output::WriterState writerSeen = WriterStateOf({});  // the writer's, as the reader last had it whole
  uint32_t readPos = 0;
  uint64_t readsMade = 0;
  bool generating = false;
  uint64_t generatedCount = 0;
  uint64_t silenceCount = 0;
  int64_t lastReadNs = 0;
  uint32_t returns = 0;
  uint32_t skips = 0;
  uint32_t skipFrom = 0;
  uint32_t skipCount = 0;
  // The writer placed a stream that starts: the silence played before it
  // is no loss. The count of such streams taken.
  uint32_t startsTaken = 0;
  // The resume place (its count) reached, forgotten until the next.
  uint32_t resumeForgotten = ~uint32_t{0};
  // The samples each of the last kSpanCallbacks callbacks read (the one
  // under way last), and when the one under way began; their largest, for
  // the other threads (ReadSpan).
  uint32_t callbackReads[kSpanCallbacks] = {};
  int callbackAt = 0;
  int64_t callbackNs = 0;
  std::atomic<uint32_t> readSpan{0};
  void NoteReadSpan(uint32_t count);
  // The writer's requests to jump taken, and its count of streams placed
  // afresh as of the last jump.
  uint32_t movesTaken = 0;
  uint32_t afreshAtJump = 0;
  uint64_t lastReadTimestamp = 0;
  uint32_t lastReadStreamSamples = 0;
  uint64_t lastReadStreamTimestamp = kEmpty;
  bool reportPending = false;
  bool suppressReport = false;
  double pilotPhase = 0.0;
  double firstPilotPhase = 0.0;
  bool holdPilotBend = false;
  bool lastWasPilot = true;   // the last sample handed out was generated pilot
  uint32_t joinFaded = kJoinFade;  // samples of the stream faded in since it returned

  // After a jump or a new Delay: the old position, faded out over kJoinFade
  // samples, in the ring's length it was laid out for.
  uint32_t crossFrom = 0;
  uint32_t crossModulus = 1;
  uint64_t crossStamp = 0;  // the time stamp that goes on from what was handed out there
  uint32_t crossLeft = 0;
  // How far the old position's programme had risen from the pilot (as
  // joinFaded): a jump in the middle of the stream's rise fades out what
  // would have played next, still rising.
  uint32_t crossJoin = kJoinFade;

  const double pilotIncrement;
  // The fewest samples that hold a whole number of pilot cycles.
  const uint32_t pilotQuantum;
  alignas(64) float sineTable[kSineSteps + 2];
};

template <typename F>
void MpxOutputBuffer::TakeArrivals(int64_t nowNs, bool* restarted, F&& f) {
  const uint32_t forgotten = arrivalForgotten.load(std::memory_order_acquire);
  *restarted = forgotten != arrivalForgottenSeen;
  arrivalForgottenSeen = forgotten;
  uint32_t head = arrivalHead.load(std::memory_order_acquire);
  // Fallen a whole ring behind (the reader stood still): the oldest are gone.
  if (head - arrivalTail > kArrivals) arrivalTail = head - kArrivals;
  const uint32_t nowUs = static_cast<uint32_t>(static_cast<uint64_t>(nowNs / 1000));
  while (arrivalTail != head) {
    const uint32_t slot = arrivalTail % kArrivals;
    const uint32_t seq = arrivalSeq[slot].load(std::memory_order_acquire);
    const uint64_t v = arrivals[slot].load(std::memory_order_relaxed);
    const int64_t path = arrivalPath[slot].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    const bool overwritten = arrivalSeq[slot].load(std::memory_order_relaxed) != seq;
    const int32_t ahead = static_cast<int32_t>(seq - (arrivalTail + 1));
    if (seq == 0 || ahead < 0) break;  // appended, not written yet
    if (ahead > 0 || overwritten) {
      // The receiver went round the ring past the reader while it read.
      head = arrivalHead.load(std::memory_order_acquire);
      arrivalTail = head - kArrivals;
      continue;
    }
    ++arrivalTail;
    // Signed, over the 31 bits kept: the receiver's thread may have noted
    // it after nowNs was read.
    const int32_t ago = static_cast<int32_t>((nowUs - static_cast<uint32_t>(v >> 32)) << 1) >> 1;
    f(nowNs - int64_t{ago} * 1000, v & 0xFFFFFFFFull, (v >> 63) != 0, path);
  }
}
