/*
 * Counts each datagram, but posts a message only for the first and then when a count comes at
 * least the interval after the last message. No timer runs here, so a remainder stays unsaid until
 * another datagram arrives.
 */
#include "reception/StrayDatagramReport.h"

namespace reception {

void StrayDatagramReport::Count(int32_t port) {
  ++total_;
  ++unsaid_;
  port_ = port;
  const SteadyTime now = SteadyNow();
  if (said_ && AgeSeconds(now, saidAt_) < kIntervalSeconds) return;
  if (said_) {
    report_.PostAndLog(kMessageWarning, Penwick::kLogWarning,
                       "Ignored {} datagrams that are not packets of a Travox stream in the last {} s (the last on port "
                       "{})",
                       unsaid_, AgeWholeSeconds(now, saidAt_), port_);
  } else {
    report_.PostAndLog(kMessageWarning, Penwick::kLogWarning,
                       "Ignoring datagrams on port {} that are not packets of a Travox stream (damaged, or sent by "
                       "another program); how many is said once a minute",
                       port_);
  }
  said_ = true;
  saidAt_ = now;
  unsaid_ = 0;
}

}  // namespace reception
