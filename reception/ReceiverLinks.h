#pragma once
// What the stream receiver needs of the parts above and beside it, as
// interfaces they implement: the block decoder that turns a packet into a
// decoded block, and the player whose output buffer and modulators the
// decoded blocks feed.
#include <cstdint>
#include <functional>

#include "reception/DecodedSampleStore.h"
#include "reception/TrpPacket.h"

struct DecodingContext;

namespace reception {

// The receiver's block decoder. Both calls run on the packet-processing
// thread. A successful decode writes the block's samples into the store's
// rings at the packet's time stamp, pushes its record (DecodedAudioMetadata-
// Heap::Push) and moves the context's expected time stamp on by the packet's
// duration; a failed one sets the context's error state and leaves the
// expected time stamp alone.
class BlockDecoder {
 public:
  virtual ~BlockDecoder() = default;
  // A reset packet in a context just opened at its time stamp: reads the
  // stream header (gains, flag, version, bitrate) into the context and
  // decodes the payload.
  virtual void ProcessStreamPacket(const ReceivedPacket& packet, DecodingContext& context) = 0;
  // Any other packet of the context's stream.
  virtual void DecodePacket(const ReceivedPacket& packet, DecodingContext& context) = 0;
};

// One decoded block, or one piece of it, as the playout thread hands it to
// the player. A block longer than the playout's frame limit
// (TravoxReceiver::kFrameLimit) comes in several calls, one right after the
// other, each with the same record and gain: the pieces follow each other
// without a gap, and only the first (offset 0) carries the restart request.
struct PlayoutBlock {
  const DecodedAudioMetadata* record;
  const float* const* channels;  // DecodedSampleStore::kChannels planes
  uint32_t sampleCount;          // samples in each plane
  float gain;                    // the largest gain of the last 12 blocks, at least 0
  bool restartShiftStatistics;   // a move or a reported jump happened before this block
  uint32_t offset = 0;           // samples of the block handed over before this piece
};

// The player side of the receiver (sound-card output and composite signal).
class PlayerLink {
 public:
  virtual ~PlayerLink() = default;
  // From every reset packet: the pilot gain for both modulators and the MPX
  // output buffer, and the header's stream flag (the player takes the RDS
  // carrier from each block's own record, as blocks of the stream before
  // the header may still wait to play).
  virtual void ApplyStreamParameters(float pilotGain, bool streamFlag) = 0;
  // Samples the MPX output buffer holds ahead of its reader (the output's
  // own count, in its own layout; any thread).
  virtual uint32_t BufferedOutputSamples() const = 0;
  // What the buffer must hold ahead of its reader at any moment: the most
  // its card takes at once (its period, as the speed asks for it) and the
  // fade of a tail into the pilot (any thread). 0 before the card's first
  // read, or where not known.
  virtual uint32_t OutputNeedsAhead() const { return 0; }
  // The most the buffer holds ahead of its reader without writing over
  // what it has not played (its ring, two Delays), 0 where not bounded
  // (any thread).
  virtual uint32_t OutputRoom() const { return 0; }
  // Asks the buffer to move its read position when the next decoded block is
  // written.
  virtual void RequestMoveRead() = 0;
  // Marks every entry of the buffer's time-stamp table as holding none.
  virtual void ResetTimestampTable() = 0;
  // Installs the slot the buffer's reader calls after every read with (time
  // stamp of the first sample read, samples asked for, all of them read).
  virtual void SetOutputProgressSlot(std::function<void(uint64_t, uint32_t, bool)> slot) = 0;
  // The stream time stamp of the last sample of the stream's own programme
  // that the buffer's latest read handed out, or kNoProgramme when it handed
  // out none (pilot only). Asked by the slot, on the thread that calls it.
  static constexpr uint64_t kNoProgramme = ~uint64_t{0};
  virtual uint64_t LastProgrammeTimestamp() const { return kNoProgramme; }
  // Plays one block (the playout thread).
  virtual void PlayBlock(const PlayoutBlock& block) = 0;
  // The stream time up to which packets have arrived (the end of the
  // newest), kNoProgramme after a move: the output counts what is on its
  // way to it behind a gap (held back by the playout, or waiting for a
  // packet before it) in its level. arrivalNs, arrivedEnd: when the packet
  // handed on now came (steady clock; 0: now) and where it ends (all ones:
  // the end above): one held back until a packet next to it came is noted
  // at its own arrival with its own end, not with the end of packets that
  // came after it. The packet-processing thread.
  // path: the path that brought it (the receiver's port), here and below:
  // the output reads each path's arrivals apart.
  virtual void NoteReceivedUpTo(uint64_t /*end*/, int64_t /*arrivalNs*/ = 0, uint64_t /*arrivedEnd*/ = kNoProgramme,
                                int64_t /*path*/ = 0) {}
  // A recovery packet of the stream followed came at arrivalNs (steady
  // clock): it is sent once its group is complete, so the stream had come at
  // least to the group's end. When a group's datagrams are sent at once it is
  // three more arrivals of each group that show where the stream's clock is.
  // The packet-processing thread.
  virtual void NoteArrival(uint64_t /*end*/, int64_t /*arrivalNs*/, int64_t /*path*/ = 0) {}
  // A data packet of the stream followed ending at `end` came at arrivalNs
  // on that path, on air or not, handed on or not (a copy whose twin came
  // first): every path's arrivals are the stream's clock on that path.
  // The packet-processing thread.
  virtual void NotePathArrival(uint64_t /*end*/, int64_t /*arrivalNs*/, int64_t /*path*/) {}
  // The first datagram (data or recovery) of a recovery group of the stream
  // followed came at arrivalNs; the group ends at `end`. Where a group's
  // datagrams are all sent once it is complete, the earliest of the eleven
  // shows where the stream's clock was when they went. The packet-
  // processing thread.
  virtual void NoteGroupArrival(uint64_t /*end*/, int64_t /*arrivalNs*/, int64_t /*path*/ = 0) {}
  // Another encoder's stream took over in step (its time stamps go on from
  // the one before): the arrivals noted from now on come on its clock, which
  // runs apart from the other's. The packet-processing thread.
  virtual void NoteArrivalsOnAnotherClock() {}
  // The output is about to run out and the playout has nothing to follow
  // on with (a gap whose stream header has not come, a pause): what was
  // written fades into the pilot before its end (the playout thread).
  virtual void FadeOutBeforeGap() {}
  // Another stream on the same time line takes over (an encoder of its own
  // on another port, in step with the one on air): the next block played is
  // its programme, at its own place, whose pilot the encoder runs at a phase
  // of its own. The playout thread, right before that block.
  virtual void NoteStreamSwitchInStep() {}
};

}  // namespace reception
