#pragma once
// The stream's clock lines the card's follower reads the stream's rate and
// its level from (CardSpeedFollower): the arrivals' own line, the line of
// each recovery group's first datagram, and a line for each window of
// packets, fed the arrivals the receiver noted in the output buffer.
//
// Each line fits its points again every half second, and over two jittery
// paths each fit weighs every way's edge: done in the card's callback, the
// half second's fits cost a 256-frame period a tenth of itself and more.
// So the lines live on a thread of their own wherever the card's callbacks
// come in real time: the card's thread wakes it once a callback (one atomic
// exchange) and takes the newest reading whole (StreamReading, handed over
// through three buffers without a lock), the arrivals up to the callback
// before or so; the level is read at the card's own frame from it. On a
// test clock the time moves only as the test says, and a thread of its own
// would read the stream at a time nothing controls: the lines are then fed
// in the callback itself, where the reading is the one just taken.
//
//     StreamLineFits fits(rate, config, apart);
//     fits.Ask(player, callbackNs);              // card's thread, once a callback
//     const StreamReading& r = fits.Latest();    // then for every fetch
//
// Neither side allocates or locks after construction.
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "output/StreamClockLine.h"
#include "platform/Event.h"

class TravoxInstanceConfig;
class TravoxPlayer;

namespace output {

// What the stream's lines read at their newest arrivals, whole.
struct StreamReading {
  static constexpr int kWindowPackets = 8;
  // The arrivals' own line, the groups' line, then the windows' lines.
  static constexpr int kOwn = 0;
  static constexpr int kGroups = 1;
  static constexpr int kLines = 2 + kWindowPackets;
  bool valid[kLines] = {};
  double ratio[kLines] = {};
  double uncertainty[kLines] = {};
  // The arrivals' own line's hull, which the level is read from, and the
  // way it is read from (StreamClockLine::LevelPath).
  StreamClockLine::Hull own;
  int64_t levelPath = 0;
  // The stream's time stamps counted on from the first one seen (the
  // 32-bit stamps wrap) up to the newest arrival.
  bool haveCount = false;
  double lastCount = 0.0;
  uint32_t lastStamp = 0;
};

class StreamLines {
 public:
  explicit StreamLines(double rate);

  // The arrivals noted up to nowNs (steady ns), onto the lines.
  void Take(TravoxPlayer& player, int64_t nowNs);
  void Read(StreamReading& out) const;
  // A line of the stream's arrivals as each the follower keeps: used once
  // its points span kSpanSeconds (also what a test reads a stream's rate
  // from as the follower would).
  static StreamClockLine Line(double rate) { return StreamClockLine(rate, kSpanSeconds, 0.04, 8); }

 private:
  // The lines are used once their arrivals span this long. With a group's
  // datagrams sent at once, each up to 150 ms late, a line over 12 s read a
  // stream in step as up to 40 ppm off while it held itself sure to 5-7
  // ppm. Over 24 s its first fits still now and then lay four to ten times
  // what they held themselves sure to off (25-33 ppm: the pilot 0.22 Hz off
  // at 32 s in one draw in a hundred); from 32 s on, its errors keep to its
  // uncertainty about as a normal spread does, but for a first fit far off
  // in about one draw in six hundred. Meanwhile the last ratio holds: a
  // stream 100 ppm off has moved the latency by 3.2 ms before it is
  // followed, and the level is held where it then is.
  static constexpr double kSpanSeconds = 32.0;
  static constexpr int kWindowPackets = StreamReading::kWindowPackets;

  const double rate;  // the card's: the steady clock in its samples
  // The stream's time stamps counted on from the first one seen.
  uint32_t lastStamp = 0;
  double lastCount = 0.0;
  bool haveCount = false;
  StreamClockLine line;
  // The first arrival of each recovery group at the group's end: where a
  // group's datagrams go at once, each group's earliest of eleven lies on
  // the stream's clock, where the arrivals' own line has four of a group
  // near it. Its rate is taken where it is the surer.
  StreamClockLine groupLine;
  // Without recovery packets nothing marks a group: each arrival at the end
  // of the window of kWindowPackets packets its packet ends in. Where a
  // group's datagrams go at once, the earliest of a window's lies on the
  // stream's clock; spread, the window's first packet does. Either way the
  // windows' edge lies a fixed way above the stream's, so its rate is the
  // stream's. The packets' length is the least step between the counts that
  // came.
  static constexpr double kLeastPacketStep = 16.0;  // samples: a repeat is no step
  // A window for each packet the windows may start at: where the
  // datagrams go at once, the window that lines up with the groups has all
  // of a group's datagrams as candidates; the others fewer.
  std::array<StreamClockLine, kWindowPackets> windowLines;
  double packetStep = 0.0;
  double previousCount = 0.0;
  bool havePrevious = false;
};

class StreamLineFits {
 public:
  // apart: the lines on a thread of their own (StreamLines::Take there).
  StreamLineFits(double rate, TravoxInstanceConfig* config, bool apart);
  ~StreamLineFits();
  StreamLineFits(const StreamLineFits&) = delete;
  StreamLineFits& operator=(const StreamLineFits&) = delete;

  // Card's thread: the arrivals noted up to the callback at nowNs go onto
  // the lines, at once or on their thread. The player outlives this.
  void Ask(TravoxPlayer& player, int64_t nowNs);
  // Card's thread: the newest reading.
  const StreamReading& Latest();
  bool Apart() const { return apart_; }
  // Tests and benches, before the card's first callback: the fits on
  // their own thread from now on; awaited, the card's thread waits for
  // each reading it asks for (the readings of the callback's own fits,
  // their cost on their own thread).
  void MoveApart(bool awaited);

 private:
  void Run();

  bool apart_ = false;
  TravoxInstanceConfig* const config_;
  StreamLines lines_;  // apart: the fits' thread's only
  bool await_ = false;
  // In the callback: the reading taken there. Apart: the worker writes
  // slots_[back_], then swaps it for the middle one, marked fresh; the
  // card's thread swaps a fresh middle one for its slots_[front_].
  static constexpr uint32_t kFresh = 4;
  StreamReading slots_[3];
  uint32_t back_ = 0;
  uint32_t front_ = 2;
  std::atomic<uint32_t> middle_{1};
  std::atomic<TravoxPlayer*> player_{nullptr};
  std::atomic<int64_t> nowNs_{0};
  std::atomic<uint64_t> asked_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> stop_{false};
  platform::RtSignal wake_;
  platform::RtSignal doneSignal_;
  std::thread worker_;
};

}  // namespace output
