/*
 * Hands out the owner's logger and posts decoding errors to its message ring; with a null owner
 * nothing is posted or logged.
 */
#include "decoder/DecoderReport.h"

#include "core/TravoxInstanceConfig.h"

Penwick::Logger* DecoderLogger(TravoxInstanceConfig* owner) { return owner != nullptr ? &owner->logger : nullptr; }

void PostBitstreamError(TravoxInstanceConfig* owner) {
  if (owner != nullptr) owner->messages.Log(kMessageError, "Bitstream error - decoding failed. Check the log for details");
}

void ReportCountMismatch(TravoxInstanceConfig* owner, uint32_t expected, uint32_t decoded, uint32_t usedBytes,
                         uint32_t availableBytes) {
  // The user message is general; the counts go only to the log line below.
  PostBitstreamError(owner);
  LogDecoderError(owner, "Expected {} samples, but decoded {} [used {} bytes of {} available]", expected, decoded,
                  usedBytes, availableBytes);
}
