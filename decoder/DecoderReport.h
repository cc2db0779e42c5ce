#pragma once
// Every message of the stream decoder goes through here: error lines to the
// logger of the owner's instance configuration, and the user message of a
// failed block to the owner's message ring.
#include <fmt/format.h>

#include <utility>

#include "core/Logger.h"

class TravoxInstanceConfig;

// The logger of the owner's instance, or null.
Penwick::Logger* DecoderLogger(TravoxInstanceConfig* owner);

// Posts "Bitstream error - decoding failed. Check the log for details"
// (kind 2, key 0) to the owner's message ring, dated like every user message.
void PostBitstreamError(TravoxInstanceConfig* owner);

template <typename... Args>
void LogDecoder(TravoxInstanceConfig* owner, int32_t level, fmt::format_string<Args...> format, Args&&... args) {
  if (Penwick::Logger* logger = DecoderLogger(owner)) logger->Log(level, format, std::forward<Args>(args)...);
}

template <typename... Args>
void LogDecoderError(TravoxInstanceConfig* owner, fmt::format_string<Args...> format, Args&&... args) {
  LogDecoder(owner, Penwick::kLogError, format, std::forward<Args>(args)...);
}

// A block that ran out of bytes before it gave its samples: the user message,
// then "Expected {} samples, but decoded {} [used {} bytes of {} available]".
void ReportCountMismatch(TravoxInstanceConfig* owner, uint32_t expected, uint32_t decoded, uint32_t usedBytes,
                         uint32_t availableBytes);
