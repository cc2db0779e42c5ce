/*
 * Turns the player's packet arrivals into points on several StreamClockLines and passes the lines'
 * state to a reader as one StreamReading. Ask does this on the caller's thread, or, once the work
 * is moved apart, wakes a worker that does. The worker fills a slot the reader can't see and swaps
 * it in through one atomic index, so Latest neither waits for a fit nor reads a half-written
 * result.
 */
#include "output/StreamLines.h"

#include <cmath>
#include <utility>

#include "core/TravoxInstanceConfig.h"
#include "output/TravoxPlayer.h"
#include "platform/CrashGuard.h"

namespace output {

namespace {

template <size_t... I>
std::array<StreamClockLine, sizeof...(I)> WindowLines(double rate, std::index_sequence<I...>) {
  // Each index yields one line, built in place: StreamClockLine has const members, so an array of
  // them can't be assigned to afterwards.
  return {{((void)I, StreamLines::Line(rate))...}};
}

// How long the fits' thread sleeps between looks at whether it is to stop,
// with no callback waking it (the card stopped).
constexpr int64_t kIdleWaitMs = 200;

}  // namespace

StreamLines::StreamLines(double rate_)
    : rate(rate_),
      line(Line(rate_)),
      groupLine(Line(rate_)),
      windowLines(WindowLines(rate_, std::make_index_sequence<kWindowPackets>())) {}

void StreamLines::Take(TravoxPlayer& player, int64_t nowNs) {
  bool restarted = false;
  // Each path's arrivals (the port that brought them) have an edge of
  // their own on each line.
  player.TakeArrivals(nowNs, &restarted, [&](int64_t atNs, uint64_t end, bool groupFirst, int64_t path) {
    const uint32_t stamp = static_cast<uint32_t>(end);
    if (!haveCount) {
      lastStamp = stamp;
      lastCount = 0.0;
      haveCount = true;
    }
    // The signed difference carries the count over the stamp's 32-bit wrap: from 0xFFFFFFF0 to
    // 0x10 adds 32. A packet out of order steps it back.
    lastCount += static_cast<double>(static_cast<int32_t>(stamp - lastStamp));
    lastStamp = stamp;
    const double x = static_cast<double>(atNs) * 1e-9 * rate;
    (groupFirst ? groupLine : line).Arrival(x, lastCount, path);
    if (groupFirst) return;
    if (havePrevious) {
      const double step = std::fabs(lastCount - previousCount);
      // The smallest step seen counts as the packet's length, as a lost packet only makes a step
      // longer (960 after 480). A shorter one regroups the windows, so their lines start afresh.
      if (step >= kLeastPacketStep && (packetStep == 0.0 || step < packetStep - 0.5)) {
        packetStep = step;
        for (auto& w : windowLines) w.Restart();
      }
    }
    previousCount = lastCount;
    havePrevious = true;
    if (packetStep > 0.0) {
      const double window = kWindowPackets * packetStep;
      for (int p = 0; p < kWindowPackets; ++p) {
        const double from = p * packetStep;
        // Rounds the count up to the end of its window: with a window of 1920 and from at 480,
        // counts 481 to 2400 all give 2400, and 480 stays 480.
        windowLines[p].Arrival(x, (std::floor((lastCount - 0.5 - from) / window) + 1.0) * window + from, path);
      }
    }
  });
  if (restarted) {
    // The receiver forgot the stream: what comes is a stream of its own.
    line.Restart();
    groupLine.Restart();
    for (auto& w : windowLines) w.Restart();
    haveCount = false;
    havePrevious = false;
    packetStep = 0.0;
  }
}

void StreamLines::Read(StreamReading& out) const {
  auto note = [&](int i, const StreamClockLine& l) {
    out.valid[i] = l.Valid();
    out.ratio[i] = l.Ratio();
    out.uncertainty[i] = l.Uncertainty();
  };
  note(StreamReading::kOwn, line);
  note(StreamReading::kGroups, groupLine);
  for (int p = 0; p < kWindowPackets; ++p) note(2 + p, windowLines[p]);
  line.CopyHull(out.own);
  out.levelPath = line.LevelPath();
  out.haveCount = haveCount;
  out.lastCount = lastCount;
  out.lastStamp = lastStamp;
}

StreamLineFits::StreamLineFits(double rate, TravoxInstanceConfig* config, bool apart)
    : config_(config), lines_(rate) {
  if (apart) MoveApart(false);
}

void StreamLineFits::MoveApart(bool awaited) {
  await_ = awaited;
  if (apart_) return;
  apart_ = true;
  worker_ = std::thread([this] { Run(); });
}

StreamLineFits::~StreamLineFits() {
  if (!worker_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  wake_.Notify();
  worker_.join();
}

void StreamLineFits::Ask(TravoxPlayer& player, int64_t nowNs) {
  if (!apart_) {
    lines_.Take(player, nowNs);
    lines_.Read(slots_[front_]);
    return;
  }
  // The increment of asked_ publishes these two relaxed stores to the worker. Asks it hasn't got
  // to yet merge into one take with the newest time.
  player_.store(&player, std::memory_order_relaxed);
  nowNs_.store(nowNs, std::memory_order_relaxed);
  const uint64_t asked = asked_.fetch_add(1, std::memory_order_acq_rel) + 1;
  wake_.Notify();
  while (await_ && done_.load(std::memory_order_acquire) < asked) (void)doneSignal_.Wait(kIdleWaitMs);
}

const StreamReading& StreamLineFits::Latest() {
  // Without the kFresh test, a swap with nothing new would bring back an older reading. The
  // reference returned holds until a later call swaps slots.
  if (apart_ && (middle_.load(std::memory_order_relaxed) & kFresh) != 0) {
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
  }
  return slots_[front_];
}

void StreamLineFits::Run() {
  platform::ThreadActivity activity("Stream clock fits");
  // Above the receiver's and the web's threads: the card reads what this
  // leaves, and a reading held up only ages (the arrivals wait in the
  // buffer's ring, some eight seconds of them).
  if (config_ != nullptr) config_->ApplyThreadSettings(ThreadGroup::kAboveNormal);
  for (;;) {
    (void)wake_.Wait(kIdleWaitMs);
    if (stop_.load(std::memory_order_acquire)) return;
    const uint64_t asked = asked_.load(std::memory_order_acquire);
    if (asked == done_.load(std::memory_order_relaxed)) continue;
    lines_.Take(*player_.load(std::memory_order_relaxed), nowNs_.load(std::memory_order_relaxed));
    lines_.Read(slots_[back_]);
    // A reading not fetched in time comes back here as the next slot to overwrite.
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
    // Stored after the swap, so an Ask that waited finds its own reading in Latest.
    done_.store(asked, std::memory_order_release);
    doneSignal_.Notify();
  }
}

}  // namespace output
