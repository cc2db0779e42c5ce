#include "reception/PathLag.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
  Afresh(path);
}

void PathLag::Afresh(Path* path) {
  path->heard = false;
  for (Second& s : path->seconds) s.used = false;
}

bool PathLag::AfterPause(const Path& path, int64_t since, SteadyTime arrival, uint32_t rate) {
  // A path's packets lie on one line of arrival against the stream's time,
  // each lifted above it by its jitter: a packet arriving that much later
  // than the newest of them for the time it goes on by. A stream that
  // stopped and went on from where it stopped (or from behind it) puts all
  // that come after on another line, above the first by the pause.
  if (!path.heard) return false;
  const int64_t silence = arrival - path.arrival;
  const int64_t wentOn = (since - path.latest) * 1'000'000'000 / rate;
  return silence - wentOn > kPause;
}

void PathLag::Note(int32_t port, uint64_t timestamp, SteadyTime arrival, uint32_t rate, uint32_t duration) {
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
  // Beyond the anchor's reach, or before it: a stream of other time stamps
  // on this port, whose edges start afresh; the lag measured stays. So
  // after a pause of the stream: its seconds before it lie on a line of
  // their own, and the other paths of the stream start afresh as it comes
  // back on each, so that no seconds of the two lines are compared.
  int64_t since = 0;
  if (!Since(*path, timestamp, &since)) {
    Anchor(path, timestamp);
    Since(*path, timestamp, &since);
  } else if (AfterPause(*path, since, arrival, rate)) {
    Afresh(path);
  }
  path->arrival = std::max(path->arrival, arrival);
  if (!path->heard || since > path->latest) path->latest = since;
  const int64_t index = since >= 0 ? since / rate : -((-since + rate - 1) / rate);
  const int64_t edge = arrival - since * 1'000'000'000 / rate;
  // The packet's count from the anchor (a stream's packets of one duration
  // lie on whole counts of it from any one of them).
  const int64_t count = duration == 0 ? 0 : (since >= 0 ? since / duration : -((-since + duration - 1) / duration));
  const uint32_t cls = static_cast<uint32_t>(static_cast<uint64_t>(count) % kClasses);
  Second& s = path->seconds[static_cast<uint64_t>(index) % kSeconds];
  if (!s.used || s.index != index) {
    s = Second{};
    s.index = index;
    s.used = true;
  }
  s.edge[cls] = (s.has & (1u << cls)) != 0 ? std::min(s.edge[cls], edge) : edge;
  s.has |= 1u << cls;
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
  // the least of many seconds' lies nearest the path's own. The two paths
  // bring the very same packets, each sent once: where an encoder sends a
  // group's datagrams at once, a packet's arrival less its time lies above
  // the next one's in the group by a packet's length, so that over a path
  // only the groups' last packets set its edge, about a dozen a second;
  // with both paths up to 0.2 s late at one time, the least of those over
  // half a minute lay 0.5 ms above the path's own, and one draw put one
  // path's 4.7 ms under the other's. Each class of the packets (by their
  // place in the stream) has its own edge, the same distance above the
  // path's on either path (the packets are the same, sent at the same
  // time): the two paths' difference is measured on each class, and the
  // mean of them is as good as eight times as many seconds of one.
  auto compared = [&](const Second& s) {
    return s.used && s.index < current && a.Whole(s.index) && b.Whole(s.index);
  };
  if (WholeSeconds(a, compared) < kClassedSeconds) return WholeSecondsDifference(a, b, compared, difference);
  int64_t sum = 0, liftSumA = 0, liftSumB = 0;
  int64_t classes = 0;
  for (uint32_t c = 0; c < kClasses; ++c) {
    const uint32_t bit = 1u << c;
    int64_t n = 0;
    int64_t edgeA = 0, edgeB = 0;
    for (const Second& s : a.seconds) {
      if (!compared(s)) continue;
      const Second& o = *b.At(s.index);
      if ((s.has & bit) == 0 || (o.has & bit) == 0) continue;
      edgeA = n > 0 ? std::min(edgeA, s.edge[c]) : s.edge[c];
      edgeB = n > 0 ? std::min(edgeB, o.edge[c]) : o.edge[c];
      ++n;
    }
    if (n < kLeastSeconds) continue;
    // The least of n seconds' edges still lies above the class's own, by
    // about the seconds' mean lift above it over n (the least of jittery
    // arrivals comes like a random one).
    int64_t liftA = 0, liftB = 0;
    for (const Second& s : a.seconds) {
      if (!compared(s)) continue;
      const Second& o = *b.At(s.index);
      if ((s.has & bit) == 0 || (o.has & bit) == 0) continue;
      liftA += s.edge[c] - edgeA;
      liftB += o.edge[c] - edgeB;
    }
    sum += edgeA - edgeB;
    liftSumA += liftA / (n * n);
    liftSumB += liftB / (n * n);
    ++classes;
  }
  if (classes == 0) return false;
  // The mean over the classes, each class's least taken down by what lifts
  // it on its own path: what is left of either lift comes like a random
  // arrival's, a fraction of a millisecond either way over the classes.
  // Read a little under, a later path's arrivals come a little late on air
  // alone, which the output's clock line takes; read over, they come early,
  // and one early for good bends the pilot by 0.3 Hz per millisecond. So
  // one and a half times the lifts' spread over the classes is taken off
  // besides, and a difference within it is no lag: twice as much left the
  // backup alone on air late enough to bend the pilot 0.2-0.4 Hz before the
  // main came back, and once as much read a lag of none 0.66 ms over. Steady
  // paths lift nothing, so a lag of a few milliseconds between them is still
  // measured whole; a band of eight times both paths' lifts, as this once
  // was, is about 8 ms with both paths up to 0.2 s late, and read a lag of
  // 2 or 5 ms as none.
  const int64_t mean = sum / classes;
  const int64_t liftA = liftSumA / classes, liftB = liftSumB / classes;
  // Squared in floating point: a lift of a few seconds (a stream whose
  // clock runs far off the steady clock, or steps each short of a pause)
  // squared is beyond a 64-bit count of ns.
  const double la = static_cast<double>(liftA), lb = static_cast<double>(liftB);
  const double spread = std::sqrt((la * la + lb * lb) / static_cast<double>(classes));
  const int64_t lag = mean - liftA + liftB - static_cast<int64_t>(1.5 * spread);
  *difference = lag > 0 ? lag : 0;
  return true;
}

namespace {

// A second's edge over all its packets: the least of its classes'.
int64_t EdgeOfSecond(const int64_t* edges, uint32_t has) {
  int64_t edge = 0;
  bool any = false;
  for (uint32_t c = 0; c < PathLag::kClasses; ++c) {
    if ((has & (1u << c)) == 0) continue;
    edge = any ? std::min(edge, edges[c]) : edges[c];
    any = true;
  }
  return edge;
}

}  // namespace

template <typename Compared>
int64_t PathLag::WholeSeconds(const Path& a, Compared compared) {
  return std::count_if(std::begin(a.seconds), std::end(a.seconds), compared);
}

template <typename Compared>
bool PathLag::WholeSecondsDifference(const Path& a, const Path& b, Compared compared, int64_t* difference) {
  int64_t n = 0;
  int64_t edgeA = 0, edgeB = 0;
  for (const Second& s : a.seconds) {
    if (!compared(s)) continue;
    const Second& o = *b.At(s.index);
    const int64_t ea = EdgeOfSecond(s.edge, s.has), eb = EdgeOfSecond(o.edge, o.has);
    edgeA = n > 0 ? std::min(edgeA, ea) : ea;
    edgeB = n > 0 ? std::min(edgeB, eb) : eb;
    ++n;
  }
  if (n < kLeastSeconds) return false;
  // The least of n seconds' edges lies above its path's own by about the
  // seconds' mean lift over n: a difference within eight times both lifts
  // over n is no lag (steady paths lift nothing, so a lag of a few
  // milliseconds between them is still measured); beyond it, three times
  // a's lift over n is taken off.
  int64_t liftA = 0, liftB = 0;
  for (const Second& s : a.seconds) {
    if (!compared(s)) continue;
    const Second& o = *b.At(s.index);
    liftA += EdgeOfSecond(s.edge, s.has) - edgeA;
    liftB += EdgeOfSecond(o.edge, o.has) - edgeB;
  }
  const int64_t raw = edgeA - edgeB;
  *difference = raw <= 8 * (liftA + liftB) / (n * n) ? 0 : raw - 3 * liftA / (n * n);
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
