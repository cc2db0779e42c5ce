#pragma once
// Evidence of a stream, before a packet goes to decoding.
//
// Without a stream key anyone may send to the stream's port, and random
// bytes pass the header checks as a data packet about once in a hundred
// datagrams, each at a random time stamp. One packet is therefore no reason
// to move the receive window or to switch ports, nor, inside the window, to
// open a decoding context or to count as the newest packet of the stream: a
// stream is a run of packets, each starting where the one before it ended. A
// packet that does not go on from one received is held here, and it goes on
// when a packet arrives that follows it by its duration (or that it
// follows), on the same port (or one that carries the very same stream),
// within a second. A stream shows that with its
// next packet; random bytes, about once in 2^32 tries.
//
// The held packets are kept whole, so that the one that began the run is
// decoded too (a stream header it carries is not lost).
// Fixed storage; everything here runs on the packet-processing thread.
#include <cstdint>

#include "reception/StreamLikeness.h"
#include "reception/Timestamp.h"
#include "reception/TrpPacket.h"

namespace reception {

class StreamEvidence {
 public:
  static constexpr uint32_t kPlaces = 32;
  // Two neighbouring packets of a stream arrive within this time of each
  // other, even in a group sent late; a held packet is let go after it.
  static constexpr double kHoldSeconds = 1.0;

  // likeness: which ports carry one stream (a packet of one follows the
  // other's), or none (each port on its own).
  explicit StreamEvidence(const StreamLikeness* likeness = nullptr) : likeness_(likeness) {}

  struct Held {
    bool used = false;
    bool reset = false;  // it carries a stream header
    bool inRecovery = false;  // the redundancy decoder has it already
    int32_t port = 0;
    uint64_t timestamp = 0;
    uint64_t end = 0;  // the time stamp of the packet after it
    SteadyTime arrival = 0;
    uint32_t length = 0;
    uint8_t bytes[kMaxDatagramBytes];
  };

  // The place of the held packet that this one (header read, from port,
  // arrived then) follows or precedes directly, or -1.
  int Find(const TRP::Header& header, int32_t port, SteadyTime arrival) const;
  // Holds the packet, in the place of a copy of it held already (a packet
  // that came over two paths is held once, as arrived when its first copy
  // did), else of one let go or of the one held longest. Returns the port
  // of a packet let go for it that never had its neighbour (it came of no
  // use), or 0.
  int32_t Hold(const uint8_t* data, uint32_t length, const TRP::Header& header, int32_t port, SteadyTime arrival,
            bool inRecovery);
  const Held& At(int place) const { return held_[place]; }
  void Release(int place) { held_[place].used = false; }
  // Lets go of the copy of a packet held from a port, once another copy of
  // it went on: it has nothing left to show, and it must not stand in for a
  // neighbour that a later packet looks for.
  void Forget(uint64_t timestamp, int32_t port);
  // Lets go of everything held (the receiver moved: none of it is
  // followed); returns how many of them came from a port. Those from
  // keepPort within reach of near (either way) are kept: the stream moved
  // to is followed now, and they are of its start.
  // Those of fillPort not behind fillFrom are kept as well: at a switch
  // whose new stream plays from a place ahead of the playout (fillFrom),
  // the stream before may still fill up to there, and a packet of it held
  // for a neighbour its path brought later is of that fill (LetGo decides
  // once the place is known).
  uint32_t Clear(int32_t port, int32_t keepPort = 0, uint64_t near = 0, uint64_t reach = 0, int32_t fillPort = 0,
                 uint64_t fillFrom = 0);
  // Lets go of what is held from a port outside [from, until) (everything
  // where the two are equal); returns how many.
  uint32_t LetGo(int32_t port, uint64_t from, uint64_t until);
  // The place of the packet held from a port that comes first after from
  // (modulo 2^32), or -1.
  int First(int32_t port, uint64_t from) const;
  uint32_t Count() const;

 private:
  bool OneStream(int32_t a, int32_t b) const { return likeness_ != nullptr ? likeness_->OneStream(a, b) : a == b; }

  const StreamLikeness* likeness_;
  Held held_[kPlaces];
};

}  // namespace reception
