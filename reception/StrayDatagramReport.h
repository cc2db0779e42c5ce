#pragma once
// Datagrams on the followed port that cannot be packets of a stream: too
// short for the header they announce, or a recovery packet whose group
// cannot be. Without a stream key anyone may send to the port, and random
// bytes make such datagrams by the hundred a minute while the stream plays
// on; each is logged as before, but the user's message list is told at most
// once a minute how many were ignored (at once for the first), not a
// decoding failure for each.
//
// Processing thread only.
#include <cstdint>

#include "reception/ReceptionReport.h"
#include "reception/Timestamp.h"

namespace reception {

class StrayDatagramReport {
 public:
  static constexpr double kIntervalSeconds = 60.0;

  explicit StrayDatagramReport(const ReceptionReport& report) : report_(report) {}

  // One more such datagram, from a port.
  void Count(int32_t port);
  uint64_t total() const { return total_; }

 private:
  ReceptionReport report_;
  uint64_t total_ = 0;
  uint64_t unsaid_ = 0;  // counted since the last message
  int32_t port_ = 0;     // of the last one counted
  bool said_ = false;
  SteadyTime saidAt_ = 0;
};

}  // namespace reception
