#pragma once
// How far behind the earliest of them each path of one stream brings its
// packets: a main and a backup that carry the very same stream over two
// networks, the backup on a longer path. The output reads the stream's
// clock from the earliest arrivals of the port on air; where that port
// changes between two such paths, its arrivals step by the paths'
// difference, which would read as a change of the stream's clock (the
// pilot bent off for many seconds after a switch). Set back by their
// path's lag, every path's arrivals lie on the one line.
//
// The lag is the difference of the two paths' lower edges: each path's
// least arrival against the stream's time over the seconds both brought
// (the last minute), not single packets, because jitter lifts a
// path's packets above its edge, never below. Over a single second a
// path's edge lies on the earliest of a dozen packets, lifted by jitter by
// milliseconds: the least of the seconds' differences read a main up to
// 0.1 s late 0.4-5.6 ms further behind a steady backup than its edge lies,
// and wandered with each second; its arrivals, set back by that, came
// early on air by as much. Over half a minute each edge lies within a
// fraction of a millisecond of its path's own. Only seconds a path brought
// whole count, the seconds either side of them brought too: where a
// group's datagrams go at once, the edge of a second lies on the last
// packet of a group in it, and the first second of a path that comes back
// holds only the first packets of a group, its edge lifted by up to a
// group's length (a main back from an outage read 32 ms behind a backup
// 10 ms behind it, and its arrivals, set back by that, came 32 ms early:
// the stream's clock line started afresh). The edges are kept for each
// class of the stream's packets by their place in it, and the two paths'
// difference is the mean of the classes' (EdgeDifference): the same
// packets on either path, each class with its own edge, give as many
// measures as there are classes. Each path measures its own lag
// on its own arrivals while the other still brings packets; while one
// path is away the lag stays as last measured.
//
// Each path counts the stream's time from an anchor of its own, shared
// with the paths whose time stamps lie near it: a port of another stream
// (other time stamps) or a stream that starts afresh on one port starts
// only that path's edges afresh, never another's; paths on different
// anchors are never compared. An encoder that pauses and goes on with its
// count where it stopped puts every packet after the pause that much later
// against its time stamp, on every path: the seconds before and after it
// lie on two lines, and compared as one the later seconds read as lifted
// by the whole pause. Each path starts its edges afresh at a pause, as for
// another stream; the lag measured stays. Fixed storage, on the
// packet-processing thread.
#include <cstdint>

#include "reception/StreamLikeness.h"
#include "reception/Timestamp.h"

namespace reception {

class PathLag {
 public:
  // As many as the receiver has ports.
  static constexpr uint32_t kPorts = 8;
  // Seconds of the stream whose edges are kept for each port, and the
  // fewest whole seconds a lag is measured over (over fewer their jitter
  // tells too little of how far their least lies above the path's own).
  // A minute: a main out early and often (20 s from 8 s, back for 8 s) has
  // brought half of the seconds both paths brought before its first
  // outage. Half a minute kept had lost them by its second failover, and
  // the lag then in force was read over eight or nine seconds: a backup
  // 5 ms behind, both paths up to 0.2 s late, read 14.5 ms, its arrivals
  // set back by that came 9 ms early for its whole stretch on air, and the
  // output's clock line bent the pilot to the speed's bound.
  static constexpr uint32_t kSeconds = 64;
  static constexpr int64_t kLeastSeconds = 2;
  // Classes of a stream's packets by their place in it (the packet's count
  // from the anchor, modulo this): each has an edge of its own in every
  // second (see EdgeDifference).
  static constexpr uint32_t kClasses = 8;
  // The fewest whole seconds both paths brought that the classes' edges
  // tell the lag over. Over fewer, each class's least lies on a handful of
  // jittery arrivals, tens of milliseconds above its path's own either way,
  // and their mean told two equal paths apart by milliseconds (the main out
  // 8 s after the start and again 8 s after its return, both paths up to
  // 0.2 s late: the backup alone on air then bent the pilot 0.4-0.8 Hz for
  // tens of seconds); the whole seconds' edges and their wide band of no
  // lag tell it then.
  static constexpr int64_t kClassedSeconds = 12;
  // The longest silence of a path, beyond the stream's time its packets
  // went on by, that is not a pause (ns). A path's packet lies above the
  // line of its newest by no more than its jitter and a group's length (a
  // group's datagrams going at once): some 0.3 s on the jitteriest paths
  // the receiver plays through (up to 0.2 s late, groups of 85 ms). Beyond
  // it, the stream itself stopped for a while.
  static constexpr int64_t kPause = 1'000'000'000;

  explicit PathLag(const StreamLikeness* likeness) : likeness_(likeness) {}

  // The arrival of a data packet of that time stamp (and duration, in
  // samples: 0 where not known) on that port.
  void Note(int32_t port, uint64_t timestamp, SteadyTime arrival, uint32_t rate, uint32_t duration = 0);
  // How far behind the earliest path of its stream this port's packets
  // come, in steady-clock nanoseconds (0 for the earliest, or a port on
  // its own).
  int64_t Lag(int32_t port) const;
  // Whether a path of the port's stream that brings it earlier brought a
  // packet within `within` ns before `now`.
  bool EarlierPathHeard(int32_t port, SteadyTime now, int64_t within) const;
  // Forgets every edge and lag (the receiver stops).
  void Clear();

 private:
  struct Second {
    int64_t index = 0;   // of the stream's seconds from the anchor
    // The least arrival less the stream's time of each class's packets in
    // it (ns), where it brought one of them (has, a bit for each).
    int64_t edge[kClasses] = {};
    uint32_t has = 0;
    bool used = false;
  };
  struct Path {
    int32_t port = 0;  // 0: unused
    bool anchored = false;
    uint64_t anchor = 0;  // the time stamp its stream's time is counted from
    int64_t lag = 0;
    int64_t newest = 0;  // the latest second it brought a packet of
    int64_t latest = 0;  // the stream's time of its newest packet, from the anchor
    bool heard = false;
    uint64_t heardAt = 0;  // the note it was last noted in (which to give up)
    SteadyTime arrival = 0;  // of its latest packet
    Second seconds[kSeconds];
    const Second* At(int64_t index) const;
    // It brought that second and the ones either side of it.
    bool Whole(int64_t index) const;
  };
  Path* PathOf(int32_t port);
  const Path* PathOf(int32_t port) const;
  // The stream's time of a time stamp from a path's anchor; false beyond a
  // quarter of the 32-bit count (3 hours at 192 kHz) either way: another
  // stream.
  static bool Since(const Path& path, uint64_t timestamp, int64_t* since);
  // Starts the path's edges afresh at this time stamp, on the anchor of a
  // path it lies near, or on its own.
  void Anchor(Path* path, uint64_t timestamp);
  // Forgets the path's edges (its lag stays).
  static void Afresh(Path* path);
  // Whether a packet of that stream's time arriving then comes after a
  // pause of the path's stream: the path was silent for more than kPause
  // beyond the stream's time its packets went on by since its newest.
  static bool AfterPause(const Path& path, int64_t since, SteadyTime arrival, uint32_t rate);
  // The difference of a's and b's edges over the whole seconds both have
  // before `current`; false where they have none.
  static bool EdgeDifference(const Path& a, const Path& b, int64_t current, int64_t* difference);
  // How many of a's seconds `compared` takes (each brought whole by both
  // paths, so each has packets on both).
  template <typename Compared>
  static int64_t WholeSeconds(const Path& a, Compared compared);
  // The difference of the whole seconds' edges (each the least of its
  // classes'), within a band of eight times both paths' lifts none.
  template <typename Compared>
  static bool WholeSecondsDifference(const Path& a, const Path& b, Compared compared, int64_t* difference);

  const StreamLikeness* likeness_;
  Path paths_[kPorts];
  uint64_t notes_ = 0;
};

}  // namespace reception
