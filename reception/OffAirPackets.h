#pragma once
// The latest data packets of the ports not on air that lie in step with the
// stream on air. A port of another encoder takes over once the port on air
// has gone quiet, while the buffer still plays what that one sent; its
// packets can be decoded only from a stream header of its own. Waiting for
// its next one leaves the air without programme from where the buffer ends
// to that header; decoded from its last one before the switch, kept here,
// its programme goes on where the buffer ends (what lies before that is
// decoded for the decoding state only, and not played).
//
// Kept whole, the oldest giving way, in storage of its own (about a megabyte,
// several seconds of a stream); on the packet-processing thread only.
#include <cstdint>

#include "reception/StreamEvidence.h"

namespace reception {

class OffAirPackets {
 public:
  static constexpr uint32_t kPlaces = 512;
  // A packet kept longer than this is of no more use (the receive window's
  // half width): its stream header is too far behind for a switch now.
  static constexpr double kMaxAgeSeconds = 15.0;

  // A packet kept whole, as the stream evidence holds one (used: kept here;
  // end: the time stamp of the packet after it).
  using Kept = StreamEvidence::Held;

  OffAirPackets();
  OffAirPackets(const OffAirPackets&) = delete;
  OffAirPackets& operator=(const OffAirPackets&) = delete;

  // Keeps a data packet whose header was read (length at most
  // kMaxDatagramBytes), in the place of the oldest.
  void Keep(const uint8_t* data, uint32_t length, const TRP::Header& header, int32_t port, SteadyTime arrival);
  // The run of a port's packets that leads up to the time stamp until: from
  // the last stream header before it (at most reach samples before), each
  // packet starting where the one before it ended, up to until or the first
  // one missing. Its places in stream order go into places (at most kPlaces);
  // returns how many (0: no stream header, or none within reach).
  uint32_t RunTo(int32_t port, uint64_t until, uint64_t reach, SteadyTime now, uint32_t* places) const;
  // The port's packets kept with time stamps from `from` up to `until`
  // (not that one), in stream order; their places go into places (at most
  // kPlaces); returns how many.
  uint32_t Within(int32_t port, uint64_t from, uint64_t until, SteadyTime now, uint32_t* places) const;
  const Kept& At(uint32_t place) const { return kept_[place]; }
  // Forgets everything (the receiver stops).
  void Clear();

 private:
  // The place of the port's packet of this time stamp kept lately, or kPlaces.
  uint32_t Find(int32_t port, uint64_t timestamp, SteadyTime now) const;
  bool Fresh(const Kept& k, SteadyTime now) const { return k.used && AgeSeconds(now, k.arrival) < kMaxAgeSeconds; }

  Kept kept_[kPlaces];
  uint32_t next_ = 0;
};

}  // namespace reception
