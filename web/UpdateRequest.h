#pragma once
// The update exchange: the word list of an "/update" request and the widget
// record that answers one widget request.
//
// A list is a series of groups, each closed by a slash: the request word in
// upper-case hexadecimal, then zero or more numbers, each a comma and a
// decimal number (a minus sign makes it negative), at most 2047 of them:
//
//     10327,128,128/1FA1,1/       widget 807 forced with 128 and 128; widget 8097 with 1
//
// Request word: bits 0..15 the widget (parameter) id, bit 16 forced (the
// value is sent even when unchanged; the remote-control client 29 is always
// forced), bit 17 initial (the caption and the widget description are sent),
// bits 18..31 the view index (signed). The view's client (the "target") is
// the client index plus the view index, 30 when that lies outside 0..30:
// value and option changes and the caption are taken for the target, layout,
// state and write-access changes, visibility and write rights for the
// client itself.
//
// Widget record, in 16-bit words (little-endian on the wire): widget type,
// payload length (low, high), parameter id, view index, flags (1 shown for
// the client, 2 in effect, 4 writable by the client, 8 initial block), then
// the initial block (caption: a count n <= 100 and the characters two per
// word, first in the high byte; then the widget description) and the value
// block, then the end word 9999 (not counted in the length).
#include <cstdint>
#include <span>

#include "params/Param.h"

namespace web {

inline constexpr size_t kUpdateWordsStart = 18;  // room for a frame head and the status word
inline constexpr size_t kUpdateFlushAt = 131072;
inline constexpr uint16_t kRecordEnd = 9999;
inline constexpr size_t kGroupNumbers = 2048;
inline constexpr int32_t kCaptionLimit = 100;

struct RequestWord {
  int32_t id;
  bool forced;
  bool initial;
  int32_t view;

  static RequestWord Decode(int32_t word) {
    return {word & 0xFFFF, (word & 0x10000) != 0, (word & 0x20000) != 0, word >> 18};
  }
};

// The client whose per-view flags a view uses: client + view, 30 outside 0..30.
inline int32_t TargetClient(int32_t client, int32_t view) {
  const int64_t sum = int64_t{client} + view;
  return sum >= 0 && sum < kClientCount ? static_cast<int32_t>(sum) : kAnyClient;
}

// One widget request for a parameter: applies the client's input (numbers[0]
// is the request word) and appends at most one record with its end word.
// `pendingInitial` is the parameter's pending-initial mark (set by bit 17,
// cleared when a record with the caption is written, whoever it is for).
// A record that does not fit is taken back whole and the flags it took are
// restored (the widget reports at a later request); true when one was
// written.
bool ServeWidgetRequest(Param& param, const ClientContext& client, std::span<const int32_t> numbers,
                        UpdateWords& words, uint8_t& pendingInitial);

// Reads a word list into `numbers` (kGroupNumbers entries) and calls
// onGroup(lastIndex) for every group closed by a slash, numbers[0] being the
// request word and numbers[1..lastIndex] the rest. Characters outside the
// syntax are skipped; the result counts them and `firstBad` points at the
// first one (null when there is none). An unfinished group at the end is
// dropped.
template <typename OnGroup>
size_t ParseUpdateList(const char* list, int32_t* numbers, OnGroup&& onGroup, const char** firstBad) {
  size_t bad = 0;
  *firstBad = nullptr;
  size_t k = 0;
  bool negative = false;
  numbers[0] = 0;
  for (const char* p = list; *p != '\0'; ++p) {
    const char c = *p;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (k == 0 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= 0) {
      // 32-bit arithmetic that wraps, as the word is read.
      const uint32_t base = k == 0 ? 16u : 10u;
      const uint32_t v = static_cast<uint32_t>(numbers[k]) * base;
      numbers[k] = static_cast<int32_t>(negative ? v - static_cast<uint32_t>(digit) : v + static_cast<uint32_t>(digit));
      continue;
    }
    if (c == '-') {
      negative = true;
      continue;
    }
    if (c == ',' && k + 1 < kGroupNumbers) {
      numbers[++k] = 0;
      negative = false;
      continue;
    }
    if (c == '/') {
      onGroup(k);
      numbers[0] = 0;
      k = 0;
      negative = false;
      continue;
    }
    if (bad++ == 0) *firstBad = p;
  }
  return bad;
}

}  // namespace web
