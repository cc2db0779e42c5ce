#pragma once
// The 16-bit words a parameter appends to a web client's update answer.
//
// A 16-bit field is one word (a signed quantity its low 16 bits, so -1 is
// 65535); a 32-bit number is two words, low half first; a text is a length
// word n followed by ceil(n / 2) words holding two bytes each, the first byte
// in the high half (an odd n leaves the low byte of the last word 0). Texts
// go out in UTF-8, as both interfaces read them: a UTF-8 text as it stands,
// a text that is not UTF-8 (an older settings file's) converted from
// Windows-1252; a text is never cut inside a character.
//
// The buffer belongs to the caller; every write checks the room left. A write
// that does not fit writes nothing and marks the buffer failed; the parameter
// forms then take back what they wrote of their value part (and restore the
// client's flags they took), so the caller can drop the widget and send it
// with a later answer.
#include <cstddef>
#include <cstdint>

class UpdateWords {
 public:
  // The value texts' limit.
  static constexpr size_t kTextLimit = 8192;

  UpdateWords(uint16_t* words, size_t capacity, size_t position = 0)
      : words_(words), capacity_(capacity), position_(position <= capacity ? position : capacity) {}

  size_t position() const { return position_; }
  size_t capacity() const { return capacity_; }
  size_t room() const { return capacity_ - position_; }
  bool failed() const { return failed_; }
  const uint16_t* data() const { return words_; }
  uint16_t operator[](size_t i) const { return words_[i]; }

  bool Put(uint16_t word);
  // Low half, then high half.
  bool Put32(uint32_t value);
  bool PutSigned32(int32_t value) { return Put32(static_cast<uint32_t>(value)); }
  // A counted text of at most `limit` bytes as sent (up to its NUL; null
  // counts as empty). All words or none.
  bool PutText(const char* text, size_t limit = kTextLimit);

  // Takes back everything written after `position` (the failure mark stays).
  void Rewind(size_t position) {
    if (position < position_) position_ = position;
  }
  // The caller has dealt with a failed write (dropped its widget).
  void ClearFailure() { failed_ = false; }

 private:
  bool Reserve(size_t n);

  uint16_t* words_;
  size_t capacity_;
  size_t position_;
  bool failed_ = false;
};

// Packs n bytes two per word, the first byte high, into `out` (ceil(n / 2)
// words). One routine for every writer.
void PackTextWords(const char* text, size_t n, uint16_t* out);
