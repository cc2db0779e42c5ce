#include "reception/PathLag.h"

#include <algorithm>

namespace reception {

PathLag::Path* PathLag::PathOf(int32_t port) {
  for (Path& p : paths_) {
    if (p.port == port) return &p;
  }
  return nullptr;
}

const PathLag::Path* PathLag::PathOf(int32_t port) const {
  for (const Path& p : paths_) {
    if (p.port == port) return &p;
  }
  return nullptr;
}

const PathLag::Second* PathLag::Path::At(int64_t index) const {
  const Second& s = seconds[static_cast<uint64_t>(index) % kSeconds];
  return s.used && s.index == index ? &s : nullptr;
}

bool PathLag::Path::Whole(int64_t index) const {
  return At(index - 1) != nullptr && At(index) != nullptr && At(index + 1) != nullptr;
}

bool PathLag::Since(const Path& path, uint64_t timestamp, int64_t* since) {
  *since = static_cast<int32_t>(static_cast<uint32_t>(timestamp - path.anchor));
  return path.anchored && *since >= -(int64_t{1} << 30) && *since <= (int64_t{1} << 30);
}

void PathLag::Anchor(Path* path, uint64_t timestamp) {
  path->anchored = true;
  path->anchor = timestamp;
  for (const Path& other : paths_) {
    int64_t since = 0;
    if (&other != path && other.port != 0 && Since(other, timestamp, &since)) {
      path->anchor = other.anchor;
      break;
    }
  }
  path->heard = false;
  for (Second& s : path->seconds) s.used = false;
}

void PathLag::Note(int32_t port, uint64_t timestamp, SteadyTime arrival, uint32_t rate) {
  if (port == 0 || rate == 0) return;
  Path* path = PathOf(port);
  if (path == nullptr) {
    // A port not seen yet takes a free place, or the one heard of longest
    // ago.
    path = &paths_[0];
    for (Path& p : paths_) {
      if (p.port == 0) {
        path = &p;
        break;
      }
      if (p.heardAt < path->heardAt) path = &p;
    }
    *path = Path{};
    path->port = port;
  }
  path->heardAt = ++notes_;
  path->arrival = std::max(path->arrival, arrival);
  // Beyond the anchor's reach, or before it: a stream of other time stamps
  // on this port, whose edges start afresh; the lag measured stays.
  int64_t since = 0;
  if (!Since(*path, timestamp, &since)) {
    Anchor(path, timestamp);
    Since(*path, timestamp, &since);
  }
  const int64_t index = since >= 0 ? since / rate : -((-since + rate - 1) / rate);
  const int64_t edge = arrival - since * 1'000'000'000 / rate;
  Second& s = path->seconds[static_cast<uint64_t>(index) % kSeconds];
  if (!s.used || s.index != index) {
    s = {index, edge, true};
  } else {
    s.edge = std::min(s.edge, edge);
  }
  if (index > path->newest || !path->heard) {
    path->newest = index;
    path->heard = true;
  }
  // Against every other path of the stream that still brings packets: this
  // one's lag behind the earliest of them. While the other is away the lag
  // stays as it was: measured over fewer and fewer seconds it would wander
  // with their jitter, and the output would read that as the stream's rate.
  if (likeness_ == nullptr) return;
  int64_t lag = 0;
  bool measured = false;
  for (const Path& other : paths_) {
    if (other.port == 0 || other.port == port || !other.heard || other.anchor != path->anchor ||
        other.newest < index - 1 || !likeness_->Same(port, other.port)) {
      continue;
    }
    // Over the seconds before this path's newest (the one that keeps one
    // measure whichever of its jittery packets is noted).
    int64_t difference = 0;
    if (!EdgeDifference(*path, other, path->newest, &difference)) continue;
    measured = true;
    lag = std::max(lag, difference);
  }
  if (measured) path->lag = lag;
}

bool PathLag::EdgeDifference(const Path& a, const Path& b, int64_t current, int64_t* difference) {
  // Each path's edge over the same seconds: jitter lifts a second's edge,
  // the least of many seconds' lies nearest the path's own.
  auto compared = [&](const Second& s) {
    return s.used && s.index < current && a.Whole(s.index) && b.Whole(s.index);
  };
  int64_t n = 0;
  int64_t edgeA = 0, edgeB = 0;
  for (const Second& s : a.seconds) {
    if (!compared(s)) continue;
    const int64_t other = b.At(s.index)->edge;
    edgeA = n > 0 ? std::min(edgeA, s.edge) : s.edge;
    edgeB = n > 0 ? std::min(edgeB, other) : other;
    ++n;
  }
  if (n < kLeastSeconds) return false;
  // The least of n seconds' edges still lies above a's own, by about the
  // seconds' mean lift above it over n (the least of jittery arrivals comes
  // like a random one): with both paths up to 0.2 s late at one time, a
  // millisecond or two either way. Taken for a lag, that lifted a later
  // path's arrivals above the earliest's edge while it was on air alone;
  // three times as much is taken off (what is left, an arrival a little
  // late, lies below the edge).
  int64_t liftA = 0, liftB = 0;
  for (const Second& s : a.seconds) {
    if (!compared(s)) continue;
    liftA += s.edge - edgeA;
    liftB += b.At(s.index)->edge - edgeB;
  }
  // Two equal paths' least edges lie apart by what their own lifts make:
  // where a group's datagrams go at once, only its last packets set a
  // second's edge, each second's lies 10-15 ms above the path's own, and
  // one lucky second on the earlier path put the later's least 4 ms above
  // it (5.7 times its lift over n), read as a lag of 2 ms, which set the
  // later path's arrivals back by as much at a failover and bent the card's
  // speed. A difference within eight times both lifts over n is no lag;
  // steady paths lift nothing, so a lag of a few milliseconds between them
  // is still measured.
  const int64_t raw = edgeA - edgeB;
  if (raw <= 8 * (liftA + liftB) / (n * n)) {
    *difference = 0;
    return true;
  }
  *difference = raw - 3 * liftA / (n * n);
  return true;
}

int64_t PathLag::Lag(int32_t port) const {
  const Path* path = PathOf(port);
  return path != nullptr ? path->lag : 0;
}

bool PathLag::EarlierPathHeard(int32_t port, SteadyTime now, int64_t within) const {
  const Path* path = PathOf(port);
  if (path == nullptr || likeness_ == nullptr) return false;
  for (const Path& other : paths_) {
    if (other.port != 0 && other.port != port && other.heard && other.lag < path->lag &&
        now - other.arrival < within && likeness_->Same(port, other.port)) {
      return true;
    }
  }
  return false;
}

void PathLag::Clear() {
  for (Path& p : paths_) p = Path{};
  notes_ = 0;
}

}  // namespace reception
