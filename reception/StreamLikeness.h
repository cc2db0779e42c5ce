#pragma once
// Whether two ports carry the very same stream: the same bytes for the same
// time stamps, as a main and a backup that are one encoder's output over two
// network paths. Such a port's packets may stand in for the followed port's
// (decoded in the same contexts, a loss of one filled by the other); the
// packets of any other stream on those time stamps may not (decoded with the
// followed stream's state they would play wrong programme), and a port of
// such a stream is taken up only from its next stream header.
//
// Every data packet that parses is noted with a digest of its bytes; one
// that meets a packet of the same time stamp from another port gives the
// two ports' verdict, the last meeting deciding (an encoder may restart on
// either port). It meets those noted lately here, which two paths' copies
// of one time stamp reach only while they lie less than the last kRecent
// packets apart, and the packet the receive window took at its time stamp
// (Met, from the receiver's packet store), which it reaches at any lag the
// window holds, whichever port was heard first. Fixed storage, on the
// packet-processing thread.
#include <cstdint>

namespace reception {

class StreamLikeness {
 public:
  // Packets remembered: with two ports about a third of a second of each.
  // They give the verdict where the receive window took neither copy (two
  // ports off air, or the first packets before the window moved).
  static constexpr uint32_t kRecent = 128;
  static constexpr uint32_t kPairs = 16;
  enum class Verdict { kUnknown, kSame, kOther };

  // FNV-1a over the whole datagram: a stream's packets differ from another
  // stream's of the same time stamp in their coded bytes, not by design
  // against anyone who would forge them (the stream key is for that). Never
  // 0 (that stands for no digest).
  static uint64_t Digest(const uint8_t* data, uint32_t length);
  void Note(int32_t port, uint64_t timestamp, uint64_t digest);
  // A packet from port a met one from port b of its time stamp: the same
  // digest or another.
  void Met(int32_t a, uint64_t digestA, int32_t b, uint64_t digestB);
  Verdict Between(int32_t a, int32_t b) const;
  bool Same(int32_t a, int32_t b) const { return a != b && Between(a, b) == Verdict::kSame; }
  // Whether a and b are one port or carry the very same stream.
  bool OneStream(int32_t a, int32_t b) const { return a == b || Same(a, b); }
  // The name of a port's stream: the lowest of the ports that carry the
  // very same stream as it (itself among them). It stays where the port on
  // air changes between them, so that a recovery group gathers what each
  // path brought of it before and after a switch alike.
  int32_t StreamOf(int32_t port) const;

 private:
  struct Seen {
    int32_t port = 0;  // 0: nothing noted here
    uint64_t timestamp = 0;
    uint64_t digest = 0;
  };
  struct Pair {
    int32_t low = 0, high = 0;  // 0: unused
    Verdict verdict = Verdict::kUnknown;
  };
  void Decide(int32_t a, int32_t b, Verdict verdict);

  Seen seen_[kRecent];
  uint32_t next_ = 0;
  Pair pairs_[kPairs];
  uint32_t nextPair_ = 0;
};

}  // namespace reception
