#pragma once
// The last block of ancillary data that came with the stream, as the line
// "Last received ancillary data" shows it: the value in decimal and a blank,
// then every byte as two upper-case hexadecimal digits and a blank, at most
// 126 characters (bytes that do not fit are left out; the last one shown may
// be cut).
//
// Threads: the stream side writes (Show) from whatever thread hands the data
// on, one writer at a time under the buffer's own lock; the walks take the
// latest text (Take) without waiting for a writer, so a web worker never
// holds the stream up and a writer never waits for a web worker.
#include <cstdint>
#include <mutex>

#include "core/SeqLockBlock.h"

class AncillaryText {
 public:
  static constexpr int kSize = 128;

  void Show(int64_t value, const uint8_t* data, int32_t length);
  // Copies the latest text into out when it is newer than `seen` (which
  // then takes its count); false when nothing new came.
  bool Take(char (&out)[kSize], uint32_t& seen) const;

 private:
  static constexpr int kWords = kSize / 8;
  std::mutex writers_;
  SeqLockBlock<uint64_t, kWords> text_;
};

// Formats the text; returns its length (at most kSize - 2).
int32_t FormatAncillaryText(char (&out)[AncillaryText::kSize], int64_t value, const uint8_t* data, int32_t length);
