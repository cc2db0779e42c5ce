#include "composite/rds/RdsTextFormatter.h"

#include <algorithm>
#include <cstring>

namespace {

// Word packing and centring work on screens of 8 characters whatever the
// target's width: an RT text packed with one '|' gives groups of at most 8.
constexpr int32_t kPackWidth = 8;

bool NextWordFits(const char* text, int32_t length, int32_t i, int32_t room) {
  for (int32_t j = 1; j <= room; ++j) {
    if (i + j >= length || text[i + j] == ' ') return true;
  }
  return false;
}

}  // namespace

void RdsTextFormatter::AddSegments(const char* text, int32_t step, int32_t textStart, int32_t pad) {
  RdsTextSource& t = *target;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  const int32_t width = t.width;
  auto window = [&](int32_t p, int32_t position) {
    // The window's characters, spaces past the end of the text.
    const int32_t inText = std::clamp(length - p, 0, width);
    t.segmentText.Append(text + std::min(p, length), inText);
    t.segmentText.AppendRepeated(' ', width - inText);
    t.scrollPositions.Append(position);
    // Window character j is text character p + j; the part's own
    // characters are those after the centring.
    const int32_t first = std::clamp(pad - p, 0, inText);
    t.AppendOrigin({first, inText - first, textStart + p + first - pad});
    ++t.segmentCount;
  };
  if (step > 0) {
    const int32_t n = length - width + step;
    if (n <= 1) {
      window(0, 0);
      return;
    }
    int32_t position = 1;
    for (int32_t p = 0; p < n; p += step) window(p, position++);
    return;
  }
  if (step < 0) {
    const int32_t s = -step;
    const int32_t d = length - width + s - 1;
    const int32_t start = d - d % s;  // C++ remainder takes the sign of d
    if (start < 0) {
      window(0, 0);
      return;
    }
    int32_t position = 1;
    for (int32_t p = start; p >= 0; p -= s) window(p, position++);
    return;
  }
  window(0, 0);
}

void RdsTextFormatter::Split(char* text, int32_t step, int32_t pipes, bool psFlag) {
  RdsTextSource& t = *target;
  int32_t length = static_cast<int32_t>(std::strlen(text));
  if (length > 0) {
    const bool psWord = pipes == 0 && step == 0 && psFlag;
    if (psWord) {
      while (length > kPackWidth && text[length - 1] == ' ') text[--length] = '\0';
    }
    if (!psWord && pipes != 1 && pipes != 2) {
      AddSegments(text, step);
    } else {
      CharBuffer word(sizeof wordStorage_, wordStorage_);
      int32_t wordStart = 0;  // where the word begins in the text
      bool cut = false;
      // A word shorter than 7 characters is centred in the 8 of a screen.
      auto emit = [&](bool centre) {
        if (centre && word.length < kPackWidth - 1) {
          char padded[kPackWidth + 1];
          const int32_t pad = (kPackWidth - word.length) / 2;
          std::memset(padded, ' ', static_cast<size_t>(pad));
          std::memcpy(padded + pad, word.data, static_cast<size_t>(word.length));
          padded[pad + word.length] = '\0';
          AddSegments(padded, step, wordStart, pad);
        } else {
          AddSegments(word.data, step, wordStart, 0);
        }
        word.Clear();
      };
      // A word's characters follow each other in the text: it begins where
      // its first character was taken.
      auto take = [&](int32_t i) {
        if (word.length == 0) wordStart = i;
        word.Append(text[i]);
      };
      try {
        for (int32_t i = 0; i < length; ++i) {
          const char c = text[i];
          const int32_t n = word.length;
          if (pipes == 2) {
            if (c == ' ') {
              emit(false);
            } else {
              take(i);
            }
            continue;
          }
          if (c != ' ') {
            if (psWord && n == kPackWidth) {
              emit(false);
              cut = true;
            }
            take(i);
          } else if (n < kPackWidth && NextWordFits(text, length, i, kPackWidth - n)) {
            take(i);
          } else {
            emit(psWord && !cut);
            cut = false;
          }
        }
        emit(psWord && !cut);
      } catch (...) {
        word.Release();
        throw;
      }
      word.Release();
    }
  }
  if (t.segmentCount > t.timingCapacity) {
    const int32_t entries = std::max(t.segmentCount, 1);
    t.minimumTime.reset();
    t.minimumTransmissions.reset();
    t.minimumTime.reset(new float[entries]);
    t.minimumTransmissions.reset(new int32_t[entries]);
    t.timingCapacity = t.segmentCount;
  }
  for (int32_t i = 0; i < t.segmentCount; ++i) {
    t.minimumTime[i] = 0.0f;
    t.minimumTransmissions[i] = 0;
  }
}
